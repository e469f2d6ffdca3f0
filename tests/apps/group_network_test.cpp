// Real client programs in the group mode, finding each other only through a group
// directory on loopback (each listens for broadcasts on its own port, so no broadcast
// reaches the other).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/peer_client.h"
#include "core/string_cipher.h"
#include "support/fake_web_server.h"

namespace stow::apps {
namespace {

constexpr char kGroup[] = "Far Team";
constexpr char kPassword[] = "s3cret&pw";

// The directory: computers that logged in to kGroup with kPassword, listed back to each
// login. The address echo answers nothing, so each program keeps its LAN address.
class FakeGroupDirectory {
 public:
  FakeGroupDirectory() {
    server_.SetHandler([this](const test::FakeWebServer::Request& r) { return Answer(r); });
  }
  bool Start() { return server_.Start() != 0; }
  std::string Root() const { return server_.Root(); }
  std::vector<test::FakeWebServer::Request> Requests() { return server_.Requests(); }

 private:
  test::FakeWebServer::Reply Answer(const test::FakeWebServer::Request& r) {
    if (r.target.find("company/GetCompanyList.aspx?cmd=") == std::string::npos) return {200, ""};
    const std::string cmd = r.target.substr(r.target.find("?cmd=") + 5);
    std::map<std::string, std::string> f;
    for (const auto& [name, value] : test::FakeWebServer::ParseForm(r.body)) f[name] = value;
    if (f["CompanyName"] != kGroup) return {200, "CompanyNotFind"};
    if (f["Password"] != kPassword) return {200, "PasswordError"};
    std::lock_guard<std::mutex> lock(mu_);
    if (cmd == "addservernumber" || cmd == "readservernumber") return {200, "1"};
    if (cmd == "logout") members_.erase(f["PcID"]);
    if (cmd != "login") return {200, "OK"};
    members_[f["PcID"]] = f["PcID"] + "<PcPro/>" + f["PcName"] + "<PcPro/>" + f["LanIp"] + "<PcPro/>" + f["LanPort"] +
                          "<PcPro/>" + f["InternetIp"] + "<PcPro/>" + f["InternetPort"];
    std::string list;
    for (const auto& [id, entry] : members_) list += entry + "<Pc/>";
    return {200, "OK<Result/>" + list};
  }

  test::FakeWebServer server_;
  std::mutex mu_;
  std::map<std::string, std::string> members_;
};

TEST(GroupNetworkTest, TwoClientsFindEachOtherThroughTheDirectoryElectAndLink) {
  test::TempDir dir;
  FakeGroupDirectory directory;
  ASSERT_TRUE(directory.Start());
  const std::string mode = std::string("<mnci><ngl><lc><gn>") + kGroup + "</gn><pw>" +
                           core::MyEncrypt::EncodeStr(kPassword) + "</pw></lc></ngl><st>Group</st><sv1>" + kGroup +
                           "</sv1><sv2></sv2></mnci>";
  std::vector<std::unique_ptr<PeerClient>> clients;
  for (const char* id : {"PCA00001", "PCB00002"}) {
    clients.push_back(std::make_unique<PeerClient>(dir.path(), id, test::FreeUdpPort(), 8383));
    clients.back()->SeedState(mode);
    // A program that never left the LAN mode's first start is put back into it at start.
    const std::string state = clients.back()->Data() + "/MyInfo.dat";
    std::string text = test::ReadFile(state);
    text.replace(text.find("<is>0</is>"), 10, "<is>1</is>");
    test::WriteFile(state, text);
    clients.back()->SetEnv("STOWHAVEN_WEB_ROOT", directory.Root());
  }
  PeerClient &a = *clients[0], &b = *clients[1];
  auto reports = [&] { return a.Report() + b.Report(); };

  a.Start();
  ASSERT_TRUE(a.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, a.id()); })) << reports();
  b.Start();
  for (PeerClient* p : {&a, &b}) {
    EXPECT_TRUE(p->WaitFor([&](const Status& s) {
      return LinkedTo(s, a.id()) && HasItem(s.at("online"), a.id()) && HasItem(s.at("online"), b.id());
    })) << p->id() << " sees both online through the master\n"
        << reports();
  }
  EXPECT_FALSE(IsMaster(b.ReadStatus()));

  ASSERT_EQ(b.Stop(), 0) << reports();
  bool logged_out = false;
  for (const auto& r : directory.Requests())
    logged_out = logged_out || (r.target.find("?cmd=logout") != std::string::npos &&
                                r.body.find("PcID=" + b.id()) != std::string::npos);
  EXPECT_TRUE(logged_out) << "the stopped program leaves the directory";
  for (const std::string& text : {a.Report(), b.Report()}) EXPECT_EQ(text.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace stow::apps
