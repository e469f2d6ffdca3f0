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

// ---- before a password goes to a typed address ----
// A login or a sign-up sends the password only to a computer known as a server of the
// cloud (its pin is a server's, or it is this login's server or the master that server
// named, with the key pinned for it), or to one met for the first time whose key the person
// accepted in that very step.
enum class TMet {
  kServer,
  // No key is pinned for the id, or only one that proved nothing, or nothing but the security
  // id (anyone holding the id can make such a pin: a contact on the LAN, say), and the key
  // stands for no other computer.
  kFirstMeeting,
  // Its key is pinned, but not as a server's (another computer of the cloud, say), or it
  // stands for another id: nothing goes to it, and no question asks to change that.
  kNotAServer,
  // Another key is pinned for the id: a real key change, asked about with Question.
  kChangedKey,
};
TMet Met(const std::string& PcID, const std::string& Key);

// The question at a first meeting with server |Shown| that answered with |Key|.
std::string FirstMeetingQuestion(const std::string& Shown, const std::string& Key);
// What the person is told after a No to it, and when |Shown| is not known as a server.
std::string FirstMeetingDeclined(const std::string& Shown);
std::string NotAServer(const std::string& Shown);

// Asks FirstMeetingQuestion about server |Shown| that answered as |PcID| with |Key|; on a Yes
// pins exactly that key as a server's. True when taken. Nothing is asked unless Met says
// kFirstMeeting.
bool AskFirstMeeting(const std::string& Shown, const std::string& PcID, const std::string& Key);

// Asks the last declined question again, with the key it showed then (a person who wants to
// compare it with the administrator's). True when that key was taken; false with none.
bool AskAgain();
// The server ("name (address)") of the last declined question; empty: none.
std::string Declined();

}  // namespace ServerKeyChange

}  // namespace stow::network
