#include "transfer/scan_compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/debug_thread.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "transfer/file_mode.h"
#include "transfer/local_copy.h"

namespace stow::transfer {
namespace {

constexpr int32_t kSleepEvery = 100;

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

core::TDateTime StatTime(const struct stat& st) {
  // Milliseconds zeroed: only whole seconds are kept.
  return core::UnixToDateTime(st.st_mtim.tv_sec, true);
}

// A source time and a stored one: the same second, or within the two-second step of a
// store that keeps only even seconds.
bool TimesEqual(core::TDateTime source, const TScanFileInfo& stored) {
  return stored.IsTimeTwoSecond ? core::MyDatetime::EqualsTwoSecond(source, stored.FileTime)
                                : core::MyDatetime::Equals(source, stored.FileTime);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return core::MyFilePath::getPath(folder) + name;
}

// The calling thread's listing buffer, lent to one listing at a time; a listing that starts
// while it is lent gets a buffer of its own. A fresh block per folder would make the
// allocator merge its free lists every time, and a scan lists tens of thousands of folders.
class TListingBuffer {
 public:
  static constexpr size_t kSize = 32768;
  TListingBuffer() {
    TSlot& slot = Slot();
    if (slot.Lent) {
      Own.reset(new char[kSize]);
      Data = Own.get();
      return;
    }
    if (!slot.Data) slot.Data.reset(new char[kSize]);
    slot.Lent = true;
    Lent = &slot;
    Data = slot.Data.get();
  }
  ~TListingBuffer() { Release(); }
  TListingBuffer(const TListingBuffer&) = delete;
  TListingBuffer& operator=(const TListingBuffer&) = delete;
  char* get() const { return Data; }
  // Gives the buffer back before the listing's handle ends (its sub-folders list next).
  void Release() {
    if (Lent) Lent->Lent = false;
    Lent = nullptr;
    Own.reset();
    Data = nullptr;
  }

 private:
  struct TSlot {
    std::unique_ptr<char[]> Data;
    bool Lent = false;
  };
  static TSlot& Slot() {
    thread_local TSlot slot;
    return slot;
  }
  TSlot* Lent = nullptr;
  std::unique_ptr<char[]> Own;
  char* Data = nullptr;
};

// Closes a folder whatever way its listing ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

bool TScanFileInfo::getEquals(const TScanFileInfo& other, bool IsCompareModes, uint32_t SourceModeMask) const {
  if (FileSize != other.FileSize || !TimesEqual(FileTime, other)) return false;
  // Bits a store never recorded (an earlier build's copy) are not a reason to send a file.
  return !IsCompareModes || !FileMode || !other.FileMode || (*FileMode & SourceModeMask) == *other.FileMode;
}

void TRecentWrites::Note(const std::string& Folder, const std::string& Name, core::TDateTime Time, int32_t Nsec) {
  const int64_t second = core::DateTimeToUnix(Time, true);
  // A time ahead of the clock was set by hand, not by a write while this run reads.
  if (IsOverflow || second < Since || second > static_cast<int64_t>(::time(nullptr)) + 1) return;
  if (Noted.size() >= kMaxNoted) {
    IsOverflow = true;
    Noted.clear();
    return;
  }
  Noted[Folder + Name] = Nsec;
  LastNoted = std::max(LastNoted, second);
}

bool TRecentWrites::IsUnsure(const std::string& Folder, const std::string& Name, core::TDateTime Time,
                             int32_t Nsec) const {
  const int64_t second = core::DateTimeToUnix(Time, true);
  if (OpenFrom > 0 && second >= OpenFrom) return true;
  if (second < Since || second > Until) return false;
  if (IsOverflow) return true;
  auto it = Noted.find(Folder + Name);
  return it != Noted.end() && it->second != Nsec;
}

void TRecentWrites::Settle() {
  Until = static_cast<int64_t>(::time(nullptr));
  if (Noted.empty() || IsOverflow) return;
  // Past the latest noted second, and a little more: file times come from a clock that may
  // lag this one by some milliseconds. A write from then on has a later second.
  const auto over = std::chrono::system_clock::time_point(std::chrono::seconds(LastNoted + 1)) +
                    std::chrono::milliseconds(20);
  std::this_thread::sleep_until(over);
  Until = std::max(Until, LastNoted);
  for (auto it = Noted.begin(); it != Noted.end();) {
    // The entry's own name: a link's without its mark.
    const size_t slash = it->first.rfind('/');
    const std::string path = it->first.substr(0, slash + 1) + core::MyFilePath::getEntryRealName(it->first.substr(slash + 1));
    struct stat st;
    const bool same = ::lstat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec <= Until &&
                      st.st_mtim.tv_sec >= Since && static_cast<int32_t>(st.st_mtim.tv_nsec) == it->second;
    it = same ? Noted.erase(it) : std::next(it);
  }
  if (Noted.size() > kMaxKept) {
    IsOverflow = true;
    Noted.clear();
  }
}

bool TScanFileInfo::getIsOlderThan(const TScanFileInfo& other) const {
  return !TimesEqual(FileTime, other) && other.FileTime > FileTime;
}

TScanFolderInfo::TScanFolderInfo(std::string folder_name)
    : FolderName(std::move(folder_name)),
      ScanFileHash(std::make_unique<TScanFileHash>()),
      ScanFolderHash(std::make_unique<TScanFolderHash>()) {}

// ---- TScanResultList ------------------------------------------------------------------------

const TScanResultList::TEntry& TScanResultList::Entry(size_t Index) const {
  if (Index >= Count || !EntryBlocks[Index / kEntryBlockSize]) throw std::out_of_range("scan result forgotten");
  return EntryBlocks[Index / kEntryBlockSize][Index % kEntryBlockSize];
}

void TScanResultList::PushEntry(const TEntry& Entry) {
  if (Count % kEntryBlockSize == 0) {
    EntryBlocks.push_back(std::make_unique_for_overwrite<TEntry[]>(kEntryBlockSize));
    EntryBlockNameEnd.push_back(EntryBlockNameEnd.empty() ? 0 : EntryBlockNameEnd.back());
  }
  EntryBlocks.back()[Count % kEntryBlockSize] = Entry;
  if (Entry.Folder != kNoFolder) EntryBlockNameEnd.back() = Entry.Name / kNameBlockSize;
  ++Count;
}

void TScanResultList::push_back(std::unique_ptr<TScanResultInfo> Result) {
  Made[Count] = std::move(Result);
  PushEntry(TEntry{0, 0, kNoFolder, 0});
}

void TScanResultList::AddFile(const std::string& Folder, const std::string& Name, int64_t FileSize,
                              core::TDateTime FileTime) {
  const size_t record = kNameLengthSize + Name.size();
  const bool new_block = kNameBlockSize - NameBlockUsed < record;
  // A name longer than its length field or a block (never a real one), or past what an
  // entry can point to, is held as a made result.
  if (Name.size() > kMaxNameLength || record > kNameBlockSize ||
      (new_block && NameBlocks.size() >= UINT32_MAX / kNameBlockSize)) {
    auto add = std::make_unique<TScanResultAddFileInfo>(Folder + Name);
    add->SetFileSize(FileSize, FileTime);
    push_back(std::move(add));
    return;
  }
  // The comparison adds a folder's files one after another.
  if (Folders.empty() || Folders.back() != Folder) Folders.push_back(Folder);
  if (new_block) {
    NameBlocks.push_back(std::unique_ptr<char[]>(new char[kNameBlockSize]));
    NameBlockUsed = 0;
  }
  TEntry entry;
  entry.FileSize = FileSize;
  entry.FileTime = FileTime;
  entry.Folder = static_cast<uint32_t>(Folders.size() - 1);
  entry.Name = static_cast<uint32_t>((NameBlocks.size() - 1) * kNameBlockSize + NameBlockUsed);
  char* at = NameBlocks.back().get() + NameBlockUsed;
  at[0] = static_cast<char>(Name.size() & 0xff);
  at[1] = static_cast<char>(Name.size() >> 8);
  std::memcpy(at + kNameLengthSize, Name.data(), Name.size());
  NameBlockUsed += record;
  PushEntry(entry);
}

const std::unique_ptr<TScanResultInfo>& TScanResultList::operator[](size_t Index) const {
  const TEntry& e = Entry(Index);
  std::unique_ptr<TScanResultInfo>& made = Made[Index];
  if (!made && e.Folder != kNoFolder) {
    const char* at = NameBlocks[e.Name / kNameBlockSize].get() + e.Name % kNameBlockSize;
    const size_t size = static_cast<uint8_t>(at[0]) | (static_cast<size_t>(static_cast<uint8_t>(at[1])) << 8);
    std::string path = Folders[e.Folder];
    path.append(at + kNameLengthSize, size);
    auto add = std::make_unique<TScanResultAddFileInfo>(std::move(path));
    add->SetFileSize(e.FileSize, e.FileTime);
    made = std::move(add);
  }
  return made;
}

void TScanResultList::Release(size_t Index) {
  if (Entry(Index).Folder != kNoFolder) Made.erase(Index);
}

void TScanResultList::ForgetBefore(size_t Index) {
  const size_t whole = std::min(Index, Count) / kEntryBlockSize;
  if (whole <= ForgottenEntryBlocks) return;
  for (size_t b = ForgottenEntryBlocks; b < whole; ++b) {
    if (!Made.empty())
      for (size_t i = b * kEntryBlockSize; i < (b + 1) * kEntryBlockSize; ++i) Made.erase(i);
    EntryBlocks[b].reset();
  }
  ForgottenEntryBlocks = whole;
  // Names are laid down in entry order: the block the last forgotten entry points into may
  // still hold later names, every block before it holds none.
  const size_t names = std::min(EntryBlockNameEnd[whole - 1], NameBlocks.size());
  for (; ForgottenNameBlocks < names; ++ForgottenNameBlocks) NameBlocks[ForgottenNameBlocks].reset();
}

// ---- TFolderCompareHandler ----------------------------------------------------------------

TFolderCompareHandler::TFolderCompareHandler() : ScanTime(core::DateTimeNow()) {}

void TFolderCompareHandler::CheckSleepStep() {
  if (++SleepCount >= kSleepEvery) {
    // A yield keeps the 100-entry rhythm without adding a fixed millisecond per hundred
    // files to scans of large trees.
    YieldSometimes();
    SleepCount = 0;
  }
}

bool TFolderCompareHandler::CheckNextScan() {
  CheckSleepStep();
  return true;
}

void TFolderCompareHandler::AddUnread() { UnreadFolderList.push_back(SourceFolderPath); }

void TFolderCompareHandler::Update() {
  if (IsStopped) return;
  if (IsRootLevel && !CheckSourceRoot()) {
    IsSourceMissing = true;
    return;
  }
  TFolderReadState source_state = ReadSourceFolder();
  if (source_state != TFolderReadState::Read) {
    SourceFileHash.Clear();
    SourceFolderHash.Clear();
    // A root that vanished after the check is missing; anything else below the root is
    // unknown, and an unknown source must not make the destination lose anything.
    if (IsRootLevel && source_state == TFolderReadState::Missing)
      IsSourceMissing = true;
    else
      AddUnread();
    return;
  }

  if (!IsDesEmpty) {
    TFolderReadState des_state = ReadDesFolder();
    if (des_state == TFolderReadState::Unread) {
      AddUnread();
      return;
    }
    if (des_state == TFolderReadState::Missing) {
      DesFileHash.Clear();
      DesFolderHash.Clear();
    }
    IsDesEmpty = DesFileHash.Count() == 0 && DesFolderHash.Count() == 0;
  } else {
    DesEmptyHandle();
  }

  CompareFiles();
  if (IsStopped) return;
  CompareFolders();
}

void TFolderCompareHandler::CompareFiles() {
  const std::string folder = core::MyFilePath::getPath(SourceFolderPath);
  for (const auto& [key, source] : SourceFileHash) {
    if (!CheckNextScan()) {
      // What was not visited is unknown: no leftover step, no further level.
      IsStopped = true;
      return;
    }
    FileSize += source->FileSize;
    ++FileCount;
    if (RecentCheck.Next) RecentCheck.Next->Note(folder, source->FileName, source->FileTime, source->FileNsec);
    std::string des_name = getDesFileName(source->FileName);
    if (des_name.empty()) continue;
    // Marked rather than removed: a removal per file rebalances the tree each time. A
    // stored file matched once is gone for any other source name that maps to it.
    TScanFileInfo* des = DesFileHash.TryGetValue(des_name);
    if (des == nullptr || des->IsMatched) {
      ScanResultList->AddFile(folder, source->FileName, source->FileSize, source->FileTime);
      continue;
    }
    const bool same_kind = getIsSameKind(*source, *des);
    if (IsDesTwoSecondTimes) des->IsTimeTwoSecond = true;
    // The notes are asked only of a file that looks unchanged.
    if (same_kind && source->getEquals(*des, IsCompareModes, DesFileModeMask) &&
        !(RecentCheck.Last &&
          RecentCheck.Last->IsUnsure(folder, source->FileName, source->FileTime, source->FileNsec))) {
      CompletedSize += source->FileSize;
    } else if (same_kind && IsKeepNewerDes && source->getIsOlderThan(*des)) {
      CompletedSize += source->FileSize;
      ++KeptNewerCount;
    } else {
      ScanResultList->push_back(std::make_unique<TScanResultRemoveFileInfo>(folder + des_name));
      ScanResultList->AddFile(folder, source->FileName, source->FileSize, source->FileTime);
    }
    des->IsMatched = true;
  }
  if (IsSupportDeleted) {
    for (const auto& [key, des] : DesFileHash)
      if (!des->IsMatched) ScanResultList->push_back(std::make_unique<TScanResultRemoveFileInfo>(folder + des->FileName));
  }
  DesFileHash.Clear();
}

void TFolderCompareHandler::CompareFolders() {
  const std::string folder = core::MyFilePath::getPath(SourceFolderPath);
  for (const auto& [name, source] : SourceFolderHash) {
    const TScanFolderInfo* des = DesFolderHash.TryGetValue(name);
    // A stored folder whose bits are not its source's is added again: that records them.
    if (des == nullptr || (IsCompareModes && source->FolderMode && des->FolderMode != source->FolderMode)) {
      auto add = std::make_unique<TScanResultAddFolderInfo>(folder + name);
      add->FolderMode = source->FolderMode;
      ScanResultList->push_back(std::move(add));
    }
    CompareChild(name);
    DesFolderHash.Remove(name);
    if (IsStopped) return;
  }
  if (IsSupportDeleted) {
    for (const auto& [name, des] : DesFolderHash)
      ScanResultList->push_back(std::make_unique<TScanResultRemoveFolderInfo>(folder + name));
  }
}

void TFolderCompareHandler::CompareChild(const std::string& name) {
  std::unique_ptr<TFolderCompareHandler> child = CreateChildHandler(name);
  if (!child) return;
  child->IsRootLevel = false;
  child->SetSourceFolderPath(JoinPath(SourceFolderPath, name));
  child->SetResultList(ScanResultList);
  child->SetIsSupportDeleted(IsSupportDeleted);
  child->SetIsKeepNewerDes(IsKeepNewerDes);
  child->SetIsDesEmpty(IsDesEmpty);
  child->SetIsCompareModes(IsCompareModes);
  child->SetIsDesTwoSecondTimes(IsDesTwoSecondTimes);
  child->SetRecentCheck(RecentCheck);
  child->DesFileModeMask = DesFileModeMask;
  child->FileCount = FileCount;
  child->FileSize = FileSize;
  child->CompletedSize = CompletedSize;
  child->KeptNewerCount = KeptNewerCount;
  child->SleepCount = SleepCount;
  child->ScanTime = ScanTime;
  child->UnreadFolderList = std::move(UnreadFolderList);
  child->SpecialFileList = SpecialFileList;

  child->Update();

  FileCount = child->FileCount;
  FileSize = child->FileSize;
  CompletedSize = child->CompletedSize;
  KeptNewerCount = child->KeptNewerCount;
  SleepCount = child->SleepCount;
  ScanTime = child->ScanTime;
  UnreadFolderList = std::move(child->UnreadFolderList);
  IsStopped = IsStopped || child->IsStopped;
}

void TFolderCompareHandler::HandOverDesFolder(TFolderCompareHandler& child, const std::string& name) {
  TScanFolderInfo* entry = DesFolderHash.TryGetValue(name);
  if (entry == nullptr) return;
  child.SetIsDesReaded(entry->IsReaded);
  if (!entry->IsReaded) return;
  child.DesFileHash = std::move(*entry->ScanFileHash);
  child.DesFolderHash = std::move(*entry->ScanFolderHash);
  entry->ScanFileHash = std::make_unique<TScanFileHash>();
  entry->ScanFolderHash = std::make_unique<TScanFolderHash>();
}

// ---- TFileCompareHandler ------------------------------------------------------------------

void TFileCompareHandler::Update() {
  CompletedSize = 0;
  IsKeptNewer = false;
  if (!ReadSourceFile()) return;
  if (RecentCheck.Next) RecentCheck.Next->Note("", SourceFilePath, SourceFileTime, SourceFileNsec);
  if (ReadDesFile()) {
    TScanFileInfo source("");
    source.SetFileInfo(SourceFileSize, SourceFileTime);
    TScanFileInfo des("");
    des.SetFileInfo(DesFileSize, DesFileTime);
    des.IsTimeTwoSecond = IsDesTwoSecondTimes;
    const bool same_kind = getIsSameKind();
    IsKeptNewer = same_kind && IsKeepNewerDes && source.getIsOlderThan(des);
    // The notes are asked only of a file that looks unchanged.
    if ((same_kind && source.getEquals(des) &&
         !(RecentCheck.Last && RecentCheck.Last->IsUnsure("", SourceFilePath, SourceFileTime, SourceFileNsec))) ||
        IsKeptNewer) {
      CompletedSize = SourceFileSize;
      return;
    }
    ScanResultList->push_back(std::make_unique<TScanResultRemoveFileInfo>(getRemoveFilePath()));
  }
  auto add = std::make_unique<TScanResultAddFileInfo>(getAddFilePath());
  add->SetFileSize(SourceFileSize, SourceFileTime);
  ScanResultList->push_back(std::move(add));
}

// ---- TLocalFolderFindHandle ---------------------------------------------------------------

void TLocalFolderFindHandle::CheckSleep() {
  if (++SleepCount >= kSleepEvery) {
    YieldSometimes();
    SleepCount = 0;
  }
}

std::unique_ptr<TLocalFolderFindHandle> TLocalFolderFindHandle::CreateChildHandle() {
  return std::make_unique<TLocalFolderFindHandle>();
}

// Folders keep their names where they are stored, so an entry whose stored name is a
// sub-folder's (a link "y" beside a folder "y.qx_link") has no place beside it.
void TLocalFolderFindHandle::LeaveOutFolderNames() {
  for (const auto& [folder, info] : *ScanFolderHash) {
    if (folder.size() < StoredSuffix.size() || folder.compare(folder.size() - StoredSuffix.size(), std::string::npos,
                                                               StoredSuffix) != 0)
      continue;
    const std::string entry = folder.substr(0, folder.size() - StoredSuffix.size());
    if (!ScanFileHash->ContainsKey(entry)) continue;
    ScanFileHash->Remove(entry);
    if (SpecialFileList)
      SpecialFileList->AddUnstorable(JoinPath(FolderPath, core::MyFilePath::getEntryRealName(entry)),
                                     "its stored name is that of the folder " + folder + " beside it");
  }
}

void TLocalFolderFindHandle::Update() {
  ReadState = TFolderReadState::Unread;
  if (ScanFileHash == nullptr || ScanFolderHash == nullptr || FolderPath.empty()) return;

  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (IsFollowLink ? 0 : O_NOFOLLOW);
  // A sub-folder of a deep read is opened in its parent, which is still open: no path walk.
  int fd = ParentFd >= 0 ? ::openat(ParentFd, NameInParent.c_str(), flags) : ::open(FolderPath.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) ReadState = TFolderReadState::Missing;
    return;
  }
  FdCloser closer{fd};

  // The listing is read in large pieces straight from the kernel.
  TListingBuffer buffer;

  bool failed = false;
  // One buffer for every entry's full path: the folder part stays, the name changes.
  std::string full = core::MyFilePath::getPath(FolderPath);
  const size_t folder_size = full.size();
  while (!failed) {
    const ssize_t got = ::getdents64(fd, buffer.get(), TListingBuffer::kSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      at += entry->d_reclen;
      CheckSleep();
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

      // A folder is told by the listing itself; anything else takes one stat, relative to
      // the open folder: no path walk and no link followed.
      struct stat st;
      bool is_folder = entry->d_type == DT_DIR;
      if (!is_folder) {
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // removed since it was listed
          failed = true;                   // its kind is unknown: the level is unknown
          break;
        }
        is_folder = S_ISDIR(st.st_mode);
      }
      TFileKind kind = TFileKind::File;
      if (!is_folder && !S_ISREG(st.st_mode)) {
        kind = S_ISLNK(st.st_mode) ? TFileKind::Link : TFileKind::Other;
        if (IsSourceEntries) {
          if (kind == TFileKind::Other) {
            if (SpecialFileList) SpecialFileList->Add(core::MyFilePath::getPath(FolderPath) + name);
            continue;
          }
        } else if (!IsLinkAsFile) {
          continue;
        }
      }
      // A copy in progress is not a stored file: it is neither listed, replaced nor recycled.
      if (!is_folder && IsLinkAsFile && CopyFileUtil::getIsPartialName(name)) continue;

      full.resize(folder_size);
      full += name;
      if (is_folder) {
        if (IsFolderFilter(full)) continue;
        auto info = std::make_unique<TScanFolderInfo>(name);
        if (IsReadModes) {
          // The listing told the kind without a stat; the bits need one.
          if (entry->d_type == DT_DIR && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            failed = true;
            break;
          }
          if (S_ISDIR(st.st_mode)) info->FolderMode = static_cast<uint32_t>(st.st_mode) & 0777;
        }
        const std::string& key = info->FolderName;  // the entry's own copy serves as the key
        ScanFolderHash->AddOrSetValue(key, std::move(info));
      } else {
        // A source entry is keyed by its entry name; the filters judge the entry by its own.
        if (IsSourceEntries) {
          core::TFileSearchRec rec = core::FileFilterUtil::getSearchRec(name, st.st_size, true);
          if (IsFileFilter(full, rec)) continue;
          std::string entry = core::MyFilePath::getEntryName(name, kind == TFileKind::Link);
          // Left out rather than failed on every run: a run that can never complete
          // registers nothing it stored.
          if (entry.size() + StoredSuffix.size() > core::MyFilePath::kMaxNameBytes) {
            if (SpecialFileList) SpecialFileList->AddUnstorable(full, core::MyFilePath::getNameTooLongReason());
            continue;
          }
          auto info = std::make_unique<TScanFileInfo>(std::move(entry));
          info->FileKind = kind;
          info->SetFileInfo(st.st_size, StatTime(st));
          info->FileNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
          if (IsReadModes && kind == TFileKind::File) info->FileMode = static_cast<uint32_t>(st.st_mode) & 0777;
          const std::string& key = info->FileName;
          ScanFileHash->AddOrSetValue(key, std::move(info));
          continue;
        }
        // The name is copied once, into the entry; the filters and the key use that copy.
        auto info = std::make_unique<TScanFileInfo>(name);
        const std::string& key = info->FileName;
        core::TFileSearchRec rec = core::FileFilterUtil::getSearchRec(key, st.st_size, S_ISREG(st.st_mode));
        if (IsFileFilter(full, rec)) continue;
        info->FileKind = kind;
        info->SetFileInfo(st.st_size, StatTime(st));
        info->FileNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
        if (IsReadModes && kind == TFileKind::File) info->FileMode = static_cast<uint32_t>(st.st_mode) & 0777;
        ScanFileHash->AddOrSetValue(key, std::move(info));
      }
    }
  }
  buffer.Release();
  if (failed) {
    ScanFileHash->Clear();
    ScanFolderHash->Clear();
    return;
  }
  ReadState = TFolderReadState::Read;
  if (IsSourceEntries) LeaveOutFolderNames();

  DeepCount += static_cast<int32_t>(ScanFileHash->Count() + ScanFolderHash->Count());
  for (const auto& [name, folder] : *ScanFolderHash) {
    if (DeepCount >= DeepMax) break;
    std::unique_ptr<TLocalFolderFindHandle> child = CreateChildHandle();
    child->SetIsFollowLink(false);
    child->SetIsLinkAsFile(IsLinkAsFile);
    child->SetIsSourceEntries(IsSourceEntries, SpecialFileList);
    child->SetStoredSuffix(StoredSuffix);
    child->SetIsReadModes(IsReadModes);
    child->SetFolderPath(JoinPath(FolderPath, name));
    child->ParentFd = fd;
    child->NameInParent = name;
    child->SetScanFile(folder->ScanFileHash.get());
    child->SetScanFolder(folder->ScanFolderHash.get());
    child->SetDeepInfo(DeepCount, DeepMax);
    child->SetSleepCount(SleepCount);
    child->Update();
    DeepCount = child->DeepCount;
    SleepCount = child->SleepCount;
    // A sub-folder that could not be read stays unread; whoever needs it reads it again.
    folder->IsReaded = child->ReadState == TFolderReadState::Read;
  }
}

// ---- TLocalFolderFilterFindHandle ---------------------------------------------------------

bool TLocalFolderFilterFindHandle::IsFileFilter(const std::string& file_path,
                                                const core::TFileSearchRec& rec) {
  // Suffixes are parsed from the end: name, ".e_XXX", ".d_N".
  std::string undeleted = IsEdition ? core::MyFilePath::getUndeleteName(file_path) : file_path;
  if (IsEncrypted && (PasswordExt.empty() || !EndsWith(undeleted, PasswordExt))) return true;
  if (!IsEdition) return false;
  int32_t edition = core::MyFilePath::getDeletedEdition(file_path);
  if (edition <= 0) return true;  // not an edition at all
  if (FileEditionHash != nullptr) {
    std::string original = core::MyFilePath::getOrinalName(IsEncrypted, true, file_path, PasswordExt);
    if (const core::TFileEditionInfo* chosen = FileEditionHash->TryGetValue(original))
      return edition != chosen->EditionNum;
  }
  return edition != 1;
}

std::unique_ptr<TLocalFolderFindHandle> TLocalFolderFilterFindHandle::CreateChildHandle() {
  auto child = std::make_unique<TLocalFolderFilterFindHandle>();
  child->SetEncryptedInfo(IsEncrypted, PasswordExt);
  child->SetEditionInfo(IsEdition, FileEditionHash);
  return child;
}

// ---- TBackupFolderFindHandle --------------------------------------------------------------

bool TBackupFolderFindHandle::IsFileFilter(const std::string& file_path, const core::TFileSearchRec& rec) {
  static const core::TFileFilterList kNone;
  const core::TFileFilterList& include = IncludeFilterList ? *IncludeFilterList : kNone;
  const core::TFileFilterList& exclude = ExcludeFilterList ? *ExcludeFilterList : kNone;
  return !core::FileFilterUtil::IsFileInclude(file_path, rec, include) ||
         core::FileFilterUtil::IsFileExclude(file_path, rec, exclude);
}

bool TBackupFolderFindHandle::IsFolderFilter(const std::string& folder_path) {
  static const core::TFileFilterList kNone;
  const core::TFileFilterList& include = IncludeFilterList ? *IncludeFilterList : kNone;
  const core::TFileFilterList& exclude = ExcludeFilterList ? *ExcludeFilterList : kNone;
  return !core::FileFilterUtil::IsFolderInclude(folder_path, include) ||
         core::FileFilterUtil::IsFolderExclude(folder_path, exclude);
}

std::unique_ptr<TLocalFolderFindHandle> TBackupFolderFindHandle::CreateChildHandle() {
  auto child = std::make_unique<TBackupFolderFindHandle>();
  child->SetFilterInfo(IncludeFilterList, ExcludeFilterList);
  return child;
}

// ---- TDesFolderPrefetch -------------------------------------------------------------------

// One destination folder to read deeply, and what the read gave.
struct TDesFolderPrefetchItem {
  enum class TStage { Queued, Reading, Done, Taken };
  explicit TDesFolderPrefetchItem(std::string path) : Path(std::move(path)) {}
  std::string Path;
  TStage Stage = TStage::Queued;
  TScanFileHash Files;
  TScanFolderHash Folders;
  TFolderReadState State = TFolderReadState::Unread;
  int64_t Count = 0;  // the entries read, while they wait to be taken
};

// The thread that reads destination folders ahead of a comparison. Items are read from the
// front of the queue; a level queues its sub-folders in front of everything else, in the
// order it visits them, which is the depth-first order in which they are taken. Reading
// stops while kPrefetchAheadMax entries wait to be taken. An item still queued when it is
// taken is read by the taker itself, so no taker ever waits behind the limit.
class TDesFolderPrefetch : public core::TDebugThread {
 public:
  TDesFolderPrefetch() : TDebugThread("TDesFolderPrefetchThread") {}
  ~TDesFolderPrefetch() override {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Stopping = true;
    }
    Changed.notify_all();
    StopAndWait();
  }

  void AddFirst(std::vector<std::shared_ptr<TDesFolderPrefetchItem>> Items) {
    if (Items.empty()) return;
    {
      std::lock_guard<std::mutex> lock(Lock);
      Queue.insert(Queue.begin(), Items.begin(), Items.end());
    }
    Changed.notify_all();
    try {
      Resume();
    } catch (...) {
      // No thread: every item is read by its taker.
    }
  }

  // The item's tables and state; read here when the thread has not started on it.
  TFolderReadState Take(TDesFolderPrefetchItem& Item, TScanFileHash* Files, TScanFolderHash* Folders) {
    std::unique_lock<std::mutex> lock(Lock);
    if (Item.Stage == TDesFolderPrefetchItem::TStage::Queued) {
      Unqueue(Item);
      Item.Stage = TDesFolderPrefetchItem::TStage::Taken;
      lock.unlock();
      return ReadDeep(Item.Path, Files, Folders, IsReadModes);
    }
    Changed.wait(lock, [&] { return Item.Stage != TDesFolderPrefetchItem::TStage::Reading; });
    if (Item.Stage == TDesFolderPrefetchItem::TStage::Taken) return TFolderReadState::Unread;
    Item.Stage = TDesFolderPrefetchItem::TStage::Taken;
    Ahead -= Item.Count;
    *Files = std::move(Item.Files);
    *Folders = std::move(Item.Folders);
    lock.unlock();
    Changed.notify_all();
    return Item.State;
  }

  // Forgets an item that will not be taken (its level ended early).
  void Drop(TDesFolderPrefetchItem& Item) {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [&] { return Item.Stage != TDesFolderPrefetchItem::TStage::Reading; });
    if (Item.Stage == TDesFolderPrefetchItem::TStage::Queued) Unqueue(Item);
    if (Item.Stage == TDesFolderPrefetchItem::TStage::Done) Ahead -= Item.Count;
    Item.Stage = TDesFolderPrefetchItem::TStage::Taken;
    Item.Files.Clear();
    Item.Folders.Clear();
    lock.unlock();
    Changed.notify_all();
  }

  // With the bits of the stored files and folders (a local store keeps a file's as its own,
  // a folder's in its record) when IsReadModes.
  static TFolderReadState ReadDeep(const std::string& Path, TScanFileHash* Files, TScanFolderHash* Folders,
                                   bool IsReadModes) {
    TLocalFolderFindHandle find;
    find.SetIsReadModes(IsReadModes);
    find.SetFolderPath(Path);
    find.SetScanFile(Files);
    find.SetScanFolder(Folders);
    find.SetDeepInfo(0, TLocalFolderCompareHandler::kDesDeepMax);
    // The stored tree is ours: a link where a folder should be is not followed.
    find.SetIsFollowLink(false);
    find.SetIsLinkAsFile(true);
    find.Update();
    if (IsReadModes && find.ReadState == TFolderReadState::Read) LocalScanUtil::AddStoredFolderModes(Path, Folders);
    return find.ReadState;
  }

  bool IsReadModes = false;  // set before the first item is added

 protected:
  void Execute() override {
    for (;;) {
      std::shared_ptr<TDesFolderPrefetchItem> item;
      {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [&] {
          return Stopping || (!Queue.empty() && Ahead < TLocalFolderCompareHandler::kPrefetchAheadMax);
        });
        if (Stopping) return;
        item = Queue.front();
        Queue.pop_front();
        item->Stage = TDesFolderPrefetchItem::TStage::Reading;
      }
      TScanFileHash files;
      TScanFolderHash folders;
      TFolderReadState state = TFolderReadState::Unread;
      try {
        state = ReadDeep(item->Path, &files, &folders, IsReadModes);
      } catch (...) {
        files.Clear();
        folders.Clear();
      }
      {
        std::lock_guard<std::mutex> lock(Lock);
        item->Files = std::move(files);
        item->Folders = std::move(folders);
        item->State = state;
        item->Count = static_cast<int64_t>(item->Files.Count() + item->Folders.Count());
        for (const auto& [name, folder] : item->Folders)
          item->Count += static_cast<int64_t>(folder->ScanFileHash->Count() + folder->ScanFolderHash->Count());
        Ahead += item->Count;
        item->Stage = TDesFolderPrefetchItem::TStage::Done;
      }
      Changed.notify_all();
    }
  }

 private:
  void Unqueue(TDesFolderPrefetchItem& Item) {
    for (auto it = Queue.begin(); it != Queue.end(); ++it) {
      if (it->get() != &Item) continue;
      Queue.erase(it);
      return;
    }
  }

  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<TDesFolderPrefetchItem>> Queue;
  int64_t Ahead = 0;  // entries read and not taken yet
  bool Stopping = false;
};

// ---- TLocalFolderCompareHandler -----------------------------------------------------------

TLocalFolderCompareHandler::TLocalFolderCompareHandler() = default;

TLocalFolderCompareHandler::~TLocalFolderCompareHandler() {
  if (!DesPrefetch) return;
  if (PrefetchedDes) DesPrefetch->Drop(*PrefetchedDes);
  for (auto& [name, item] : ChildPrefetch) DesPrefetch->Drop(*item);
}

TFolderReadState TLocalFolderCompareHandler::ReadSourceFolder() {
  if (IsSourceReaded) return TFolderReadState::Read;
  TBackupFolderFindHandle find;
  find.SetFolderPath(SourceFolderPath);
  find.SetScanFile(&SourceFileHash);
  find.SetScanFolder(&SourceFolderHash);
  find.SetFilterInfo(IncludeFilterList, ExcludeFilterList);
  find.SetSleepCount(SleepCount);
  // Sub-folders are opened in their open parent: no walk of the whole path for each one.
  find.SetDeepInfo(0, kSourceDeepMax);
  find.SetIsFollowLink(IsRootLevel);
  find.SetIsSourceEntries(IsSourceEntries, SpecialFileList);
  if (IsEncrypted) find.SetStoredSuffix(PasswordExt);
  find.SetIsReadModes(IsCompareModes);
  find.Update();
  SleepCount = find.SleepCount;
  return find.ReadState;
}

TFolderReadState TLocalFolderCompareHandler::ReadDesFolder() {
  TFolderReadState state = TFolderReadState::Read;
  if (PrefetchedDes) {
    state = DesPrefetch->Take(*PrefetchedDes, &DesFileHash, &DesFolderHash);
    PrefetchedDes.reset();
  } else if (!IsDesReaded) {
    state = TDesFolderPrefetch::ReadDeep(core::MyFilePath::getLocalBackupPath(DesRootPath, SourceFolderPath),
                                         &DesFileHash, &DesFolderHash, IsCompareModes);
  }
  if (IsRootLevel) {
    SetIsDesTwoSecondTimes(LocalScanUtil::getIsTwoSecondTimes(DesRootPath));
    // A local store's copies are made with their source's bits less the umask.
    DesFileModeMask = LocalScanUtil::getNewFileModeMask();
  }
  if (state == TFolderReadState::Read) PrefetchChildren();
  return state;
}

void TLocalFolderCompareHandler::PrefetchChildren() {
  // The sub-levels that will read their destination: present there, not read with this one.
  std::vector<std::shared_ptr<TDesFolderPrefetchItem>> items;
  std::string des_folder;  // made once there is something to queue: most levels have nothing
  for (const auto& [name, source] : SourceFolderHash) {
    const TScanFolderInfo* des = DesFolderHash.TryGetValue(name);
    if (des == nullptr || des->IsReaded) continue;
    if (des_folder.empty())
      des_folder = core::MyFilePath::getPath(core::MyFilePath::getLocalBackupPath(DesRootPath, SourceFolderPath));
    items.push_back(std::make_shared<TDesFolderPrefetchItem>(des_folder + name));
    ChildPrefetch.emplace(name, items.back());
  }
  if (items.empty()) return;
  if (!DesPrefetch) {
    DesPrefetch = std::make_shared<TDesFolderPrefetch>();
    DesPrefetch->IsReadModes = IsCompareModes;
  }
  DesPrefetch->AddFirst(std::move(items));
}

std::string TLocalFolderCompareHandler::getDesFileName(const std::string& source_name) {
  return IsEncrypted ? core::MyFilePath::getEncryptName(source_name, PasswordExt) : source_name;
}

bool TLocalFolderCompareHandler::getIsSameKind(const TScanFileInfo& source, const TScanFileInfo& des) {
  return des.FileKind == TFileKind::File;
}

std::unique_ptr<TLocalFolderCompareHandler> TLocalFolderCompareHandler::NewLocalChild() {
  return std::make_unique<TLocalFolderCompareHandler>();
}

std::unique_ptr<TFolderCompareHandler> TLocalFolderCompareHandler::CreateChildHandler(const std::string& name) {
  std::unique_ptr<TLocalFolderCompareHandler> child = NewLocalChild();
  child->SetDesRootPath(DesRootPath);
  child->SetFilterInfo(IncludeFilterList, ExcludeFilterList);
  child->SetEncryptedInfo(IsEncrypted, PasswordExt);
  child->SetIsSourceEntries(IsSourceEntries);
  HandOverDesFolder(*child, name);
  if (TScanFolderInfo* source = SourceFolderHash.TryGetValue(name); source != nullptr && source->IsReaded) {
    child->SourceFileHash = std::move(*source->ScanFileHash);
    child->SourceFolderHash = std::move(*source->ScanFolderHash);
    source->ScanFileHash = std::make_unique<TScanFileHash>();
    source->ScanFolderHash = std::make_unique<TScanFolderHash>();
    child->IsSourceReaded = true;
  }
  child->DesPrefetch = DesPrefetch;
  if (auto it = ChildPrefetch.find(name); it != ChildPrefetch.end()) {
    child->PrefetchedDes = std::move(it->second);
    ChildPrefetch.erase(it);
  }
  return child;
}

bool TLocalFolderCompareHandler::CheckSourceRoot() {
  uint64_t device = 0;
  if (!LocalScanUtil::getPathDevice(SourceFolderPath, &device)) return false;
  return !IsCheckSourceDevice || device == SourceDevice;
}

// ---- TLocalFileCompareHandler -------------------------------------------------------------

std::string TLocalFileCompareHandler::getDesFilePath() const {
  return IsEncrypted ? core::MyFilePath::getEncryptName(SourceFilePath, PasswordExt) : SourceFilePath;
}

bool TLocalFileCompareHandler::ReadSourceFile() {
  IsSourceMissing = false;
  uint64_t device = 0;
  if (!LocalScanUtil::getPathDevice(SourceFilePath, &device) ||
      (IsCheckSourceDevice && device != SourceDevice) ||
      !LocalScanUtil::getFileInfo(SourceFilePath, &SourceFileSize, &SourceFileTime, &SourceFileNsec)) {
    IsSourceMissing = true;
    return false;
  }
  return true;
}

bool TLocalFileCompareHandler::ReadDesFile() {
  std::string path = core::MyFilePath::getLocalBackupPath(DesRootPath, getDesFilePath());
  struct stat st;
  // Whatever stands at the stored name (a link included, never followed) is the copy to
  // replace; only a folder there is not a copy.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  DesFileSize = st.st_size;
  DesFileTime = StatTime(st);
  IsDesTwoSecondTimes = LocalScanUtil::getIsTwoSecondTimes(DesRootPath);
  return true;
}

// ---- LocalScanUtil ------------------------------------------------------------------------

namespace LocalScanUtil {

bool getPathDevice(const std::string& path, uint64_t* device) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  return true;
}

bool getFileInfo(const std::string& path, int64_t* size, core::TDateTime* time, int32_t* nsec) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = st.st_size;
  *time = StatTime(st);
  if (nsec) *nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return true;
}

bool getIsTwoSecondTimes(const std::string& path) {
  struct statfs fs;
  return !path.empty() && ::statfs(path.c_str(), &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}

uint32_t getNewFileModeMask() {
  // Read where the kernel shows it: setting the umask to read it back races other threads.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    try {
      return ~static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    } catch (...) {
      break;
    }
  }
  return 0777;
}

void AddStoredFolderModes(const std::string& Path, TScanFolderHash* Folders) {
  if (Folders == nullptr) return;
  for (const auto& [name, folder] : *Folders) {
    const std::string path = core::MyFilePath::getPath(Path) + folder->FolderName;
    folder->FolderMode = FileModeUtil::ReadStoredFolderMode(path);
    if (folder->IsReaded) AddStoredFolderModes(path, folder->ScanFolderHash.get());
  }
}

}  // namespace LocalScanUtil

}  // namespace stow::transfer
