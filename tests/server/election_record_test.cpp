// The server program's own record and ports: what it reads of "mpi", its first-run ports,
// the LAN port search start and the port-mapping description.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/computer_id.h"
#include "core/settings.h"
#include "core/xml_state.h"
#include "network/my_pc_info_api.h"
#include "network/my_pc_info_xml.h"
#include "network/my_pc_info_xml_read.h"
#include "network/netops_fixture.h"
#include "network/pc_info.h"
#include "network/search_master.h"
#include "network/socket_util.h"
#include "network/upnp_mapping.h"
#include "server/election_variants.h"
#include "support/fake_upnp_gateway.h"
#include "support/loopback_net.h"

namespace stow::server {
namespace {

// Each test feeds a state record or plain values to the shared network code while the server's
// variants are installed, then reads the result from PcInfo and, where something is saved, from
// the state tree. The variants are process-wide, so the fixture installs them after the base
// set-up and removes them before the base tear-down. Several tests remove them halfway and repeat
// the call to show the client's result beside the server's.
class ServerRecordTest : public test::NetOpsTest {
 protected:
  void SetUp() override {
    test::NetOpsTest::SetUp();
    InstallServerElection();
  }
  void TearDown() override {
    UninstallServerElection();
    test::NetOpsTest::TearDown();
  }
  // Puts the text in the state file and loads it, replacing a record from an earlier call. A
  // failed ASSERT here returns from Load only, so the calling test still runs on.
  void Load(const std::string& xml) {
    test::WriteFile(dir_.Sub("data/MyInfo.dat"), xml);
    ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
  }
  // Looked up anew on each call, because a node kept across Load would belong to the old tree.
  // Without an "mpi" element the node is null and its child values read as "".
  pugi::xml_node Mpi() { return core::MyXmlUtil::getRoot().child("mpi"); }
};

TEST_F(ServerRecordTest, SavedRecordGivesOnlyTheServersElements) {
  // The account elements are filled on purpose: with a record lacking them, the empty Account and
  // Password below would prove nothing.
  Load("<qx><mpi><pi>AB12CD34</pi><pn>store</pn><li>127.0.0.5</li><lp>8484</lp><ip>16165</ip>"
       "<ac>acc</ac><ap>clear-pw</ap><as>10.0.0.1</as><is>-1</is></mpi></qx>");
  network::TMyPcXmlReadHandle().Update();
  EXPECT_EQ(network::PcInfo->PcID.get(), "AB12CD34");
  EXPECT_EQ(network::PcInfo->PcName.get(), "store");
  EXPECT_EQ(network::PcInfo->LanIp.get(), "127.0.0.5");
  EXPECT_EQ(network::PcInfo->RealLanIp.get(), "127.0.0.5");
  EXPECT_EQ(network::PcInfo->LanPort.get(), "8484");
  EXPECT_EQ(network::PcInfo->InternetPort.get(), "16165");
  EXPECT_EQ(network::PcInfo->Account.get(), "");
  EXPECT_EQ(network::PcInfo->Password.get(), "");
  EXPECT_FALSE(network::PcInfo->IsLogin);
  // The settings face only: no account face, and nothing written back.
  EXPECT_EQ(TakeSteps(), std::vector<std::string>{"face:TMyPcInfoRaadFace"});
}

TEST_F(ServerRecordTest, FirstRunTakesTheServerPortAndTheServersInternetPortRule) {
  struct Case {
    const char* xml;
    const char* local_ip;
    const char* lan_port;
    const char* internet_port;
  } cases[] = {
      {"<qx/>", "127.0.0.23", "8484", "16183"},
      {"<qx><mpi><pn>no id</pn></mpi></qx>", "127.0.1.200", "8484", "16360"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    test::ScopedEnv ip("STOWHAVEN_LOCAL_IP", c.local_ip);
    test::ScopedEnv port("STOWHAVEN_SERVER_PORT", "8484");
    Load(c.xml);
    network::TMyPcXmlReadHandle().Update();
    EXPECT_EQ(network::PcInfo->PcID.get(), core::MyComputerID::get());
    EXPECT_EQ(network::PcInfo->LanIp.get(), c.local_ip);
    EXPECT_EQ(network::PcInfo->LanPort.get(), c.lan_port);
    EXPECT_EQ(network::PcInfo->InternetPort.get(), c.internet_port);
    // PcInfo is right before this call; the saved elements are checked only after the queued work
    // has run.
    RunAll();
    EXPECT_EQ(std::string(Mpi().child_value("lp")), c.lan_port);
    EXPECT_EQ(std::string(Mpi().child_value("ip")), c.internet_port);
  }
  // The port setting decides the first LAN port.
  test::ScopedEnv ip("STOWHAVEN_LOCAL_IP", "127.0.0.23");
  test::ScopedEnv port("STOWHAVEN_SERVER_PORT", "8600");
  network::MyPcInfoApi::FirstSet(std::to_string(core::Settings().server_port));
  EXPECT_EQ(network::PcInfo->LanPort.get(), "8600");

  UninstallServerElection();
  network::MyPcInfoApi::FirstSet("8383");
  EXPECT_EQ(network::PcInfo->InternetPort.get(), "17193") << "the client's rule";
}

// The first free port from |start| on, on the listen address.
int FirstFreePort(int start) {
  for (int port = start; port < start + 200; ++port)
    if (network::MyTcpUtil::getPortAvaialble(port)) return port;
  return -1;
}

TEST_F(ServerRecordTest, LanPortThatIsNoNumberIsSearchedFrom9494AndSaved) {
  test::ScopedLoopbackNetwork net;
  Load("<qx/>");
  network::PcInfo->SetLanInfo(net.ip(), "abc");
  network::PcInfo->InternetPort = "17001";
  network::TConfirmNetworkInfoHandle(nullptr).Upate();
  // Probed after the update, so this matches only while the update leaves its chosen port unbound.
  const std::string expected = std::to_string(FirstFreePort(kServerLanPortFallback));
  EXPECT_EQ(network::PcInfo->LanPort.get(), expected);
  RunAll();
  EXPECT_EQ(std::string(Mpi().child_value("lp")), expected);

  UninstallServerElection();
  network::PcInfo->LanPort = "abc";
  network::TConfirmNetworkInfoHandle(nullptr).Upate();
  EXPECT_EQ(network::PcInfo->LanPort.get(), std::to_string(FirstFreePort(network::kLanPortFallback)))
      << "the client's start";
}

// No fixture here, so the test installs and uninstalls by itself; the gateway is asserted first,
// so that an early return leaves nothing installed.
TEST(ServerPortMapping, MappingsCarryTheServersDescription) {
  test::ScopedLoopbackNetwork net;
  test::FakeUpnpGateway gateway(net.ip());
  ASSERT_TRUE(gateway.Start());
  InstallServerElection();
  network::TUpnpPortMapping(gateway.SearchTarget()).AddMapping(net.ip(), "16165");
  UninstallServerElection();
  network::TUpnpPortMapping(gateway.SearchTarget()).AddMapping(net.ip(), "16166");
  std::vector<test::FakeUpnpGateway::Action> added = gateway.Actions("AddPortMapping");
  // Must stop the test on a mismatch, since both entries are indexed next.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].args["NewPortMappingDescription"], kServerMappingDescription);
  EXPECT_EQ(added[1].args["NewPortMappingDescription"], "Stowhaven");
}

}  // namespace
}  // namespace stow::server
