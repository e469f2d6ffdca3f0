#pragma once
// Previews of backed-up files: the preview queue's requests are answered here. A request
// picks its kind by the extension of the backed-up path, reads the preview through a
// reader (the local destination folder, or the storage computer that holds the file) and
// queues the face that shows it.
//
// Everything runs on the preview queue's one worker thread. A network reader's connection
// is the worker's from getRestoreConn until it is given back (or closed, when an answer
// broke the dialogue).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/socket.h"
#include "restore/queue/restore_queue.h"

namespace stow::restore {

// What a network answer may hold at most; a larger one closes the connection and the
// preview says it cannot preview the file. Checked before anything is allocated.
inline constexpr int64_t kMaxPreviewPictureStream = 8LL << 20;  // "33"
inline constexpr int64_t kMaxPreviewIconStream = 8LL << 20;     // "39"
inline constexpr int64_t kMaxPreviewTextStream = 1LL << 20;     // "37"
inline constexpr int64_t kMaxPreviewWordText = 16LL << 20;      // "34", all lines together

inline constexpr char kPreviewWordTextEnd[] = "<Stowhaven_Word_567>";

// The source of preview data for one request.
class TPreviewReader {
 public:
  virtual ~TPreviewReader() = default;
  virtual std::optional<std::string> ReadPicturePreview() = 0;
  virtual std::string ReadWordPreview() = 0;
  virtual std::string ReadExcelPreview() = 0;
  virtual std::string ReadZipOrRarPreview() = 0;
  virtual std::string ReadExeDetailsPreview() = 0;
  virtual std::optional<std::string> ReadExeIconPreview() = 0;
  virtual std::string ReadMusicPreview() = 0;
  // The file's bytes, deciphered when the item is encrypted.
  virtual std::optional<std::string> ReadTextPreview() = 0;

  void SetRestorePreviewInfo(const TRestorePreviewInfo& Info);
  // An answer was larger than its cap (its result is empty or none).
  bool getIsOverCap() const { return IsOverCap; }

 protected:
  std::string RestorePath;
  std::string OwnerID;
  std::string RestoreFrom;
  bool IsDeleted = false;
  bool IsEncrypted = false;
  std::string PasswordExt;
  std::string Password;
  int32_t EditionNum = 0;
  bool IsOverCap = false;
};

// Builds the preview from the stored file in a local destination folder.
class TLocalPreviewReader : public TPreviewReader {
 public:
  std::optional<std::string> ReadPicturePreview() override;
  std::string ReadWordPreview() override;
  std::string ReadExcelPreview() override;
  std::string ReadZipOrRarPreview() override;
  std::string ReadExeDetailsPreview() override;
  std::optional<std::string> ReadExeIconPreview() override;
  std::string ReadMusicPreview() override;
  std::optional<std::string> ReadTextPreview() override;

  // The stored file beneath RestoreFrom (its recycled area for a deleted edition), with
  // the stored name's suffixes; nothing when the path would leave the folder.
  std::optional<std::string> getPreviewFilePath() const;
};

// Asks the storage computer, one request ("33" to "40") per read, on a connection whose
// access reply was "OK".
class TNetworkPreviewReader : public TPreviewReader {
 public:
  std::optional<std::string> ReadPicturePreview() override;
  std::string ReadWordPreview() override;
  std::string ReadExcelPreview() override;
  std::string ReadZipOrRarPreview() override;
  std::string ReadExeDetailsPreview() override;
  std::optional<std::string> ReadExeIconPreview() override;
  std::string ReadMusicPreview() override;
  std::optional<std::string> ReadTextPreview() override;

  // Not owned.
  void SetTcpSocket(platform::TcpSocket* Socket) { TcpSocket_ = Socket; }
  // The dialogue broke (an answer over its cap or a failed transfer): the connection was
  // closed and must not go back to the cache.
  bool getIsConnLost() const { return IsConnLost; }

 private:
  bool SendPreviewRequest(const char* Code);
  std::string ReadLineAnswer(const char* Code);
  std::optional<std::string> ReadStreamAnswer(const char* Code, int64_t MaxSize, bool Decrypt);
  void LoseConnection();

  platform::TcpSocket* TcpSocket_ = nullptr;
  bool IsConnLost = false;
};

// Runs one request: opens the reader, builds the preview of the file's kind, closes.
class TRestorePreviewStartHandle {
 public:
  TRestorePreviewStartHandle() = default;
  ~TRestorePreviewStartHandle();
  TRestorePreviewStartHandle(const TRestorePreviewStartHandle&) = delete;
  TRestorePreviewStartHandle& operator=(const TRestorePreviewStartHandle&) = delete;

  void SetRestorePreviewInfo(TRestorePreviewInfo* Info);
  void Update();

 private:
  bool OpenReader();
  bool OpenNetworkReader();
  void ReadPreview();
  void CloseReader();

  TRestorePreviewInfo* RestorePreviewInfo = nullptr;  // not owned
  std::string RestorePath, OwnerID, RestoreFrom;
  bool IsLocalPreview = false;
  std::unique_ptr<TPreviewReader> PreviewReader;
  std::unique_ptr<platform::TcpSocket> TcpSocket_;  // the network reader's connection
};

// Chooses the kind by extension and runs it; the reader is not owned. Tests run it on a
// reader of their own.
void RunPreviewKind(const TRestorePreviewInfo& Info, TPreviewReader& Reader);

// Fills the storage side's preview answers with the builders; the Word text has its LF
// turned into CR, so that it travels as one line.
void InstallCloudPreviewHooks();

// ---- the queue's handler ----

// The preview kind: each preview request is built and shown by a start handle; the preview
// window sees the run start and end.
class TRestorePreviewFileOperator : public TRestoreFileOperator {
 public:
  void StartRestoreHandle() override;
  void StopRestoreHandle() override;
  void RestorePathHandle(TRestorePathInfo& Request) override;
};

}  // namespace stow::restore
