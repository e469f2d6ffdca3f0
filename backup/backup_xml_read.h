#pragma once
// The start-up reader of the backup part "mbif" of the state file (layout in
// backup/backup_xml.h): it rebuilds the backup model through the load handles of the
// item, log and progress operations.
//
// TBackupReadXmlHandle runs once on the loading thread and holds the XML lock while it
// reads (the others are its parts and run inside it). Values from the file are checked
// before they reach the model: a destination or item with a path that is not absolute, a
// malformed network id, or a number out of range is skipped with a daily-log line, and so
// is a bad resume entry.
#include <string>

#include <pugixml.hpp>

namespace stow::backup {

// Reads "mbif": the destinations, then the speed limit. A document without "mbif" gains
// an empty one with "dil" and "bs".
class TBackupReadXmlHandle {
 public:
  void Update();
  pugi::xml_node MyBackupNode;
};

class TBackupDesItemReadXml {
 public:
  explicit TBackupDesItemReadXml(pugi::xml_node DesItemNode);
  void Update();
  pugi::xml_node DesItemNode;
  std::string DesItemID;
};

class TBackupItemReadXml {
 public:
  TBackupItemReadXml(std::string DesItemID, pugi::xml_node BackupItemNode);
  void Update();
  std::string DesItemID;
  pugi::xml_node BackupItemNode;
  std::string BackupPath;
};

class TBackupItemIncludeFilterReadXml {
 public:
  TBackupItemIncludeFilterReadXml(std::string DesItemID, std::string BackupPath, pugi::xml_node IncludeFilterListNode);
  void Update();
  std::string DesItemID;
  std::string BackupPath;
  pugi::xml_node IncludeFilterListNode;
};

class TBackupItemExcludeFilterReadXml {
 public:
  TBackupItemExcludeFilterReadXml(std::string DesItemID, std::string BackupPath, pugi::xml_node ExcludeFilterListNode);
  void Update();
  std::string DesItemID;
  std::string BackupPath;
  pugi::xml_node ExcludeFilterListNode;
};

class TBackupContinusReadXml {
 public:
  explicit TBackupContinusReadXml(pugi::xml_node BackupContinusNode);
  void SetItemInfo(const std::string& DesItemID, const std::string& SourcePath);
  void Update();
  pugi::xml_node BackupContinusNode;
  std::string DesItemID;
  std::string SourcePath;
};

class TBackupItemFileExtReadXml {
 public:
  TBackupItemFileExtReadXml(std::string DesItemID, std::string BackupPath, pugi::xml_node FileExtListNode);
  void Update();
  std::string DesItemID;
  std::string BackupPath;
  pugi::xml_node FileExtListNode;
};

class TBackupSpeedReadXml {
 public:
  explicit TBackupSpeedReadXml(pugi::xml_node BackupSpeedNode);
  void Update();
  pugi::xml_node BackupSpeedNode;
};

}  // namespace stow::backup
