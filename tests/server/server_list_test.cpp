/*
 * Checks that the server list kept by NetworkAccountServerApi, the rows of the server page and the
 * registered observers stay in step. Each test changes the list through the API, then compares
 * what can be read back. Page rows are read after Settle(), while observers are expected to have
 * heard of a change by the time the API call returns. The first announcement of an id wins, both
 * for servers and for accounts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/my_size.h"
#include "server/account_fixture.h"

namespace stow::server {
namespace {

using namespace test_account;

TServerAddParams Server(const std::string& id, const std::string& ip, bool master = false, int64_t space = 0) {
  return TServerAddParams{id, "Name " + id, ip, master, space};
}

std::vector<std::string> RowIds() {
  std::vector<std::string> ids;
  for (const ui::TAccountServerData& row : ui::ServerView().vstServer) ids.push_back(row.PcID);
  return ids;
}

// Records what it hears, in order.
class Recorder : public TServerListObserver {
 public:
  void ServerAdded(const TServerAddParams& params) override { heard.push_back("add " + params.PcID); }
  void ServerRemoved(const std::string& PcID) override { heard.push_back("remove " + PcID); }
  void ServersCleared() override { heard.push_back("clear"); }
  std::vector<std::string> heard;
};

using ServerListTest = AccountTest;

// The second announcement differs in address, master flag and space, so an overwrite of any of
// these would show in the list or in the row.
TEST_F(ServerListTest, AServerAnnouncedTwiceKeepsItsFirstValues) {
  NetworkAccountServerApi::AddServer(Server("SRV00001", "10.0.0.1", true, 2048));
  NetworkAccountServerApi::AddServer(Server("SRV00001", "10.0.0.9", false, 1));
  Settle();
  auto list = NetworkAccountServerApi::ReadServerList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Ip, "10.0.0.1");
  EXPECT_TRUE(list[0].IsServer);
  ASSERT_EQ(ui::ServerView().vstServer.size(), 1u);
  const ui::TAccountServerData& row = ui::ServerView().vstServer[0];
  EXPECT_EQ(row.Ip, "10.0.0.1");
  EXPECT_EQ(row.PcName, "Name SRV00001");
  // Icon 2 goes with master = true; the plain server at the end of the next test has icon 1.
  EXPECT_EQ(row.PcIcon, 2);
  EXPECT_EQ(row.AvailableSpace, 2048);
  EXPECT_EQ(row.ShowAvailable, core::MySize::getFileSizeStr(2048));
}

// The steps build on one another, so their order matters: "remove first" expects only B because A
// and B were added before it and removing the unknown C changed nothing.
TEST_F(ServerListTest, PageAndModelAgreeThroughEveryChange) {
  struct Step {
    const char* name;
    std::function<void()> op;
    std::vector<std::string> ids;
    std::vector<std::string> ips;
  };
  const std::vector<Step> steps = {
      {"empty page", [] {}, {}, {}},
      {"first", [] { NetworkAccountServerApi::AddServer(Server("A", "10.0.0.1")); }, {"A"}, {"10.0.0.1"}},
      {"second", [] { NetworkAccountServerApi::AddServer(Server("B", "10.0.0.2")); }, {"A", "B"}, {"10.0.0.1", "10.0.0.2"}},
      {"remove unknown", [] { NetworkAccountServerApi::RemoveServer("C"); }, {"A", "B"}, {"10.0.0.1", "10.0.0.2"}},
      {"remove first", [] { NetworkAccountServerApi::RemoveServer("A"); }, {"B"}, {"10.0.0.2"}},
      {"network reset", [] { NetworkAccountServerApi::ClearServer(); }, {}, {}},
      {"refilled", [] { NetworkAccountServerApi::AddServer(Server("A", "10.0.0.3")); }, {"A"}, {"10.0.0.3"}},
  };
  for (const Step& step : steps) {
    step.op();
    Settle();
    EXPECT_EQ(RowIds(), step.ids) << step.name;
    EXPECT_EQ(NetworkAccountServerApi::ReadServerIpList(), step.ips) << step.name;
  }
  EXPECT_EQ(ui::ServerView().vstServer[0].PcIcon, 1);
}

// Six calls give three entries: the repeated A and the unknown B are silent, and C comes after the
// recorder was removed. Clearing is reported even though removing A had already emptied the list.
TEST_F(ServerListTest, ObserversHearOnlyRealChangesInOrder) {
  Recorder recorder;
  ServerListObservers::Add(&recorder);
  NetworkAccountServerApi::AddServer(Server("A", "10.0.0.1"));
  NetworkAccountServerApi::AddServer(Server("A", "10.0.0.1"));
  NetworkAccountServerApi::RemoveServer("B");
  NetworkAccountServerApi::RemoveServer("A");
  NetworkAccountServerApi::ClearServer();
  ServerListObservers::Remove(&recorder);
  NetworkAccountServerApi::AddServer(Server("C", "10.0.0.3"));
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"add A", "remove A", "clear"}));
}

// The callback calls back into the API, so a notification must come after the server is stored and
// without holding a non-recursive lock that reading needs.
TEST_F(ServerListTest, AnObserverMayReadTheList) {
  struct Reader : TServerListObserver {
    void ServerAdded(const TServerAddParams&) override { seen = NetworkAccountServerApi::ReadServerIpList(); }
    std::vector<std::string> seen;
  } reader;
  ServerListObservers::Add(&reader);
  NetworkAccountServerApi::AddServer(Server("A", "10.0.0.1"));
  ServerListObservers::Remove(&reader);
  EXPECT_EQ(reader.seen, (std::vector<std::string>{"10.0.0.1"}));
}

// Both adds are queued before the page settles; the copy count stays 2, not 4.
TEST_F(ServerListTest, AnAccountAddedTwiceShowsOneRow) {
  NetworkAccountApi::AddAccount(Account("ann", "pw", 2));  // sign-up
  NetworkAccountApi::AddAccount(Account("ann", "pw", 4));  // "acs_aa"
  Settle();
  ASSERT_EQ(ui::ServerView().vstAccount.size(), 1u);
  EXPECT_EQ(ui::ServerView().vstAccount[0].Data.CopyCount, 2);
}

}  // namespace
}  // namespace stow::server
