#pragma once
// The server program's "mkc" subtree of "MyInfo.dat": the latest key changes of computers
// that the Server page lists, so that the list outlives a restart. One unkeyed entry per
// change, oldest first, at most ui::kMaxServerKeyChanges ("pi" computer id, "pn" its name,
// "ok" the old key, "nk" the new one (empty: forgotten), "wy" why, "st" when, as shown).
#include "core/change_queue.h"
#include "faces/server_faces.h"

namespace stow::server {

// Appends a change, dropping the oldest beyond the bound. Runs on the XML writer thread.
class TKeyChangeAddXml : public core::TXmlChangeInfo {
 public:
  explicit TKeyChangeAddXml(ui::TServerKeyChangeData Change) : Change(std::move(Change)) {}
  void Update() override;

  ui::TServerKeyChangeData Change;
};

// Start-up reader: queues the kept changes to the Server page, oldest first (the newest
// ui::kMaxServerKeyChanges of a file that holds more; over-long texts are cut).
class TKeyChangeXmlRead {
 public:
  void Update();
};

}  // namespace stow::server
