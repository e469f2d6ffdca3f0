#include "network/server_key_change.h"

#include <algorithm>
#include <deque>
#include <list>
#include <mutex>
#include <utility>

#include "core/app_data.h"
#include "core/computer_key.h"
#include "core/daily_log.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_key.h"
#include "network/peer_model.h"
#include "network/relay_dialogue.h"

namespace stow::network::ServerKeyChange {

namespace {

// The keys already asked about in this run, by computer id: the last few of each, and the
// ids met last. Bounded per id, so that one server's (or made-up id's) stream of keys
// forgets only its own older ones and never stops a question about another's; a key
// forgotten so is asked about again when met.
constexpr size_t kMaxAskedKeysPerID = 8;
constexpr size_t kMaxAskedIDs = 64;

struct TAskedKeys {
  std::string PcID;
  std::deque<std::string> Keys;  // oldest first
};
std::mutex g_asked_mu;
std::list<TAskedKeys> g_asked;  // the id met last first

struct TQuestion {
  std::string Shown, PcID, NewKey, From;
};
std::mutex g_declined_mu;
TQuestion g_declined;  // Shown empty: none

void SetDeclined(TQuestion question) {
  const std::string shown = question.Shown;
  {
    std::lock_guard<std::mutex> lock(g_declined_mu);
    g_declined = std::move(question);
  }
  NetworkStatusApi::ShowServerKeyDeclined(shown);
}

bool FirstAsk(const std::string& PcID, const std::string& NewKey) {
  std::lock_guard<std::mutex> lock(g_asked_mu);
  auto it = std::find_if(g_asked.begin(), g_asked.end(), [&](const TAskedKeys& asked) { return asked.PcID == PcID; });
  if (it == g_asked.end()) {
    if (g_asked.size() >= kMaxAskedIDs) g_asked.pop_back();
    it = g_asked.insert(g_asked.begin(), TAskedKeys{PcID, {}});
  } else {
    g_asked.splice(g_asked.begin(), g_asked, it);
  }
  std::deque<std::string>& keys = it->Keys;
  if (std::find(keys.begin(), keys.end(), NewKey) != keys.end()) return false;
  if (keys.size() >= kMaxAskedKeysPerID) keys.pop_front();
  keys.push_back(NewKey);
  return true;
}

}  // namespace

std::string Question(const std::string& Shown, const std::string& NewKey) {
  return "The key of server " + Shown + " has changed. Your password was not sent.\n\nThe server now shows the key\n" +
         PeerKeyUtil::ShowKey(NewKey) +
         "\n\nIf the server's administrator replaced the server and confirms this key, you can accept it in place "
         "of the old key.\n\nAccept this key?";
}

std::string Confirmation(const std::string& Shown, const std::string& NewKey) {
  return "Accept the key\n" + PeerKeyUtil::ShowKey(NewKey) + "\nfor server " + Shown +
         "?\n\nFrom then on this computer takes this key for the server and no other, and sends your password to "
         "it when you log in there. Do this only when the server's administrator confirmed this key.";
}

bool Ask(const std::string& Shown, const std::string& PcID, const std::string& NewKey, const std::string& From,
         bool Once) {
  if (Once && !FirstAsk(PcID, NewKey)) return false;
  const std::string where = RelayDialogue::OneLine(Shown.substr(0, 300));
  if (!PeerKeyUtil::MayDecideKey(PcID, NewKey, From)) {
    core::WriteLog("Did not ask about the key that server " + where +
                   " showed: the id it answered as is none, or the key stands for another computer");
    return false;
  }
  if (!core::MyMessageBox::ShowConfirm(Question(Shown, NewKey)) ||
      !core::MyMessageBox::ShowConfirm(Confirmation(Shown, NewKey))) {
    // Not a dead end: the person may look again, and a newer key asks by itself.
    SetDeclined({Shown, PcID, NewKey, From});
    return false;
  }
  // The key that was shown, and no other: a different key met next is asked about again.
  if (!PeerKeyUtil::TakeDecidedKey(PcID, NewKey, From, "the user accepted it when server " + where + " showed it"))
    return false;
  PeerKeyUtil::MarkServerPin(PcID, NewKey);
  bool was_declined = false;
  {
    std::lock_guard<std::mutex> lock(g_declined_mu);
    if (g_declined.PcID == PcID) {
      was_declined = !g_declined.Shown.empty();
      g_declined = {};
    }
  }
  if (was_declined) NetworkStatusApi::ShowServerKeyDeclined("");
  return true;
}

TMet Met(const std::string& PcID, const std::string& Key) {
  // This computer itself, with its own key (a server program's own sign-up page, say).
  if (PcInfo && !PcID.empty() && PcID == PcInfo->PcID.get() && !Key.empty() && Key == core::ComputerKey::OwnKey())
    return TMet::kServer;
  // No key, this computer's own id, or a key that stands for another computer.
  if (!PeerKeyUtil::MayDecideKey(PcID, Key, "")) return TMet::kNotAServer;
  const std::optional<TPinnedKey> pin = TNetPcItemReadPin(PcID).get();
  if (!pin || ((pin->IsIdOnly || !pin->IsProven) && !pin->IsServer && !pin->FromEarlierFile))
    return TMet::kFirstMeeting;
  if (pin->Key != Key) return TMet::kChangedKey;
  if (pin->IsServer) return TMet::kServer;
  // This login's own servers, pinned before their pins could be marked.
  for (const std::string& id : {PcInfo ? PcInfo->LoginServerPcID.get() : std::string(),
                                PcInfo ? PcInfo->LoginMasterPcID.get() : std::string()})
    if (!id.empty() && id == PcID) return TMet::kServer;
  return TMet::kNotAServer;
}

std::string FirstMeetingQuestion(const std::string& Shown, const std::string& Key) {
  return "This computer has not met server " + Shown + " before. Your password was not sent yet.\n\nThe server "
         "shows the key\n" + PeerKeyUtil::ShowKey(Key) +
         "\n\nAccept it only when the server's administrator confirms this key. From then on this computer takes "
         "this key for the server and no other, and sends your password to it.\n\nAccept this key?";
}

std::string FirstMeetingDeclined(const std::string& Shown) {
  return "The key of server " + Shown + " was not accepted. Your password was not sent.";
}

std::string NotAServer(const std::string& Shown) {
  return "This computer knows " + Shown + ", but not as a server of the cloud. Your password was not sent.";
}

bool AskFirstMeeting(const std::string& Shown, const std::string& PcID, const std::string& Key) {
  if (Met(PcID, Key) != TMet::kFirstMeeting) return false;
  const std::string where = RelayDialogue::OneLine(Shown.substr(0, 300));
  if (!core::MyMessageBox::ShowConfirm(FirstMeetingQuestion(Shown, Key))) return false;
  if (!PeerKeyUtil::TakeDecidedKey(PcID, Key, "", "the user accepted it at the first meeting with server " + where))
    return false;
  return PeerKeyUtil::MarkServerPin(PcID, Key);
}

bool AskAgain() {
  TQuestion question;
  {
    std::lock_guard<std::mutex> lock(g_declined_mu);
    question = g_declined;
  }
  if (question.Shown.empty()) return false;
  return Ask(question.Shown, question.PcID, question.NewKey, question.From);
}

std::string Declined() {
  std::lock_guard<std::mutex> lock(g_declined_mu);
  return g_declined.Shown;
}

}  // namespace stow::network::ServerKeyChange
