#pragma once
// The handlers of a network backup run (its operator, which creates them, is in
// backup/network_backup_run.h): the compare handlers that read the destination through
// storage requests ("1" listings, "0" lookups), the result handler that turns one scan
// result into storage requests on a connection, the handler that resumes a file cut off in
// an earlier run, and the send callbacks that report a transfer to the item.
//
// Every path sent to the storage computer is a source-side path (with the item's password
// suffix where the stored name carries it); the storage side maps it beneath its storage
// folder and the owner's id. A server's copy (TBackupCopyForm) sends them cut below its
// storage folder instead (getSendPath).
//
// Objects here live inside one run; the run's parameters (a TNetworkBackupParamsData) and
// the sockets they are given outlive them. A result handler is used by one thread.
#include <cstdint>
#include <memory>
#include <string>

#include "backup/apply_results.h"
#include "backup/backup_progress_api.h"
#include "backup/backup_params.h"
#include "transfer/net_transfer.h"

namespace stow::backup {

using platform::TcpSocket;

// The send callbacks: go on while the run may, the run's speed limit, progress and speed
// of the item, the upload figure, resume entries and errors.
class TBackupSendFileOperator : public transfer::TSendFileOperator {
 public:
  void SetParams(const TBackupParamsData& Params);
  bool ReadIsNextSend() override;
  bool ReadIsLimitSpeed() override;
  int64_t ReadLimitSpeed() override;
  void AddSpeedSpace(int64_t SendSize) override;
  void RefreshCompletedSpace() override;
  void RevFileLackSpaceHandle() override;
  void MarkContinusSend() override;
  void ReadFileError() override;
  void WriteFileError() override;
  void LostConnectError() override;
  void TransferFileError() override;

  // Bytes this operator added to the item's completed size.
  int64_t getCompletedAdded() const { return CompletedAdded; }
  // Takes back from the item what this operator added: its file or pack was not stored.
  void TakeBackCompleted();

 private:
  TBackupErrorAddParams ErrorParams() const;
  // The daily log's line for a write the storage side could not make.
  void LogStoreError(const std::string& Reason) const;

  std::string DesItemID;
  std::string SourcePath;
  transfer::TSpeedReader* SpeedReader = nullptr;
  TBackupCancelReader* BackupCancelReader = nullptr;
  bool IsCopy = false;  // a server's copy: no item to report to
  int64_t CompletedAdded = 0;
};

// Compares a folder item with what the storage computer holds: the source as the local
// kind reads it (filters, statistics, cancel check, scan count), the destination through a
// deep listing (request "1") on the run's connection. Long scans keep the connection
// alive.
class TNetworkFolderCompareHandler : public TLocalBackupFolderCompareHandler {
 public:
  void SetParams(TBackupParamsData* Params) override;

 protected:
  // An unanswered listing leaves the level unread (and the connection closed).
  transfer::TFolderReadState ReadDesFolder() override;
  bool CheckNextScan() override;
  std::unique_ptr<transfer::TLocalFolderCompareHandler> NewLocalChild() override;

  TNetworkBackupParamsData* NetworkBackupParamsData = nullptr;
  TcpSocket* TcpSocket_ = nullptr;
};

// Compares a single-file item with its stored copy (request "0") and removes every other
// stored form of the file in that folder (a one-level listing).
class TNetworkFileCompareHandler : public transfer::TLocalFileCompareHandler, public TBackupFileCompareHandler {
 public:
  void SetParams(TBackupParamsData* Params) override;
  transfer::TFileCompareHandler& getCompare() override { return *this; }
  bool getIsSourceMissing() override { return IsSourceMissing; }
  void Update() override;

 protected:
  bool ReadDesFile() override;
  void ReadParentDesFolder();

  TBackupParamsData* Params = nullptr;
  TcpSocket* TcpSocket_ = nullptr;
  transfer::TScanFileHash ParentFileHash;
};

// Carries out one result through storage requests on TcpSocket_ (the run's connection or
// an extra sender's).
class TNetworkBackupResultHandle : public TBackupResultHandler {
 public:
  void SetTcpSocket(TcpSocket* Socket) { TcpSocket_ = Socket; }

  // How long a remove or recycle request waits for its reply line.
  static constexpr int kRemoveReplySeconds = 600;

 protected:
  void AddFileHandle() override;
  void AddFolderHandle() override;
  // A pack counts as stored only when the storage side answers "24" after unpacking.
  void AddZipHandle() override;
  void RemoveFileHandle() override;
  void RemoveFolderHandle() override;
  void RecycleFileHandle() override;
  void RecycleFolderHandle() override;

 private:
  // The storage side's reply line (empty on time-out or a closed connection).
  std::string SendRemoveRequest(const char* code, bool with_count);
  // A recycle request: a reply other than "kept" leaves the stored file as it was.
  void SendRecycleRequest(const char* code);

  TcpSocket* TcpSocket_ = nullptr;  // not owned
};

// Finishes a file whose send was cut off: the stored part is the storage side's partial
// file, looked up with request "0"; the send then continues from its size.
class TNetworkSendContinuesHandler : public TBackupContinuesHandler {
 public:
  void SetParams(TBackupParamsData* Params) override;
  void Update() override;

 protected:
  bool ReadDestinationPos() override;
  bool FileCopy() override;
  // Asks the storage side to delete the partial file ("4"), while the connection lasts.
  void RemoveDestinationPartial() override;

  TcpSocket* TcpSocket_ = nullptr;
  std::string DesFilePath;
};

namespace NetworkBackupUtil {
// Reads the access reply of an item dialogue (one value line, up to 60 seconds); empty
// when nothing came. |ItemVersion|, when given, gets the storage side's version of the
// item a server copy named (0 when it gave none).
std::string ReadAccessResult(TcpSocket* Socket, int64_t* ItemVersion = nullptr);
// Keep-alive of a connection at most every 10 seconds, timed by |LastTime|.
void CheckHeartBeat(TcpSocket* Socket, core::TDateTime& LastTime);
// The run's connection when |Params| are a network run's, else null.
TcpSocket* RunSocket(TBackupParamsData* Params);
// Request "3" for the folder |SourceFilePath| with its bits (a server's copy: those its
// stored folder keeps): the storage computer makes the folder and records them.
void SendAddFolder(TcpSocket* Socket, const TBackupParamsData& Params, const std::string& SourceFilePath);
// SendAddFolder for the item's own folder |SourcePath| when the bits recorded with its stored
// folder (told by a listing of the folder above) differ from its own.
void RecordItemFolderMode(TcpSocket* Socket, const TBackupParamsData& Params, const std::string& SourcePath);
}  // namespace NetworkBackupUtil

}  // namespace stow::backup
