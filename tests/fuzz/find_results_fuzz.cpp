// The asking side of the storage questions: the peer's bytes as the answers to file look-ups
// (request "0"), folder listings (request "1", keep-alive lines first), deleted-edition lists
// (request "20") and search batches (request "21"). The first byte picks the first question;
// the others follow on the same connection while it stays open.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "transfer/folder_search.h"
#include "transfer/remote_find.h"

using namespace stow;
using namespace stow::transfer;

namespace {

class TSearch : public TNetworkFolderSearchHandle {
 public:
  explicit TSearch(int stop_after) : StopAfter(stop_after) {}

 protected:
  bool getIsStop() override { return ++Batches == StopAfter; }
  void RefreshResult() override {
    TGetNetworkFullFolderResultStrHandle text;
    text.SetFileHash(&ResultFileHash);
    text.SetFolderHash(&ResultFolderHash);
    text.get();
  }

 private:
  int StopAfter;
  int Batches = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::PeerFeed peer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  platform::TcpSocket* s = peer.socket();
  for (size_t i = 0; i <= size && s->IsOpen(); ++i) {
    switch ((data[0] + i) % 4) {
      case 0: {
        TNetworkFileFindHandle find;
        find.SetTcpSocket(s);
        find.SetFilePath("/home/a/f.txt");
        find.Update();
        break;
      }
      case 1: {
        TScanFileHash files;
        TScanFolderHash folders;
        TNetworkFolderFindHandle find;
        find.SetTcpSocket(s);
        find.SetFolderPath("/home/a");
        find.SetScanFile(&files);
        find.SetScanFolder(&folders);
        find.SetIsDeep(true);
        find.Update();
        break;
      }
      case 2: {
        TScanFileHash files;
        TNetworkFileDeletedListFindHandle find("/home/a/f.txt");
        find.SetTcpSocket(s);
        find.SetScanFileHash(&files);
        find.Update();
        break;
      }
      case 3: {
        TSearch search(data[0] % 3 + 1);
        search.SetTcpSocket(s);
        search.Update();
        break;
      }
    }
  }
  return 0;
}
