/*
 * Writes this computer's record into the "mpi" element of the state XML and reads the account
 * password back. TMyPcInfoWriteXml::Update finds the root and the "mpi" element, then hands it to
 * the WriteTo of the derived class, which fills in just its own children. Both writers that store
 * a password go through WriteAccountPassword, so the cipher mark that ReadAccountPassword relies
 * on is set the same way each time.
 */
#include "network/my_pc_info_xml.h"

#include <pugixml.hpp>

#include "core/daily_log.h"
#include "core/string_cipher.h"
#include "core/xml_state.h"
#include "network/state_xml_lock.h"

namespace stow::network {

using core::MyXmlUtil::AddChild;
using core::MyXmlUtil::GetChildValue;

namespace {

// Attribute on "ap" that tells enciphered text from clear text; writer and reader must agree on it
// and on its value "1".
constexpr char kCipherAttr[] = "e";

}  // namespace

void TMyPcInfoSetPasswordXml::WriteTo(pugi::xml_node mpi) { WriteAccountPassword(mpi, Password); }

void WriteAccountPassword(pugi::xml_node mpi, const std::string& password) {
  // Stays empty when the cipher throws; the element is then still written and marked, without the
  // password.
  std::string stored;
  try {
    stored = core::MyEncrypt::EncodeStr(password);
  } catch (const core::CipherError&) {
    // Never in the clear: a password the cipher refuses is not kept.
    core::WriteLog("State file: the account password could not be enciphered and was not saved");
  }
  pugi::xml_node ap = AddChild(mpi, "ap", stored);
  if (!ap) return;
  pugi::xml_attribute mark = ap.attribute(kCipherAttr);
  // pugixml ignores set_value on a null attribute, and append_attribute does not look for
  // duplicates, so one is appended only when none is there.
  if (!mark) mark = ap.append_attribute(kCipherAttr);
  mark.set_value("1");
}

// |was_clear| must not be null. It is set on each path: false for a missing element or one marked
// "1", true for an element without that mark, whose text is returned unchanged so the caller can
// tell it was stored in the clear.
std::string ReadAccountPassword(pugi::xml_node mpi, bool* was_clear) {
  pugi::xml_node ap = mpi.child("ap");
  *was_clear = false;
  if (!ap) return {};
  std::string text = ap.text().as_string();
  if (std::string(ap.attribute(kCipherAttr).as_string()) == "1") return core::MyEncrypt::DecodeStr(text);
  *was_clear = true;
  return text;
}

// Without a root nothing is written and the caller is not told.
void TMyPcInfoWriteXml::Update() {
  pugi::xml_node root = core::MyXmlUtil::getRoot();
  if (!root) return;
  pugi::xml_node mpi = AddChild(root, "mpi");
  WriteTo(mpi);
}

TMyPcInfoSetXml::TMyPcInfoSetXml(std::string pc_id, std::string pc_name)
    : PcID(std::move(pc_id)), PcName(std::move(pc_name)) {}

void TMyPcInfoSetXml::SetSocketInfo(const std::string& lan_ip, const std::string& lan_port,
                                    const std::string& internet_port) {
  LanIp = lan_ip;
  LanPort = lan_port;
  InternetPort = internet_port;
}

// Leaves the account children alone, so saving the identity or the ports keeps a stored login.
void TMyPcInfoSetXml::WriteTo(pugi::xml_node mpi) {
  AddChild(mpi, "pi", PcID);
  AddChild(mpi, "pn", PcName);
  AddChild(mpi, "li", LanIp);
  AddChild(mpi, "lp", LanPort);
  AddChild(mpi, "ip", InternetPort);
}

// The single-value writers use the same element names as the full writer above; a name changed in
// one place must change in both.
void TMyPcInfoSetLanIpXml::WriteTo(pugi::xml_node mpi) { AddChild(mpi, "li", LanIp); }
void TMyPcInfoSetLanPortXml::WriteTo(pugi::xml_node mpi) { AddChild(mpi, "lp", LanPort); }
void TMyPcInfoSetInternetPortXml::WriteTo(pugi::xml_node mpi) { AddChild(mpi, "ip", InternetPort); }

TMyPcInfoSetAccountXml::TMyPcInfoSetAccountXml(std::string account, std::string password)
    : Account(std::move(account)), Password(std::move(password)) {}

void TMyPcInfoSetAccountXml::SetServerInfo(const std::string& server_ip, const std::string& server_socket) {
  ServerIp = server_ip;
  ServerSocket = server_socket;
}

// Both login ids are written with whatever they hold, even when empty. The login flag "is" is not
// among these children and has its own writer below.
void TMyPcInfoSetAccountXml::WriteTo(pugi::xml_node mpi) {
  AddChild(mpi, "ac", Account);
  WriteAccountPassword(mpi, Password);
  AddChild(mpi, "as", ServerIp);
  AddChild(mpi, "ass", ServerSocket);
  AddChild(mpi, "lsi", LoginServerPcID);
  AddChild(mpi, "lmi", LoginMasterPcID);
}

void TMyPcInfoSetLoginServerXml::WriteTo(pugi::xml_node mpi) { AddChild(mpi, "lsi", LoginServerPcID); }

void TMyPcInfoSetLoginMasterXml::WriteTo(pugi::xml_node mpi) { AddChild(mpi, "lmi", LoginMasterPcID); }

void TMyPcInfoSetIsLoginXml::WriteTo(pugi::xml_node mpi) { AddChild(mpi, "is", IsLogin); }

}  // namespace stow::network
