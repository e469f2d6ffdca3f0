/*
 * Turns one queued preview request into a face for the preview window. RestorePathHandle gives the
 * request to a fresh start handle, which opens a local or network reader, lets RunPreviewKind
 * choose a handle by path, and then closes the reader. The kind handle reads through the abstract
 * reader, so it does not know where the data comes from. Two flags on the reader steer the end of
 * a run: the over-cap flag makes the kind handle show a refusal instead of content, and the lost
 * flag makes CloseReader close the connection instead of caching it.
 */
#include "restore/workers/preview_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/list_name.h"
#include "core/my_file_path.h"
#include "core/safe_path.h"
#include "network/socket_util.h"
#include "restore/preview/preview_util.h"
#include "restore/engines/restore_conn_cache.h"
#include "restore/reports/restore_explorer_reports.h"
#include "storage/cloud_file_handler.h"
#include "transfer/data_cipher.h"
#include "transfer/deleted_edition.h"
#include "transfer/net_transfer.h"
#include "faces/preview_faces.h"

namespace stow::restore {

namespace MySocketUtil = network::MySocketUtil;
namespace MyPictureUtil = preview::MyPictureUtil;
namespace MyPreviewUtil = preview::MyPreviewUtil;

namespace {
constexpr char kAccessOk[] = "OK";
// How long the end mark may lag behind an empty Word text.
constexpr int kWordEndWaitSeconds = 5;

// A memory stream cannot fail to open: the receive refuses to open it only for an
// announced size past the cap.
class TPreviewReceiveOperator : public transfer::TReceiveFileOperator {
 public:
  // Read after the receive has ended, so that ReadStreamAnswer can tell a size refusal from a
  // transfer that merely broke off.
  void WriteFileError() override { IsSizeRefused = true; }
  bool IsSizeRefused = false;
};
}  // namespace

// ---- readers ----

void TPreviewReader::SetRestorePreviewInfo(const TRestorePreviewInfo& Info) {
  // Must run before the first read: the stored name, the folder and the deciphering are all taken
  // from these copies.
  RestorePath = Info.RestorePath;
  OwnerID = Info.OwnerID;
  RestoreFrom = Info.RestoreFrom;
  IsDeleted = Info.IsDeleted;
  IsEncrypted = Info.IsEncrypted;
  PasswordExt = Info.PasswordExt;
  Password = Info.Password;
  EditionNum = Info.EditionNum;
}

// The order matters: the recycled folder is put in front before getAdvanceName adds the suffixes,
// so these go on the complete relative path. A deleted edition is resolved by JoinKept, which gets
// the join beneath RestoreFrom as a callback, so its candidates are joined the same way as a live
// file.
std::optional<std::string> TLocalPreviewReader::getPreviewFilePath() const {
  std::string rel = core::MyFilePath::getDownloadPath(RestorePath);
  if (IsDeleted) rel = std::string(core::MyFilePath::kRecycledFolder) + "/" + rel;
  rel = core::MyFilePath::getAdvanceName(IsEncrypted, IsDeleted, rel, PasswordExt, EditionNum);
  if (!IsDeleted) return core::JoinBeneath(RestoreFrom, rel);
  return transfer::DeletedEditionUtil::JoinKept(rel, [&](const std::string& r) { return core::JoinBeneath(RestoreFrom, r); });
}

namespace {
// The builder on the stored file, or its empty result when there is no safe path or no
// stored copy (a regular file; a link or pipe at the name is not read).
template <class TResult, class TBuilder>
TResult Build(const std::optional<std::string>& Path, TBuilder Builder) {
  // lstat examines the name itself, so a symbolic link fails S_ISREG, where stat would have
  // followed it. Path is tested first because the later conditions dereference it. TResult{} is
  // nullopt for the stream kinds and an empty string for the text kinds.
  struct stat st;
  if (!Path || ::lstat(Path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TResult{};
  return Builder(*Path);
}
}  // namespace

std::optional<std::string> TLocalPreviewReader::ReadPicturePreview() {
  return Build<std::optional<std::string>>(getPreviewFilePath(), MyPictureUtil::getPreviewStream);
}
std::string TLocalPreviewReader::ReadWordPreview() {
  return Build<std::string>(getPreviewFilePath(), MyPreviewUtil::getWordText);
}
std::string TLocalPreviewReader::ReadExcelPreview() {
  return Build<std::string>(getPreviewFilePath(), MyPreviewUtil::getExcelText);
}
std::string TLocalPreviewReader::ReadZipOrRarPreview() {
  return Build<std::string>(getPreviewFilePath(), MyPreviewUtil::getCompressText);
}
std::string TLocalPreviewReader::ReadExeDetailsPreview() {
  return Build<std::string>(getPreviewFilePath(), MyPreviewUtil::getExeText);
}
std::optional<std::string> TLocalPreviewReader::ReadExeIconPreview() {
  return Build<std::optional<std::string>>(getPreviewFilePath(), MyPreviewUtil::getExeIconStream);
}
std::string TLocalPreviewReader::ReadMusicPreview() {
  return Build<std::string>(getPreviewFilePath(), MyPreviewUtil::getMusicText);
}

std::optional<std::string> TLocalPreviewReader::ReadTextPreview() {
  std::optional<std::string> path = getPreviewFilePath();
  if (!path || !MyPreviewUtil::getIsTextPreview(*path)) return std::nullopt;
  std::optional<std::string> stream = MyPreviewUtil::getTextPreview(*path);
  // The stored bytes are read first and deciphered in memory afterwards, so getTextPreview works
  // on the enciphered content of an encrypted item.
  if (stream && IsEncrypted) return transfer::CopyFileUtil::DecryptStream(std::move(*stream), Password);
  return stream;
}

// Sends three things in a fixed order: the code, the stored name as one line, and the deleted
// flag. The && chain stops at the first failed send. Unlike the local reader, it adds no recycled
// folder to the name; the flag alone tells the other side that the edition is a deleted one.
bool TNetworkPreviewReader::SendPreviewRequest(const char* Code) {
  if (!TcpSocket_ || IsConnLost || !TcpSocket_->IsOpen()) return false;
  const std::string name =
      core::MyFilePath::getAdvanceName(IsEncrypted, IsDeleted, RestorePath, PasswordExt, EditionNum);
  return MySocketUtil::SendData(TcpSocket_, Code) &&
         MySocketUtil::SendData(TcpSocket_, core::ListNameUtil::ToLine(name)) &&
         MySocketUtil::SendData(TcpSocket_, IsDeleted);
}

// The pointer stays set after the close. IsConnLost is what makes SendPreviewRequest refuse
// further reads and CloseReader keep the socket out of the cache.
void TNetworkPreviewReader::LoseConnection() {
  IsConnLost = true;
  if (TcpSocket_) TcpSocket_->Close();
}

std::string TNetworkPreviewReader::ReadLineAnswer(const char* Code) {
  // A request that could not be sent gives the same empty text as an empty answer, so callers
  // cannot tell the two apart.
  if (!SendPreviewRequest(Code)) return {};
  // A line is bounded by the line reader (network::kMaxLineBytes).
  return MySocketUtil::RevData(TcpSocket_);
}

std::optional<std::string> TNetworkPreviewReader::ReadStreamAnswer(const char* Code, int64_t MaxSize,
                                                                   bool Decrypt) {
  if (!SendPreviewRequest(Code)) return std::nullopt;
  // The answer starts with a yes or no. On no, the stream is not awaited and the connection is not
  // marked lost, so it can still be given back.
  if (!MySocketUtil::RevBoolData(TcpSocket_)) return std::nullopt;
  std::string stream;
  TPreviewReceiveOperator op;
  transfer::TNetworkReceiveStreamHandle receive;
  receive.SetRevStream(&stream);
  receive.SetTcpSocket(TcpSocket_);
  receive.SetRecieveFileOperator(&op);
  receive.SetMaxStreamSize(MaxSize);
  if (Decrypt) receive.SetDecryptInfo(IsEncrypted, Password);
  bool received = false;
  try {
    // The stream and the operator are locals passed by address, so they must outlive this call. An
    // exception counts as a failed transfer and takes the same path as a false result.
    received = receive.Update();
  } catch (const std::exception&) {
    received = false;
  }
  if (received) return stream;
  // Over the cap, or broken off: either way the dialogue cannot go on.
  if (op.IsSizeRefused || receive.getIsRefused()) IsOverCap = true;
  // Bytes of the old answer may still be on the way and would be read as the reply to the next
  // request. Whatever the stream already holds is dropped.
  LoseConnection();
  return std::nullopt;
}

// Deciphering is asked for here, but the picture kind turns encrypted items away before it reads,
// so under RunPreviewKind IsEncrypted is false at this point.
std::optional<std::string> TNetworkPreviewReader::ReadPicturePreview() {
  return ReadStreamAnswer("33", kMaxPreviewPictureStream, true);
}

// The text comes as any number of lines closed by the end mark, and the lines are joined without a
// separator: "ab", "cd" and the mark give "abcd".
std::string TNetworkPreviewReader::ReadWordPreview() {
  std::string text;
  if (!SendPreviewRequest("34")) return text;
  for (;;) {
    // The wait of 60 seconds applies to each line, not to the whole text.
    std::string line = MySocketUtil::RevData(TcpSocket_, 60);
    if (line == kPreviewWordTextEnd) break;
    if (line.empty()) {
      // An empty text still has its end mark to come; a connection left before it would
      // be out of step with the next request.
      if (MySocketUtil::RevData(TcpSocket_, kWordEndWaitSeconds) != kPreviewWordTextEnd) LoseConnection();
      break;
    }
    // Tested before appending, so the text never grows past the cap of 16777216 bytes. With
    // 16777210 bytes gathered, a line of 6 is still accepted and a line of 7 is refused, and then
    // the text gathered so far is discarded too.
    if (static_cast<int64_t>(text.size() + line.size()) > kMaxPreviewWordText) {
      IsOverCap = true;
      LoseConnection();
      return {};
    }
    text += line;
  }
  return text;
}

std::string TNetworkPreviewReader::ReadExcelPreview() { return ReadLineAnswer("35"); }
std::string TNetworkPreviewReader::ReadZipOrRarPreview() { return ReadLineAnswer("36"); }

std::optional<std::string> TNetworkPreviewReader::ReadTextPreview() {
  return ReadStreamAnswer("37", kMaxPreviewTextStream, true);
}

std::string TNetworkPreviewReader::ReadExeDetailsPreview() { return ReadLineAnswer("38"); }

// No deciphering is set up, since the exe kind refuses encrypted items before any read.
std::optional<std::string> TNetworkPreviewReader::ReadExeIconPreview() {
  return ReadStreamAnswer("39", kMaxPreviewIconStream, false);
}

std::string TNetworkPreviewReader::ReadMusicPreview() { return ReadLineAnswer("40"); }

// ---- kinds ----

namespace {

// Base of the kinds: Update applies the encryption rule and then calls ReadAndShow, which each
// kind supplies. The path is copied, but the reader is held by reference and must outlive the
// handle.
class TPreviewFileHandle {
 public:
  TPreviewFileHandle(const TRestorePreviewInfo& Info, TPreviewReader& Reader)
      : RestorePath(Info.RestorePath), IsEncrypted(Info.IsEncrypted), PreviewReader(Reader) {}
  virtual ~TPreviewFileHandle() = default;
  void Update() {
    // Refused before any read, so nothing is sent to the storage computer for such an item.
    if (IsEncrypted && RefusesEncrypted()) {
      RestorePreviewAppApi::NotPreviewEncrypted();
      return;
    }
    ReadAndShow();
  }

 protected:
  virtual bool RefusesEncrypted() const { return true; }
  virtual void ReadAndShow() = 0;

  // TFace is deduced from the setter passed in, so a kind names its face only once. Text that is
  // empty but not over its cap still queues a face.
  template <class TFace>
  void ShowText(const std::string& Text, void (TFace::*Setter)(const std::string&)) {
    // An answer past its cap shows nothing of it.
    if (PreviewReader.getIsOverCap()) {
      RestorePreviewAppApi::NotPreviewFile();
      return;
    }
    auto* face = new TFace;
    face->SetFilePath(RestorePath);
    (face->*Setter)(Text);
    face->AddChange();
  }
  // Needs no cap check: a read past its cap returns no stream, and callers come here only with
  // one.
  template <class TFace>
  void ShowStream(std::string Stream) {
    auto* face = new TFace;
    face->SetFilePath(RestorePath);
    face->SetPreviewStream(std::move(Stream));
    face->AddChange();
  }

  std::string RestorePath;
  bool IsEncrypted;
  TPreviewReader& PreviewReader;
};

class TPreviewPictureHandle : public TPreviewFileHandle {
  using TPreviewFileHandle::TPreviewFileHandle;
  void ReadAndShow() override {
    std::optional<std::string> stream = PreviewReader.ReadPicturePreview();
    // A missing stored copy, a refusal by the other side and a broken transfer all end in the same
    // message.
    if (stream) ShowStream<ui::TRestorePreviewPictureFace>(std::move(*stream));
    else RestorePreviewAppApi::NotPreviewFile();
  }
};

class TPreviewWordHandle : public TPreviewFileHandle {
  using TPreviewFileHandle::TPreviewFileHandle;
  void ReadAndShow() override {
    ShowText(PreviewReader.ReadWordPreview(), &ui::TRestorePreviewWordFace::SetWordText);
  }
};

class TPreviewExcelHandle : public TPreviewFileHandle {
  using TPreviewFileHandle::TPreviewFileHandle;
  void ReadAndShow() override {
    ShowText(PreviewReader.ReadExcelPreview(), &ui::TRestorePreviewExcelFace::SetExcelText);
  }
};

class TPreviewZipHandle : public TPreviewFileHandle {
  using TPreviewFileHandle::TPreviewFileHandle;
  void ReadAndShow() override {
    ShowText(PreviewReader.ReadZipOrRarPreview(), &ui::TRestorePreviewZipFace::SetZipText);
  }
};

class TPreviewExeHandle : public TPreviewFileHandle {
  using TPreviewFileHandle::TPreviewFileHandle;
  // Makes two reads on one connection, details first, so a failed icon transfer cannot cost the
  // details.
  void ReadAndShow() override {
    ShowText(PreviewReader.ReadExeDetailsPreview(), &ui::TRestorePreviewExeDetailFace::SetExeText);
    std::optional<std::string> icon = PreviewReader.ReadExeIconPreview();
    if (icon) ShowStream<ui::TRestorePreviewExeIconFace>(std::move(*icon));
    else if (PreviewReader.getIsOverCap()) RestorePreviewAppApi::NotPreviewFile();
  }
};

class TPreviewMusicHandle : public TPreviewFileHandle {
  using TPreviewFileHandle::TPreviewFileHandle;
  void ReadAndShow() override {
    ShowText(PreviewReader.ReadMusicPreview(), &ui::TRestorePreviewMusicFace::SetMusicText);
  }
};

class TPreviewTextHandle : public TPreviewFileHandle {
  using TPreviewFileHandle::TPreviewFileHandle;
  // The reader deciphers.
  bool RefusesEncrypted() const override { return false; }
  void ReadAndShow() override {
    std::optional<std::string> stream = PreviewReader.ReadTextPreview();
    if (stream) ShowStream<ui::TRestorePreviewTextFace>(std::move(*stream));
    else RestorePreviewAppApi::NotPreviewFile();
  }
};

// The first match wins, judged by the backed-up path and not by the stored name with its suffixes.
// Whatever no test claims falls through to the text kind, where the local reader still checks that
// the file can be shown as text.
std::unique_ptr<TPreviewFileHandle> CreatePreviewFileHandle(const TRestorePreviewInfo& Info,
                                                            TPreviewReader& Reader) {
  const std::string& path = Info.RestorePath;
  if (MyPictureUtil::getIsPictureFile(path)) return std::make_unique<TPreviewPictureHandle>(Info, Reader);
  if (MyPreviewUtil::getIsDocFile(path)) return std::make_unique<TPreviewWordHandle>(Info, Reader);
  if (MyPreviewUtil::getIsExcelFile(path)) return std::make_unique<TPreviewExcelHandle>(Info, Reader);
  if (MyPreviewUtil::getIsCompressFile(path)) return std::make_unique<TPreviewZipHandle>(Info, Reader);
  if (MyPreviewUtil::getIsExeFile(path)) return std::make_unique<TPreviewExeHandle>(Info, Reader);
  if (MyPreviewUtil::getIsMusicFile(path)) return std::make_unique<TPreviewMusicHandle>(Info, Reader);
  return std::make_unique<TPreviewTextHandle>(Info, Reader);
}

}  // namespace

void RunPreviewKind(const TRestorePreviewInfo& Info, TPreviewReader& Reader) {
  CreatePreviewFileHandle(Info, Reader)->Update();
}

// ---- one request ----

TRestorePreviewStartHandle::~TRestorePreviewStartHandle() = default;

// Info must not be null and is kept by pointer, so it has to live until Update returns. Its
// dynamic type, not a field, decides between the local and the network reader.
void TRestorePreviewStartHandle::SetRestorePreviewInfo(TRestorePreviewInfo* Info) {
  RestorePreviewInfo = Info;
  RestorePath = Info->RestorePath;
  OwnerID = Info->OwnerID;
  RestoreFrom = Info->RestoreFrom;
  IsLocalPreview = dynamic_cast<TLocalRestorePreviewInfo*>(Info) != nullptr;
}

void TRestorePreviewStartHandle::Update() {
  // A failed open leaves neither a reader nor a socket behind, so CloseReader is not needed on
  // this path.
  if (!RestorePreviewInfo || !OpenReader()) return;
  ReadPreview();
  CloseReader();
}

bool TRestorePreviewStartHandle::OpenReader() {
  if (IsLocalPreview) PreviewReader = std::make_unique<TLocalPreviewReader>();
  else if (!OpenNetworkReader()) return false;
  PreviewReader->SetRestorePreviewInfo(*RestorePreviewInfo);
  return true;
}

bool TRestorePreviewStartHandle::OpenNetworkReader() {
  if (!MyRestoreDownConnectHandler) return false;
  TcpSocket_ = MyRestoreDownConnectHandler->getRestoreConn(RestorePath, OwnerID, RestoreFrom,
                                                            RestoreConnType::kPreview);
  if (!TcpSocket_) return false;
  // The access reply comes before any answer and must be consumed here, or the first preview read
  // would take it for its own. Anything but the exact text closes the socket.
  if (MySocketUtil::RevJsonStr(TcpSocket_.get()) != kAccessOk) {
    TcpSocket_->Close();
    TcpSocket_.reset();
    return false;
  }
  TcpSocket_->MarkProven();
  auto reader = std::make_unique<TNetworkPreviewReader>();
  // The reader only borrows the socket; this handle keeps ownership until CloseReader.
  reader->SetTcpSocket(TcpSocket_.get());
  PreviewReader = std::move(reader);
  return true;
}

void TRestorePreviewStartHandle::ReadPreview() { RunPreviewKind(*RestorePreviewInfo, *PreviewReader); }

void TRestorePreviewStartHandle::CloseReader() {
  auto* network = dynamic_cast<TNetworkPreviewReader*>(PreviewReader.get());
  // The lost flag lives in the reader, so it is read before the reset. The reader goes before the
  // socket is moved away, because it holds a raw pointer to it. A local preview has no socket and
  // is finished after the reset.
  const bool lost = network && network->getIsConnLost();
  PreviewReader.reset();
  if (!TcpSocket_) return;
  if (lost || !MyRestoreDownConnectHandler) {
    TcpSocket_->Close();
    TcpSocket_.reset();
    return;
  }
  MyRestoreDownConnectHandler->AddLastConn(RestoreFrom, std::move(TcpSocket_));
}

// ---- the storage side's answers ----

void InstallCloudPreviewHooks() {
  // These are the same builders that the local reader uses, so a kind is built alike on both
  // sides.
  storage::CloudPreviewHooks hooks;
  hooks.PictureStream = MyPictureUtil::getPreviewStream;
  hooks.WordText = [](const std::string& FilePath) {
    std::string text = MyPreviewUtil::getWordText(FilePath);
    // An LF would end the line early on the wire; the reader joins lines with nothing.
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
  };
  hooks.ExcelText = MyPreviewUtil::getExcelText;
  hooks.CompressText = MyPreviewUtil::getCompressText;
  hooks.ExeText = MyPreviewUtil::getExeText;
  hooks.ExeIconStream = MyPreviewUtil::getExeIconStream;
  hooks.MusicText = MyPreviewUtil::getMusicText;
  storage::SetCloudPreviewHooks(std::move(hooks));
}

// ---- the queue's handler ----

void TRestorePreviewFileOperator::StartRestoreHandle() { RestorePreviewAppApi::StartPreview(); }

// The preview window is told first, and then the base class does its own stop work.
void TRestorePreviewFileOperator::StopRestoreHandle() {
  RestorePreviewAppApi::StopPreview();
  TRestoreFileOperator::StopRestoreHandle();
}

void TRestorePreviewFileOperator::RestorePathHandle(TRestorePathInfo& Request) {
  // A request of another type is ignored. The start handle is new for each request, so no reader,
  // socket or lost flag carries over to the next one.
  auto* preview = dynamic_cast<TRestorePreviewInfo*>(&Request);
  if (!preview) return;
  TRestorePreviewStartHandle handle;
  handle.SetRestorePreviewInfo(preview);
  handle.Update();
}

}  // namespace stow::restore
