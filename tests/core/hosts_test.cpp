// Address and port texts, the own address list, broadcast targets and LAN tests.
#include <gtest/gtest.h>

#include "core/hosts.h"
#include "core/shared_helpers.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

TEST(AddressText, IpAndPortChecks) {
  struct Case {
    const char* text;
    bool ip;
  } ips[] = {
      {"1.2.3.4", true},   {"01.002.3.4", true}, {"255.255.255.255", true}, {"1.2.3", false},
      {"1..2.3", false},   {"256.1.1.1", false}, {"1.2.3.4.", false},       {"a.b.c.d", false},
      {"1.2.3.-4", false}, {"", false},          {"1.2.3.4 ", false},
  };
  for (const auto& c : ips) {
    EXPECT_EQ(MyParseHost::IsIpStr(c.text), c.ip) << c.text;
    EXPECT_EQ(MyParseHost::getIpStr(c.text), c.ip ? c.text : "") << c.text;
  }
  struct Port {
    const char* text;
    bool ok;
  } ports[] = {{"0", false},  {"1", true},    {"65535", true}, {"65536", false},
               {"80a", false}, {"", false},   {"-1", false},   {"99999999999999999999", false}};
  for (const auto& c : ports) EXPECT_EQ(MyParseHost::IsPortStr(c.text), c.ok) << c.text;
  EXPECT_TRUE(MyParseHost::CheckIpLan("10.0.0.1", "10.9.9.9"));
  EXPECT_FALSE(MyParseHost::CheckIpLan("10.0.0.1", "100.0.0.1"));
}

TEST(AddressText, UpnpPortFromFourthNumber) {
  struct Case {
    const char* ip;
    const char* port;
  } cases[] = {
      {"192.168.1.20", "17190"}, {"10.0.0.3", "17173"}, {"myhost", ""},
      {"1.2.3", ""},             {"1.2.3.x", ""},  // no exception: empty, as for too few parts
  };
  for (const auto& c : cases) EXPECT_EQ(MyUpnpUtil::getUpnpPort(c.ip), c.port) << c.ip;
  EXPECT_EQ(MyUpnpUtil::getUpnpPort("192.168.1.23", 16160), "16183");
}

TEST(AddressList, LanAddressesMovedFirst) {
  using V = std::vector<std::string>;
  struct Case {
    V in, out;
  } cases[] = {
      {{"10.0.0.5", "192.168.2.7", "192.168.1.9"}, {"192.168.1.9", "192.168.2.7", "10.0.0.5"}},
      {{"192.168.10.4", "192.168.5.2"}, {"192.168.10.4", "192.168.5.2"}},
      {{"10.0.0.5", "172.16.0.1"}, {"10.0.0.5", "172.16.0.1"}},
      {{}, {"127.0.0.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MyIpList::OrderIpList(c.in), c.out) << c.in.size();
}

TEST(AddressList, SettingsGiveTheAnswer) {
  test::ScopedEnv ips("STOWHAVEN_LOCAL_IP", "127.0.0.5, 10.1.2.3");
  test::ScopedEnv name("STOWHAVEN_PC_NAME", "Bench-PC");
  test::ScopedEnv bc("STOWHAVEN_BROADCAST", "127.255.255.255,127.0.0.9");
  EXPECT_EQ(MyIpList::get(), (std::vector<std::string>{"127.0.0.5", "10.1.2.3"}));
  EXPECT_EQ(MyIp::get(), "127.0.0.5");
  EXPECT_EQ(MyComputerName::get(), "Bench-PC");
  EXPECT_TRUE(MyNetworkConnUtil::getExistLan());
  EXPECT_EQ(MyBroadcastIpList::get(), (std::vector<std::string>{"127.255.255.255", "127.0.0.9"}));
  EXPECT_TRUE(MyNetworkConnUtil::getIsLanIp("10.200.0.1"));
  EXPECT_FALSE(MyNetworkConnUtil::getIsLanIp("192.168.0.1"));
}

TEST(AddressList, WithoutSettingsNeverEmpty) {
  test::ScopedEnv ips("STOWHAVEN_LOCAL_IP");
  test::ScopedEnv name("STOWHAVEN_PC_NAME");
  auto list = MyIpList::get();
  ASSERT_FALSE(list.empty());
  for (const auto& ip : list) EXPECT_TRUE(MyParseHost::IsIpStr(ip)) << ip;
  EXPECT_FALSE(MyComputerName::get().empty());
  std::string ip;
  EXPECT_TRUE(MyParseHost::HostToIP("localhost", ip));
  EXPECT_EQ(ip.rfind("127.", 0), 0u) << ip;
}

TEST(Broadcast, DirectedAddressFromAddressAndMask) {
  struct Case {
    const char* ip;
    const char* mask;
    const char* broadcast;
  } cases[] = {
      {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
      {"192.168.1.20", "255.255.0.0", "192.168.255.255"},
      {"10.1.2.3", "255.0.0.0", "10.255.255.255"},
      {"10.1.2.3", "255.255.255.255", "10.1.2.3"},
      {"10.1.2", "255.0.0.0", ""},
      {"10.1.2.3", "", ""},
      {"10.1.2.x", "255.0.0.0", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MyBroadcastIpList::getBroadcastIp(c.ip, c.mask), c.broadcast) << c.ip << "/" << c.mask;
}

TEST(LanTest, SameFirstNumberAsAnOwnAddress) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(MyNetworkConnUtil::getIsLanIp("10.4.4.4", V{"10.0.0.2"}));
  EXPECT_FALSE(MyNetworkConnUtil::getIsLanIp("10.4.4.4", V{"192.168.1.2"}));
  EXPECT_TRUE(MyNetworkConnUtil::getIsLanIp("10.4.4.4", V{"192.168.1.2", "10.9.0.1"}));
  EXPECT_FALSE(MyNetworkConnUtil::getIsLanIp("100.4.4.4", V{"10.0.0.2"}));
  EXPECT_TRUE(MyNetworkConnUtil::getIsLanIp("10.4.4.4", V{}));
}

TEST(HardwareCode, HexPerAdapterJoinedByDash) {
  const uint8_t three[] = {0x00, 0x1A, 0x2B};
  EXPECT_EQ(getHexStr(three, 3), "00-1A-2B");
  EXPECT_EQ(getHexStr(three, 0), "");
  std::vector<std::vector<uint8_t>> macs = {
      {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}};
  EXPECT_EQ(MyMacAddress::getHardCode(macs), "001A2B3C4D5E-AABBCCDDEE0F");
  EXPECT_EQ(MyMacAddress::getStr(), MyMacAddress::getStr());
}

TEST(Processes, ThisProgramCountsItself) { EXPECT_GE(MyAppRun::getAppCount(), 1); }

}  // namespace
}  // namespace stow::core
