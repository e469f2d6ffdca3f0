#pragma once
// The "mnpi" part of the state file: the known computers, one keyed item of "nph" per
// computer with its name, address and vouched account ("ac"; absent in older files), and
// "npk": the key pinned for each computer id ("pv" proven, "mt" met time, "sv" a server's,
// "ef" read from a file of a build that kept no proof nor time; each absent in older files,
// and an item without "mt" is from such a file).
// Online, server and connect flags are never saved.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "core/change_queue.h"

namespace stow::network {

// Finds or creates "mnpi" and its "nph".
class TNetPcChangeXml : public core::TXmlChangeInfo {
 protected:
  pugi::xml_node FindNetPcHash();
};

class TNetPcWriteXml : public TNetPcChangeXml {
 public:
  explicit TNetPcWriteXml(std::string pc_id) : PcID(std::move(pc_id)) {}

 protected:
  std::string PcID;
};

// Creates the item (with "pi") when absent, then writes "pn".
class TNetPcAddXml : public TNetPcWriteXml {
 public:
  using TNetPcWriteXml::TNetPcWriteXml;
  void SetPcName(const std::string& pc_name) { PcName = pc_name; }
  void Update() override;

 private:
  std::string PcName;
};

// Writes "ip", "pt", "ilc" of an existing item; an absent computer writes nothing.
class TNetPcSocketXml : public TNetPcWriteXml {
 public:
  using TNetPcWriteXml::TNetPcWriteXml;
  void SetSocket(const std::string& ip, const std::string& port) {
    Ip = ip;
    Port = port;
  }
  void SetIsLanConn(bool is_lan_conn) { IsLanConn = is_lan_conn; }
  void Update() override;

 private:
  std::string Ip, Port;
  bool IsLanConn = false;
};

// Writes "ac" of an existing item; an empty account removes it.
class TNetPcAccountXml : public TNetPcWriteXml {
 public:
  using TNetPcWriteXml::TNetPcWriteXml;
  void SetAccount(const std::string& account) { Account = account; }
  void Update() override;

 private:
  std::string Account;
};

// Writes the pinned key of a computer: a keyed item of "mnpi"/"npk" with "pi" and "pk",
// then "pv" (the key proved something), "mt" (when it was pinned or last met, seconds
// since the epoch) and, only when set, "ef" (it came from a file that had neither) and "io"
// (what it proved was the security id alone).
class TNetPcKeyXml : public TNetPcWriteXml {
 public:
  using TNetPcWriteXml::TNetPcWriteXml;
  void SetKey(const std::string& key) { Key = key; }
  void SetIsProven(bool is_proven) { IsProven = is_proven; }
  void SetMetTime(int64_t met_time) { MetTime = met_time; }
  void SetFromEarlierFile(bool from_earlier_file) { FromEarlierFile = from_earlier_file; }
  void SetIsIdOnly(bool is_id_only) { IsIdOnly = is_id_only; }
  void Update() override;

 private:
  std::string Key;
  bool IsProven = false;
  bool IsIdOnly = false;
  int64_t MetTime = 0;
  bool FromEarlierFile = false;
};

// Removes a computer's item of "nph" (its row made room, or went with its pin).
class TNetPcRemoveXml : public TNetPcWriteXml {
 public:
  using TNetPcWriteXml::TNetPcWriteXml;
  void Update() override;
};

// Removes the pinned key of a computer.
class TNetPcKeyRemoveXml : public TNetPcWriteXml {
 public:
  using TNetPcWriteXml::TNetPcWriteXml;
  void Update() override;
};

// Marks the pinned key of an existing "npk" item as a server's ("sv").
class TNetPcServerKeyXml : public TNetPcWriteXml {
 public:
  using TNetPcWriteXml::TNetPcWriteXml;
  void Update() override;
};

// Removes "ac" from every item.
class TNetPcClearAccountsXml : public TNetPcChangeXml {
 public:
  void Update() override;
};

}  // namespace stow::network
