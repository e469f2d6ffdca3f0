/*
 * Searches a folder tree for names that match a mask and streams the hits over a socket in
 * batches, each answered before more are sent. A walk handle lists one folder, adds its matches to
 * result tables shared by the whole walk, then runs a child handle for each subfolder. The storage
 * side sends a batch and reads a boolean, where true means stop. The asking side parses each
 * batch, reports it and sends that boolean, until the line "-1" ends the exchange.
 */
#include "transfer/folder_search.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "core/debug_thread.h"
#include "core/my_file_path.h"
#include "network/socket_util.h"
#include "transfer/remote_find.h"

namespace stow::transfer {
namespace Sock = network::MySocketUtil;
using core::MyFilePath::getPath;

namespace {

constexpr int32_t kSleepEvery = 100;

// A raw boolean as the peer may write it; anything else is no boolean.
bool IsBoolText(const std::string& text, bool* value) {
  // On false, value stays untouched. Digits with an optional leading minus pass, as do true and
  // false in any letter case; "-" alone or "1-" does not.
  if (text.empty()) return false;
  bool number = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (i == 0 && c == '-' && text.size() > 1))) number = false;
  }
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!number && lower != "true" && lower != "false") return false;
  *value = Sock::TextToBool(text);
  return true;
}

std::string FullText(const TScanFileHash* files, const TScanFolderHash* folders) {
  TGetNetworkFullFolderResultStrHandle text;
  text.SetFileHash(files);
  text.SetFolderHash(folders);
  return text.get();
}

}  // namespace

// ---- One level of the walk ---------------------------------------------------------------

TFolderSearchHandle::TFolderSearchHandle() : RefreshTime(core::DateTimeNow()) {}

// The tables are emptied only after RefreshResult has read them, so each hit goes out once. Either
// table may be null.
void TFolderSearchHandle::HandOver() {
  RefreshResult();
  if (ResultFileHash) ResultFileHash->Clear();
  if (ResultFolderHash) ResultFolderHash->Clear();
}

// Returns false when the walk must end. The clock is read only on every 100th call or when the
// batch is full, so a batch that is not full waits for both the count and a full second.
bool TFolderSearchHandle::CheckNextSearch() {
  size_t held = (ResultFileHash ? ResultFileHash->Count() : 0) + (ResultFolderHash ? ResultFolderHash->Count() : 0);
  // A full batch goes at once, so that one batch always fits in one line.
  bool full = held >= static_cast<size_t>(kSearchBatchMax);
  if (++SleepCount < kSleepEvery && !full) return true;
  if (SleepCount >= kSleepEvery) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SleepCount = 0;
  }
  core::TDateTime now = core::DateTimeNow();
  if (!full && core::SecondsBetween(RefreshTime, now) < 1) return true;
  HandOver();
  bool stop = getIsStop();
  // Taken after the answer, so time spent waiting for the peer does not count towards the next
  // second.
  RefreshTime = core::DateTimeNow();
  return !stop;
}

bool TFolderSearchHandle::Update() {
  TLocalFolderFindHandle find;
  find.SetFolderPath(FolderPath);
  find.SetScanFile(&ScanFileHash);
  find.SetScanFolder(&ScanFolderHash);
  find.SetSleepCount(SleepCount);
  // Only the folder the caller named may be reached through a link.
  find.SetIsFollowLink(IsTopLevel);
  find.Update();
  SleepCount = find.SleepCount;
  if (!CheckNextSearch()) return false;

  const std::string result_root = getPath(ResultFolderPath);
  for (const auto& [name, file] : ScanFileHash) {
    if (!CheckNextSearch()) return false;
    // Files are matched by the name getOrinalName gives, but reported under the name found on
    // disk.
    std::string shown = core::MyFilePath::getOrinalName(IsEncrypted, IsDeleted, name, PasswordExt);
    if (!core::MyMatchMask::Check(shown, SearchName) || ResultFileHash == nullptr) continue;
    const std::string result_name = result_root + name;
    auto result = std::make_unique<TScanFileInfo>(result_name);
    result->SetFileInfo(file->FileSize, file->FileTime);
    ResultFileHash->AddOrSetValue(result_name, std::move(result));
  }
  // Released before the descent; ScanFolderHash must stay, as the last loop still walks it.
  ScanFileHash.Clear();

  for (const auto& [name, folder] : ScanFolderHash) {
    if (!CheckNextSearch()) return false;
    if (!core::MyMatchMask::Check(name, SearchName) || ResultFolderHash == nullptr) continue;
    ResultFolderHash->AddOrSetValue(result_root + name, std::make_unique<TScanFolderInfo>(result_root + name));
  }

  const std::string folder_root = getPath(FolderPath);
  // Every subfolder is entered, even one whose own name did not match the mask.
  for (const auto& [name, folder] : ScanFolderHash) {
    if (!CheckNextSearch()) return false;
    std::unique_ptr<TFolderSearchHandle> child = CreateChildHandle();
    if (!child) continue;
    child->IsTopLevel = false;
    child->SetFolderPath(folder_root + name);
    child->SetResultFolderPath(result_root + name);
    child->SetSerachName(SearchName);
    child->SetEncryptInfo(IsEncrypted, PasswordExt);
    child->SetIsDeleted(IsDeleted);
    // The child continues this level's clock and count and hands them back below; with its own
    // start time, each small folder would put off the next batch.
    child->SetRefreshTime(RefreshTime);
    child->SetSleepCount(SleepCount);
    child->SetResultFile(ResultFileHash);
    child->SetResultFolder(ResultFolderHash);
    bool go_on = child->Update();
    RefreshTime = child->RefreshTime;
    SleepCount = child->SleepCount;
    if (!go_on) return false;
  }
  return true;
}

// ---- Storage side of request "21" --------------------------------------------------------

void TNetworkFolderSearchAccessHandle::RefreshResult() {
  Sock::SendData(TcpSocket_, FullText(ResultFileHash, ResultFolderHash));
}

bool TNetworkFolderSearchAccessHandle::getIsStop() {
  bool value = false;
  // Silence, a closed connection or garbage all stop the walk.
  if (!IsBoolText(Sock::RevData(TcpSocket_), &value)) return true;
  return value;
}

std::unique_ptr<TFolderSearchHandle> TNetworkFolderSearchAccessHandle::CreateChildHandle() {
  auto child = std::make_unique<TNetworkFolderSearchAccessHandle>();
  child->SetTcpSocket(TcpSocket_);
  return child;
}

void TNetworkFolderSearchAccessHandle::LastRefresh() {
  RefreshResult();
  if (ResultFileHash) ResultFileHash->Clear();
  if (ResultFolderHash) ResultFolderHash->Clear();
  // The asking side answers the closing batch too; the answer is read but ignored, since nothing
  // is left to stop.
  Sock::RevData(TcpSocket_);
  Sock::SendData(TcpSocket_, "-1");
}

// ---- Asking side of request "21" ---------------------------------------------------------

void TNetworkFolderSearchHandle::Update() {
  if (TcpSocket_ == nullptr) return;
  bool stopped = false;
  int after_stop = 0;
  for (;;) {
    core::DebugLock()->Debug("Wait Search Result");
    std::string line = Sock::RevData(TcpSocket_);
    if (line == "-1") return;
    // After a stop the peer owes one closing batch and the end marker; more is not this
    // dialogue, so the connection is given up rather than read without end.
    if (line.empty() || (stopped && ++after_stop > 1)) {
      TcpSocket_->Close();
      return;
    }
    // The closing batch is dropped unparsed, but still answered because the peer waits for a reply
    // before it sends "-1".
    if (stopped) {
      Sock::SendData(TcpSocket_, true);
      continue;
    }
    TFindNetworkFullFolderResultHandle parse(line);
    parse.SetScanFile(&ResultFileHash);
    parse.SetScanFolder(&ResultFolderHash);
    parse.Update();
    RefreshResult();
    ResultFileHash.Clear();
    ResultFolderHash.Clear();
    bool stop = getIsStop();
    // Sent only after the batch is handled, so a slow owner holds back the peer's walk.
    Sock::SendData(TcpSocket_, stop);
    if (stop) stopped = true;
  }
}

}  // namespace stow::transfer
