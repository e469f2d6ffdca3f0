#include "storage/cloud_file_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <utility>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <iostream>
#include <vector>

#include "core/computer_key.h"
#include "core/my_file_path.h"
#include "network/source_penalty.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/proven_keys.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "storage/cloud_ops.h"
#include "storage/cloud_pack.h"
#include "storage/cloud_registry.h"
#include "support/test_support.h"
#include "support/tls_peer.h"
#include "transfer/data_cipher.h"
#include "transfer/file_mode.h"
#include "transfer/file_mode_test_util.h"
#include "transfer/local_copy.h"
#include "transfer/file_pack.h"
#include "transfer/item_version.h"
#include "transfer/net_transfer.h"

namespace stow::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using network::MySocketUtil::RevData;
using network::MySocketUtil::RevJsonBool;
using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendData;
using network::MySocketUtil::SendJsonStr;

// Both held at 127.0.0.1, where the tests connect from; the tests' connections carry this
// process's key, which is kOwner's. kOther is known by another key.
constexpr char kOwner[] = "OWNERAAA";
constexpr char kOther[] = "OTHERBBB";

// A scripted owner side on one storage connection.
class Peer {
 public:
  explicit Peer(int port) {
    network::TMyTcpConn conn;
    conn.SetConnSocket("127.0.0.1", std::to_string(port));
    conn.SetConnType(network::ConnType::kCloudFileRequest);
    if (conn.Conn()) socket_ = conn.TakeSocket();
    if (socket_) busy = RevJsonStr(socket_.get());
  }
  TcpSocket* s() { return socket_.get(); }
  void Close() {
    if (socket_) socket_->Close();
  }

  std::string Header(const std::string& cloud, const std::string& owner, const std::string& source) {
    SendJsonStr(s(), "CloudPath", cloud);
    SendJsonStr(s(), "PcID_Cloud", owner);
    SendJsonStr(s(), "SourcePath", source);
    return RevJsonStr(s());
  }
  void Plain(const std::string& code, const std::string& path, bool deleted = false) {
    SendData(s(), code);
    SendData(s(), path);
    SendData(s(), deleted);
  }
  void Json(const std::string& code, const std::string& path, bool deleted = false) {
    SendJsonStr(s(), "CloudReqType", "Json");
    SendJsonStr(s(), "FileReq", code);
    SendJsonStr(s(), "FilePath", path);
    SendJsonStr(s(), "IsDeleted", deleted);
  }
  // Request "3" in its value-line form, with the folder's bits beside the path.
  void Folder(const std::string& path, std::optional<uint32_t> mode) {
    SendJsonStr(s(), "CloudReqType", "Json");
    SendJsonStr(s(), "FileReq", "3");
    SendData(s(), transfer::FileModeUtil::FolderPathLine(path, mode));
    SendJsonStr(s(), "IsDeleted", false);
  }
  std::string Line(int seconds = 10) { return RevData(s(), seconds); }
  // Skips keep-alive lines.
  std::string Answer() {
    for (;;) {
      std::string line = Line();
      if (line != transfer::kHeartBeatLine) return line;
    }
  }
  bool SendFile(const std::string& local) {
    transfer::TSendFileOperator op;
    transfer::TNetworkSendFileHandle send;
    send.SetTcpSocket(s());
    send.SetSendFileOperator(&op);
    send.SetSendFilePath(local);
    return send.Update();
  }
  bool SendStream(const std::string& stream) {
    transfer::TSendFileOperator op;
    transfer::TNetworkSendStreamHandle send;
    send.SetTcpSocket(s());
    send.SetSendFileOperator(&op);
    send.SetSendStream(&stream);
    return send.Update();
  }
  bool ReceiveFile(const std::string& local) {
    transfer::TReceiveFileOperator op;
    transfer::TNetworkReceiveFileHandle receive;
    receive.SetTcpSocket(s());
    receive.SetRecieveFileOperator(&op);
    receive.SetReceiveFilePath(local);
    return receive.Update();
  }
  bool ReceiveStream(std::string* stream) {
    transfer::TReceiveFileOperator op;
    transfer::TNetworkReceiveStreamHandle receive;
    receive.SetTcpSocket(s());
    receive.SetRecieveFileOperator(&op);
    receive.SetRevStream(stream);
    return receive.Update();
  }
  // A restore pack, read by a receiver that takes in at most |BytesPerMs| bytes a
  // millisecond (0: as fast as it comes); *Zipped tells whether it came compressed.
  bool ReceivePack(std::string* stream, bool* Zipped, int64_t BytesPerMs) {
    class SlowReader : public transfer::TReceiveFileOperator {
     public:
      explicit SlowReader(int64_t rate) : rate_(rate) {}
      void AddSpeedSpace(int64_t n) override {
        if (rate_ > 0 && n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(n / rate_));
      }

     private:
      int64_t rate_;
    } op(BytesPerMs);
    transfer::TNetworkReceiveStreamHandle receive;
    receive.SetTcpSocket(s());
    receive.SetRecieveFileOperator(&op);
    receive.SetRevStream(stream);
    const bool ok = receive.Update();
    *Zipped = receive.getIsZipFile();
    return ok;
  }
  // Reads lines until one contains |text| (true) or nothing comes (false).
  bool ReadUntil(const std::string& text) {
    for (int i = 0; i < 50; ++i) {
      std::string line = Line(5);
      if (line.empty()) return false;
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Search answers: every batch, until "-1".
  std::vector<std::string> SearchBatches() {
    std::vector<std::string> batches;
    for (int i = 0; i < 20; ++i) {
      std::string line = Line();
      if (line == "-1" || line.empty()) break;
      batches.push_back(line);
      SendData(s(), false);
    }
    return batches;
  }

  std::string busy;

 private:
  std::unique_ptr<TcpSocket> socket_;
};

// Writes a file, creating its folders.
void Put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, data);
}

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 100; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

// Everything under |root| except the |skip| folders, with sizes: what must not change.
std::map<std::string, int64_t> Snapshot(const std::string& root, const std::vector<std::string>& skip) {
  std::map<std::string, int64_t> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string p = it->path().string();
    if (std::find(skip.begin(), skip.end(), p) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    out[p] = it->is_regular_file(ec) ? static_cast<int64_t>(it->file_size(ec)) : -1;
  }
  return out;
}

// A storage computer on loopback: registry with one storage folder, peer model that knows
// the owner by this process's key, the service behind a listener.
class CloudServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every connection of these tests comes from loopback: no record of another test holds it
    // back.
    network::SourcePenalties().Clear();
    fs::create_directories(store_);
    fs::create_directories(dir_.Sub("outside"));
    fs::create_directories(dir_.Sub("local"));
    test::WriteFile(dir_.Sub("outside/keep.txt"), "keep me");
    CreateMyCloudInfo();
    TCloudPathAddInfo(store_).Update();
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo("STORE001", "store");
    AddPeer(kOwner, "127.0.0.1", core::ComputerKey::OwnKey());
    AddPeer(kOther, "127.0.0.1", test::FakePeerTls()->OwnKey());
    handler_ = std::make_unique<TMyCloudFileHandler>();
    network::AcceptDispatch::ClearHandlers();
    network::AcceptDispatch::SetHandler(network::ConnType::kCloudFileRequest,
                                        [this](std::unique_ptr<TcpSocket> s) { handler_->ReceiveConn(std::move(s)); });
    listener_ = std::make_unique<network::TMyListener>();
    int base = 36000 + static_cast<int>(::getpid() % 2000);
    for (port_ = base; port_ < base + 100 && !listener_->StartListenLan(port_); ++port_) {
    }
    ASSERT_LT(port_, base + 100);
  }
  void TearDown() override {
    listener_.reset();
    handler_.reset();
    network::AcceptDispatch::ClearHandlers();
    network::FreePcInfo();
    FreeMyCloudInfo();
    CloudAccessUtil::SetAccessRule({});
    CloudAccessUtil::SetServerCopyRule({});
    CloudAccessUtil::SetCopyKeptOutHook({});
    SetCloudPreviewHooks({});
  }

  static void AddPeer(const std::string& id, const std::string& ip, const std::string& key) {
    network::TNetPcAddInfo add(id);
    add.SetPcName(id);
    add.Update();
    network::TNetPcSocketInfo sock(id);
    sock.SetSocket(ip, "1");
    sock.Update();
    ASSERT_EQ(network::TNetPcPinKeyInfo(id).Update(key), network::TNetPcPinKeyInfo::TResult::kPinned) << id;
  }
  // A server copy rule that lists |key| alone.
  static CloudAccessUtil::TServerCopyRule Listing(const std::string& key) {
    return [key](const std::string& remote) { return remote == key; };
  }
  // The stored path of a source path of kOwner.
  std::string Stored(const std::string& source) const { return store_ + "/" + kOwner + "/_Driver" + source; }
  std::string Recycled(const std::string& source) const {
    return store_ + "/" + kOwner + "/Recycled/_Driver" + source;
  }
  std::string Local(const std::string& name, const std::string& data) {
    test::WriteFile(dir_.Sub("local/" + name), data);
    return dir_.Sub("local/" + name);
  }
  std::unique_ptr<Peer> OpenItem(const std::string& source = "/home/a") {
    auto p = std::make_unique<Peer>(port_);
    EXPECT_EQ(p->busy, "0");
    EXPECT_EQ(p->Header(store_, kOwner, source), "OK");
    return p;
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
  test::ScopedEnv bind_{"STOWHAVEN_BIND_ADDRESS", "127.0.0.1"};
  const std::string store_ = dir_.Sub("store");
  std::unique_ptr<TMyCloudFileHandler> handler_;
  std::unique_ptr<network::TMyListener> listener_;
  int port_ = 0;
};

TEST_F(CloudServiceTest, ItemDialogueChecksAccessAndTheConnectionServesSeveralDialogues) {
  Peer p(port_);
  ASSERT_EQ(p.busy, "0");
  // An unregistered folder is refused before anything is created for it.
  EXPECT_EQ(p.Header(dir_.Sub("outside"), kOwner, "/home/a"), "NotExit");
  EXPECT_FALSE(fs::exists(dir_.Sub("outside/") + kOwner));
  SendData(p.s(), "24");
  EXPECT_EQ(p.Line(), "24");
  EXPECT_EQ(p.Header(store_, kOwner, "/home/a"), "OK");
  EXPECT_TRUE(fs::is_directory(store_ + "/" + kOwner));
  // Keep-alive and unknown codes get no answer and keep the dialogue going.
  SendData(p.s(), transfer::kHeartBeatLine);
  p.Plain("99", "/home/a/x");
  p.Plain("0", "/home/a/missing");
  EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Line()), "0");
  // "-1" returns to the idle wait; "<23>" keeps it; "24" starts the next dialogue.
  SendData(p.s(), "-1");
  SendData(p.s(), transfer::kHeartBeatLine);
  SendData(p.s(), "24");
  EXPECT_EQ(p.Line(), "24");
  EXPECT_EQ(p.Header(store_, kOwner, "/home/b"), "OK");
  SendData(p.s(), "-1");
  SendData(p.s(), "-1");  // idle: the connection ends
  EXPECT_EQ(p.Line(), "");
  EXPECT_TRUE(Eventually([&] { return handler_->getThreadCount() == 0; }));
}

TEST_F(CloudServiceTest, EveryRequestCodeAnswersItsHappyPath) {
  CloudPreviewHooks hooks;
  hooks.PictureStream = [](const std::string&) { return std::optional<std::string>("JPEGDATA"); };
  hooks.WordText = [](const std::string&) { return std::string("line one\r\nline two"); };
  hooks.ExcelText = [](const std::string& p) { return "excel " + core::MyFileInfo::getFileName(p); };
  hooks.MusicText = [](const std::string&) { return std::string("title\nartist"); };
  SetCloudPreviewHooks(hooks);
  auto peer = OpenItem("/home/a");
  Peer& p = *peer;
  const std::string big(200000, 'b');

  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"3 creates the folder", [&] {
         p.Plain("3", "/home/a/newdir");
         p.Plain("0", "/home/a/nothing");  // the next answer proves "3" sent none
         EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Line()), "0");
         EXPECT_TRUE(fs::is_directory(Stored("/home/a/newdir")));
       }},
      {"2 (value-line form) stores a file", [&] {
         p.Json("2", "/home/a/f.txt");
         EXPECT_TRUE(p.SendFile(Local("f.txt", "hello world")));
         EXPECT_EQ(test::ReadFile(Stored("/home/a/f.txt")), "hello world");
       }},
      {"2 (plain form) stores small and large files", [&] {
         p.Plain("2", "/home/a/small.txt");
         EXPECT_TRUE(p.SendFile(Local("small.txt", "small")));
         p.Plain("2", "/home/a/big.bin");
         EXPECT_TRUE(p.SendFile(Local("big.bin", big)));
         EXPECT_EQ(test::ReadFile(Stored("/home/a/big.bin")), big);
       }},
      {"0 answers size and time", [&] {
         p.Plain("0", "/home/a/f.txt");
         EXPECT_EQ(RevJsonStr(p.s()), "-1");
         EXPECT_EQ(RevJsonStr(p.s()), "11");
         EXPECT_FALSE(RevJsonStr(p.s()).empty());
       }},
      {"1 lists the folder", [&] {
         p.Plain("1", "/home/a");
         SendJsonStr(p.s(), "IsDeep", true);
         SendJsonStr(p.s(), "IsFilter", false);
         std::string listing = network::MySocketUtil::ReadMsgToMsgStr(p.Answer());
         EXPECT_NE(listing.find("f.txt<fi>11<fi>"), std::string::npos) << listing;
         EXPECT_NE(listing.find("newdir"), std::string::npos) << listing;
       }},
      {"8 (value-line form) sends the stored file", [&] {
         p.Json("8", "/home/a/big.bin");
         SendJsonStr(p.s(), "FilePosition", int64_t{0});
         SendJsonStr(p.s(), "IsZipFile", true);
         EXPECT_TRUE(p.ReceiveFile(dir_.Sub("local/back.bin")));
         EXPECT_EQ(test::ReadFile(dir_.Sub("local/back.bin")), big);
       }},
      {"28, 29 and 30 build the restore pack and list its failures", [&] {
         p.Plain("28", "/home/a/small.txt");
         p.Plain("28", "/home/a/big.bin");  // more than 131072 bytes
         SendData(p.s(), "29");
         std::string pack;
         EXPECT_TRUE(p.ReceiveStream(&pack));
         SendData(p.s(), "24");
         EXPECT_EQ(transfer::MyZipUtil::getPathList(pack), std::vector<std::string>{"small.txt"});
         SendData(p.s(), "30");
         EXPECT_EQ(p.Line(), "/home/a/big.bin");
         SendData(p.s(), "29");  // no pack open: an empty one
         std::string empty;
         EXPECT_TRUE(p.ReceiveStream(&empty));
         SendData(p.s(), "24");
         EXPECT_TRUE(transfer::MyZipUtil::getPathList(empty).empty());
       }},
      {"27 unpacks a pack under the item's stored path", [&] {
         transfer::TFilePackWriter w;
         ASSERT_TRUE(w.Open());
         ASSERT_TRUE(w.AddData("sub/x.txt", "packed bytes", 45000.25));
         ASSERT_TRUE(w.AddData("y.txt", "more", 45000.25));
         std::optional<std::string> pack = w.Close();
         ASSERT_TRUE(pack);
         SendData(p.s(), "27");
         EXPECT_TRUE(p.SendStream(*pack));
         EXPECT_EQ(p.Answer(), kPackStoredLine);
         EXPECT_EQ(test::ReadFile(Stored("/home/a/sub/x.txt")), "packed bytes");
         EXPECT_EQ(test::ReadFile(Stored("/home/a/y.txt")), "more");
       }},
      {"33, 34, 35, 37 and 40 answer previews", [&] {
         p.Plain("33", "/home/a/f.txt");
         EXPECT_EQ(p.Line(), "-1");
         std::string picture;
         EXPECT_TRUE(p.ReceiveStream(&picture));
         EXPECT_EQ(picture, "JPEGDATA");
         p.Plain("34", "/home/a/f.txt");
         EXPECT_EQ(p.Line(), "line one");
         EXPECT_EQ(p.Line(), "line two");
         EXPECT_EQ(p.Line(), "<Stowhaven_Word_567>");
         p.Plain("35", "/home/a/f.txt");
         EXPECT_EQ(p.Line(), "excel f.txt");
         p.Plain("40", "/home/a/f.txt");
         EXPECT_EQ(p.Line(), "title artist");
         p.Plain("37", "/home/a/f.txt");
         EXPECT_EQ(p.Line(), "-1");
         std::string text;
         EXPECT_TRUE(p.ReceiveStream(&text));
         EXPECT_EQ(text, "hello world");
       }},
      {"21 searches by mask and ends with -1", [&] {
         p.Plain("21", "/home/a");
         SendData(p.s(), std::string("*.txt"));
         SendData(p.s(), false);
         SendData(p.s(), std::string());
         std::vector<std::string> batches = p.SearchBatches();
         std::string all;
         for (const auto& b : batches) all += b;
         EXPECT_NE(all.find("f.txt<fi>"), std::string::npos) << all;
         EXPECT_NE(all.find("x.txt<fi>"), std::string::npos) << all;
         EXPECT_EQ(all.find("big.bin"), std::string::npos) << all;
       }},
      {"6 keeps the stored file as edition 1, twice", [&] {
         p.Plain("6", "/home/a/f.txt");
         SendData(p.s(), std::string("3"));
         EXPECT_EQ(p.Line(), "1");
         EXPECT_FALSE(fs::exists(Stored("/home/a/f.txt")));
         EXPECT_EQ(test::ReadFile(Recycled("/home/a/f.txt.d_1")), "hello world");
         p.Plain("2", "/home/a/f.txt");
         EXPECT_TRUE(p.SendFile(Local("f2.txt", "second")));
         p.Plain("6", "/home/a/f.txt", true);  // always from the stored copy
         SendData(p.s(), std::string("3"));
         EXPECT_EQ(p.Line(), "1");
         EXPECT_EQ(test::ReadFile(Recycled("/home/a/f.txt.d_1")), "second");
         EXPECT_EQ(test::ReadFile(Recycled("/home/a/f.txt.d_2")), "hello world");
       }},
      {"20 lists the deleted editions", [&] {
         p.Plain("20", "/home/a/f.txt", true);
         std::string line = p.Line();
         EXPECT_NE(line.find("f.txt.d_1<fi>"), std::string::npos) << line;
         EXPECT_NE(line.find("f.txt.d_2<fi>"), std::string::npos) << line;
       }},
      {"32 chooses editions by source path for the next listing", [&] {
         SendData(p.s(), "32");
         SendData(p.s(), std::string("/home/a/f.txt<i>2"));
         p.Plain("1", "/home/a", true);
         SendJsonStr(p.s(), "IsDeep", false);
         SendJsonStr(p.s(), "IsFilter", true);
         SendData(p.s(), false);
         SendData(p.s(), std::string());
         SendData(p.s(), true);
         std::string listing = network::MySocketUtil::ReadMsgToMsgStr(p.Answer());
         EXPECT_NE(listing.find("f.txt.d_2<fi>"), std::string::npos) << listing;
         EXPECT_EQ(listing.find("f.txt.d_1<fi>"), std::string::npos) << listing;
       }},
      {"8 from the deleted area at a position", [&] {
         p.Json("8", "/home/a/f.txt.d_2", true);
         SendJsonStr(p.s(), "FilePosition", int64_t{0});
         SendJsonStr(p.s(), "IsZipFile", false);
         EXPECT_TRUE(p.ReceiveFile(dir_.Sub("local/old.txt")));
         EXPECT_EQ(test::ReadFile(dir_.Sub("local/old.txt")), "hello world");
       }},
      {"4 deletes a file", [&] {
         p.Plain("4", "/home/a/small.txt");
         EXPECT_EQ(p.Line(), "1");
         EXPECT_FALSE(fs::exists(Stored("/home/a/small.txt")));
       }},
      {"7 keeps a folder in the recycle area", [&] {
         Put(Stored("/home/a/newdir/in.txt"), "in");
         p.Plain("7", "/home/a/newdir");
         SendData(p.s(), std::string("1"));
         EXPECT_EQ(p.Line(), "1");
         EXPECT_FALSE(fs::exists(Stored("/home/a/newdir")));
         EXPECT_EQ(test::ReadFile(Recycled("/home/a/newdir/in.txt.d_1")), "in");
       }},
      {"5 answers at once and removes the folder in the background", [&] {
         p.Plain("5", "/home/a/sub");
         EXPECT_EQ(p.Line(), "1");
         EXPECT_TRUE(Eventually([&] { return !fs::exists(Stored("/home/a/sub")); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    ASSERT_TRUE(p.s()->IsOpen());
  }
  SendData(p.s(), "-1");
  SendData(p.s(), "-1");
}

// "28" names are joined by name only and opened beneath the owner's folder: a link below
// it is refused wherever it stands, also when it was put there during the dialogue.
TEST_F(CloudServiceTest, RestorePackRefusesFilesReachedThroughLinks) {
  Put(Stored("/home/a/d/x.txt"), "real");
  fs::create_symlink(dir_.Sub("outside"), Stored("/home/a/out"));
  fs::create_symlink(dir_.Sub("outside/keep.txt"), Stored("/home/a/k.txt"));
  auto peer = OpenItem("/home/a");
  Peer& p = *peer;
  for (const char* path : {"/home/a/d/x.txt", "/home/a/out/keep.txt", "/home/a/k.txt"}) p.Plain("28", path);
  SendData(p.s(), "29");
  std::string pack;
  EXPECT_TRUE(p.ReceiveStream(&pack));
  SendData(p.s(), "24");
  EXPECT_EQ(transfer::MyZipUtil::getPathList(pack), std::vector<std::string>{"d/x.txt"});

  fs::rename(Stored("/home/a/d"), Stored("/home/a/d.old"));
  fs::create_symlink(dir_.Sub("outside"), Stored("/home/a/d"));
  p.Plain("28", "/home/a/d/keep.txt");
  SendData(p.s(), "29");
  EXPECT_TRUE(p.ReceiveStream(&pack));
  SendData(p.s(), "24");
  EXPECT_TRUE(transfer::MyZipUtil::getPathList(pack).empty());
  SendData(p.s(), "30");
  EXPECT_EQ(p.Line(), "/home/a/out/keep.txt<f>/home/a/k.txt<f>/home/a/d/keep.txt");
}

// Restore packs go compressed only where that pays: once a connection has measured its
// link with its first pack, a slow reader gets text compressed, but data that compression
// cannot shrink as it is. (Where the line between a fast and a slow link lies is decided on
// measured rates; that rule has its own table, free of what load does to timings.)
TEST_F(CloudServiceTest, RestorePacksGoCompressedOnlyWhereThatPays) {
  std::string text;
  for (int i = 0; text.size() < 7600; ++i) text += "line of text " + std::to_string(i) + "\n";
  uint32_t seed = 7;
  std::vector<std::string> random_paths, text_paths;
  for (int i = 0; i < 30; ++i) {
    std::string data(7600, '\0');
    for (char& ch : data) {
      seed = seed * 1103515245 + 12345;
      ch = static_cast<char>(seed >> 16);
    }
    random_paths.push_back("/home/a/r/f" + std::to_string(i) + ".dat");
    Put(Stored(random_paths.back()), data);
    text_paths.push_back("/home/a/t/f" + std::to_string(i) + ".txt");
    Put(Stored(text_paths.back()), std::to_string(i) + text);
  }
  // Random data's packs hold a few compressible headers: on a reader slower than what that
  // saving is worth, even they would pay. Its reader is not held back, so a loaded machine's
  // slower sends never tip the choice; text pays on the slow one.
  struct Case {
    const char* name;
    const std::vector<std::string>* paths;
    bool zip;
    int kbps;
  };
  for (const Case c : {Case{"random data", &random_paths, false, 0}, Case{"text", &text_paths, true, 200}}) {
    auto peer = OpenItem("/home/a");
    Peer& p = *peer;
    for (int pack = 0; pack < 3; ++pack) {
      for (const std::string& path : *c.paths) p.Plain("28", path);
      SendData(p.s(), "29");
      std::string stream;
      bool zipped = false;
      ASSERT_TRUE(p.ReceivePack(&stream, &zipped, c.kbps)) << c.name << ": a reader of " << c.kbps << " KB/s";
      SendData(p.s(), "24");
      EXPECT_EQ(transfer::MyZipUtil::getPathList(stream).size(), c.paths->size()) << c.name;
      // Nothing is known of the link before the first pack: it goes as it is and measures.
      EXPECT_EQ(zipped, pack > 0 && c.zip) << c.name << ", pack " << pack;
    }
    SendData(p.s(), "-1");
    SendData(p.s(), "-1");
  }
}

// A connection handed to the service as the listener would, from |from_ip| with the key
// of |context|; answers the caller's end and what the service said to it.
struct Handed {
  std::unique_ptr<TcpSocket> caller;
  std::string busy;
};
Handed HandTo(TMyCloudFileHandler* handler, const platform::TlsContext* context, const std::string& from_ip) {
  platform::TcpListener listener;
  if (!listener.Listen("127.0.0.1", 0)) return {};
  std::unique_ptr<TcpSocket> received;
  std::thread accept([&] {
    received = listener.Accept(5000);
    if (received && !test::AcceptTls(received.get())) received.reset();
  });
  Handed h;
  h.caller = test::ConnectTlsTcp("127.0.0.1", listener.port(), 5000, from_ip, context);
  accept.join();
  if (!h.caller || !received) return {};
  handler->ReceiveConn(std::move(received));
  h.busy = RevJsonStr(h.caller.get());
  return h;
}

// The three header lines of an item dialogue on |s|; the access answer.
std::string SayHeader(TcpSocket* s, const std::string& cloud, const std::string& owner) {
  SendJsonStr(s, "CloudPath", cloud);
  SendJsonStr(s, "PcID_Cloud", owner);
  SendJsonStr(s, "SourcePath", "/home/a");
  return RevJsonStr(s);
}

// One source (a key, or the strangers of an address) holds at most its share of the
// connections, the service at most kMaxCloudFileThreads workers; a refusal is the busy answer
// and a close, and a worker that ends makes room again.
TEST_F(CloudServiceTest, OneSourceHoldsItsShareAndTheServiceItsWorkers) {
  CloudAccessUtil::SetAccessRule([](const std::string&, const std::string&, bool) { return true; });
  auto key_a = core::ComputerKey::EphemeralTls();
  auto key_b = core::ComputerKey::EphemeralTls();
  auto key_c = core::ComputerKey::EphemeralTls();
  std::vector<Handed> held;
  auto hold = [&](const platform::TlsContext* key, const char* ip) {
    held.push_back(HandTo(handler_.get(), key, ip));
    ASSERT_EQ(held.back().busy, "0") << held.size();
    ASSERT_EQ(SayHeader(held.back().caller.get(), store_, kOwner), "OK") << held.size();
  };
  for (size_t i = 0; i < kMaxCloudFileThreadsPerSource; ++i) hold(key_a.get(), "127.0.0.2");
  struct Case {
    const char* name;
    const platform::TlsContext* key;
    const char* ip;
  };
  for (const Case& c : {Case{"the same key from another address", key_a.get(), "127.0.0.3"},
                        Case{"another key from the same address", key_b.get(), "127.0.0.2"}}) {
    SCOPED_TRACE(c.name);
    Handed refused = HandTo(handler_.get(), c.key, c.ip);
    EXPECT_EQ(refused.busy, "-1");
    EXPECT_EQ(RevData(refused.caller.get(), 2), "") << "closed after the busy answer";
  }
  // Other computers are still served: the owner, then others up to the service's bound.
  Peer owner(port_);
  ASSERT_EQ(owner.busy, "0");
  EXPECT_EQ(owner.Header(store_, kOwner, "/home/a"), "OK");
  for (size_t i = held.size() + 1; i < kMaxCloudFileThreads; ++i) {
    const bool first_share = i < 2 * kMaxCloudFileThreadsPerSource + 1;
    hold((first_share ? key_b : key_c).get(), first_share ? "127.0.0.3" : "127.0.0.4");
  }
  EXPECT_EQ(handler_->getThreadCount(), kMaxCloudFileThreads);
  EXPECT_EQ(HandTo(handler_.get(), core::ComputerKey::EphemeralTls().get(), "127.0.0.5").busy, "-1");

  held.front().caller->Close();
  ASSERT_TRUE(Eventually([&] { return handler_->getThreadCount() < kMaxCloudFileThreads; }));
  EXPECT_EQ(HandTo(handler_.get(), key_a.get(), "127.0.0.2").busy, "0");
  for (auto& h : held) h.caller->Close();
  owner.Close();
  EXPECT_TRUE(Eventually([&] { return handler_->getConnCount() == 0; }));
}

// Strangers that say their headers slowly, from three addresses with a fresh key for each
// connection, hold no worker: a stranger's refused header is answered without one, the owner
// is served at once beside them, and each is closed at its deadline whatever it sends.
TEST_F(CloudServiceTest, SlowHeadersHoldNoWorkerAndEndAtTheirDeadline) {
  handler_ = std::make_unique<TMyCloudFileHandler>(3);
  std::vector<Handed> slow;
  for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (size_t i = 0; i < kMaxCloudFileThreadsPerSource; ++i) {
      slow.push_back(HandTo(handler_.get(), core::ComputerKey::EphemeralTls().get(), ip));
      ASSERT_EQ(slow.back().busy, "0") << ip << " " << i;
      SendJsonStr(slow.back().caller.get(), "CloudPath", store_);  // and nothing more for now
    }
  }
  EXPECT_EQ(handler_->getThreadCount(), 0u);
  Handed stranger = HandTo(handler_.get(), core::ComputerKey::EphemeralTls().get(), "127.0.0.5");
  ASSERT_EQ(stranger.busy, "0");
  EXPECT_EQ(SayHeader(stranger.caller.get(), store_, kOwner), "NotExit");
  EXPECT_EQ(handler_->getThreadCount(), 0u) << "a refused header holds no worker";

  auto owner = OpenItem();
  EXPECT_EQ(handler_->getThreadCount(), 1u);
  // One of them goes on with its header, a line now and then: the deadline is its all the same.
  SendJsonStr(slow.front().caller.get(), "PcID_Cloud", kOwner);
  EXPECT_TRUE(Eventually([&] { return handler_->getConnCount() == 1; })) << "only the owner's is left";
  for (Handed& h : slow) EXPECT_EQ(RevData(h.caller.get(), 1), "");
  EXPECT_EQ(RevData(stranger.caller.get(), 1), "");
  // The owner's connection outlives them all.
  owner->Plain("0", "/home/a/missing");
  EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(owner->Line()), "0");
  owner->Close();
}

// Connections whose headers passed while every worker was held wait for one, and an owner
// whose key this computer knows is served before a stranger that came first.
TEST_F(CloudServiceTest, AKnownOwnerWaitingForAWorkerIsServedFirst) {
  CloudAccessUtil::SetAccessRule([](const std::string&, const std::string&, bool) { return true; });
  handler_ = std::make_unique<TMyCloudFileHandler>(60);
  auto key_a = core::ComputerKey::EphemeralTls();
  auto key_b = core::ComputerKey::EphemeralTls();
  auto key_c = core::ComputerKey::EphemeralTls();
  auto known_key = core::ComputerKey::EphemeralTls();
  network::ProvenKeys::Record(known_key->OwnKey(), true, true);
  std::vector<Handed> held;
  auto hold = [&](const platform::TlsContext* key, const char* ip) {
    held.push_back(HandTo(handler_.get(), key, ip));
    ASSERT_EQ(held.back().busy, "0");
    ASSERT_EQ(SayHeader(held.back().caller.get(), store_, kOwner), "OK");
  };
  for (size_t i = 0; i < kMaxCloudFileThreadsPerSource; ++i) hold(key_a.get(), "127.0.0.2");
  for (size_t i = 0; i < kMaxCloudFileThreadsPerSource; ++i) hold(key_b.get(), "127.0.0.3");
  while (held.size() + 2 < kMaxCloudFileThreads) hold(key_c.get(), "127.0.0.4");
  // Both are let in while workers are free, and say their headers once none is.
  Handed stranger = HandTo(handler_.get(), core::ComputerKey::EphemeralTls().get(), "127.0.0.5");
  Handed known = HandTo(handler_.get(), known_key.get(), "127.0.0.6");
  ASSERT_EQ(stranger.busy, "0");
  ASSERT_EQ(known.busy, "0");
  while (held.size() < kMaxCloudFileThreads) hold(key_c.get(), "127.0.0.4");
  for (TcpSocket* s : {stranger.caller.get(), known.caller.get()}) {
    SendJsonStr(s, "CloudPath", store_);
    SendJsonStr(s, "PcID_Cloud", kOwner);
    SendJsonStr(s, "SourcePath", "/home/a");
    ASSERT_TRUE(Eventually([&] { return handler_->getWaitingCount() == (s == known.caller.get() ? 2u : 1u); }));
  }
  held[0].caller->Close();
  EXPECT_EQ(RevJsonStr(known.caller.get()), "OK");
  EXPECT_EQ(RevData(stranger.caller.get(), 1), "") << "the stranger still waits";
  EXPECT_EQ(handler_->getWaitingCount(), 1u);
  held[1].caller->Close();
  EXPECT_EQ(RevJsonStr(stranger.caller.get()), "OK");
  for (auto& h : held) h.caller->Close();
  network::ProvenKeys::Clear();
}

// A pack built by hand, so that entries can be what no sender of ours would make.
std::string HandPack(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(za);
  zip_source_open(out);
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::string bytes(st.size, '\0');
  zip_source_read(out, bytes.data(), st.size);
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

// The sender's opening of the transfer dialogue, by hand; true when the receiver agreed.
bool HandOpening(TcpSocket* s, int64_t size, bool zip) {
  SendJsonStr(s, "IsCreateReadSuccess", true);
  SendJsonStr(s, "ReadFileSize", size);
  SendJsonStr(s, "ReadFilePos", int64_t{0});
  bool space = RevJsonBool(s);
  bool created = RevJsonBool(s);
  if (!space || !created) return false;
  SendJsonStr(s, "FileTime", std::string("45000"));
  SendJsonStr(s, "IsZipFile", zip);
  return true;
}

// A chunk's size lines, without its bytes.
void HandChunkSizes(TcpSocket* s, int64_t source_size, int64_t wire_size, int64_t piece_size) {
  SendJsonStr(s, "FileReadStatus", true);
  SendJsonStr(s, "FileReadSize", source_size);
  SendJsonStr(s, "FileSendSize", wire_size);
  SendJsonStr(s, "SendFileSizeNow", piece_size);
}

void HandChunk(TcpSocket* s, int64_t source_size, const std::string& wire, int64_t piece_size) {
  HandChunkSizes(s, source_size, static_cast<int64_t>(wire.size()), piece_size);
  s->SendAll(wire.data(), wire.size());
  SendJsonStr(s, "SendFileCompletedNow", false);
}

// Bytes that deflate hardly shrinks, so that a pack spans several chunks on the wire.
std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// A connection's transfer memory serves each pack and file in turn, across dialogues: a
// smaller or refused pack after a larger one stores nothing of the earlier one.
TEST_F(CloudServiceTest, PacksInTurnOnOneConnectionStoreOnlyTheirOwnEntries) {
  std::vector<std::pair<std::string, std::string>> large;
  for (int i = 0; i < 80; ++i) large.push_back({"big/e" + std::to_string(i), NoiseBytes(120000, i + 1)});
  Peer p(port_);
  ASSERT_EQ(p.busy, "0");
  ASSERT_EQ(p.Header(store_, kOwner, "/home/a"), "OK");
  SendData(p.s(), "27");
  ASSERT_TRUE(p.SendStream(HandPack(large)));
  EXPECT_EQ(p.Answer(), kPackStoredLine);
  SendData(p.s(), "27");
  ASSERT_TRUE(p.SendStream(HandPack({{"small.txt", "small"}})));
  EXPECT_EQ(p.Answer(), kPackStoredLine);
  const std::string file = NoiseBytes(transfer::kMaxChunkSize + 4096, 99);
  p.Json("2", "/home/a/file.bin");
  EXPECT_TRUE(p.SendFile(Local("file.bin", file)));
  SendData(p.s(), "27");
  EXPECT_FALSE(HandOpening(p.s(), kMaxPackStreamSize + 1, false));
  EXPECT_EQ(p.Answer(), kPackFailedLine);
  for (const auto& [name, data] : large) EXPECT_TRUE(test::ReadFile(Stored("/home/a/" + name)) == data) << name;
  EXPECT_EQ(test::ReadFile(Stored("/home/a/small.txt")), "small");
  EXPECT_TRUE(test::ReadFile(Stored("/home/a/file.bin")) == file);

  SendData(p.s(), "-1");
  SendData(p.s(), "24");
  ASSERT_EQ(p.Line(), "24");
  ASSERT_EQ(p.Header(store_, kOwner, "/home/b"), "OK");
  SendData(p.s(), "27");
  EXPECT_FALSE(HandOpening(p.s(), kMaxPackStreamSize + 1, false));
  EXPECT_EQ(p.Answer(), kPackFailedLine);
  SendData(p.s(), "27");
  ASSERT_TRUE(p.SendStream(HandPack({{"only.txt", "only"}})));
  EXPECT_EQ(p.Answer(), kPackStoredLine);
  EXPECT_EQ(Snapshot(Stored("/home/b"), {}), (std::map<std::string, int64_t>{{Stored("/home/b/only.txt"), 4}}));
  SendData(p.s(), "-1");
  SendData(p.s(), "-1");
  EXPECT_EQ(p.Line(), "");
}

// A stored file whose old edition cannot be kept stays as it was: the owner is told so,
// and neither a file nor a pack of the same dialogue writes over it.
TEST_F(CloudServiceTest, AFileWhoseEditionCannotBeKeptIsAnsweredSoAndNotReplaced) {
  Put(Stored("/home/a/f.txt"), "old file");
  Put(Stored("/home/a/s.txt"), "old small");
  test::WriteFile(store_ + "/" + kOwner + "/Recycled", "in the way of every edition");
  {
    auto peer = OpenItem("/home/a");
    Peer& p = *peer;
    for (const char* name : {"/home/a/f.txt", "/home/a/s.txt"}) {
      p.Plain("6", name);
      SendData(p.s(), std::string("3"));
      EXPECT_EQ(p.Line(), "0") << name;
    }
    p.Json("2", "/home/a/f.txt");
    EXPECT_FALSE(p.SendFile(Local("f.txt", "new file")));
    SendData(p.s(), "27");
    ASSERT_TRUE(p.SendStream(HandPack({{"s.txt", "new small"}, {"t.txt", "new"}})));
    EXPECT_NE(p.Answer(), kPackStoredLine);
    SendData(p.s(), "-1");
  }
  EXPECT_EQ(test::ReadFile(Stored("/home/a/f.txt")), "old file");
  EXPECT_EQ(test::ReadFile(Stored("/home/a/s.txt")), "old small");

  // Once the editions have room, the next dialogue keeps and replaces as usual.
  fs::remove(store_ + "/" + kOwner + "/Recycled");
  auto peer = OpenItem("/home/a");
  Peer& p = *peer;
  p.Plain("6", "/home/a/f.txt");
  SendData(p.s(), std::string("3"));
  EXPECT_EQ(p.Line(), "1");
  p.Json("2", "/home/a/f.txt");
  EXPECT_TRUE(p.SendFile(Local("f.txt", "new file")));
  EXPECT_EQ(test::ReadFile(Stored("/home/a/f.txt")), "new file");
  EXPECT_EQ(test::ReadFile(Recycled("/home/a/f.txt.d_1")), "old file");
}

TEST_F(CloudServiceTest, HostileRequestsChangeNothingOutsideTheStorageFolder) {
  fs::create_directories(Stored("/home"));
  fs::create_symlink(dir_.Sub("outside"), Stored("/home/link"));
  const std::string outside = dir_.Sub("outside");
  // The program makes its key in the data folder at first start, before any peer comes.
  ASSERT_TRUE(core::ComputerKey::OwnTls());
  const auto before = Snapshot(dir_.path(), {store_, dir_.Sub("local")});
  const std::vector<std::string> escapes = {
      "/../../../outside/keep.txt",          // parent steps out of the owner's folder
      "../../outside/keep.txt",              // relative
      "/home/link/keep.txt",                 // through a link inside the storage folder
      std::string("/home/a\0/x", 10),        // NUL
  };

  struct Case {
    std::string name;
    std::function<void()> run;
  };
  std::vector<Case> cases;
  for (const std::string& owner : {std::string(""), std::string("abc"), std::string("../../../outside"),
                                   std::string("OWNERAA/"), std::string("ownerAAA"), std::string(kOther)}) {
    cases.push_back({"owner id '" + owner + "'", [&, owner] {
                       Peer p(port_);
                       EXPECT_EQ(p.Header(store_, owner, "/home/a"), "NotExit");
                       SendData(p.s(), "24");
                       EXPECT_EQ(p.Line(), "24") << "the connection goes on";
                       EXPECT_EQ(p.Header(outside, kOwner, "/home/a"), "NotExit") << "unregistered folder";
                       EXPECT_FALSE(fs::exists(outside + "/" + kOwner));
                       EXPECT_FALSE(fs::exists(store_ + "/" + owner) && !owner.empty() && owner != kOwner);
                     }});
  }
  for (const std::string& path : escapes) {
    cases.push_back({"path escape " + path, [&, path] {
                       auto peer = OpenItem("/home/a");
                       Peer& p = *peer;
                       p.Plain("3", path);
                       p.Folder(path, 07777);
                       p.Plain("4", path);
                       EXPECT_EQ(p.Line(), "1");
                       p.Plain("5", path + "/..");
                       EXPECT_EQ(p.Line(), "1");
                       p.Plain("6", path);
                       SendData(p.s(), std::string("2"));
                       EXPECT_EQ(p.Line(), "1");
                       p.Plain("0", path);
                       EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Line()), "0");
                       p.Json("2", path);
                       EXPECT_FALSE(p.SendFile(Local("evil.txt", "evil")));
                       p.Json("8", path);
                       SendJsonStr(p.s(), "FilePosition", int64_t{0});
                       SendJsonStr(p.s(), "IsZipFile", false);
                       EXPECT_FALSE(p.ReceiveFile(dir_.Sub("local/stolen.txt")));
                       EXPECT_FALSE(fs::exists(dir_.Sub("local/stolen.txt")));
                       p.Plain("20", path, true);
                       EXPECT_EQ(p.Line(), "<Empty>");
                       p.Plain("37", path);
                       EXPECT_EQ(p.Line(), "0");
                       p.Plain("28", path);
                       SendData(p.s(), "30");
                       EXPECT_EQ(p.Line(), path);
                       p.Plain("21", path);
                       SendData(p.s(), std::string("*"));
                       SendData(p.s(), false);
                       SendData(p.s(), std::string());
                       EXPECT_EQ(p.SearchBatches(), std::vector<std::string>{"<Empty><t><Empty>"});
                       p.Plain("1", path);
                       SendJsonStr(p.s(), "IsDeep", true);
                       SendJsonStr(p.s(), "IsFilter", false);
                       EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Answer()), "<Empty><t><Empty>");
                       EXPECT_TRUE(p.s()->IsOpen());
                     }});
  }
  cases.push_back({"a folder's bits beyond read, write and open are dropped", [&] {
                     auto peer = OpenItem("/home/a");
                     Peer& p = *peer;
                     p.Folder("/home/a/sub", 07777);
                     p.Plain("4", "/home/a/none");
                     EXPECT_EQ(p.Line(), "1");
                     EXPECT_EQ(transfer::FileModeUtil::ReadStoredFolderMode(Stored("/home/a/sub")),
                               std::optional<uint32_t>(0777u));
                     EXPECT_EQ(test::ModeOf(Stored("/home/a/sub")), 0700u) << "the stored folder stays private";
                   }});
  cases.push_back({"backslashes are name characters, not steps out", [&] {
                     const std::string path = "/home/..\\..\\..\\..\\outside\\keep.txt";
                     auto peer = OpenItem("/home/a");
                     Peer& p = *peer;
                     p.Json("2", path);
                     EXPECT_TRUE(p.SendFile(Local("named.txt", "one name")));
                     EXPECT_EQ(test::ReadFile(Stored(path)), "one name");
                     p.Plain("0", path);
                     EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Line()), "-1");
                     EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Line()), "8");
                     p.Line();
                     p.Plain("4", path);
                     EXPECT_EQ(p.Line(), "1");
                     EXPECT_FALSE(fs::exists(Stored(path)));
                   }});
  cases.push_back({"source path escape for a pack", [&] {
                     auto peer = OpenItem("/../../../outside");
                     SendData(peer->s(), "27");
                     EXPECT_TRUE(peer->SendStream(HandPack({{"evil.txt", "evil"}})));
                     EXPECT_EQ(peer->Answer(), kPackFailedLine);
                   }});
  cases.push_back({"pack entries that escape or are too large", [&] {
                     auto peer = OpenItem("/home/a");
                     SendData(peer->s(), "27");
                     EXPECT_TRUE(peer->SendStream(HandPack({{"../../../../../outside/evil.txt", "evil"},
                                                            {"..\\..\\..\\..\\..\\outside\\evil2.txt", "evil"},
                                                            {"large.bin", std::string(kMaxPackEntrySize + 1, 'x')},
                                                            {"fine.txt", "fine"}})));
                     EXPECT_EQ(peer->Answer(), kPackFailedLine) << "a pack with a refused entry is not done";
                     EXPECT_FALSE(fs::exists(Stored("/home/a/large.bin")));
                     EXPECT_EQ(test::ReadFile(Stored("/home/a/fine.txt")), "fine");
                   }});
  cases.push_back({"pack stream larger than its bound", [&] {
                     auto peer = OpenItem("/home/a");
                     SendData(peer->s(), "27");
                     EXPECT_FALSE(HandOpening(peer->s(), kMaxPackStreamSize + 1, false));
                     EXPECT_EQ(peer->Answer(), kPackFailedLine);
                   }});
  cases.push_back({"oversized line", [&] {
                     Peer p(port_);
                     EXPECT_EQ(p.Header(store_, kOwner, "/home/a"), "OK");
                     std::string line(network::kMaxLineBytes + 16, 'a');
                     p.s()->SendAll(line.data(), line.size());
                     SendData(p.s(), "");
                     EXPECT_EQ(p.Line(20), "");
                     EXPECT_TRUE(Eventually([&] { return handler_->getThreadCount() == 0; }))
                         << "the storage side hangs up";
                   }});
  cases.push_back({"oversized piece", [&] {
                     auto peer = OpenItem("/home/a");
                     peer->Json("2", "/home/a/piece.bin");
                     ASSERT_TRUE(HandOpening(peer->s(), 600000, false));
                     HandChunk(peer->s(), 600000, std::string(600000, 'p'), 600000);
                     EXPECT_FALSE(peer->ReadUntil("FileWriteSize")) << "the storage side hangs up";
                     EXPECT_FALSE(fs::exists(Stored("/home/a/piece.bin")));
                     EXPECT_TRUE(Eventually([&] { return !fs::exists(Stored("/home/a/piece.bin.qx_part")); }));
                   }});
  cases.push_back({"frame that inflates to more than it declares", [&] {
                     auto peer = OpenItem("/home/a");
                     peer->Json("2", "/home/a/frame.bin");
                     ASSERT_TRUE(HandOpening(peer->s(), 16, true));
                     std::string frame;
                     transfer::SendFileUtil::CompressStream(std::string(65536, 'z'), frame);
                     frame[0] = 16;
                     frame[1] = frame[2] = frame[3] = 0;
                     HandChunk(peer->s(), 16, frame, static_cast<int64_t>(frame.size()));
                     ASSERT_TRUE(peer->ReadUntil("FileWriteSize"));
                     EXPECT_EQ(peer->Line(), "-1") << "a write error, not a lack of space";
                     EXPECT_FALSE(fs::exists(Stored("/home/a/frame.bin")));
                     EXPECT_TRUE(Eventually([&] { return !fs::exists(Stored("/home/a/frame.bin.qx_part")); }))
                         << "refused data is not kept";
                   }});
  cases.push_back({"chunk declared larger than a chunk may be", [&] {
                     auto peer = OpenItem("/home/a");
                     peer->Json("2", "/home/a/huge.bin");
                     ASSERT_TRUE(HandOpening(peer->s(), int64_t{1} << 26, true));
                     HandChunk(peer->s(), int64_t{1} << 32, "x", 1);
                     EXPECT_FALSE(peer->ReadUntil("FileWriteSize")) << "the storage side hangs up";
                     EXPECT_FALSE(fs::exists(Stored("/home/a/huge.bin")));
                   }});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    EXPECT_EQ(Snapshot(dir_.path(), {store_, dir_.Sub("local")}), before) << "something outside the storage folder changed";
    EXPECT_EQ(test::ReadFile(dir_.Sub("outside/keep.txt")), "keep me");
  }
  // The service still serves.
  EXPECT_TRUE(handler_->getIsRun());
  auto peer = OpenItem("/home/a");
  peer->Plain("0", "/home/a/fine.txt");
  EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(peer->Line()), "-1");
}

// Sockets this process holds open.
int OpenSocketCount() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// Every line the storage side sends (envelope bodies) until it closes the connection;
// false when it has not closed it within a generous bound.
bool ReadToTheEnd(TcpSocket* s, std::vector<std::string>* lines) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::string line;
    switch (s->ReadLine(&line, network::kMaxLineBytes, deadline)) {
      case TcpSocket::LineStatus::kOk:
        lines->push_back(network::MySocketUtil::ReadMsgToMsgStr(line));
        break;
      case TcpSocket::LineStatus::kClosed:
        return true;
      default:
        return false;
    }
  }
}

TEST_F(CloudServiceTest, AnEndedConnectionIsClosedAndReleasedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> run;
    std::vector<std::string> last_lines;  // what the storage side says before it closes
  };
  const Case cases[] = {
      {"finished", [](Peer& p) {
         SendData(p.s(), "-1");
         SendData(p.s(), "-1");
       }, {}},
      {"refused piece", [](Peer& p) {
         p.Json("2", "/home/a/piece.bin");
         ASSERT_TRUE(HandOpening(p.s(), 600000, false));
         // The piece's size line alone is refused. Its bytes are not sent: met unread when the
         // storage side closes, they would make this end's send fail before it reads the answer.
         HandChunkSizes(p.s(), 600000, 600000, 600000);
       }, {"Stop"}},  // one refusal, never "Completed"
      {"refused chunk", [](Peer& p) {
         p.Json("2", "/home/a/piece.bin");
         ASSERT_TRUE(HandOpening(p.s(), 600000, false));
         HandChunk(p.s(), 600000, std::string(1000, 'p'), 1000);
       }, {}},
      {"over-long line", [](Peer& p) {
         std::string line(network::kMaxLineBytes + 16, 'a');
         p.s()->SendAll(line.data(), line.size());
         SendData(p.s(), "");
       }, {}},
  };
  const int baseline = OpenSocketCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = OpenItem("/home/a");
    c.run(*peer);
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadToTheEnd(peer->s(), &lines)) << "the storage side keeps the connection";
    EXPECT_EQ(lines, c.last_lines);
    peer.reset();
    // The storage side's end is released too, not only when the next connection comes.
    EXPECT_TRUE(Eventually([&] { return OpenSocketCount() == baseline; }));
    EXPECT_TRUE(Eventually([&] { return handler_->getThreadCount() == 0; }));
    EXPECT_FALSE(fs::exists(Stored("/home/a/piece.bin")));
    EXPECT_FALSE(fs::exists(Stored("/home/a/piece.bin.qx_part"))) << "a refused transfer leaves no partial file";
  }
}

TEST_F(CloudServiceTest, AccessRuleDecidesWhoMayReadAndWrite) {
  // Read-only access (e.g. a computer of the same account): reads served, writes refused.
  CloudAccessUtil::SetAccessRule([](const std::string&, const std::string&, bool write) { return !write; });
  Put(Stored("/home/a/r.txt"), "readable");
  auto peer = OpenItem("/home/a");
  Peer& p = *peer;
  p.Plain("0", "/home/a/r.txt");
  EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Line()), "-1");
  p.Line();
  p.Line();
  p.Plain("4", "/home/a/r.txt");
  EXPECT_EQ(p.Line(), "1");
  EXPECT_TRUE(fs::exists(Stored("/home/a/r.txt")));
  p.Plain("2", "/home/a/w.txt");
  EXPECT_FALSE(p.SendFile(Local("w.txt", "w")));
  EXPECT_FALSE(fs::exists(Stored("/home/a/w.txt")));
  p.Close();
  // The default rule: only with the key the peer model pinned for the owner.
  CloudAccessUtil::SetAccessRule({});
  const std::string own = core::ComputerKey::OwnKey();
  EXPECT_TRUE(CloudAccessUtil::CheckAccess(kOwner, own, true));
  EXPECT_FALSE(CloudAccessUtil::CheckAccess(kOther, own, true)) << "at the same address, known by another key";
  EXPECT_FALSE(CloudAccessUtil::CheckAccess("NOBODY00", own, false));
  EXPECT_FALSE(CloudAccessUtil::CheckAccess(kOwner, "127.0.0.1", false)) << "the owner's address is no key";
  EXPECT_FALSE(CloudAccessUtil::CheckAccess(kOwner, "", false));
}

// Server copies: dialogues without an owner with a listed server's key (this process's).
class ServerCopyTest : public CloudServiceTest {
 protected:
  static constexpr char kCopied[] = "PCCOPY01";  // an owner whose data a server copies
  void SetUp() override {
    CloudServiceTest::SetUp();
    CloudAccessUtil::SetServerCopyRule(Listing(core::ComputerKey::OwnKey()));
  }
  // A stored path relative to the storage folder, as a copy names it.
  std::string At(const std::string& rel) const { return store_ + "/" + rel; }
  // A copy of kOwner's item |backup_path| carrying |version|; the version answered.
  std::unique_ptr<Peer> OpenItemCopy(int64_t version, int64_t* answered, const std::string& backup_path = "/home/a") {
    auto p = std::make_unique<Peer>(port_);
    EXPECT_EQ(p->busy, "0");
    SendJsonStr(p->s(), "CloudPath", store_);
    SendJsonStr(p->s(), "PcID_Cloud", "");
    transfer::TCopySourceLine source;
    source.SetMsgInfo("SourcePath", "/srv/master/store");
    source.OwnerID = kOwner;
    source.BackupPath = backup_path;
    source.ItemVersion = version;
    SendData(p->s(), source.getMsg());
    transfer::TCopyAccessLine answer;
    answer.SetMsg(p->Line());
    EXPECT_EQ(answer.MsgStr, "OK");
    *answered = answer.ItemVersion;
    return p;
  }
  std::unique_ptr<Peer> OpenCopy() {
    auto p = std::make_unique<Peer>(port_);
    EXPECT_EQ(p->busy, "0");
    EXPECT_EQ(p->Header(store_, "", "/srv/master/store"), "OK");
    return p;
  }
};

TEST_F(ServerCopyTest, CopyLandsStoredAndRecyclePathsBeneathTheStorageFolder) {
  const std::string item = std::string(kCopied) + "/_Driver/home/a";
  const std::string big(300000, 'q');
  auto peer = OpenCopy();
  Peer& p = *peer;
  EXPECT_FALSE(fs::exists(At(kCopied))) << "nothing is made before it is sent";
  p.Plain("3", item + "/sub");
  p.Json("2", item + "/sub/x.txt");
  EXPECT_TRUE(p.SendFile(Local("x.txt", "copied")));
  p.Json("2", item + "/big.bin");
  EXPECT_TRUE(p.SendFile(Local("big.bin", big)));
  p.Json("2", std::string(kCopied) + "/Recycled/_Driver/home/a/old.txt.d_1");
  EXPECT_TRUE(p.SendFile(Local("old.txt", "old edition")));
  SendData(p.s(), "27");
  transfer::TFilePackWriter w;
  ASSERT_TRUE(w.Open());
  ASSERT_TRUE(w.AddData(item + "/packed/p.txt", "packed", 45000.25));
  std::optional<std::string> pack = w.Close();
  ASSERT_TRUE(pack);
  EXPECT_TRUE(p.SendStream(*pack));
  EXPECT_EQ(p.Answer(), kPackStoredLine);
  EXPECT_TRUE(fs::is_directory(At(item + "/sub")));
  EXPECT_EQ(test::ReadFile(At(item + "/sub/x.txt")), "copied");
  EXPECT_EQ(test::ReadFile(At(item + "/big.bin")), big);
  EXPECT_EQ(test::ReadFile(At(std::string(kCopied) + "/Recycled/_Driver/home/a/old.txt.d_1")), "old edition");
  EXPECT_EQ(test::ReadFile(At(item + "/packed/p.txt")), "packed");
  // The compare reads the destination's listing and files by the same paths.
  p.Plain("1", item);
  SendJsonStr(p.s(), "IsDeep", true);
  SendJsonStr(p.s(), "IsFilter", false);
  std::string listing = network::MySocketUtil::ReadMsgToMsgStr(p.Answer());
  EXPECT_NE(listing.find("x.txt<fi>6<fi>"), std::string::npos) << listing;
  EXPECT_NE(listing.find("big.bin<fi>300000<fi>"), std::string::npos) << listing;
  p.Json("8", item + "/big.bin");
  SendJsonStr(p.s(), "FilePosition", int64_t{0});
  SendJsonStr(p.s(), "IsZipFile", true);
  EXPECT_TRUE(p.ReceiveFile(dir_.Sub("local/back.bin")));
  EXPECT_EQ(test::ReadFile(dir_.Sub("local/back.bin")), big);
  // A changed file replaces the copy.
  p.Json("2", item + "/sub/x.txt");
  EXPECT_TRUE(p.SendFile(Local("x2.txt", "changed")));
  EXPECT_EQ(test::ReadFile(At(item + "/sub/x.txt")), "changed");
  SendData(p.s(), "-1");
  SendData(p.s(), "-1");
}

// A copy that names its stored item hears this computer's version of it; one carrying an
// older version writes nothing here. Only an owner's own writes count as a landing.
TEST_F(ServerCopyTest, TheItemsVersionHereDecidesWhetherACopyMayWrite) {
  const std::string item = std::string(kCopied) + "/_Driver/home/a";
  {
    TCloudBackupPathAddInfo add(store_);
    add.SetBackupPath("/home/a", kCopied);
    add.SetItemVersion(50);
    add.Update();
  }
  struct Case {
    const char* name;
    bool names_item;
    int64_t version;  // the copier's
    bool written;
  } cases[] = {
      {"older version", true, 40, false},
      {"same version", true, 50, true},
      {"newer version", true, 60, true},
      {"copier's version unknown: the copier goes by the file times", true, 0, true},
      {"no item named, as an older server copies", false, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer p(port_);
    ASSERT_EQ(p.busy, "0");
    SendJsonStr(p.s(), "CloudPath", store_);
    SendJsonStr(p.s(), "PcID_Cloud", "");
    transfer::TCopySourceLine source;
    source.SetMsgInfo("SourcePath", "/srv/master/store");
    if (c.names_item) {
      source.OwnerID = kCopied;
      source.BackupPath = "/home/a";
      source.ItemVersion = c.version;
    }
    SendData(p.s(), c.names_item ? source.getMsg() : core::MsgUtil::getMsg("SourcePath", "/srv/master/store"));
    const std::string line = p.Line();
    transfer::TCopyAccessLine answer;
    answer.SetMsg(line);
    EXPECT_EQ(answer.MsgStr, "OK");
    if (c.names_item)
      EXPECT_EQ(answer.ItemVersion, 50);
    else
      EXPECT_EQ(line, core::MsgUtil::getMsg("CloudAccessResult", "OK")) << "the answer an older server reads";
    const std::string name = item + "/f" + std::to_string(++n) + ".txt";
    p.Json("2", name);
    EXPECT_EQ(p.SendFile(Local("f.txt", "copied")), c.written);
    EXPECT_EQ(fs::exists(At(name)), c.written);
    SendData(p.s(), "-1");
    SendData(p.s(), "-1");
  }
  EXPECT_EQ(MyCloudInfoReadUtil::ReadItemVersion(store_, kCopied, "/home/a"), 50) << "a copy itself sets nothing";
  {
    TCloudBackupPathVersionInfo raise(store_);
    raise.SetBackupPath("/home/a", kCopied);
    EXPECT_EQ(raise.RaiseLanded(), 0) << "a server's copy is no owner's backup landing";
  }

  // The owner's dialogue that only reads lands nothing; one that writes does.
  {
    TCloudBackupPathAddInfo add(store_);
    add.SetBackupPath("/home/a", kOwner);
    add.Update();
  }
  auto raise_owner = [&] {
    TCloudBackupPathVersionInfo raise(store_);
    raise.SetBackupPath("/home/a", kOwner);
    return raise.RaiseLanded();
  };
  auto owner = OpenItem("/home/a");
  owner->Plain("0", "/home/a/x.txt");
  EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(owner->Line()), "0");
  EXPECT_EQ(raise_owner(), 0);
  owner->Json("2", "/home/a/x.txt");
  EXPECT_TRUE(owner->SendFile(Local("x.txt", "owner's")));
  EXPECT_GT(raise_owner(), 0);
  SendData(owner->s(), "-1");
  SendData(owner->s(), "-1");
}

// An owner's write that its notice has not counted yet makes the item here newer than any
// copy: a copy of the same version (the copier heard of the notice first, or not at all)
// is told so and writes nothing, also one whose header came before the write. Once the
// notice raised the version, a copy of the older version goes the other way.
TEST_F(ServerCopyTest, ACopyBetweenAnOwnersWriteAndItsNoticeWritesNothing) {
  const std::string rel = std::string(kOwner) + "/_Driver/home/a/x.txt";
  {
    TCloudBackupPathAddInfo add(store_);
    add.SetBackupPath("/home/a", kOwner);
    add.SetItemVersion(50);
    add.Update();
  }
  Put(Stored("/home/a/x.txt"), "edition 50");
  std::vector<std::string> sent_back;
  CloudAccessUtil::SetCopyKeptOutHook([&](const std::string& key, const std::string& cloud, const std::string& owner,
                                          const std::string& path) {
    sent_back.push_back((key == core::ComputerKey::OwnKey() ? "copier " : "other ") + owner + " " + path +
                        (cloud == store_ ? "" : " elsewhere"));
  });
  auto open_copy = [&](int64_t version, int64_t* answered) { return OpenItemCopy(version, answered); };
  auto end = [](Peer& p) {
    SendData(p.s(), "-1");
    SendData(p.s(), "-1");
  };

  auto owner = OpenItem("/home/a");
  owner->Json("2", "/home/a/x.txt");
  ASSERT_TRUE(owner->SendFile(Local("x.txt", "owner's newer edition")));
  end(*owner);

  int64_t answered = 0;
  auto copy = open_copy(50, &answered);
  EXPECT_GT(answered, 50) << "the copier hears that this side is newer";
  copy->Json("2", rel);
  EXPECT_FALSE(copy->SendFile(Local("old.txt", "edition 50")));
  end(*copy);
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "owner's newer edition");
  EXPECT_EQ(sent_back, std::vector<std::string>{}) << "the notice sends the item on, not the copy";
  EXPECT_EQ(MyCloudInfoReadUtil::ReadItemVersion(store_, kOwner, "/home/a"), 50) << "a copy raises nothing";

  // The notice: the version rises above every version held or seen.
  int64_t raised = 0;
  {
    TCloudBackupPathVersionInfo raise(store_);
    raise.SetBackupPath("/home/a", kOwner);
    raised = raise.RaiseLanded();
  }
  EXPECT_GT(raised, answered);
  copy = open_copy(50, &answered);
  EXPECT_EQ(answered, raised);
  copy->Json("2", rel);
  EXPECT_FALSE(copy->SendFile(Local("old.txt", "edition 50")));
  end(*copy);
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "owner's newer edition");
  EXPECT_EQ(sent_back, std::vector<std::string>{"copier " + std::string(kOwner) + " /home/a"})
      << "the later version goes back to the server whose copy was kept out";

  // A copy of the same version whose header came before the owner's next write stops
  // writing at that write.
  copy = open_copy(raised, &answered);
  EXPECT_EQ(answered, raised);
  copy->Json("2", std::string(kOwner) + "/_Driver/home/a/y.txt");
  EXPECT_TRUE(copy->SendFile(Local("y.txt", "copied before")));
  owner = OpenItem("/home/a");
  owner->Json("2", "/home/a/x.txt");
  ASSERT_TRUE(owner->SendFile(Local("x.txt", "owner's latest")));
  end(*owner);
  copy->Json("2", rel);
  EXPECT_FALSE(copy->SendFile(Local("old.txt", "edition before")));
  end(*copy);
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "owner's latest");
  EXPECT_EQ(test::ReadFile(Stored("/home/a/y.txt")), "copied before");

  // A copy naming the largest version while that write waits for its notice is still told
  // that this side is newer, with a version that did not wrap, and writes nothing.
  copy = open_copy(std::numeric_limits<int64_t>::max(), &answered);
  EXPECT_GT(answered, raised);
  copy->Json("2", rel);
  EXPECT_FALSE(copy->SendFile(Local("old.txt", "the largest version")));
  end(*copy);
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "owner's latest");
  CloudAccessUtil::SetCopyKeptOutHook({});
}

// A copy's pack or file in flight when the owner writes: the check before the request came
// first, so what arrives is checked again before it replaces anything, and is dropped.
TEST_F(ServerCopyTest, ACopyInFlightWhenTheOwnerWritesReplacesNothing) {
  {
    TCloudBackupPathAddInfo add(store_);
    add.SetBackupPath("/home/a", kOwner);
    add.SetItemVersion(50);
    add.Update();
  }
  const std::string item = std::string(kOwner) + "/_Driver/home/a";
  // Counts what went, pieces and confirmations alike, and writes as the owner once the
  // first chunk was taken.
  struct TOwnerWritesMidway : transfer::TSendFileOperator {
    std::function<void()> Write;
    int64_t Sent = 0;
    void AddSpeedSpace(int64_t size) override {
      Sent += size;
      if (Sent > transfer::kMaxChunkSize && Write) std::exchange(Write, nullptr)();
    }
  };
  int64_t version = 50;
  for (const bool copy_packs : {true, false}) {
    SCOPED_TRACE(copy_packs ? "the copy's pack, the owner's file" : "the copy's file, the owner's pack");
    Put(Stored("/home/a/x.txt"), "edition 50");
    int64_t answered = 0;
    auto copy = OpenItemCopy(version, &answered);
    ASSERT_EQ(answered, version) << "the copy may write when it opens";

    TOwnerWritesMidway op;
    op.Write = [&] {
      auto owner = OpenItem("/home/a");
      if (copy_packs) {
        owner->Json("2", "/home/a/x.txt");
        EXPECT_TRUE(owner->SendFile(Local("x.txt", "owner's newer edition")));
      } else {
        SendData(owner->s(), "27");
        EXPECT_TRUE(owner->SendStream(HandPack({{"x.txt", "owner's newer edition"}})));
        EXPECT_EQ(owner->Answer(), kPackStoredLine);
      }
      SendData(owner->s(), "-1");
      SendData(owner->s(), "-1");
    };
    const std::string noise = NoiseBytes(2 * transfer::kMaxChunkSize, 7);
    if (copy_packs) {
      SendData(copy->s(), "27");
      transfer::TFilePackWriter w;
      ASSERT_TRUE(w.Open());
      ASSERT_TRUE(w.AddData(item + "/x.txt", "edition 50, copied", 45000.25));
      ASSERT_TRUE(w.AddData(item + "/noise.bin", noise, 45000.25));
      std::optional<std::string> pack = w.Close();
      ASSERT_TRUE(pack);
      transfer::TNetworkSendStreamHandle send;
      send.SetTcpSocket(copy->s());
      send.SetSendFileOperator(&op);
      send.SetSendStream(&*pack);
      EXPECT_TRUE(send.Update());
      EXPECT_EQ(copy->Answer(), kPackFailedLine);
      EXPECT_FALSE(fs::exists(Stored("/home/a/noise.bin")));
    } else {
      copy->Json("2", item + "/x.txt");
      transfer::TNetworkSendFileHandle send;
      send.SetTcpSocket(copy->s());
      send.SetSendFileOperator(&op);
      send.SetSendFilePath(Local("x.txt", noise));
      EXPECT_FALSE(send.Update()) << "the copy's file is refused";
      EXPECT_FALSE(fs::exists(transfer::CopyFileUtil::getPartialPath(Stored("/home/a/x.txt")))) << "no part is left";
    }
    EXPECT_FALSE(op.Write) << "the owner wrote while the copy's data were in flight";
    EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "owner's newer edition");
    // The owner's notice; the next copy carries the version it raised.
    TCloudBackupPathVersionInfo raise(store_);
    raise.SetBackupPath("/home/a", kOwner);
    version = raise.RaiseLanded();
    ASSERT_GT(version, 50);
  }
}

// An owner's write here whose notice never comes (its run was cut off, or its next run
// completed at another server) keeps copies out only until it is known to be left behind;
// then a copy goes in, and every stored file or edition it replaces with other bytes is kept
// as the last edition of its name, once.
TEST_F(ServerCopyTest, AWriteWhoseNoticeNeverComesIsKeptAsAnEditionWhenACopyGoesIn) {
  const std::string live = std::string(kOwner) + "/_Driver/home/a/x.txt";
  const std::string edition = std::string(kOwner) + "/Recycled/_Driver/home/a/x.txt.d_1";
  struct Case {
    const char* name;
    std::function<void()> leave_behind;  // nothing: the write still waits for its notice
  } cases[] = {
      {"no notice yet", nullptr},
      {"the mark outlived its bound",
       [] {
         const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
         TCloudItemLandedInfo(kOwner, "/home/a").SetLoaded(now - MyCloudItemVersionApi::MarkBoundMs() - 1000);
       }},
      {"the owner's next run completed elsewhere",
       [this] {
         network::TCloudAddBackupParams notice;
         notice.CloudPath = store_;
         notice.OwnerID = kOwner;
         notice.BackupPath = "/home/a";
         notice.DesPcID = "SRVOTHER";
         ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(notice));
       }},
  };
  // The source's edition 1, with its own time whenever it is sent.
  auto source_edition = [&] {
    const std::string path = Local("e.txt", "edition 50");
    fs::last_write_time(path, fs::file_time_type::clock::now() - 48h);
    static const auto fixed = fs::last_write_time(path);
    fs::last_write_time(path, fixed);
    return path;
  };
  auto send_pack = [&](Peer& copy, const std::string& data) {
    SendData(copy.s(), "27");
    transfer::TFilePackWriter w;
    ASSERT_TRUE(w.Open());
    ASSERT_TRUE(w.AddData(live, data, 45000.25));
    std::optional<std::string> pack = w.Close();
    ASSERT_TRUE(pack);
    EXPECT_TRUE(copy.SendStream(*pack));
    EXPECT_EQ(copy.Answer(), kPackStoredLine);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store_ + "/" + kOwner);
    FreeMyCloudInfo();
    CreateMyCloudInfo();
    TCloudPathAddInfo(store_).Update();
    {
      TCloudBackupPathAddInfo add(store_);
      add.SetBackupPath("/home/a", kOwner);
      add.SetItemVersion(50);
      add.Update();
    }
    Put(Stored("/home/a/x.txt"), "edition 50");
    Put(Recycled("/home/a/x.txt.d_1"), "edition 40");
    auto owner = OpenItem("/home/a");
    owner->Json("2", "/home/a/x.txt");
    ASSERT_TRUE(owner->SendFile(Local("x.txt", "the owner's write, told nowhere")));
    SendData(owner->s(), "-1");
    SendData(owner->s(), "-1");
    owner.reset();
    if (c.leave_behind) c.leave_behind();

    int64_t answered = 0;
    auto copy = OpenItemCopy(60, &answered);
    if (!c.leave_behind) {
      EXPECT_GT(answered, 60) << "the write waits for its notice: the copier hears this side is newer";
      copy->Json("2", live);
      EXPECT_FALSE(copy->SendFile(Local("c.txt", "edition 60")));
      EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "the owner's write, told nowhere");
      continue;
    }
    EXPECT_EQ(answered, 50) << "the copy goes in: this side holds what its version says";
    // The stored file comes in a pack, the edition alone.
    send_pack(*copy, "edition 60");
    // The source's own edition 1 lands at its number; what stood there is kept after it.
    copy->Json("2", edition);
    EXPECT_TRUE(copy->SendFile(source_edition()));
    SendData(copy->s(), "-1");
    SendData(copy->s(), "-1");
    copy.reset();
    EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "edition 60");
    EXPECT_EQ(test::ReadFile(Recycled("/home/a/x.txt.d_1")), "edition 50");
    EXPECT_EQ(test::ReadFile(Recycled("/home/a/x.txt.d_2")), "the owner's write, told nowhere");
    EXPECT_EQ(test::ReadFile(Recycled("/home/a/x.txt.d_3")), "edition 40");
    EXPECT_FALSE(fs::exists(Recycled("/home/a/x.txt.d_4")));
    EXPECT_EQ(MyCloudInfoReadUtil::ReadUnsentVersion(store_, kOwner, "/home/a"), 60);
    // The copy's notice at its end settles what it kept.
    {
      TCloudBackupPathVersionInfo copied(store_);
      copied.SetBackupPath("/home/a", kOwner);
      EXPECT_EQ(copied.Take(60), 60);
    }
    EXPECT_EQ(MyCloudInfoReadUtil::ReadUnsentVersion(store_, kOwner, "/home/a"), 0);

    // The same copy again keeps nothing twice; a copy of a later version keeps nothing more.
    for (const int64_t version : {60, 70}) {
      copy = OpenItemCopy(version, &answered);
      EXPECT_EQ(answered, 60);
      copy->Json("2", edition);
      EXPECT_TRUE(copy->SendFile(source_edition()));
      send_pack(*copy, "edition " + std::to_string(version));
      SendData(copy->s(), "-1");
      SendData(copy->s(), "-1");
      copy.reset();
    }
    EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "edition 70");
    EXPECT_FALSE(fs::exists(Recycled("/home/a/x.txt.d_4")));
    EXPECT_EQ(MyCloudInfoReadUtil::ReadUnsentVersion(store_, kOwner, "/home/a"), 0);
  }
}

// Two runs of the owner's landed the same version on two servers while they were apart:
// both order the two copies alike by the servers' keys, so only one goes in, and it keeps
// the other run's files as editions. A copy of the same version that this server took from
// another one before is the same data, and goes in whatever the keys.
TEST_F(ServerCopyTest, EqualVersionsThatLandedApartGoOneWayOnly) {
  const std::string own = core::ComputerKey::OwnKey();
  std::shared_ptr<platform::TlsContext> lower, higher;
  while (!lower || !higher) {
    auto key = core::ComputerKey::EphemeralTls();
    (key->OwnKey() < own ? lower : higher) = key;
  }
  CloudAccessUtil::SetServerCopyRule([&](const std::string& remote) {
    return remote == lower->OwnKey() || remote == higher->OwnKey();
  });
  std::vector<std::string> sent_back;
  CloudAccessUtil::SetCopyKeptOutHook([&](const std::string& key, const std::string&, const std::string&,
                                          const std::string&) {
    sent_back.push_back(key == lower->OwnKey() ? "lower" : "higher");
  });
  {
    TCloudBackupPathAddInfo add(store_);
    add.SetBackupPath("/home/a", kOwner);
    add.SetItemVersion(50);
    add.Update();
  }
  auto owner = OpenItem("/home/a");
  owner->Json("2", "/home/a/x.txt");
  ASSERT_TRUE(owner->SendFile(Local("x.txt", "landed here")));
  SendData(owner->s(), "-1");
  SendData(owner->s(), "-1");
  owner.reset();
  int64_t landed = 0;
  {
    TCloudBackupPathVersionInfo raise(store_);
    raise.SetBackupPath("/home/a", kOwner);
    landed = raise.RaiseLanded();
  }
  ASSERT_GT(landed, 50);
  // A copy of |version| with the key of |copier| that sends x.txt as |data|: the version
  // answered, and whether the file went.
  auto copy = [&](const platform::TlsContext* copier, int64_t version, const std::string& data, bool* sent) {
    Handed h = HandTo(handler_.get(), copier, "127.0.0.1");
    EXPECT_EQ(h.busy, "0");
    if (!h.caller) return int64_t{-1};
    TcpSocket* s = h.caller.get();
    SendJsonStr(s, "CloudPath", store_);
    SendJsonStr(s, "PcID_Cloud", "");
    transfer::TCopySourceLine source;
    source.SetMsgInfo("SourcePath", "/srv/master/store");
    source.OwnerID = kOwner;
    source.BackupPath = "/home/a";
    source.ItemVersion = version;
    SendData(s, source.getMsg());
    transfer::TCopyAccessLine answer;
    answer.SetMsg(RevData(s));
    EXPECT_EQ(answer.MsgStr, "OK");
    SendJsonStr(s, "CloudReqType", "Json");
    SendJsonStr(s, "FileReq", "2");
    SendJsonStr(s, "FilePath", std::string(kOwner) + "/_Driver/home/a/x.txt");
    SendJsonStr(s, "IsDeleted", false);
    transfer::TSendFileOperator op;
    transfer::TNetworkSendFileHandle send;
    send.SetTcpSocket(s);
    send.SetSendFileOperator(&op);
    send.SetSendFilePath(Local("c.txt", data));
    *sent = send.Update();
    SendData(s, "-1");
    SendData(s, "-1");
    return answer.ItemVersion;
  };
  bool sent = false;
  EXPECT_GT(copy(lower.get(), landed, "landed on the lower key", &sent), landed) << "the copier hears this side goes first";
  EXPECT_FALSE(sent);
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "landed here");
  EXPECT_EQ(sent_back, std::vector<std::string>{"lower"}) << "this side's data goes the other way";

  EXPECT_EQ(copy(higher.get(), landed, "landed on the higher key", &sent), landed);
  EXPECT_TRUE(sent);
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "landed on the higher key");
  EXPECT_EQ(test::ReadFile(Recycled("/home/a/x.txt.d_1")), "landed here") << "the run that went second is kept";
  EXPECT_EQ(MyCloudInfoReadUtil::ReadUnsentVersion(store_, kOwner, "/home/a"), landed);

  // That copy's notice at its end: nothing here is unsent any more, and the same version
  // from the lower key is the same data.
  {
    TCloudBackupPathVersionInfo copied(store_);
    copied.SetBackupPath("/home/a", kOwner);
    copied.Take(landed);
  }
  EXPECT_EQ(MyCloudInfoReadUtil::ReadUnsentVersion(store_, kOwner, "/home/a"), 0);
  EXPECT_EQ(copy(lower.get(), landed, "landed on the higher key", &sent), landed);
  EXPECT_TRUE(sent);
  EXPECT_FALSE(fs::exists(Recycled("/home/a/x.txt.d_2")));
  EXPECT_EQ(sent_back.size(), 1u);
}

// A copy the versions let in removes what its source lacks beneath the item's stored path,
// kept as editions (this side cannot tell whether its bytes are the last ones); nothing of
// another item, the item itself or its editions, and nothing at all when this side holds
// the later version.
TEST_F(ServerCopyTest, ACopyRemovesWhatItsSourceLacksOnlyInsideItsItem) {
  const std::string item = std::string(kOwner) + "/_Driver/home/a";
  for (const bool keeps : {true, false}) {
    SCOPED_TRACE(keeps ? "the item keeps editions" : "the item keeps none");
    fs::remove_all(store_ + "/" + kOwner);
    FreeMyCloudInfo();
    CreateMyCloudInfo();
    TCloudPathAddInfo(store_).Update();
    for (const char* path : {"/home/a", "/home/b"}) {
      TCloudBackupPathAddInfo add(store_);
      add.SetBackupPath(path, kOwner);
      add.SetItemVersion(50);
      add.SetIsSaveDeleted(keeps);
      add.Update();
    }
    Put(Stored("/home/a/gone.txt"), "deleted by the owner");
    Put(Stored("/home/a/old/deep/x.txt"), "a folder the owner deleted");
    Put(Stored("/home/a/stays.txt"), "stays");
    Put(Stored("/home/b/other.txt"), "another item");
    Put(Recycled("/home/a/stays.txt.d_1"), "an edition");
    int64_t answered = 0;
    auto copy = OpenItemCopy(40, &answered);
    for (const char* rel : {"/gone.txt", "/old"}) {
      copy->Plain(rel[1] == 'o' ? "5" : "4", item + rel);
      EXPECT_EQ(copy->Line(), "1");
    }
    EXPECT_TRUE(fs::exists(Stored("/home/a/gone.txt"))) << "this side holds the later version";
    SendData(copy->s(), "-1");
    SendData(copy->s(), "-1");

    copy = OpenItemCopy(60, &answered);
    const std::vector<std::pair<const char*, std::string>> removals = {
        {"4", item + "/gone.txt"},
        {"5", item + "/old"},
        {"4", std::string(kOwner) + "/_Driver/home/b/other.txt"},
        {"5", item},
        {"4", std::string(kOwner) + "/Recycled/_Driver/home/a/stays.txt.d_1"},
        {"4", item + "/../b/other.txt"},
        {"5", item + "/stays.txt"},
    };
    for (const auto& [code, path] : removals) {
      copy->Plain(code, path);
      EXPECT_EQ(copy->Line(), "1") << path;
    }
    SendData(copy->s(), "-1");
    SendData(copy->s(), "-1");
    copy.reset();
    EXPECT_TRUE(Eventually([&] { return !fs::exists(Stored("/home/a/old")); }));
    EXPECT_FALSE(fs::exists(Stored("/home/a/gone.txt")));
    EXPECT_EQ(test::ReadFile(Stored("/home/a/stays.txt")), "stays") << "a file asked for as a folder";
    EXPECT_EQ(test::ReadFile(Stored("/home/b/other.txt")), "another item");
    EXPECT_EQ(test::ReadFile(Recycled("/home/a/stays.txt.d_1")), "an edition");
    EXPECT_EQ(test::ReadFile(Recycled("/home/a/gone.txt.d_1")), "deleted by the owner");
    EXPECT_EQ(test::ReadFile(Recycled("/home/a/old/deep/x.txt.d_1")), "a folder the owner deleted");
  }
}

TEST_F(ServerCopyTest, HostileCopyRequestsChangeNothing) {
  // What this computer already holds: a copy may add to it but never take anything away.
  Put(Stored("/home/a/keep.txt"), "kept");
  Put(Stored("/home/a/dir/in.txt"), "kept too");
  Put(Recycled("/home/a/gone.txt.d_1"), "kept edition");
  fs::create_directories(Stored("/home"));
  fs::create_symlink(dir_.Sub("outside"), Stored("/home/link"));
  const std::string kept = std::string(kOwner) + "/_Driver/home/a";
  const auto before = Snapshot(dir_.path(), {dir_.Sub("local"), dir_.Sub("data")});

  struct Case {
    std::string name;
    std::function<void()> run;
  };
  std::vector<Case> cases;
  // Refused dialogues: the access answer the owner rules give, and no request is served.
  struct Refused {
    const char* name;
    CloudAccessUtil::TServerCopyRule rule;
    std::string owner;
  };
  const Refused refused[] = {
      {"no rule (every program but the server)", {}, ""},
      {"a key that is no listed server's", Listing(test::FakePeerTls()->OwnKey()), ""},
      {"the listed server's address in place of its key", Listing("127.0.0.1"), ""},
      {"a rule that throws", [](const std::string&) -> bool { throw std::runtime_error("x"); }, ""},
      {"a listed server naming an owner goes by the owner rules", [](const std::string&) { return true; }, kOther},
  };
  for (const Refused& r : refused) {
    cases.push_back({r.name, [&, r] {
                       CloudAccessUtil::SetServerCopyRule(r.rule);
                       Peer p(port_);
                       EXPECT_EQ(p.Header(store_, r.owner, "/srv/master/store"), "NotExit");
                       SendData(p.s(), "24");
                       EXPECT_EQ(p.Line(), "24") << "the connection goes on";
                       CloudAccessUtil::SetServerCopyRule(Listing(core::ComputerKey::OwnKey()));
                     }});
  }
  cases.push_back({"an unregistered folder", [&] {
                     Peer p(port_);
                     EXPECT_EQ(p.Header(dir_.Sub("outside"), "", "/srv/master/store"), "NotExit");
                   }});
  // Paths that are not an owner's stored data.
  const std::vector<std::string> paths = {
      "",                                        // the storage folder itself
      "../x",                                    //
      "../outside/keep.txt",                     //
      "/abs/x",                                  //
      dir_.Sub("outside/keep.txt"),              // absolute, into the outside
      "notanid/x",                               // first element not an owner id
      "OWNERAA/x",                               // seven characters
      "ownerAAA/x",                              // lower case
      "OWNERAAA\\..\\..\\outside/x",             // "\" is a name character: still no owner id
      std::string(kOwner) + "/../../outside/x",  // steps back out
      std::string(kOwner) + "/_Driver/home/link/keep.txt",  // through a link
      std::string(kOwner) + std::string("/a\0b", 4),         // NUL
  };
  for (const std::string& path : paths) {
    cases.push_back({"path '" + path + "'", [&, path] {
                       auto peer = OpenCopy();
                       Peer& p = *peer;
                       p.Plain("3", path + "/made");
                       p.Plain("2", path);  // the value-line form would lose a NUL on the way
                       EXPECT_FALSE(p.SendFile(Local("evil.txt", "evil")));
                       p.Plain("0", path);
                       EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Line()), "0");
                       p.Plain("1", path);
                       SendJsonStr(p.s(), "IsDeep", true);
                       SendJsonStr(p.s(), "IsFilter", false);
                       EXPECT_EQ(network::MySocketUtil::ReadMsgToMsgStr(p.Answer()), "<Empty><t><Empty>");
                       p.Json("8", path);
                       SendJsonStr(p.s(), "FilePosition", int64_t{0});
                       SendJsonStr(p.s(), "IsZipFile", false);
                       EXPECT_FALSE(p.ReceiveFile(dir_.Sub("local/stolen.txt")));
                       EXPECT_FALSE(fs::exists(dir_.Sub("local/stolen.txt")));
                       if (path.find('\0') == std::string::npos) {  // zip names end at a NUL
                         SendData(p.s(), "27");
                         EXPECT_TRUE(p.SendStream(HandPack({{path + "/p.txt", "evil"}})));
                         EXPECT_EQ(p.Answer(), kPackFailedLine);
                       }
                       EXPECT_TRUE(p.s()->IsOpen());
                     }});
  }
  cases.push_back({"pack entries without an owner's folder", [&] {
                     auto peer = OpenCopy();
                     SendData(peer->s(), "27");
                     EXPECT_TRUE(peer->SendStream(HandPack({{"loose.txt", "evil"}, {"../outside/evil.txt", "evil"}})));
                     EXPECT_EQ(peer->Answer(), kPackFailedLine);
                   }});
  cases.push_back({"deletes and recycles are answered and not done", [&] {
                     auto peer = OpenCopy();
                     Peer& p = *peer;
                     for (const auto& [code, path] : std::vector<std::pair<std::string, std::string>>{
                              {"4", kept + "/keep.txt"},
                              {"5", kept + "/dir"},
                              {"5", kOwner},
                              {"4", std::string(kOwner) + "/Recycled/_Driver/home/a/gone.txt.d_1"}}) {
                       p.Plain(code, path);
                       EXPECT_EQ(p.Line(), "1") << code << " " << path;
                     }
                     for (const auto& [code, path] : std::vector<std::pair<std::string, std::string>>{
                              {"6", kept + "/keep.txt"}, {"7", kept + "/dir"}, {"7", kOwner}}) {
                       p.Plain(code, path);
                       SendData(p.s(), std::string("0"));
                       EXPECT_EQ(p.Line(), "1") << code << " " << path;
                     }
                     SendData(p.s(), "-1");
                     SendData(p.s(), "-1");
                   }});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    EXPECT_EQ(Snapshot(dir_.path(), {dir_.Sub("local"), dir_.Sub("data")}), before);
  }
  // A removal would run on the service's own worker: the stop waits for it.
  handler_->StopRun();
  EXPECT_EQ(Snapshot(dir_.path(), {dir_.Sub("local"), dir_.Sub("data")}), before);
  EXPECT_EQ(test::ReadFile(Stored("/home/a/keep.txt")), "kept");
}

TEST_F(CloudServiceTest, BackConnectionGoesToTheAddressThePeerModelHolds) {
  // The asking computer listens for a "Backup" connection.
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<TcpSocket> back;
  network::AcceptDispatch::SetHandler(network::ConnType::kBackup, [&](std::unique_ptr<TcpSocket> s) {
    std::lock_guard<std::mutex> lock(mu);
    back = std::move(s);
    cv.notify_all();
  });
  {
    network::TNetPcSocketInfo sock(kOwner);
    sock.SetSocket("127.0.0.1", std::to_string(port_));
    sock.Update();
  }
  std::vector<std::string> notices;
  CloudBackConnHooks hooks;
  hooks.BackupConnError = [&](const std::string& id) {
    std::lock_guard<std::mutex> lock(mu);
    notices.push_back("error " + id);
    cv.notify_all();
  };
  SetCloudBackConnHooks(hooks);
  handler_->ReceiveBackConnBackup(kOwner);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return back != nullptr || !notices.empty(); }));
    ASSERT_TRUE(back) << notices[0];
  }
  // No busy line: the owner side starts the item dialogue at once.
  SendJsonStr(back.get(), "CloudPath", store_);
  SendJsonStr(back.get(), "PcID_Cloud", std::string(kOwner));
  SendJsonStr(back.get(), "SourcePath", std::string("/home/a"));
  EXPECT_EQ(RevJsonStr(back.get()), "OK");
  back->Close();
  // A computer the peer model does not know gets the error notice.
  handler_->ReceiveBackConnBackup("UNKNOWN0");
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !notices.empty(); }));
  }
  EXPECT_EQ(notices, std::vector<std::string>{"error UNKNOWN0"});
  SetCloudBackConnHooks({});
}

TEST_F(CloudServiceTest, RemovalQueueDeletesFoldersAndFileVariantsAndStopsInTime) {
  Put(Stored("/d/sub/a.txt"), "a");
  Put(Stored("/f/x.doc"), "x");
  Put(Stored("/f/x.doc.e_A1B"), "x");
  Put(Stored("/f/x.doc.d_2"), "x");
  Put(Stored("/f/x.docx"), "other");
  handler_->AddRemovePath(Stored("/d"));
  handler_->AddRemovePath(Stored("/f/x.doc"));
  // The variants go in the order the folder lists them: wait for every one.
  EXPECT_TRUE(Eventually([&] {
    return !fs::exists(Stored("/d")) && !fs::exists(Stored("/f/x.doc")) && !fs::exists(Stored("/f/x.doc.e_A1B")) &&
           !fs::exists(Stored("/f/x.doc.d_2"));
  }));
  EXPECT_TRUE(fs::exists(Stored("/f/x.docx")));
  // A later path starts a new worker.
  handler_->AddRemovePath(Stored("/f/x.docx"));
  EXPECT_TRUE(Eventually([&] { return !fs::exists(Stored("/f/x.docx")); }));
  handler_->StopRun();
  handler_->AddRemovePath(Stored("/f"));  // dropped once stopped
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(Stored("/f")));
}


// ---- copies against writes that reached no other server ----
class UnsentWritesCopyTest : public ServerCopyTest {
 protected:
  // A copy naming |owner|'s item |backup_path| at |version|.
  void Register(const std::string& path, int64_t version, bool keeps) {
    TCloudBackupPathAddInfo add(store_);
    add.SetBackupPath(path, kOwner);
    add.SetItemVersion(version);
    add.SetIsSaveDeleted(keeps);
    add.Update();
  }
  // The owner writes |files| of /home/a here and its run completes here: unsent writes.
  int64_t OwnerRunCompletesHere(const std::vector<std::pair<std::string, std::string>>& files) {
    auto owner = OpenItem("/home/a");
    for (const auto& [rel, data] : files) {
      owner->Json("2", "/home/a/" + rel);
      EXPECT_TRUE(owner->SendFile(Local("w.txt", data)));
    }
    SendData(owner->s(), "-1");
    SendData(owner->s(), "-1");
    owner.reset();
    TCloudBackupPathVersionInfo raise(store_);
    raise.SetBackupPath("/home/a", kOwner);
    return raise.RaiseLanded();
  }
  static void End(Peer& p) {
    SendData(p.s(), "-1");
    SendData(p.s(), "-1");
  }
  // Every regular file beneath the owner's folder holding |data|.
  std::vector<std::string> Holding(const std::string& data) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(store_ + "/" + kOwner))
      if (e.is_regular_file() && test::ReadFile(e.path().string()) == data) out.push_back(e.path().string());
    return out;
  }
};

// A copy that opened and was cut before sending anything settles nothing: the next copy, of
// a later version, still keeps what it replaces or removes of the writes unsent here.
TEST_F(UnsentWritesCopyTest, ACopyCutOffSettlesNoUnsentWrites) {
  const std::string item = std::string(kOwner) + "/_Driver/home/a";
  Register("/home/a", 50, false);
  Put(Stored("/home/a/x.txt"), "synced");
  const int64_t landed = OwnerRunCompletesHere({{"x.txt", "W: written here only"}, {"new.txt", "N: new here only"}});
  ASSERT_GT(landed, 50);
  ASSERT_EQ(MyCloudInfoReadUtil::ReadUnsentVersion(store_, kOwner, "/home/a"), TCloudBackupPathInfo::kUnsentPending);
  int64_t answered = 0;
  {
    // The source's copy opens and is cut (network, restart) before its first request.
    auto cut = OpenItemCopy(landed + 10, &answered);
    cut->Close();
  }
  std::this_thread::sleep_for(300ms);
  // The owner ran again at the source; its next copy carries a later version.
  auto copy = OpenItemCopy(landed + 20, &answered);
  copy->Json("2", item + "/x.txt");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A: the source's")));
  copy->Plain("4", item + "/new.txt");
  EXPECT_EQ(copy->Line(), "1");
  End(*copy);
  copy.reset();
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "A: the source's");
  EXPECT_FALSE(Holding("W: written here only").empty()) << "the write that reached no other server is gone";
  EXPECT_FALSE(Holding("N: new here only").empty()) << "the file that reached no other server is gone";
}

// An unsent write kept after the last edition has a number the source uses later for an
// edition of its own: that copy moves it on after the last again, never writes over it.
TEST_F(UnsentWritesCopyTest, AKeptEditionIsNeverWrittenOverByTheSourcesEditions) {
  const std::string item = std::string(kOwner) + "/_Driver/home/a";
  const std::string ed = std::string(kOwner) + "/Recycled/_Driver/home/a/x.txt.d_";
  Register("/home/a", 50, true);
  const int64_t landed = OwnerRunCompletesHere({{"x.txt", "W: written here only"}});
  int64_t answered = 0;
  auto copy = OpenItemCopy(landed + 10, &answered);
  copy->Json("2", item + "/x.txt");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A1")));
  copy->Json("2", ed + "1");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A0")));
  End(*copy);
  copy.reset();
  ASSERT_EQ(Holding("W: written here only").size(), 1u);
  std::cerr << "kept at " << Holding("W: written here only")[0] << "\n";
  // The owner ran again at the source: A2 live, A1 and A0 its editions 1 and 2.
  copy = OpenItemCopy(landed + 20, &answered);
  copy->Json("2", item + "/x.txt");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A2")));
  copy->Json("2", ed + "1");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A1")));
  copy->Json("2", ed + "2");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A0")));
  End(*copy);
  copy.reset();
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "A2");
  EXPECT_FALSE(Holding("W: written here only").empty()) << "the kept unsent write was written over";
}

// The recycle folder's copy and the stored path's copy of one item are two jobs, in either
// order: the editions' job of the later version first, then the stored path's, still keeps
// the unsent write.
TEST_F(UnsentWritesCopyTest, AKeptEditionOutlivesAnEditionsCopyThatComesFirst) {
  const std::string item = std::string(kOwner) + "/_Driver/home/a";
  const std::string ed = std::string(kOwner) + "/Recycled/_Driver/home/a/x.txt.d_";
  Register("/home/a", 50, true);
  const int64_t landed = OwnerRunCompletesHere({{"x.txt", "W: written here only"}});
  int64_t answered = 0;
  auto copy = OpenItemCopy(landed + 10, &answered);
  copy->Plain("4", item + "/x.txt");
  EXPECT_EQ(copy->Line(), "1");
  copy->Json("2", item + "/x.txt");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A1")));
  End(*copy);
  copy = OpenItemCopy(landed + 10, &answered);
  copy->Json("2", ed + "1");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A0")));
  End(*copy);
  copy.reset();
  for (auto& p : Holding("W: written here only")) std::cerr << "round 1: W at " << p << "\n";
  // The owner wrote A2 at the source: its editions are A1, A0.
  copy = OpenItemCopy(landed + 20, &answered);
  copy->Json("2", ed + "1");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A1")));
  copy->Json("2", ed + "2");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A0")));
  End(*copy);
  copy = OpenItemCopy(landed + 20, &answered);
  copy->Plain("4", item + "/x.txt");
  EXPECT_EQ(copy->Line(), "1");
  copy->Json("2", item + "/x.txt");
  EXPECT_TRUE(copy->SendFile(Local("a.txt", "A2")));
  End(*copy);
  copy.reset();
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "A2");
  EXPECT_FALSE(Holding("W: written here only").empty()) << "the kept unsent write was written over";
}

// A copy header may name any path as its item: removals reach no other item, no item stored
// inside it and no edition, and a copy without a version removes nothing.
TEST_F(UnsentWritesCopyTest, AHeaderNamingAParentOfItemsRemovesNothing) {
  for (const char* path : {"/home/a", "/home/b"}) Register(path, 50, true);
  Put(Stored("/home/a/a.txt"), "item a");
  Put(Stored("/home/b/b.txt"), "item b");
  Put(Recycled("/home/b/old.txt.d_1"), "an edition of b");
  struct Case {
    const char* name;
    std::string backup_path;
    int64_t version;
    const char* code;
    std::string target;
    std::string victim;
  } cases[] = {
      {"header '_Driver' removes item /home/b", "_Driver", 60, "5", std::string(kOwner) + "/_Driver/home/b",
       Stored("/home/b/b.txt")},
      {"header 'Recycled' removes b's edition", "Recycled", 60, "4",
       std::string(kOwner) + "/Recycled/_Driver/home/b/old.txt.d_1", Recycled("/home/b/old.txt.d_1")},
      {"version 0 to an item at 50", "/home/a", 0, "4", std::string(kOwner) + "/_Driver/home/a/a.txt",
       Stored("/home/a/a.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::exists(c.victim));
    int64_t answered = 0;
    auto copy = OpenItemCopy(c.version, &answered, c.backup_path);
    copy->Plain(c.code, c.target);
    EXPECT_EQ(copy->Line(), "1");
    End(*copy);
    copy.reset();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fs::exists(c.victim)) << "removed through a header naming no item";
    // Kept as an edition at least?
    const std::string data = c.victim == Stored("/home/b/b.txt")   ? "item b"
                             : c.victim == Stored("/home/a/a.txt") ? "item a"
                                                                   : "an edition of b";
    std::cerr << c.name << ": copies of the victim's bytes left anywhere: " << Holding(data).size() << "\n";
  }
}

// A notice of a run at another computer that arrives after the owner's next run wrote here:
// that newer run's own notice still raises the version, and the older run's copy replaces
// nothing.
TEST_F(UnsentWritesCopyTest, ALateNoticeOfAnEarlierRunLetsNoOlderCopyReplaceANewerRun) {
  Register("/home/a", 50, true);
  Put(Stored("/home/a/x.txt"), "older");
  auto owner = OpenItem("/home/a");
  owner->Json("2", "/home/a/x.txt");
  ASSERT_TRUE(owner->SendFile(Local("x.txt", "newest, run 2 here")));
  End(*owner);
  owner.reset();
  network::TCloudAddBackupParams notice;
  notice.CloudPath = store_;
  notice.OwnerID = kOwner;
  notice.BackupPath = "/home/a";
  notice.DesPcID = "SRVOTHER";  // run 1's notice, delayed
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(notice));
  notice.DesPcID = network::PcInfo->PcID.get();  // run 2's own notice
  ASSERT_TRUE(MyCloudPcBackupAppApi::AddItem(notice));
  const int64_t v = MyCloudInfoReadUtil::ReadItemVersion(store_, kOwner, "/home/a");
  EXPECT_GT(v, 50) << "run 2 completed here, yet the version did not rise";
  int64_t answered = 0;
  auto copy = OpenItemCopy(60, &answered);  // run 1, from the other server
  EXPECT_GT(answered, 60) << "an older run's copy is let in";
  copy->Json("2", std::string(kOwner) + "/_Driver/home/a/x.txt");
  copy->SendFile(Local("c.txt", "run 1 there"));
  End(*copy);
  copy.reset();
  EXPECT_EQ(test::ReadFile(Stored("/home/a/x.txt")), "newest, run 2 here");
}

// A copy's folder removal is done at once under the item's place lock: an owner's write into
// that folder answered after it stays.
TEST_F(UnsentWritesCopyTest, AFolderRemovalNeverTakesAnOwnersLaterWrite) {
  Register("/home/a", 50, false);
  Register("/home/b", 50, false);
  for (int i = 0; i < 20000; ++i) Put(Stored("/home/b/big/d" + std::to_string(i % 100) + "/f" + std::to_string(i)), "b");
  Put(Stored("/home/a/old/x.txt"), "the source lacks it");
  int64_t answered = 0;
  // Keeps the removal worker busy for a while.
  auto b = OpenItemCopy(60, &answered, "/home/b");
  b->Plain("5", std::string(kOwner) + "/_Driver/home/b/big");
  EXPECT_EQ(b->Line(), "1");
  End(*b);
  b.reset();
  auto copy = OpenItemCopy(60, &answered);
  copy->Plain("5", std::string(kOwner) + "/_Driver/home/a/old");
  EXPECT_EQ(copy->Line(), "1");
  End(*copy);
  copy.reset();
  // The owner's next run writes into the folder again, and is answered.
  auto owner = OpenItem("/home/a");
  owner->Json("2", "/home/a/old/new.txt");
  ASSERT_TRUE(owner->SendFile(Local("n.txt", "the owner's newest write")));
  End(*owner);
  owner.reset();
  ASSERT_TRUE(fs::exists(Stored("/home/a/old/new.txt")));
  for (int i = 0; i < 600 && fs::exists(Stored("/home/b/big")); ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(fs::exists(Stored("/home/a/old/new.txt"))) << "the owner's answered write was removed by the copy's queued removal";
}

}  // namespace
}  // namespace stow::storage
