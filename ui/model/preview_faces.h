#pragma once
// The preview window's progress and status display as plain data, and the faces that the
// preview worker queues to drive it: the start and stop of a preview run and the messages
// for a busy or unreachable storage computer and a file that cannot be previewed.
//
// Only the main thread touches the view: the faces change it from the UI change queue and
// the widgets read it and repaint on the observer's call. Nothing here takes a lock. The
// status faces do not look at the previewed path: they apply to whatever the window shows.
#include <string>

#include "core/change_queue.h"

namespace stow::ui {

inline constexpr char kPreviewPcBusy[] = "Restore From PC Busy";
inline constexpr char kPreviewPcNotConn[] = "Cannot Connect to Restore From PC";
inline constexpr char kPreviewNotPreview[] = "Cannot preview this file";
inline constexpr char kPreviewNotPreviewEncrypted[] = "Cannot preview this encrypted file";

class TPreviewViewObserver {
 public:
  virtual ~TPreviewViewObserver() = default;
  // The progress bar, its timer or the status panel changed.
  virtual void PreviewStatusChanged() {}
};

// pbPreview, tmrProgress and plStatus / lbStatus of the preview window. The values are the
// start state; the status panel, once shown, stays until the next start face.
class TPreviewView {
 public:
  bool TimerEnabled = false;  // tmrProgress (1000 ms)
  bool ProgressVisible = false;
  bool ProgressMarquee = false;  // false: the bar's normal style
  bool StatusVisible = false;
  std::string StatusText;
  // Not owned; null for none. Must outlive its registration.
  TPreviewViewObserver* Observer = nullptr;

  // Back to the start state; the observer stays.
  void Reset();
  // tmrProgress fired: unless a stop face switched it off, it switches itself off and shows
  // the bar in marquee style, so the bar moves only when a preview takes over a second.
  void TimerFired();
  void Changed();
};

// The program's preview window; main thread only.
TPreviewView& PreviewView();

// Timer on, status panel hidden.
class TRestoreFilePreviewStartFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// Timer off, progress bar hidden and back to its normal style.
class TRestoreFilePreviewStopFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Restore From PC Busy" in the shown status panel.
class TSharePreivewBusyFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Cannot Connect to Restore From PC".
class TSharePreivewNotConnFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Cannot preview this encrypted file".
class TSharePreivewNotPreviewEncryptedFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

// "Cannot preview this file".
class TSharePreivewNotPreviewFace : public core::TFaceChangeInfo {
 public:
  void Update() override;
};

}  // namespace stow::ui
