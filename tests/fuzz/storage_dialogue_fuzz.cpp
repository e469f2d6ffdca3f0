// The storage service's side of a storage connection: the peer's bytes, after a valid item
// header for the registered storage folder, go to a connection worker of the service. Every
// request code is reachable, and so are further item dialogues ("-1", "24", a new header:
// "{store}" in the input stands for the storage folder). Reads past the input see the end of
// the stream, so each input ends at once.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/msg_base.h"
#include "core/safe_path.h"
#include "fuzz/fuzz_support.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_registry.h"

using namespace stow;

namespace {

constexpr char kOwner[] = "OWNERAAA";

const std::string& Store() {
  static const std::string store = [] {
    std::string s = fuzz::ScratchDir() + "/dialogue/store";
    fuzz::ResetDir(s);
    storage::CreateMyCloudInfo();
    storage::TCloudPathAddInfo(s).Update();
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo("STORE001", "store");
    storage::CloudAccessUtil::SetAccessRule([](const std::string&, const std::string&, bool) { return true; });
    return s;
  }();
  return store;
}

std::string Envelope(const std::string& type, const std::string& body) {
  return core::MsgUtil::getMsg(type, body) + "\r\n";
}

void Put(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  fuzz::WriteFile(path, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& store = Store();
  const std::string owner_dir = store + "/" + kOwner;
  fuzz::ResetDir(store);
  Put(owner_dir + "/_Driver/home/a/f.txt", "hello world");
  Put(owner_dir + "/_Driver/home/a/sub/g.txt", "g");
  Put(owner_dir + "/Recycled/_Driver/home/a/old.txt", "old");

  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t at = input.find("{store}"); at != std::string::npos; at = input.find("{store}", at + store.size()))
    input.replace(at, 7, store);
  std::string bytes = Envelope("CloudPath", store) + Envelope("PcID_Cloud", kOwner) + Envelope("SourcePath", "/home/a");

  fuzz::PeerFeed peer(bytes + input);
  {
    storage::TMyCloudFileHandler handler;
    handler.ReceiveConn(peer.TakeSocket());
    while (handler.getConnCount() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    peer.Finish();
  }  // waits for the removal worker too

  // Nothing is written beside the storage folder, and below it only owner folders.
  fuzz::CheckOnlyChild(fuzz::ScratchDir() + "/dialogue", "store");
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(store, ec)) {
    if (!core::IsValidPcId(e.path().filename().string())) {
      std::fprintf(stderr, "not an owner folder: %s\n", e.path().c_str());
      std::abort();
    }
  }
  return 0;
}
