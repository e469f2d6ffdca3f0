#pragma once
// The "mpi" part of the state file (this computer): the changes that write it on the XML
// writer thread (network/my_pc_info_xml_read.h reads it back at start).
//
// The account password "ap" is kept enciphered with the string cipher; the element then
// carries the attribute "e" = "1". A value without it was written in the clear by an older
// version: it is read once and written back enciphered.
#include <string>

#include <pugixml.hpp>

#include "core/change_queue.h"
// The mode part ("mnci") that start-up reads right after this one; earlier versions of
// this header declared it.

namespace stow::network {

// Finds or creates "mpi" under the root; subclasses write their elements.
class TMyPcInfoWriteXml : public core::TXmlChangeInfo {
 public:
  void Update() override;

 protected:
  virtual void WriteTo(pugi::xml_node mpi) = 0;
};

// Writes "pi", "pn", "li", "lp", "ip".
class TMyPcInfoSetXml : public TMyPcInfoWriteXml {
 public:
  TMyPcInfoSetXml(std::string pc_id, std::string pc_name);
  void SetSocketInfo(const std::string& lan_ip, const std::string& lan_port, const std::string& internet_port);

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string PcID, PcName, LanIp, LanPort, InternetPort;
};

// Writes "li".
class TMyPcInfoSetLanIpXml : public TMyPcInfoWriteXml {
 public:
  explicit TMyPcInfoSetLanIpXml(std::string lan_ip) : LanIp(std::move(lan_ip)) {}

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string LanIp;
};

// Writes "lp".
class TMyPcInfoSetLanPortXml : public TMyPcInfoWriteXml {
 public:
  explicit TMyPcInfoSetLanPortXml(std::string lan_port) : LanPort(std::move(lan_port)) {}

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string LanPort;
};

// Writes "ip" (the Internet port).
class TMyPcInfoSetInternetPortXml : public TMyPcInfoWriteXml {
 public:
  explicit TMyPcInfoSetInternetPortXml(std::string internet_port) : InternetPort(std::move(internet_port)) {}

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string InternetPort;
};

// Writes "ac", the enciphered "ap", "as", "ass" (the server as the user typed it), "lsi"
// (the login server's computer id) and "lmi" (the master it named).
class TMyPcInfoSetAccountXml : public TMyPcInfoWriteXml {
 public:
  TMyPcInfoSetAccountXml(std::string account, std::string password);
  void SetServerInfo(const std::string& server_ip, const std::string& server_socket);
  void SetLoginServerPcID(const std::string& pc_id) { LoginServerPcID = pc_id; }
  void SetLoginMasterPcID(const std::string& pc_id) { LoginMasterPcID = pc_id; }

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string Account, Password, ServerIp, ServerSocket, LoginServerPcID, LoginMasterPcID;
};

// Writes "lsi".
class TMyPcInfoSetLoginServerXml : public TMyPcInfoWriteXml {
 public:
  explicit TMyPcInfoSetLoginServerXml(std::string pc_id) : LoginServerPcID(std::move(pc_id)) {}

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string LoginServerPcID;
};

// Writes "lmi".
class TMyPcInfoSetLoginMasterXml : public TMyPcInfoWriteXml {
 public:
  explicit TMyPcInfoSetLoginMasterXml(std::string pc_id) : LoginMasterPcID(std::move(pc_id)) {}

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string LoginMasterPcID;
};

// Rewrites only the enciphered "ap", so nothing else of the record moves.
class TMyPcInfoSetPasswordXml : public TMyPcInfoWriteXml {
 public:
  explicit TMyPcInfoSetPasswordXml(std::string password) : Password(std::move(password)) {}

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  std::string Password;
};

// Writes "is".
class TMyPcInfoSetIsLoginXml : public TMyPcInfoWriteXml {
 public:
  explicit TMyPcInfoSetIsLoginXml(bool is_login) : IsLogin(is_login) {}

 protected:
  void WriteTo(pugi::xml_node mpi) override;

 private:
  bool IsLogin = false;
};

// The account password as stored in "ap" (enciphered and marked; empty stays empty).
void WriteAccountPassword(pugi::xml_node mpi, const std::string& password);
// The password of "ap"; |was_clear| tells whether it was stored in the clear.
std::string ReadAccountPassword(pugi::xml_node mpi, bool* was_clear);

}  // namespace stow::network
