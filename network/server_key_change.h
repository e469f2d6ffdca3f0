#pragma once
// A server this computer logs in at, or links to, answers with another key than the one
// pinned for it (it was reinstalled, lost its key file, or is not that server at all).
// Nothing of the login goes to it; a person decides, as with known hosts: the message names
// the server and shows the key it answers with, and after a confirmation exactly that key is
// taken for the id it answered as. Any other key met later is asked about again. Any thread;
// the questions go through the dispatcher (no display: No).
#include <string>

namespace stow::network {

namespace ServerKeyChange {

// The message for server |Shown| ("name (address)") answering with |NewKey|; it asks
// whether to take that key.
std::string Question(const std::string& Shown, const std::string& NewKey);
// The confirmation that follows a Yes.
std::string Confirmation(const std::string& Shown, const std::string& NewKey);

// Asks about server |Shown| that answered as |PcID| with |NewKey|; on Yes twice takes that
// key for that id in place of the one pinned (PeerKeyUtil::TakeDecidedKey; |From| is the id
// this computer knew the server by, whose pin goes where the key stood for it). True when
// taken. Nothing is asked for a key that cannot be taken so (it stands for another
// computer). With |Once|, an id and key already asked about in this run are not asked about
// again (false); this run remembers the last few keys of each of the ids met last.
// A No (to either question) is remembered, and the panel of a client waiting for its server
// says that the server's key changed; the last one declined can be asked again (AskAgain).
bool Ask(const std::string& Shown, const std::string& PcID, const std::string& NewKey, const std::string& From,
         bool Once = false);

// Asks the last declined question again, with the key it showed then (a person who wants to
// compare it with the administrator's). True when that key was taken; false with none.
bool AskAgain();
// The server ("name (address)") of the last declined question; empty: none.
std::string Declined();

}  // namespace ServerKeyChange

}  // namespace stow::network
