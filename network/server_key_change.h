#pragma once
// A server this computer logs in at answers with another key than the one pinned for it (it
// was reinstalled, lost its key file, or is not that server at all). Nothing of the login
// goes to it; a person decides, as with known hosts: the message names the server and
// shows the key it answers with, and after a confirmation the old key is forgotten, so that
// the next login there takes the new one. Any thread; the questions go through the
// dispatcher (no display: No).
#include <string>
#include <vector>

namespace stow::network {

namespace ServerKeyChange {

// The message for server |Shown| ("name (address)") answering with |NewKey|; it asks
// whether to forget the old key.
std::string Question(const std::string& Shown, const std::string& NewKey);
// The confirmation that follows a Yes.
std::string Confirmation(const std::string& Shown, const std::string& NewKey);

// Asks; on Yes twice forgets the keys pinned for |PcIDs| (those that are not |NewKey|) and
// the tie of the login to its server. True when forgotten. With |Once|, a server id and key
// already asked about in this run are not asked about again (false).
bool Ask(const std::string& Shown, const std::string& NewKey, const std::vector<std::string>& PcIDs,
         bool Once = false);

}  // namespace ServerKeyChange

}  // namespace stow::network
