// The storage host's --server-key option, as the two-process copy tests use it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "core/computer_key.h"
#include "support/storage_host_process.h"
#include "support/test_support.h"
#include "support/tls_peer.h"
#include "transfer/net_transfer.h"

namespace stow::storage {
namespace {

namespace fs = std::filesystem;
using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendData;
using network::MySocketUtil::SendJsonStr;

// Plays the copying server by hand against a real host process: it connects, names the cloud
// folder and reads the verdict. Only a served case goes on to send a file; each case then checks
// on disk whether that file is there.
TEST(StorageHostServerCopy, OnlyAListedKeyMayCopy) {
  // Stand-ins for the copier's own key, filled in once its data folder is in use.
  const std::string kOwn = "own", kOther = "other";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool served;
  } cases[] = {
      {"no option", {}, false},
      {"another key, from the copier's address", {"--server-key", kOther}, false},
      {"repeated, the copier's key second", {"--server-key", kOther, "--server-key", kOwn}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Must be in place before OwnKey is called below, so that the key belongs to this case's
    // copier folder. This is why the table holds placeholders instead of keys.
    test::ScopedEnv own("STOWHAVEN_DATA_DIR", dir.Sub("copier"));  // the copying server's key
    const std::string cloud = dir.Sub("cloud");
    std::vector<std::string> args = {"--data", dir.Sub("data"), "--cloud", cloud, "--pc-id", "STORE002"};
    // Only the placeholders are swapped: {"--server-key", "own"} keeps its first string and gets
    // the copier's key as its second.
    for (const std::string& o : c.options)
      args.push_back(o == kOwn ? core::ComputerKey::OwnKey() : o == kOther ? test::FakePeerTls()->OwnKey() : o);
    test::HostProcess host;
    ASSERT_TRUE(host.Start(args));
    test::WriteFile(dir.Sub("x.txt"), "copied");
    network::TMyTcpConn conn;
    conn.SetConnSocket("127.0.0.1", std::to_string(host.port()));
    conn.SetConnType(network::ConnType::kCloudFileRequest);
    ASSERT_TRUE(conn.Conn());
    std::unique_ptr<platform::TcpSocket> s = conn.TakeSocket();
    ASSERT_EQ(RevJsonStr(s.get()), "0");  // not busy
    SendJsonStr(s.get(), "CloudPath", cloud);
    SendJsonStr(s.get(), "PcID_Cloud", "");
    SendJsonStr(s.get(), "SourcePath", "/srv/master/cloud");
    // The verdict comes after all three strings have been sent. A refused case skips the file
    // request below.
    EXPECT_EQ(RevJsonStr(s.get()), c.served ? "OK" : "NotExit");
    if (c.served) {
      SendJsonStr(s.get(), "CloudReqType", "Json");
      SendJsonStr(s.get(), "FileReq", "2");
      // This relative path, joined to the cloud folder, is the one looked up at the end.
      SendJsonStr(s.get(), "FilePath", "PCCOPY01/_Driver/home/a/x.txt");
      SendJsonStr(s.get(), "IsDeleted", false);
      transfer::TSendFileOperator op;
      transfer::TNetworkSendFileHandle send;
      send.SetTcpSocket(s.get());
      send.SetSendFileOperator(&op);
      send.SetSendFilePath(dir.Sub("x.txt"));
      EXPECT_TRUE(send.Update());
      SendData(s.get(), "-1");
    }
    SendData(s.get(), "-1");
    s->Close();
    host.Quit();
    // Looked at after the host was told to quit. For the refused cases the file must be absent, so
    // a refusal in words alone is not enough.
    EXPECT_EQ(fs::exists(cloud + "/PCCOPY01/_Driver/home/a/x.txt"), c.served);
  }
}

}  // namespace
}  // namespace stow::storage
