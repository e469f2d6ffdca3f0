// Several real client programs on one machine (apps/peer_client.h): how they find each
// other, elect a master and link to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "apps/peer_client.h"
#include "network/socket_util.h"
#include "platform/socket.h"

namespace stow::apps {
namespace {

// The election's rule for computers that serve no clients yet: the earlier start wins,
// then the larger random number.
const PeerClient* RuleWinner(const std::vector<const PeerClient*>& peers) {
  const PeerClient* best = nullptr;
  double best_start = 0;
  long best_ran = 0;
  for (const PeerClient* p : peers) {
    Status s = p->ReadStatus();
    const double start = std::stod(s["start"]);
    const long ran = std::stol(s["ran"]);
    if (!best || start < best_start || (start == best_start && ran > best_ran)) {
      best = p, best_start = start, best_ran = ran;
    }
  }
  return best;
}

class PeerNetworkTest : public ::testing::Test {
 protected:
  PeerClient& Add(const std::string& pc_id, int lan_port = 8383) {
    clients_.push_back(std::make_unique<PeerClient>(dir_.path(), pc_id, udp_port_, lan_port));
    return *clients_.back();
  }
  std::string Reports() const {
    std::string text;
    for (auto& c : clients_) text += c->Report();
    return text;
  }
  // Starts A, lets it become master, then starts B and C: A already serves a client (its
  // own link) when they ping, so by the rule (more clients first) A stays master.
  void StartThreeLinked() {
    PeerClient &a = Add("PCA00001"), &b = Add("PCB00002"), &c = Add("PCC00003");
    a.Start();
    ASSERT_TRUE(a.WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, a.id()); })) << Reports();
    b.Start();
    c.Start();
    for (PeerClient* p : {&a, &b, &c}) {
      EXPECT_TRUE(p->WaitFor([&](const Status& s) {
        return LinkedTo(s, a.id()) && HasItem(s.at("online"), a.id()) && HasItem(s.at("online"), b.id()) &&
               HasItem(s.at("online"), c.id());
      })) << p->id() << " sees all three online through the master\n"
          << Reports();
    }
  }

  test::TempDir dir_;
  int udp_port_ = test::FreeUdpPort();
  std::vector<std::unique_ptr<PeerClient>> clients_;
};

TEST_F(PeerNetworkTest, ThreeClientsFindEachOtherElectTheMasterByTheRuleAndLink) {
  StartThreeLinked();
  Status a = clients_[0]->ReadStatus(), b = clients_[1]->ReadStatus(), c = clients_[2]->ReadStatus();
  EXPECT_TRUE(IsMaster(a));
  EXPECT_FALSE(IsMaster(b));
  EXPECT_FALSE(IsMaster(c));
  EXPECT_EQ(a["clients"], "3") << "the master links every computer, itself included\n" << Reports();
  for (const Status& s : {a, b, c})
    for (const auto& p : clients_) EXPECT_TRUE(HasItem(s.at("known"), p->id())) << p->id() << "\n" << Reports();
}

TEST_F(PeerNetworkTest, KilledClientIsSeenOfflineByTheOthers) {
  StartThreeLinked();
  PeerClient &a = *clients_[0], &b = *clients_[1], &c = *clients_[2];
  c.Kill();
  for (PeerClient* p : {&a, &b}) {
    EXPECT_TRUE(p->WaitFor([&](const Status& s) {
      return !HasItem(s.at("online"), c.id()) && HasItem(s.at("online"), b.id());
    })) << p->id() << "\n"
        << Reports();
  }
  EXPECT_TRUE(IsMaster(a.ReadStatus()));
  EXPECT_TRUE(LinkedTo(b.ReadStatus(), a.id()));
}

TEST_F(PeerNetworkTest, KilledMasterMakesTheRestElectANewOneByTheRule) {
  StartThreeLinked();
  PeerClient &a = *clients_[0], &b = *clients_[1], &c = *clients_[2];
  a.Kill();
  // Both lose the link together and start new cycles together, neither serving clients.
  const PeerClient* winner = RuleWinner({&b, &c});
  const PeerClient* other = winner == &b ? &c : &b;
  EXPECT_TRUE(winner->WaitFor([&](const Status& s) { return IsMaster(s) && LinkedTo(s, winner->id()); }))
      << Reports();
  EXPECT_TRUE(other->WaitFor([&](const Status& s) {
    return LinkedTo(s, winner->id()) && !IsMaster(s) && !HasItem(s.at("online"), a.id());
  })) << Reports();
}

TEST_F(PeerNetworkTest, OccupiedLanPortMovesToTheNextFreeAndIsSaved) {
  PeerClient& a = Add("PCA00001", 9393);
  platform::TcpListener held;
  ASSERT_TRUE(held.Listen(a.ip(), 9393));
  a.Start();
  // The stored port shows until the cycle has settled its ports; then the next free one.
  EXPECT_TRUE(a.WaitFor([&](const Status& s) { return s.count("lan") && PortOf(s.at("lan")) == 9394; }))
      << Reports();
  ASSERT_EQ(a.Stop(), 0) << Reports();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((a.Data() + "/MyInfo.dat").c_str()));
  EXPECT_EQ(std::string(doc.child("qx").child("mpi").child_value("lp")), "9394");
}

// Whether a TCP listener is bound to |ip|:|port|, read from the kernel's table: a probe that
// bound the port itself could take it from the program between two of its cycles.
bool IsListening(const std::string& ip, int port) {
  in_addr addr{};
  if (::inet_pton(AF_INET, ip.c_str(), &addr) != 1) return false;
  char local[16];
  std::snprintf(local, sizeof local, "%08X:%04X", addr.s_addr, static_cast<unsigned>(port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, at, remote, state;
    fields >> slot >> at >> remote >> state;
    if (at == local && state == "0A") return true;
  }
  return false;
}

// The listeners of a program that ends are closed, so the same ports are bound again by the
// next start (nothing moves to another port).
TEST_F(PeerNetworkTest, RestartFreesAndRebindsTheSamePorts) {
  PeerClient& a = Add("PCA00001", 9393);
  // Up: a cycle began and its LAN listener is bound (between two cycles it is not, briefly).
  auto up = [&](const Status& s) {
    return s.count("cycles") && s.at("cycles") != "0" && s.count("lan") && IsListening(a.ip(), PortOf(s.at("lan")));
  };
  a.Start();
  ASSERT_TRUE(a.WaitFor(up)) << Reports();
  Status first = a.ReadStatus();
  const int lan = PortOf(first["lan"]), internet = PortOf(first["internet"]);
  ASSERT_EQ(lan, 9393) << Reports();
  ASSERT_NE(internet, 0) << Reports();

  ASSERT_EQ(a.Stop(), 0) << Reports();
  EXPECT_TRUE(platform::PortAvailable(a.ip(), lan)) << "LAN port freed at the end";
  EXPECT_TRUE(platform::PortAvailable(a.ip(), internet)) << "Internet port freed at the end";

  a.Start();
  ASSERT_TRUE(a.WaitFor(up)) << Reports();
  Status second = a.ReadStatus();
  EXPECT_EQ(PortOf(second["lan"]), lan) << Reports();
  EXPECT_EQ(PortOf(second["internet"]), internet) << Reports();
  EXPECT_EQ(a.Stop(), 0) << Reports();
}

}  // namespace
}  // namespace stow::apps
