/*
 * Carries work from any thread to the GUI thread and blocks the caller until it has run. Invoke,
 * ShowMessage and SelectFolder all go through RunAndWait, which calls directly on the GUI thread
 * and otherwise posts to context_ and waits on cv_. The mutex guards the shut-down flag and each
 * call's done flag, the two things that end a wait.
 */
#include "ui/widgets/qt_dispatcher.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include <memory>

#include "core/daily_log.h"

namespace stow::ui {

QtDispatcher::QtDispatcher() : context_(std::make_unique<QObject>()) {}

QtDispatcher::~QtDispatcher() = default;

bool QtDispatcher::OnGuiThread() const {
  return qApp && QThread::currentThread() == qApp->thread();
}

bool QtDispatcher::RunAndWait(const std::function<void()>& fn) {
  // Posting and then waiting here would block the very event loop that has to run the work. An
  // exception from a direct call reaches the caller, whereas one from posted work is swallowed.
  if (OnGuiThread()) {
    fn();
    return true;
  }
  if (!qApp) return false;
  struct Call {
    std::function<void()> fn;
    bool done = false;
  };
  // Shared by the waiting worker and the posted lambda, because at shut-down the worker can return
  // while the lambda is still queued.
  auto call = std::make_shared<Call>();
  call->fn = fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutting_down_) return false;
  }
  QMetaObject::invokeMethod(
      context_.get(),
      [this, call] {
        {
          // The lock covers only the check. The work runs without it, as it may sit in a message
          // box for long while other threads need the mutex.
          std::lock_guard<std::mutex> lock(mu_);
          if (shutting_down_) {
            call->done = true;
            cv_.notify_all();
            return;
          }
        }
        try {
          call->fn();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mu_);
        call->done = true;
        cv_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested before sleeping, so work that finished before the wait began isn't
  // missed.
  cv_.wait(lock, [&] { return call->done || shutting_down_; });
  return call->done;
}

void QtDispatcher::Invoke(const std::function<void()>& fn) { RunAndWait(fn); }

bool QtDispatcher::ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) {
  // Stays false unless Yes is chosen, so a question that was never shown counts as No.
  bool answer = false;
  bool ran = RunAndWait([&] {
    QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
    QWidget* owner = QApplication::activeWindow();
    switch (kind) {
      case core::MessageKind::kError:
        QMessageBox::critical(owner, c, t);
        break;
      case core::MessageKind::kErrorTop: {
        // Built by hand because the static helpers offer no way to set the stay-on-top flag.
        QMessageBox box(QMessageBox::Critical, c, t, QMessageBox::Ok, owner);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        break;
      }
      case core::MessageKind::kWarning:
        QMessageBox::warning(owner, c, t);
        break;
      case core::MessageKind::kOk:
        QMessageBox::information(owner, c, t);
        break;
      case core::MessageKind::kConfirm:
        answer = QMessageBox::question(owner, c, t, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                 QMessageBox::Yes;
        break;
    }
  });
  if (!ran) core::WriteLog(caption + " (not shown, closing): " + text);
  return ran && answer;
}

bool QtDispatcher::SelectFolder(const std::string& title, const std::string& initial, std::string* out) {
  QString chosen;
  RunAndWait([&] {
    chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString::fromStdString(title),
                                               QString::fromStdString(initial));
  });
  // Cancelling and a dropped request both leave the path empty; *out is then untouched.
  if (chosen.isEmpty()) return false;
  *out = chosen.toStdString();
  return true;
}

void QtDispatcher::BeginShutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  shutting_down_ = true;
  cv_.notify_all();
}

}  // namespace stow::ui
