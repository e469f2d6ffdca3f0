/*
 * Keeps the installed dialog in an atomic pointer, so setting and fetching it from different
 * threads does not race.
 */
#include "faces/restore_confirm.h"

#include <atomic>

namespace stow::ui {

namespace {
std::atomic<TRestoreConfirmDialog*> g_dialog{nullptr};
}

void SetRestoreConfirmDialog(TRestoreConfirmDialog* Dialog) { g_dialog = Dialog; }
TRestoreConfirmDialog* GetRestoreConfirmDialog() { return g_dialog; }

}  // namespace stow::ui
