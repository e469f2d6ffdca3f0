/*
 * Binds a start handle to its request by reference; Update returns without touching the request.
 */
#include "restore/restore_pipeline.h"

namespace stow::restore {

TRestoreStartHandle::TRestoreStartHandle(TRestorePathInfo& RestorePathInfo) : RestorePathInfo(RestorePathInfo) {}
TRestoreStartHandle::~TRestoreStartHandle() = default;
void TRestoreStartHandle::Update() {}

}  // namespace stow::restore
