/*
 * Carries questions about stored files between two computers, and turns folder contents into text
 * and back. An asking end writes its request as a fixed run of lines and then reads the answer;
 * the answering end scans the disk into tables and sends what it found, for a listing as one text
 * that the asker parses into tables again. Both ends must keep the same order of lines, or one
 * value would be read as another. The marks and nesting levels used to write a text must likewise
 * match those used to parse it.
 */
#include "transfer/remote_find.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "core/list_name.h"
#include "core/msg_base.h"
#include "core/my_file_path.h"
#include "core/shared_helpers.h"
#include "network/socket_util.h"
#include "transfer/deleted_edition.h"
#include "transfer/file_mode.h"
#include "transfer/local_copy.h"

namespace stow::transfer {
namespace Sock = network::MySocketUtil;
using core::MySplitStr::getList;
namespace ListName = core::ListNameUtil;

namespace {

constexpr char kFileSplit[] = "<f>";
constexpr char kFileInfoSplit[] = "<fi>";
constexpr char kFullSplit[] = "<t>";

// The level is part of the mark, so that splitting a text at one depth leaves deeper lists in one
// piece: sub-folders are parted by "<fo1>", their own sub-folders by "<fo2>".
std::string FolderMark(int32_t level) { return "<fo" + std::to_string(level) + ">"; }
std::string FolderInfoMark(int32_t level) { return "<foi" + std::to_string(level) + ">"; }
std::string BoolText(bool b) { return b ? "-1" : "0"; }

std::string FolderText(const TScanFolderHash* hash, int32_t level, bool modes);

// With |modes| each file carries a fourth part, its bits (empty when not known): only for
// an asker that said it reads them, as an earlier reader refuses a fourth part.
std::string FileText(const TScanFileHash* hash, bool modes) {
  // An empty table is written out as a word of its own, which the parser takes as no entries
  // rather than as a garbled piece.
  if (hash == nullptr || hash->Count() == 0) return kListEmpty;
  std::string out;
  for (const auto& [name, file] : *hash) {
    if (!out.empty()) out += kFileSplit;
    out += ListName::ToName(file->FileName);
    out += kFileInfoSplit;
    out += std::to_string(file->FileSize);
    out += kFileInfoSplit;
    out += core::MyRegionUtil::ReadRemoteTimeStr(file->FileTime);
    if (modes) {
      // The mark is written even when the bits are unknown, so an item asked for with modes has
      // the same number of marks either way.
      out += kFileInfoSplit;
      if (file->FileMode) out += FileModeUtil::ToText(*file->FileMode);
    }
  }
  return out;
}

// Writes each folder as name, read flag, file text and folder text, calling itself one level
// deeper for the last. A folder N that was not read comes out at level 1 as
// N<foi1>0<foi1><Empty><foi1><Empty>.
std::string FolderText(const TScanFolderHash* hash, int32_t level, bool modes) {
  if (hash == nullptr || hash->Count() == 0) return kListEmpty;
  const std::string mark = FolderMark(level);
  const std::string info = FolderInfoMark(level);
  std::string out;
  bool first = true;
  for (const auto& [name, folder] : *hash) {
    if (!first) out += mark;
    first = false;
    // Past the deepest level a parser follows, a folder goes as not read.
    bool readed = folder->IsReaded && level < kMaxListLevel;
    out += ListName::ToName(folder->FolderName);
    out += info;
    out += BoolText(readed);
    out += info;
    out += readed ? FileText(folder->ScanFileHash.get(), modes) : std::string(kListEmpty);
    out += info;
    out += readed ? FolderText(folder->ScanFolderHash.get(), level + 1, modes) : std::string(kListEmpty);
    // Unlike a file's bits, unknown folder bits leave out the mark as well, so the parser sees
    // four parts or five.
    if (folder->FolderMode) {
      out += info;
      out += FileModeUtil::ToText(*folder->FolderMode);
    }
  }
  return out;
}

// Where a piece that does not split into its parts is noted: its path relative to the
// listed folder, as far as it can be told ("" for the listing as a whole).
void NoteLost(std::vector<std::string>* lost, const std::string& prefix, const std::string& piece,
              const std::string& split) {
  // A garbled text could hold millions of pieces; a few names tell enough.
  if (lost == nullptr || lost->size() >= static_cast<size_t>(kMaxLostList)) return;
  // The name is the first part of a file item and of a folder item alike, so it can often still be
  // told when the other parts are damaged.
  std::vector<std::string> parts = getList(piece, split);
  lost->push_back(prefix + ListName::FromName(parts.empty() ? piece : parts[0]));
}

// Reads what FileText wrote. A bad item is noted and skipped, and the ones after it are still
// read, so one damaged entry does not cost the whole list.
void ParseFileText(const std::string& text, TScanFileHash* hash, std::vector<std::string>* lost,
                   const std::string& prefix) {
  if (hash == nullptr || text == kListEmpty) return;
  for (const std::string& item : getList(text, kFileSplit)) {
    std::vector<std::string> parts = getList(item, kFileInfoSplit);
    // A fourth part is the stored bits (empty when not known), there only where the asker
    // asked for them; anything else there is a garbled piece.
    if ((parts.size() != 3 && parts.size() != 4) ||
        (parts.size() == 4 && !parts[3].empty() && !FileModeUtil::FromText(parts[3]))) {
      NoteLost(lost, prefix, item, kFileInfoSplit);
      continue;
    }
    // Split first, then unescape: a name may hold what looks like a mark only escaped.
    const std::string name = ListName::FromName(parts[0]);
    auto file = std::make_unique<TScanFileInfo>(name);
    file->SetFileInfo(Sock::TextToInt64(parts[1]), core::MyRegionUtil::ReadLocalTime(parts[2]));
    if (parts.size() == 4) file->FileMode = FileModeUtil::FromText(parts[3]);
    hash->AddOrSetValue(name, std::move(file));
  }
}

// Reads what FolderText wrote, going one level deeper for each folder marked as read. The prefix
// grows by "name/" on the way down, so lost pieces are noted with their path from the listed
// folder.
void ParseFolderText(const std::string& text, TScanFolderHash* hash, int32_t level, std::vector<std::string>* lost,
                     const std::string& prefix) {
  if (hash == nullptr || text == kListEmpty) return;
  // The level bound keeps a hostile text from nesting the parser without end.
  if (level > kMaxListLevel) {
    if (lost && lost->size() < static_cast<size_t>(kMaxLostList)) lost->push_back(prefix);
    return;
  }
  const std::string info = FolderInfoMark(level);
  for (const std::string& item : getList(text, FolderMark(level))) {
    std::vector<std::string> parts = getList(item, info);
    // A fifth part is the source folder's bits, there only where the storage side keeps them.
    if (parts.size() != 4 && parts.size() != 5) {
      NoteLost(lost, prefix, item, info);
      continue;
    }
    const std::string name = ListName::FromName(parts[0]);
    auto folder = std::make_unique<TScanFolderInfo>(name);
    folder->IsReaded = Sock::TextToBool(parts[1]);
    // Bits that cannot be read do not make the folder a lost piece, unlike a file's fourth part;
    // its contents are parsed all the same.
    if (parts.size() == 5) folder->FolderMode = FileModeUtil::FromText(parts[4]);
    // For a folder not marked as read, the last two lists are ignored and its tables are left as
    // they were created. The flag lets a caller tell this from a folder that was read and is
    // empty.
    if (folder->IsReaded) {
      const std::string inner = prefix + name + "/";
      ParseFileText(parts[2], folder->ScanFileHash.get(), lost, inner);
      ParseFolderText(parts[3], folder->ScanFolderHash.get(), level + 1, lost, inner);
    }
    hash->AddOrSetValue(name, std::move(folder));
  }
}

// The message with one more member, described after the inherited ones so that the JSON reader can
// fill it. It is used for reading only; DeepLine adds the member to the JSON by hand.
class TDeepLine : public core::TMsgInfo {
 public:
  std::string FileModes;
  void DescribeProperties(core::PropertyList& props) override {
    core::TMsgInfo::DescribeProperties(props);
    props.Text("FileModes", FileModes);
  }
};

}  // namespace

namespace ListingLineUtil {

std::string DeepLine(bool IsDeep, bool IsFileModes) {
  core::TMsgInfo info;
  info.SetMsgInfo("IsDeep", BoolText(IsDeep));
  nlohmann::ordered_json line = core::JsonUtil::getJsonObj(info);
  // The member is added only when the bits are wanted, so a line without the wish looks the same
  // as one from an asker that does not know it.
  if (IsFileModes) line["FileModes"] = BoolText(true);
  // An indent of -1 keeps the JSON on one line, as a request line must be, and the replace handler
  // puts a substitute character for invalid UTF-8 where dump would otherwise throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool ReadDeepLine(const std::string& Line, bool* IsFileModes) {
  TDeepLine line;
  core::JsonUtil::SetJsobStr(line, Line);
  // A line without the member leaves the text empty, which counts as not asked for.
  if (IsFileModes) *IsFileModes = !line.FileModes.empty() && Sock::TextToBool(line.FileModes);
  return Sock::TextToBool(line.MsgStr);
}

// Works on tables a scan has already filled, and follows only folders marked as read, since the
// others have no listed contents. Each call opens files by the path it was given plus the listed
// name.
void AddStoredFileModes(const std::string& Path, TScanFileHash* Files, TScanFolderHash* Folders) {
  const std::string folder = core::MyFilePath::getPath(Path);
  if (Files != nullptr) {
    for (const auto& [name, file] : *Files) {
      if (file->FileKind != TFileKind::File) continue;
      // The entry may have changed since the scan. O_NOFOLLOW makes the open fail on a link at the
      // last name, O_NONBLOCK keeps a FIFO without a writer from blocking it, and O_NOCTTY stops a
      // terminal from becoming the controlling one.
      const int fd = ::open((folder + file->FileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      file->FileMode = FileModeUtil::ReadStoredMode(fd);
      ::close(fd);
    }
  }
  if (Folders == nullptr) return;
  for (const auto& [name, sub] : *Folders)
    if (sub->IsReaded) AddStoredFileModes(folder + sub->FolderName, sub->ScanFileHash.get(), sub->ScanFolderHash.get());
}

}  // namespace ListingLineUtil

// ---- One file ------------------------------------------------------------------------------

void TLocalFileFindHandle::Update() {
  int64_t size = 0;
  core::TDateTime time = 0;
  IsExist = LocalScanUtil::getFileInfo(FilePath, &size, &time);
  // Size and time are set only for a file that was found, so after a miss they keep their earlier
  // values; check getIsExist first.
  if (IsExist) {
    FileSize = size;
    FileTime = time;
  }
}

void TNetworkFileFindHandle::Update() {
  // Cleared first, so that a handle used again does not report an earlier find when there is no
  // socket.
  IsExist = false;
  if (TcpSocket_ == nullptr) return;
  Sock::SendData(TcpSocket_, "0");
  Sock::SendData(TcpSocket_, ListName::ToLine(FilePath));
  Sock::SendData(TcpSocket_, IsDeleted);
  IsExist = Sock::TextToBool(Sock::RevJsonStr(TcpSocket_));
  // The other end sends size and time only for a file that exists. Reading on here would wait for
  // lines that do not come.
  if (!IsExist) return;
  FileSize = Sock::RevJsonInt64(TcpSocket_);
  FileTime = core::MyRegionUtil::ReadLocalTime(Sock::RevJsonStr(TcpSocket_));
}

// Answers with a local lookup. The flag goes first and the other two lines only after a yes, in
// the order the asking Update reads them.
void TNetworkFileAccessFindHandle::Update() {
  TLocalFileFindHandle find;
  find.SetFilePath(FilePath);
  find.Update();
  Sock::SendJsonStr(TcpSocket_, "IsExistFile", find.getIsExist());
  if (!find.getIsExist()) return;
  Sock::SendJsonStr(TcpSocket_, "FileSize", find.getFileSize());
  Sock::SendJsonStr(TcpSocket_, "FileTime", core::MyRegionUtil::ReadRemoteTimeStr(find.getFileTime()));
}

// ---- Folder listing ------------------------------------------------------------------------

TFolderEntry ReadFolderEntry(TcpSocket* Socket, const std::string& Path, bool IsDeleted) {
  // Lists the folder above, one level deep, and picks the wanted name out of the result, because a
  // folder's bits travel in its parent's listing. The tables are local and serve this one
  // question.
  TFolderEntry entry;
  const std::string parent = core::MyString::CutLastFolder(Path);
  const std::string name = core::MyString::GetLastFolder(Path);
  if (parent.empty() || name.empty() || parent == Path) {
    entry.Answered = true;
    return entry;
  }
  TScanFileHash files;
  TScanFolderHash folders;
  TNetworkFolderFindHandle find;
  find.SetTcpSocket(Socket);
  find.SetFolderPath(parent);
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  find.SetIsDeleted(IsDeleted);
  find.Update();
  entry.Answered = find.getIsAnswered();
  // Without an answer the table stays empty, so Found stays false too; only Answered tells a
  // missing folder from a broken connection.
  if (const TScanFolderInfo* folder = folders.TryGetValue(name)) {
    entry.Found = true;
    entry.FolderMode = folder->FolderMode;
  }
  return entry;
}

void TNetworkFolderFindHandle::Update() {
  IsAnswered = false;
  LostList.clear();
  if (TcpSocket_ == nullptr) return;
  Sock::SendData(TcpSocket_, "1");
  Sock::SendData(TcpSocket_, ListName::ToLine(FolderPath));
  Sock::SendData(TcpSocket_, IsDeleted);
  // One line carries both wishes, so the number of request lines is the same whether or not the
  // bits are asked for.
  Sock::SendData(TcpSocket_, ListingLineUtil::DeepLine(IsDeep, IsFileModes));
  Sock::SendJsonStr(TcpSocket_, "IsFilter", IsFilter);
  // These three lines are sent only after a yes in "IsFilter", and the answering Update reads them
  // under the same condition and in this order.
  if (IsFilter) {
    Sock::SendData(TcpSocket_, IsEncrypted);
    Sock::SendData(TcpSocket_, PasswordExt);
    Sock::SendData(TcpSocket_, IsEdition);
  }
  std::string answer = HeartBeatReceiver::CheckReceive(TcpSocket_);
  // The connection is given up here, as an answer arriving late would be taken for the reply to
  // the next request.
  if (answer.empty()) {
    TcpSocket_->Close();
    return;
  }
  IsAnswered = true;
  TFindNetworkFullFolderResultHandle parse(Sock::ReadMsgToMsgStr(answer));
  parse.SetScanFile(ScanFileHash);
  parse.SetScanFolder(ScanFolderHash);
  parse.Update();
  LostList = parse.getLostList();
}

TNetworkFolderAccessFindHandle::TNetworkFolderAccessFindHandle(std::string FolderPath)
    : FolderPath(std::move(FolderPath)) {}

// Picks the scanner, sets it up through the common base, and runs it into this object's own
// tables. The helper is shared with the scanner, so both must stay within this call.
void TNetworkFolderAccessFindHandle::Update() {
  if (TcpSocket_ == nullptr) return;
  THeatBeatHelper helper(TcpSocket_);
  std::unique_ptr<TLocalFolderFindHandle> find;
  if (IsFilter) {
    // Read before the scan starts, since the scanner needs them and they are next on the
    // connection.
    bool encrypted = Sock::RevBoolData(TcpSocket_);
    std::string ext = Sock::RevData(TcpSocket_);
    bool edition = Sock::RevBoolData(TcpSocket_);
    auto filter = std::make_unique<TLocalFolderFilterFindAdvanceHandle>();
    filter->SetEncryptedInfo(encrypted, ext);
    filter->SetEditionInfo(edition, FileEditionHash);
    filter->SetHeatBeatHelper(&helper);
    find = std::move(filter);
  } else {
    auto plain = std::make_unique<TLocalFolderFindAdvanceHandle>();
    plain->SetHeatBeatHelper(&helper);
    find = std::move(plain);
  }
  find->SetFolderPath(FolderPath);
  find->SetScanFile(&ScanFileHash);
  find->SetScanFolder(&ScanFolderHash);
  // Stored trees are listed as a destination is: whatever stands at a name is an entry,
  // and no link is followed, the requested folder's own name included.
  find->SetIsFollowLink(false);
  find->SetIsLinkAsFile(true);
  if (IsDeep) find->SetDeepInfo(0, kDeepListMax);
  find->Update();

  // Both steps add bits to entries the scan has just made, so they must come after the scan and
  // before the text is built.
  LocalScanUtil::AddStoredFolderModes(FolderPath, &ScanFolderHash);
  if (IsFileModes) ListingLineUtil::AddStoredFileModes(FolderPath, &ScanFileHash, &ScanFolderHash);
  TGetNetworkFullFolderResultStrHandle text;
  text.SetFileHash(&ScanFileHash);
  text.SetFolderHash(&ScanFolderHash);
  text.SetIsFileModes(IsFileModes);
  Sock::SendJsonStr(TcpSocket_, "FolderResponse", text.get());
}

// ---- Deleted editions ----------------------------------------------------------------------

void TLocalFileDeletedListFindHandle::Update() {
  if (ScanFileHash == nullptr || FilePath.empty()) return;
  const std::string name = core::MyFileInfo::getFileName(FilePath);
  TScanFileHash files;
  TScanFolderHash folders;
  TLocalFolderFindHandle find;
  find.SetFolderPath(core::MyString::CutLastFolder(FilePath));
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  find.Update();
  // Names already taken by an edition found through getFullEditionName. Such an edition wins
  // whichever comes first in the table: a later entry under the same name is skipped, an earlier
  // one is replaced by AddOrSetValue.
  std::set<std::string> cut_names;
  for (const auto& [file_name, file] : files) {
    // Editions of a name too long for their mark are kept under a cut name; they are
    // listed under the name they are editions of, before any an earlier build kept under
    // the full name (a restore reads them so).
    std::string listed = file_name;
    if (!core::MyFilePath::getIsEquals(name, file_name)) {
      // No result means the file is not an edition of the wanted name, just a neighbour in the
      // same folder.
      std::optional<std::string> full = DeletedEditionUtil::getFullEditionName(file_name, name);
      if (!full) continue;
      listed = *full;
      cut_names.insert(listed);
    } else if (cut_names.count(listed)) {
      continue;
    }
    // The scanned entry belongs to a local table that ends with this method, and it may carry the
    // cut name, so a new entry is made under the listed name.
    auto copy = std::make_unique<TScanFileInfo>(listed);
    copy->SetFileInfo(file->FileSize, file->FileTime);
    ScanFileHash->AddOrSetValue(listed, std::move(copy));
  }
}

// The answer is a bare file text without a folder half, read by the same parser as a listing's
// files. No bits are asked for here, and the other end writes its items with three parts.
void TNetworkFileDeletedListFindHandle::Update() {
  if (TcpSocket_ == nullptr) return;
  Sock::SendData(TcpSocket_, "20");
  Sock::SendData(TcpSocket_, ListName::ToLine(FilePath));
  Sock::SendData(TcpSocket_, true);
  std::string text = Sock::RevData(TcpSocket_);
  if (text.empty() || text == kListEmpty) return;
  ParseFileText(text, ScanFileHash, &LostList, "");
}

void TNetworkFileDeletedListAccessFindHandle::Update() {
  TLocalFileDeletedListFindHandle find(FilePath);
  find.SetScanFileHash(&ScanFileHash);
  find.Update();
  Sock::SendData(TcpSocket_, TGetNetworkFileResultStrHandle(&ScanFileHash).get());
}

// ---- Scanners with keep-alive --------------------------------------------------------------

void TLocalFolderFindAdvanceHandle::CheckSleep() {
  // The scan calls this hook as it goes. The inherited step is kept and the keep-alive check comes
  // after it; without a helper the scan runs as the base class does.
  TLocalFolderFindHandle::CheckSleep();
  if (HeatBeatHelper) HeatBeatHelper->CheckHeartBeat();
}

std::unique_ptr<TLocalFolderFindHandle> TLocalFolderFindAdvanceHandle::CreateChildHandle() {
  // Sub-folder scans keep the asker waiting too: a deep listing can take long below the top.
  auto child = std::make_unique<TLocalFolderFindAdvanceHandle>();
  child->SetHeatBeatHelper(HeatBeatHelper);
  return child;
}

void TLocalFolderFilterFindAdvanceHandle::CheckSleep() {
  TLocalFolderFilterFindHandle::CheckSleep();
  if (HeatBeatHelper) HeatBeatHelper->CheckHeartBeat();
}

std::unique_ptr<TLocalFolderFindHandle> TLocalFolderFilterFindAdvanceHandle::CreateChildHandle() {
  auto child = std::make_unique<TLocalFolderFilterFindAdvanceHandle>();
  // A child starts with default settings, so everything set on the parent has to be handed down.
  // Leaving one out would make sub-folders be filtered differently from the top, or stop the
  // keep-alive below it.
  child->SetEncryptedInfo(IsEncrypted, PasswordExt);
  child->SetEditionInfo(IsEdition, FileEditionHash);
  child->SetHeatBeatHelper(HeatBeatHelper);
  return child;
}

// ---- Listing text ---------------------------------------------------------------------------

std::string TGetNetworkFileResultStrHandle::get() { return FileText(ScanFileHash, false); }

// The level chooses the numbered marks, so the parser of this text has to be set to the same
// FolderLevel.
std::string TGetNetworkFolderResultStrHandle::get() { return FolderText(ScanFolderHash, FolderLevel, false); }

// The folder half comes first, and both halves are present even for an empty folder, which gives
// "<Empty><t><Empty>".
std::string TGetNetworkFullFolderResultStrHandle::get() {
  return FolderText(ScanFolderHash, 1, IsFileModes) + kFullSplit + FileText(ScanFileHash, IsFileModes);
}

void TFindNetworkFileResultHandle::Update() { ParseFileText(FileStr, ScanFileHash, &LostList, ""); }

void TFindNetworkFolderResultHandle::Update() {
  ParseFolderText(FolderStr, ScanFolderHash, FolderLevel, &LostList, "");
}

void TFindNetworkFullFolderResultHandle::Update() {
  std::vector<std::string> halves = getList(ReadResultStr, kFullSplit);
  if (halves.size() != 2) {
    // Nothing of it can be told apart: the listing as a whole is lost.
    LostList.push_back("");
    return;
  }
  // Level 1 matches the level get writes. The halves are parsed separately and share one list of
  // lost pieces, so damage in one still leaves the other readable.
  ParseFolderText(halves[0], ScanFolderHash, 1, &LostList, "");
  ParseFileText(halves[1], ScanFileHash, &LostList, "");
}

}  // namespace stow::transfer
