/*
 * Holds the global pointers to the four restore queues, null until start-up creates them, and the
 * run state and operator shared through their base class.
 */
#include "restore/restore_queue.h"

namespace stow::restore {

TMyRestoreDownHandler* MyRestoreDownHandler = nullptr;
TMyRestoreExplorerHandler* MyRestoreExplorerHandler = nullptr;
TMyRestoreSearchHandler* MyRestoreSearchHandler = nullptr;
TMyRestorePreviewHandler* MyRestorePreviewHandler = nullptr;

void TRestoreFileOperator::StopRestoreHandle() {}
// An operator without a queue counts as stopped.
bool TRestoreFileOperator::ReadIsRun() { return MyRestoreHandler && MyRestoreHandler->getIsRun(); }
bool TRestoreFileOperator::ReastoreHandle() { return false; }

TMyRestoreHandler::TMyRestoreHandler() = default;
TMyRestoreHandler::~TMyRestoreHandler() = default;
void TMyRestoreHandler::AddRestorePath(std::unique_ptr<TRestorePathInfo> Request) {}
std::unique_ptr<TRestorePathInfo> TMyRestoreHandler::getRestorePath() { return nullptr; }
// Both flags have to be true, so clearing either one stops the queue.
bool TMyRestoreHandler::getIsRun() const { return IsRun && IsRestoreRun; }
// Clears the flag and returns without waiting; work in progress notices it the next time it asks
// getIsRun.
void TMyRestoreHandler::StopRun() { IsRun = false; }
// The queue takes ownership, and an operator set earlier is destroyed by the assignment.
void TMyRestoreHandler::SetFileOperator(std::unique_ptr<TRestoreFileOperator> Operator) {
  RestoreFileOperator = std::move(Operator);
}

TMyRestoreDownHandler::TMyRestoreDownHandler() = default;
TMyRestoreExplorerHandler::TMyRestoreExplorerHandler() = default;
TMyRestoreSearchHandler::TMyRestoreSearchHandler() = default;
TMyRestorePreviewHandler::TMyRestorePreviewHandler() = default;

}  // namespace stow::restore
