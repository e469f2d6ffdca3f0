/*
 * Keeps the restore jobs and the speed limit in memory behind one global model pointer, and
 * implements the short-lived objects that change and read them. Constructing a job access object
 * enters the model's lock and destroying it leaves the lock. In between, a Find method turns the
 * key into an index and a raw pointer, which Update or a reader then uses. The reader functions
 * wrap such objects in small local classes and hand back copies, so no pointer into the job list
 * outlives the lock. Speed access goes straight to its record without locking.
 */
#include "restore/state/restore_model.h"

#include <functional>
#include <utility>

#include "core/shared_helpers.h"

namespace stow::restore {

TMyRestoreDownInfo* MyRestoreDownInfo = nullptr;

// A second call keeps the existing model and its jobs. The lock belongs to the model itself, so it
// cannot guard creating or freeing it; the caller has to order those against other threads.
void CreateMyRestoreDownInfo() {
  if (!MyRestoreDownInfo) MyRestoreDownInfo = new TMyRestoreDownInfo;
}

// No access object may be alive here, because its destructor would still call LeaveData on the
// deleted model. Resetting the pointer makes later access objects take the no-model path, and lets
// a new model be created.
void FreeMyRestoreDownInfo() {
  delete MyRestoreDownInfo;
  MyRestoreDownInfo = nullptr;
}

TMyRestoreDownInfo::TMyRestoreDownInfo()
    : RestoreDownList(std::make_unique<TRestoreDownList>()),
      RestoreSpeedInfo(std::make_unique<TRestoreSpeedInfo>()),
      RestoreExplorerHistoryList(std::make_unique<TRestoreExplorerHistoryList>()) {}

TMyRestoreDownInfo::~TMyRestoreDownInfo() {
  RestoreExplorerHistoryList.reset();
  RestoreSpeedInfo.reset();
  RestoreDownList.reset();
}

// ---- access ----

TRestoreDownListAccessInfo::TRestoreDownListAccessInfo() : RestoreModel(MyRestoreDownInfo) {
  // The base constructor runs before derived members exist, so the lock is already held when any
  // Find method can be called. The list pointer is fetched only after entering.
  if (RestoreModel) {
    RestoreModel->EnterData();
    RestoreDownList = RestoreModel->RestoreDownList.get();
  }
}

// Leaves through the pointer saved at construction rather than the global one, so the model that
// was entered is the one released.
TRestoreDownListAccessInfo::~TRestoreDownListAccessInfo() {
  if (RestoreModel) RestoreModel->LeaveData();
}

TRestoreDownAccessInfo::TRestoreDownAccessInfo(std::string restore_path, std::string restore_owner,
                                               std::string restore_from)
    : RestorePath(std::move(restore_path)), RestoreOwner(std::move(restore_owner)), RestoreFrom(std::move(restore_from)) {}

// Clears the earlier result first, so a failed search leaves -1 and null instead of a stale hit.
// The index is good only until the list changes, and both results only while this object holds the
// lock.
bool TRestoreDownAccessInfo::FindRestoreDownInfo() {
  RestoreDownIndex = -1;
  RestoreDownInfo = nullptr;
  if (!RestoreDownList) return false;
  for (size_t i = 0; i < RestoreDownList->size(); ++i) {
    TRestoreDownInfo* job = (*RestoreDownList)[i].get();
    if (job->RestorePath == RestorePath && job->OwnerPcID == RestoreOwner && job->RestoreFrom == RestoreFrom) {
      RestoreDownIndex = static_cast<int32_t>(i);
      RestoreDownInfo = job;
      return true;
    }
  }
  return false;
}

// The pointer refers to a member inside the job record, so it is valid only as long as that job
// stays in the list.
bool TRestoreDownContinusListAccessInfo::FindRestoreDownContinusList() {
  RestoreDownContinusList = FindRestoreDownInfo() ? &RestoreDownInfo->RestoreDownContinusList : nullptr;
  return RestoreDownContinusList != nullptr;
}

// Failure has two forms that callers can tell apart: a null list means the job is absent, while a
// set list with a null record means the job exists but has no entry for FilePath.
bool TRestoreDownContinusAccessInfo::FindRestoreDownContinusInfo() {
  RestoreDownContinusIndex = -1;
  RestoreDownContinusInfo = nullptr;
  if (!FindRestoreDownContinusList()) return false;
  for (size_t i = 0; i < RestoreDownContinusList->size(); ++i) {
    if ((*RestoreDownContinusList)[i]->FilePath == FilePath) {
      RestoreDownContinusIndex = static_cast<int32_t>(i);
      RestoreDownContinusInfo = (*RestoreDownContinusList)[i].get();
      return true;
    }
  }
  return false;
}

bool TRestoreFileEditionListAccessInfo::FindFileEditionList() {
  FileEditionList = FindRestoreDownInfo() ? &RestoreDownInfo->FileEditionList : nullptr;
  return FileEditionList != nullptr;
}

// The record belongs to the model, so this object must not be kept across FreeMyRestoreDownInfo.
TRestoreSpeedAccessInfo::TRestoreSpeedAccessInfo() {
  if (MyRestoreDownInfo) RestoreSpeedInfo = MyRestoreDownInfo->RestoreSpeedInfo.get();
}

// ---- writers ----

void TRestoreDownAddInfo::SetSpaceInfo(int32_t file_count, int64_t file_size, int64_t completed_size) {
  FileCount = file_count;
  FileSize = file_size;
  CompletedSize = completed_size;
}

void TRestoreDownAddInfo::SetDeletedInfo(bool is_deleted, int32_t edition_num) {
  IsDeleted = is_deleted;
  EditionNum = edition_num;
}

void TRestoreDownAddInfo::SetEncryptInfo(bool is_encrypt, const std::string& password) {
  IsEncrypt = is_encrypt;
  Password = password;
}

// Every field is overwritten with what the writer holds, including values nobody set. Re-adding a
// job without SetSavePath, for example, empties its stored path, so callers should supply the full
// set each time.
void TRestoreDownAddInfo::Update() {
  if (!RestoreDownList) return;
  if (!FindRestoreDownInfo()) {
    // The virtual call picks the local or network class. That choice is made only here, which is
    // why an existing job cannot change kind.
    RestoreDownList->push_back(CreateRestoreDownInfo());
    RestoreDownIndex = static_cast<int32_t>(RestoreDownList->size() - 1);
    RestoreDownInfo = RestoreDownList->back().get();
  }
  TRestoreDownInfo* job = RestoreDownInfo;
  job->IsFile = IsFile;
  job->IsCompleted = IsCompleted;
  // Clearing the three run flags returns the job to idle, so ReadIncompletedList offers it again
  // unless IsCompleted was set.
  job->IsRestoring = false;
  job->FileCount = FileCount;
  job->FileSize = FileSize;
  job->CompletedSize = CompletedSize;
  job->IsDeleted = IsDeleted;
  job->EditionNum = EditionNum;
  job->IsEncrypt = IsEncrypt;
  job->Password = Password;
  job->SavePath = SavePath;
  job->IsDesBusy = false;
  job->IsLostConn = false;
}

std::unique_ptr<TRestoreDownInfo> TRestoreDownAddLocalInfo::CreateRestoreDownInfo() {
  return std::make_unique<TRestoreDownLocalInfo>(RestorePath, RestoreOwner, RestoreFrom);
}

std::unique_ptr<TRestoreDownInfo> TRestoreDownAddNetworkInfo::CreateRestoreDownInfo() {
  return std::make_unique<TRestoreDownNetworkInfo>(RestorePath, RestoreOwner, RestoreFrom);
}

// Erasing destroys the job along with its resume and edition lists. RestoreDownInfo must not be
// used afterwards without a new search.
void TRestoreDownRemoveInfo::Update() {
  if (FindRestoreDownInfo()) RestoreDownList->erase(RestoreDownList->begin() + RestoreDownIndex);
}

void TRestoreDownSetIsRestoringInfo::Update() {
  if (FindRestoreDownInfo()) RestoreDownInfo->IsRestoring = IsRestoring;
}

// Changes the flag only, not the sizes. A job flagged complete at 40 of 100 bytes drops out of the
// start lists, yet ReadIsCompleted still answers false for it.
void TRestoreDownSetIsCompletedInfo::Update() {
  if (FindRestoreDownInfo()) RestoreDownInfo->IsCompleted = IsCompleted;
}

// A busy flag on a local job hides it from ReadIncompletedList, but ReadDesBusyList will not show
// it either, since that list takes network jobs only. The lost-connection flag behaves the same
// way.
void TRestoreDownSetIsDesBusyInfo::Update() {
  if (FindRestoreDownInfo()) RestoreDownInfo->IsDesBusy = IsDesBusy;
}

void TRestoreDownSetIsLostConnInfo::Update() {
  if (FindRestoreDownInfo()) RestoreDownInfo->IsLostConn = IsLostConn;
}

void TRestoreDownSetSpaceInfoInfo::SetSpaceInfo(int32_t file_count, int64_t file_size, int64_t completed_size) {
  FileCount = file_count;
  FileSize = file_size;
  CompletedSize = completed_size;
}

void TRestoreDownSetSpaceInfoInfo::Update() {
  if (!FindRestoreDownInfo()) return;
  RestoreDownInfo->FileCount = FileCount;
  RestoreDownInfo->FileSize = FileSize;
  RestoreDownInfo->CompletedSize = CompletedSize;
}

// Adds to the stored figure instead of replacing it: 40 completed plus 25 gives 65. Search and
// addition happen under one lock, so concurrent additions are not lost. The sum is not capped at
// FileSize.
void TRestoreDownSetAddCompletedSpaceInfo::Update() {
  if (FindRestoreDownInfo()) RestoreDownInfo->CompletedSize += AddCompletedSpace;
}

void TRestoreDownContinusAddInfo::SetFileInfo(int64_t file_size, core::TDateTime file_time) {
  FileSize = file_size;
  FileTime = file_time;
}

void TRestoreDownContinusAddInfo::Update() {
  // The search must come first because it also sets the list pointer tested after it. A found
  // record or a missing job ends here; only an existing job without that path goes on to the
  // append.
  if (FindRestoreDownContinusInfo() || !RestoreDownContinusList) return;
  RestoreDownContinusList->push_back(std::make_unique<TRestoreDownContinusInfo>(FilePath, FileSize, FileTime));
}

void TRestoreDownContinusRemoveInfo::Update() {
  if (FindRestoreDownContinusInfo()) {
    RestoreDownContinusList->erase(RestoreDownContinusList->begin() + RestoreDownContinusIndex);
  }
}

void TRestoreFileEditionAddInfo::Update() {
  if (FindFileEditionList()) FileEditionList->push_back(std::make_unique<core::TFileEditionInfo>(FilePath, EditionNum));
}

void TRestoreFileEditionClearInfo::Update() {
  if (FindFileEditionList()) FileEditionList->clear();
}

// ---- readers ----

namespace {

// The class of the record is the only mark of its kind, so a job built as plain TRestoreDownInfo
// would count as neither local nor network.
bool IsLocalJob(const TRestoreDownInfo& job) { return dynamic_cast<const TRestoreDownLocalInfo*>(&job) != nullptr; }
bool IsNetworkJob(const TRestoreDownInfo& job) {
  return dynamic_cast<const TRestoreDownNetworkInfo*>(&job) != nullptr;
}

// Runs |read| on the job under the lock; |missing| when there is none.
template <class T>
T ReadJob(const std::string& path, const std::string& owner, const std::string& from, T missing,
          const std::function<T(const TRestoreDownInfo&)>& read) {
  class TReader : public TRestoreDownReadInfo {
   public:
    using TRestoreDownReadInfo::TRestoreDownReadInfo;
    const TRestoreDownInfo* Get() { return FindRestoreDownInfo() ? RestoreDownInfo : nullptr; }
  };
  // The reader lives until the function returns, so the result is built while the lock is still
  // held. T must therefore be a self-contained value, not a pointer or reference into the job.
  TReader reader(path, owner, from);
  const TRestoreDownInfo* job = reader.Get();
  return job ? read(*job) : missing;
}

// Calls pick for each job under the lock, so it should be quick. The keys are a snapshot: a job
// may be gone by the time its key is used, in which case a later lookup simply finds nothing.
TRestoreKeyItemList ReadKeys(const std::function<bool(const TRestoreDownInfo&)>& pick) {
  class TReader : public TRestoreDownListAccessInfo {
   public:
    const TRestoreDownList* Get() const { return RestoreDownList; }
  };
  TRestoreKeyItemList out;
  TReader reader;
  if (!reader.Get()) return out;
  for (const auto& job : *reader.Get()) {
    if (pick(*job)) out.push_back(std::make_unique<TRestoreKeyItemInfo>(job->RestorePath, job->OwnerPcID, job->RestoreFrom));
  }
  return out;
}

}  // namespace

namespace RestoreDownInfoReadUtil {

bool ReadIsEnable(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<bool>(p, o, f, false, [](const TRestoreDownInfo&) { return true; });
}
bool ReadIsRestoring(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<bool>(p, o, f, false, [](const TRestoreDownInfo& j) { return j.IsRestoring; });
}
// A job with FileSize 0 answers true, since 0 >= 0, even if nothing has been restored yet.
bool ReadIsCompleted(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<bool>(p, o, f, false, [](const TRestoreDownInfo& j) { return j.CompletedSize >= j.FileSize; });
}
bool ReadIsFile(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<bool>(p, o, f, false, [](const TRestoreDownInfo& j) { return j.IsFile; });
}
// False means either a network job or no such job; ReadIsEnable tells the two apart.
bool ReadIsLocal(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<bool>(p, o, f, false, [](const TRestoreDownInfo& j) { return IsLocalJob(j); });
}
bool ReadIsDeleted(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<bool>(p, o, f, false, [](const TRestoreDownInfo& j) { return j.IsDeleted; });
}
int32_t ReadIsEditionNum(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<int32_t>(p, o, f, 0, [](const TRestoreDownInfo& j) { return j.EditionNum; });
}
bool ReadIsEncrypt(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<bool>(p, o, f, false, [](const TRestoreDownInfo& j) { return j.IsEncrypt; });
}
// A password left on a job whose IsEncrypt is false is withheld.
std::string ReadPassword(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<std::string>(p, o, f, {},
                              [](const TRestoreDownInfo& j) { return j.IsEncrypt ? j.Password : std::string(); });
}
std::string ReadSavePath(const std::string& p, const std::string& o, const std::string& f) {
  return ReadJob<std::string>(p, o, f, {}, [](const TRestoreDownInfo& j) { return j.SavePath; });
}

TRestoreDownContinusList ReadContinuesList(const std::string& p, const std::string& o, const std::string& f) {
  TRestoreDownContinusList out;
  // ReadJob serves only to run the copy loop under the lock; its result is ignored. Records are
  // rebuilt one by one because a vector of unique_ptr cannot be copied.
  ReadJob<bool>(p, o, f, false, [&out](const TRestoreDownInfo& j) {
    for (const auto& r : j.RestoreDownContinusList) {
      out.push_back(std::make_unique<TRestoreDownContinusInfo>(r->FilePath, r->FileSize, r->FileTime));
    }
    return true;
  });
  return out;
}

std::unique_ptr<core::TFileEditionHash> ReadFileEditionHash(const std::string& p, const std::string& o,
                                                            const std::string& f) {
  // Created before the lookup, so the caller gets an empty hash rather than null when the job is
  // absent.
  auto out = std::make_unique<core::TFileEditionHash>();
  ReadJob<bool>(p, o, f, false, [&out](const TRestoreDownInfo& j) {
    for (const auto& e : j.FileEditionList) {
      out->AddOrSetValue(e->FilePath, std::make_unique<core::TFileEditionInfo>(e->FilePath, e->EditionNum));
    }
    return true;
  });
  return out;
}

std::vector<TRestoreSaveTarget> ReadSaveTargets() {
  class TReader : public TRestoreDownListAccessInfo {
   public:
    const TRestoreDownList* Get() const { return RestoreDownList; }
  };
  std::vector<TRestoreSaveTarget> out;
  TReader reader;
  if (!reader.Get()) return out;
  for (const auto& job : *reader.Get()) out.push_back({job->SavePath, job->IsFile});
  return out;
}

// Goes by the IsCompleted flag, not the sizes, and does not exclude jobs already marked restoring,
// busy or disconnected.
TRestoreKeyItemList ReadLocalStartRestore() {
  return ReadKeys([](const TRestoreDownInfo& j) { return IsLocalJob(j) && !j.IsCompleted; });
}

TRestoreKeyItemList ReadNetworkStartRestore() {
  return ReadKeys([](const TRestoreDownInfo& j) { return IsNetworkJob(j) && !j.IsCompleted; });
}

TRestoreKeyItemList ReadOnlineRestore(const std::string& OnlinePcID) {
  return ReadKeys([&OnlinePcID](const TRestoreDownInfo& j) {
    // The kind is tested first, so getPcID is applied only to network sources and never to a local
    // folder path. OwnerPcID plays no part in the match.
    return IsNetworkJob(j) && !j.IsCompleted && core::NetworkDesItemUtil::getPcID(j.RestoreFrom) == OnlinePcID;
  });
}

TRestoreKeyItemList ReadDesBusyList() {
  return ReadKeys([](const TRestoreDownInfo& j) { return IsNetworkJob(j) && j.IsDesBusy; });
}

TRestoreKeyItemList ReadLostConnList() {
  return ReadKeys([](const TRestoreDownInfo& j) { return IsNetworkJob(j) && j.IsLostConn; });
}

TRestoreKeyItemList ReadIncompletedList() {
  return ReadKeys([](const TRestoreDownInfo& j) {
    return !j.IsDesBusy && !j.IsLostConn && !j.IsRestoring && !j.IsCompleted;
  });
}


namespace {
class TSpeedRecordReader : public TRestoreSpeedAccessInfo {
 public:
  const TRestoreSpeedInfo* get() const { return RestoreSpeedInfo; }
};
}  // namespace

bool ReadIsSpeedLimit() {
  TSpeedRecordReader reader;
  return reader.get() && reader.get()->IsLimit;
}

// Returns the configured rate even when limiting is off, so check ReadIsSpeedLimit as well.
int64_t ReadLimitSpeed() {
  TSpeedRecordReader reader;
  if (!reader.get()) return 0;
  const int64_t value = reader.get()->LimitValue.load();
  // A value of 5 gives 5242880 with type 1 and 5120 with any other type. The 64-bit value keeps
  // large settings from overflowing: 2048 with type 1 is 2147483648, just beyond a 32-bit int.
  return reader.get()->LimitType.load() == 1 ? value * 1048576 : value * 1024;
}
}  // namespace RestoreDownInfoReadUtil

}  // namespace stow::restore
