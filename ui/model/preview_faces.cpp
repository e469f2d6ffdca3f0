#include "ui/model/preview_faces.h"

namespace stow::ui {
namespace {

void ShowStatus(const char* Text) {
  TPreviewView& view = PreviewView();
  view.StatusText = Text;
  view.StatusVisible = true;
  view.Changed();
}

}  // namespace

void TPreviewView::Reset() {
  TimerEnabled = false;
  ProgressVisible = false;
  ProgressMarquee = false;
  StatusVisible = false;
  StatusText.clear();
}

void TPreviewView::TimerFired() {
  if (!TimerEnabled) return;
  TimerEnabled = false;
  ProgressMarquee = true;
  ProgressVisible = true;
  Changed();
}

void TPreviewView::Changed() {
  if (Observer) Observer->PreviewStatusChanged();
}

TPreviewView& PreviewView() {
  static TPreviewView view;
  return view;
}

void TRestoreFilePreviewStartFace::Update() {
  TPreviewView& view = PreviewView();
  view.TimerEnabled = true;
  view.StatusVisible = false;
  view.Changed();
}

void TRestoreFilePreviewStopFace::Update() {
  TPreviewView& view = PreviewView();
  view.TimerEnabled = false;
  view.ProgressVisible = false;
  view.ProgressMarquee = false;
  view.Changed();
}

void TSharePreivewBusyFace::Update() { ShowStatus(kPreviewPcBusy); }
void TSharePreivewNotConnFace::Update() { ShowStatus(kPreviewPcNotConn); }
void TSharePreivewNotPreviewEncryptedFace::Update() { ShowStatus(kPreviewNotPreviewEncrypted); }
void TSharePreivewNotPreviewFace::Update() { ShowStatus(kPreviewNotPreview); }

}  // namespace stow::ui
