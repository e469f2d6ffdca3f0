// Listing texts of a storage computer (request "1" answers, deleted-edition lists, the edition
// table of line "32") as the asking side reads them, written again, and compared with a
// small source tree as a network backup compares.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "core/file_edition.h"
#include "transfer/remote_find.h"
#include "transfer/scan_compare.h"

using namespace stow;
using namespace stow::transfer;

namespace {

// Names and sizes of a parsed tree, flattened: what a second parse must give again.
void Flatten(const TScanFileHash& files, const TScanFolderHash& folders, const std::string& prefix,
             std::map<std::string, int64_t>* out) {
  for (const auto& [key, file] : files) (*out)[prefix + "f:" + file->FileName] = file->FileSize;
  for (const auto& [key, folder] : folders) {
    (*out)[prefix + "d:" + folder->FolderName] = folder->IsReaded ? -1 : -2;
    if (folder->IsReaded) Flatten(*folder->ScanFileHash, *folder->ScanFolderHash, prefix + folder->FolderName + "/", out);
  }
}

void AddFile(TScanFileHash& hash, const std::string& name, int64_t size, double time) {
  auto f = std::make_unique<TScanFileInfo>(name);
  f->SetFileInfo(size, time);
  hash.AddOrSetValue(name, std::move(f));
}

// A source tree of fixed shape against the destination that the listing describes.
class TFixedCompare : public TFolderCompareHandler {
 public:
  explicit TFixedCompare(int depth) : Depth(depth) {}

 protected:
  TFolderReadState ReadSourceFolder() override {
    AddFile(SourceFileHash, "a.txt", 11, 45000.5);
    AddFile(SourceFileHash, "b.bin", 0, 0);
    if (Depth < 3) {
      SourceFolderHash.AddOrSetValue("sub", std::make_unique<TScanFolderInfo>("sub"));
      SourceFolderHash.AddOrSetValue("x", std::make_unique<TScanFolderInfo>("x"));
    }
    return TFolderReadState::Read;
  }
  TFolderReadState ReadDesFolder() override { return IsDesReaded ? TFolderReadState::Read : TFolderReadState::Unread; }
  bool CheckNextScan() override { return true; }
  std::unique_ptr<TFolderCompareHandler> CreateChildHandler(const std::string& name) override {
    auto child = std::make_unique<TFixedCompare>(Depth + 1);
    child->SetSourceFolderPath(SourceFolderPath + "/" + name);
    child->SetResultList(ScanResultList);
    HandOverDesFolder(*child, name);
    return child;
  }

 private:
  int Depth;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  TScanFileHash files;
  TScanFolderHash folders;
  TFindNetworkFullFolderResultHandle full(text);
  full.SetScanFile(&files);
  full.SetScanFolder(&folders);
  full.Update();

  // What the storage side would send for these tables must read back the same.
  TGetNetworkFullFolderResultStrHandle again;
  again.SetFileHash(&files);
  again.SetFolderHash(&folders);
  const std::string written = again.get();
  TScanFileHash files2;
  TScanFolderHash folders2;
  TFindNetworkFullFolderResultHandle reread(written);
  reread.SetScanFile(&files2);
  reread.SetScanFolder(&folders2);
  reread.Update();
  std::map<std::string, int64_t> first, second;
  Flatten(files, folders, "", &first);
  Flatten(files2, folders2, "", &second);
  if (first != second) std::abort();

  // The parsed tables as the destination of a compare.
  TScanResultList results;
  TFixedCompare compare(0);
  compare.SetSourceFolderPath("/src");
  compare.SetResultList(&results);
  compare.SetIsDesReaded(true);
  compare.DesFileHash = std::move(files);
  compare.DesFolderHash = std::move(folders);
  compare.Update();

  // The parts on their own.
  TScanFileHash part_files;
  TFindNetworkFileResultHandle file_part(text);
  file_part.SetScanFile(&part_files);
  file_part.Update();
  TGetNetworkFileResultStrHandle(&part_files).get();
  TScanFolderHash part_folders;
  TFindNetworkFolderResultHandle folder_part(text);
  folder_part.SetScanFolder(&part_folders);
  folder_part.SetFolderLevel(size > 0 ? 1 + data[0] % 4 : 1);
  folder_part.Update();

  core::TFileEditionHash editions;
  core::FileEditionUtil::SetStr(text, editions);
  core::FileEditionUtil::getStr(&editions);
  return 0;
}
