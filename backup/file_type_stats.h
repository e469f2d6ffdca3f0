#pragma once
// File-type statistics: while a folder item is scanned, files are counted per name
// extension; a completed run stores the three most frequent and the three largest
// extensions of its source path in the state document (subtree "mui") and refreshes the
// item's extension list. At start-up the stored figures of all paths are condensed into
// the one text that the usage report sends.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/change_queue.h"
#include "transfer/scan_compare.h"

namespace stow::backup {

// The extension as the statistics count it: from the last "." of the file name to the end,
// the "." included, letter case kept; empty when the name holds no ".".
std::string getStatsExtension(const std::string& FileName);

// ---- counting during a run ----

struct TBackupSpaceInfo {
  explicit TBackupSpaceInfo(std::string type_name) : TypeName(std::move(type_name)) {}
  void AddFileCount(int32_t n) { FileCount += n; }
  void AddFileSize(int64_t n) { FileSize += n; }

  std::string TypeName;
  int32_t FileCount = 0;
  int64_t FileSize = 0;
};
// In the order in which the extensions were first met.
using TBackupSpaceList = std::vector<std::unique_ptr<TBackupSpaceInfo>>;

// One per run; used by the run's thread only.
class TBackupAnalyzer {
 public:
  void AddSpace(const std::string& TypeName, int64_t FileSize);
  TBackupSpaceList BackupSpaceList;
};

// Feeds the files of one scanned source level (already filtered) to the analyzer.
// |SourceFileHash| and the analyzer must outlive Update.
class TAnalyzeReadHandle {
 public:
  explicit TAnalyzeReadHandle(const transfer::TScanFileHash& SourceFileHash) : SourceFileHash(SourceFileHash) {}
  void SetAnalyzer(TBackupAnalyzer* Analyzer) { BackupAnalyzer = Analyzer; }
  void Update();

 private:
  const transfer::TScanFileHash& SourceFileHash;
  TBackupAnalyzer* BackupAnalyzer = nullptr;
};

// Stores the figures of a completed run for its source path and hands the item its
// extension list (most frequent first). Sorts the analyzer's list in place.
class TAnalyzeResetHandle {
 public:
  explicit TAnalyzeResetHandle(TBackupAnalyzer* Analyzer) : BackupAnalyzer(Analyzer) {}
  void SetDesItemID(const std::string& id) { DesItemID = id; }
  void SetBackupPath(const std::string& path) { BackupPath = path; }
  void Update();

 private:
  std::string DesItemID;
  std::string BackupPath;
  TBackupAnalyzer* BackupAnalyzer;  // the run's; outlives this handle
};

// ---- XML changes of "mui" (run by the XML writer queue) ----

class TMaxBackupPathChangeXml : public core::TXmlChangeInfo {
 public:
  void Update() override;

 protected:
  pugi::xml_node MyUserNode;             // "mui"
  pugi::xml_node MaxBackupPathNodeList;  // "mbpl"
};

class TMaxBackupPathWriteXml : public TMaxBackupPathChangeXml {
 public:
  explicit TMaxBackupPathWriteXml(std::string file_path) : FilePath(std::move(file_path)) {}

 protected:
  // The first path item whose "fp" equals FilePath; remembers it and its position.
  bool FindPathNode();

  std::string FilePath;
  int32_t MaxBackupPathIndex = -1;
  pugi::xml_node MaxBackupPathNode;
};

class TMaxBackupPathAddXml : public TMaxBackupPathWriteXml {
 public:
  using TMaxBackupPathWriteXml::TMaxBackupPathWriteXml;
  void Update() override;
};

class TMaxBackupPathRemoveXml : public TMaxBackupPathWriteXml {
 public:
  using TMaxBackupPathWriteXml::TMaxBackupPathWriteXml;
  void Update() override;
};

class TMaxBackupCountChangeXml : public TMaxBackupPathWriteXml {
 public:
  using TMaxBackupPathWriteXml::TMaxBackupPathWriteXml;
  void Update() override;

 protected:
  pugi::xml_node MaxBackupCountNodeList;  // "mbcl" of the path item; null without one
};

class TMaxBackupCountWriteXml : public TMaxBackupCountChangeXml {
 public:
  TMaxBackupCountWriteXml(std::string file_path, std::string type_name)
      : TMaxBackupCountChangeXml(std::move(file_path)), TypeName(std::move(type_name)) {}

 protected:
  std::string TypeName;
  int32_t MaxBackupCountIndex = -1;
  pugi::xml_node MaxBackupCountNode;
};

class TMaxBackupCountAddXml : public TMaxBackupCountWriteXml {
 public:
  TMaxBackupCountAddXml(std::string file_path, std::string type_name, int32_t file_count)
      : TMaxBackupCountWriteXml(std::move(file_path), std::move(type_name)), FileCount(file_count) {}
  void Update() override;

 private:
  int32_t FileCount;
};

class TMaxBackupSizeChangeXml : public TMaxBackupPathWriteXml {
 public:
  using TMaxBackupPathWriteXml::TMaxBackupPathWriteXml;
  void Update() override;

 protected:
  pugi::xml_node MaxBackupSizeNodeList;  // "mbsl"
};

class TMaxBackupSizeWriteXml : public TMaxBackupSizeChangeXml {
 public:
  TMaxBackupSizeWriteXml(std::string file_path, std::string type_name)
      : TMaxBackupSizeChangeXml(std::move(file_path)), TypeName(std::move(type_name)) {}

 protected:
  std::string TypeName;
  int32_t MaxBackupSizeIndex = -1;
  pugi::xml_node MaxBackupSizeNode;
};

class TMaxBackupSizeAddXml : public TMaxBackupSizeWriteXml {
 public:
  TMaxBackupSizeAddXml(std::string file_path, std::string type_name, int64_t file_size)
      : TMaxBackupSizeWriteXml(std::move(file_path), std::move(type_name)), FileSize(file_size) {}
  void Update() override;

 private:
  int64_t FileSize;
};

// ---- operations ----

// Each queues one XML change.
class TMaxBackupPathWriteHandle {
 public:
  explicit TMaxBackupPathWriteHandle(std::string file_path) : FilePath(std::move(file_path)) {}
  virtual ~TMaxBackupPathWriteHandle() = default;
  virtual void Update() = 0;

 protected:
  std::string FilePath;
};
class TMaxBackupPathAddHandle : public TMaxBackupPathWriteHandle {
 public:
  using TMaxBackupPathWriteHandle::TMaxBackupPathWriteHandle;
  void Update() override;
};
class TMaxBackupPathRemoveHandle : public TMaxBackupPathWriteHandle {
 public:
  using TMaxBackupPathWriteHandle::TMaxBackupPathWriteHandle;
  void Update() override;
};
class TMaxBackupCountWriteHandle : public TMaxBackupPathWriteHandle {
 public:
  TMaxBackupCountWriteHandle(std::string file_path, std::string type_name)
      : TMaxBackupPathWriteHandle(std::move(file_path)), TypeName(std::move(type_name)) {}

 protected:
  std::string TypeName;
};
class TMaxBackupCountAddHandle : public TMaxBackupCountWriteHandle {
 public:
  TMaxBackupCountAddHandle(std::string file_path, std::string type_name, int32_t file_count)
      : TMaxBackupCountWriteHandle(std::move(file_path), std::move(type_name)), FileCount(file_count) {}
  void Update() override;

 private:
  int32_t FileCount;
};
class TMaxBackupSizeWriteHandle : public TMaxBackupPathWriteHandle {
 public:
  TMaxBackupSizeWriteHandle(std::string file_path, std::string type_name)
      : TMaxBackupPathWriteHandle(std::move(file_path)), TypeName(std::move(type_name)) {}

 protected:
  std::string TypeName;
};
class TMaxBackupSizeAddHandle : public TMaxBackupSizeWriteHandle {
 public:
  TMaxBackupSizeAddHandle(std::string file_path, std::string type_name, int64_t file_size)
      : TMaxBackupSizeWriteHandle(std::move(file_path), std::move(type_name)), FileSize(file_size) {}
  void Update() override;

 private:
  int64_t FileSize;
};

namespace MaxBackupPathApi {
void AddPath(const std::string& FilePath);
void RemovePath(const std::string& FilePath);
void AddCount(const std::string& FilePath, const std::string& TypeName, int32_t FileCount);
void AddSize(const std::string& FilePath, const std::string& TypeName, int64_t FileSize);
}  // namespace MaxBackupPathApi

// ---- start-up summary ----

struct TMaxBackupCountInfo {
  explicit TMaxBackupCountInfo(std::string type_name) : TypeName(std::move(type_name)) {}
  void AddFileCount(int32_t n) { FileCount += n; }
  std::string TypeName;
  int32_t FileCount = 0;
};
using TMaxBackupCountList = std::vector<std::unique_ptr<TMaxBackupCountInfo>>;

struct TMaxBackupSizeInfo {
  explicit TMaxBackupSizeInfo(std::string type_name) : TypeName(std::move(type_name)) {}
  void AddFileSize(int64_t n) { FileSize += n; }
  std::string TypeName;
  int64_t FileSize = 0;
};
using TMaxBackupSizeList = std::vector<std::unique_ptr<TMaxBackupSizeInfo>>;

// Sums the stored figures of every path and gives "<top 3 by count>|<top 3 by size>",
// names joined by "_" (".jpg_.txt_.doc|.jpg_.pdf_.doc"); "|" alone without figures; empty
// on any error. Must run with the XML lock held or before the writer thread exists; adds
// "mui" and "mbpl" when missing.
class TBackupMaxAnalyzeReadXml {
 public:
  std::string get();

 private:
  TMaxBackupCountList MaxBackupCountList;
  TMaxBackupSizeList MaxBackupSizeList;
};

}  // namespace stow::backup
