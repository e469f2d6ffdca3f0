#pragma once
// Start-up's reading of the server program's "mai" subtree (server/account_xml.h) into the
// accounts (server/account_store.h).
namespace stow::server {

// Start-up reader of the "mai" subtree (runs the read handles: no XML change queued). The
// "pw" of an older file becomes today's stored form in the document: an unmarked hash gets
// the mark, and a password in the clear is replaced by its hash and the file saved at once.
class TAccountXmlRead {
 public:
  void Update();
};

}  // namespace stow::server
