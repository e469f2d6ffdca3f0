// Address and port texts, the own address list, broadcast targets and LAN tests.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "core/hosts.h"
#include "core/shared_helpers.h"
#include "support/probe.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

// Probes: the count of running copies, kept alive until the test lets it go; and the
// hardware code, with the positions of the two test adapters (see below).
[[maybe_unused]] const bool kAppCountProbe = test::RunProbeIfAsked("app-count", [] {
  // The line break matters, because the parent takes the count with ReadLine.
  test::ProbeWrite(std::to_string(MyAppRun::getAppCount()) + "\n");
  // The copy has to stay alive after answering, or the copies started later could not count it.
  test::ProbeHoldUntilInputCloses();
});
// Nothing reads the constant, hence maybe_unused; it exists so that its initialiser calls
// RunProbeIfAsked as the program starts.
[[maybe_unused]] const bool kHardwareCodeProbe = test::RunProbeIfAsked("hardware-code", [] {
  // Three lines in a fixed order: the whole code, the first adapter's code, and the system's index
  // numbers of v0 and v1. The parent reads them in the same order.
  test::ProbeWrite(MyMacAddress::getStr() + "\n" + MyMacAddress::getFirstStr() + "\n" +
                   std::to_string(::if_nametoindex("v0")) + " " + std::to_string(::if_nametoindex("v1")) + "\n");
});

// An address is four decimal numbers from 0 to 255. Leading zeros are allowed, but a sign, a blank
// or a dot at the end is not.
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
  // Ports run from 1 to 65535. The last row is too large even for 64 bits and must be refused, not
  // wrapped into the range.
  struct Port {
    const char* text;
    bool ok;
  } ports[] = {{"0", false},  {"1", true},    {"65535", true}, {"65536", false},
               {"80a", false}, {"", false},   {"-1", false},   {"99999999999999999999", false}};
  for (const auto& c : ports) EXPECT_EQ(MyParseHost::IsPortStr(c.text), c.ok) << c.text;
  // Only the first numbers are compared, and as whole numbers: 10 and 100 differ although one text
  // starts like the other.
  EXPECT_TRUE(MyParseHost::CheckIpLan("10.0.0.1", "10.9.9.9"));
  EXPECT_FALSE(MyParseHost::CheckIpLan("10.0.0.1", "100.0.0.1"));
}

// The port is a base plus the address's fourth number: 17170 + 20 = 17190 for 192.168.1.20. A host
// name or a short address has no fourth number and gives an empty text.
TEST(AddressText, UpnpPortFromFourthNumber) {
  struct Case {
    const char* ip;
    const char* port;
  } cases[] = {
      {"192.168.1.20", "17190"}, {"10.0.0.3", "17173"}, {"myhost", ""},
      {"1.2.3", ""},             {"1.2.3.x", ""},  // no exception: empty, as for too few parts
  };
  for (const auto& c : cases) EXPECT_EQ(MyUpnpUtil::getUpnpPort(c.ip), c.port) << c.ip;
  // The second argument replaces the base: 16160 + 23 = 16183.
  EXPECT_EQ(MyUpnpUtil::getUpnpPort("192.168.1.23", 16160), "16183");
}

// In the first row the 192.168.1 address passes the 192.168.2 one given before it, and both pass
// 10.0.0.5. The second and third rows keep their order, so 172.16 gets no preference. An empty
// list becomes the loopback address.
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

// Values in the environment stand in for what the machine reports, which makes the answers fixed.
// The blank after the comma in the list is dropped.
TEST(AddressList, SettingsGiveTheAnswer) {
  test::ScopedEnv ips("STOWHAVEN_LOCAL_IP", "127.0.0.5, 10.1.2.3");
  test::ScopedEnv name("STOWHAVEN_PC_NAME", "Bench-PC");
  test::ScopedEnv bc("STOWHAVEN_BROADCAST", "127.255.255.255,127.0.0.9");
  EXPECT_EQ(MyIpList::get(), (std::vector<std::string>{"127.0.0.5", "10.1.2.3"}));
  // The single own address is the first of the list.
  EXPECT_EQ(MyIp::get(), "127.0.0.5");
  EXPECT_EQ(MyComputerName::get(), "Bench-PC");
  EXPECT_TRUE(MyNetworkConnUtil::getExistLan());
  EXPECT_EQ(MyBroadcastIpList::get(), (std::vector<std::string>{"127.255.255.255", "127.0.0.9"}));
  EXPECT_TRUE(MyNetworkConnUtil::getIsLanIp("10.200.0.1"));
  EXPECT_FALSE(MyNetworkConnUtil::getIsLanIp("192.168.0.1"));
}

// Here the real machine answers, so only what must hold on any machine can be checked.
TEST(AddressList, WithoutSettingsNeverEmpty) {
  test::ScopedEnv ips("STOWHAVEN_LOCAL_IP");
  test::ScopedEnv name("STOWHAVEN_PC_NAME");
  auto list = MyIpList::get();
  ASSERT_FALSE(list.empty());
  for (const auto& ip : list) EXPECT_TRUE(MyParseHost::IsIpStr(ip)) << ip;
  EXPECT_FALSE(MyComputerName::get().empty());
  std::string ip;
  EXPECT_TRUE(MyParseHost::HostToIP("localhost", ip));
  // rfind with position 0 tries the start of the text only, so this is a prefix test; any 127
  // address will do.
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
  // With no own address known, every address tried counts as being on the LAN.
  EXPECT_TRUE(MyNetworkConnUtil::getIsLanIp("10.4.4.4", V{}));
}

TEST(HardwareCode, HexPerAdapterJoinedByDash) {
  const uint8_t three[] = {0x00, 0x1A, 0x2B};
  EXPECT_EQ(getHexStr(three, 3), "00-1A-2B");
  EXPECT_EQ(getHexStr(three, 0), "");
  std::vector<std::vector<uint8_t>> macs = {
      {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}};
  // The bytes of one adapter stand together and the dash only parts adapters; one without an
  // address is left out and leaves no double dash.
  EXPECT_EQ(MyMacAddress::getHardCode(macs), "001A2B3C4D5E-AABBCCDDEE0F");
}

// Must run in the child, since unshare moves the calling process into the new network. The test
// takes 77 as a sign to skip.
int EnterNetworkOfItsOwn(void*) { return ::unshare(CLONE_NEWNET) == 0 ? 0 : 77; }

// A network of its own holds loopback and one veth pair of known addresses (needs root).
TEST(HardwareCode, AdaptersInSystemOrderWithoutLoopback) {
  // The exec puts the test program in the shell's place, so the probe's exit code arrives
  // unchanged; $0 is the path given after the script. The code 78 says that the pair could not be
  // made.
  const std::string script =
      "PATH=$PATH:/usr/sbin:/sbin; ip link add v0 address 02:00:00:00:00:0a type veth peer name v1 "
      "address 02:00:00:00:00:0b >/dev/null 2>&1 || exit 78; exec \"$0\"";
  test::ProbeChild probe({"/bin/sh", "-c", script, test::SelfExe()}, {"STOW_TEST_PROBE=hardware-code"},
                         &EnterNetworkOfItsOwn);
  ASSERT_TRUE(probe.started());
  // The two reads run from left to right, which matches the order in which the probe writes.
  const std::string code = probe.ReadLine(), first = probe.ReadLine();
  std::istringstream order(probe.ReadLine());
  const int rc = probe.Finish();
  if (rc == 77) GTEST_SKIP() << "no network namespace of its own (needs root)";
  if (rc == 78) GTEST_SKIP() << "no veth pair can be made here";
  ASSERT_EQ(rc, 0);
  unsigned v0 = 0, v1 = 0;
  ASSERT_TRUE(order >> v0 >> v1);
  ASSERT_TRUE(v0 > 0 && v1 > 0 && v0 != v1);
  const std::string a = "02000000000A", b = "02000000000B";
  // The system decides which end of the pair gets the lower index, so the expected order is worked
  // out from the numbers the probe reports.
  EXPECT_EQ(code, v0 < v1 ? a + "-" + b : b + "-" + a);
  EXPECT_EQ(first, v0 < v1 ? a : b);
}

// Copies of this program under a name no other process has: each copy started counts
// itself and the copies still running.
TEST(Processes, EveryRunningCopyOfTheProgramCounts) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  // The process id in the name keeps another run of these tests on the same machine out of the
  // count.
  const std::string exe = dir.Sub("stow-count-" + std::to_string(::getpid()));
  // A hard link is quick but cannot cross file systems; in that case the program is copied and
  // made executable.
  if (::link(test::SelfExe().c_str(), exe.c_str()) != 0) {
    std::error_code ec;
    ASSERT_TRUE(fs::copy_file(test::SelfExe(), exe, ec)) << ec.message();
    fs::permissions(exe, fs::perms::owner_all, ec);
  }
  std::vector<std::unique_ptr<test::ProbeChild>> copies;
  for (int n = 1; n <= 3; ++n) {
    // The vector keeps the earlier copies running, so the nth one started must report n.
    copies.push_back(std::make_unique<test::ProbeChild>(std::vector<std::string>{exe},
                                                        std::vector<std::string>{"STOW_TEST_PROBE=app-count"}));
    ASSERT_TRUE(copies.back()->started());
    EXPECT_EQ(copies.back()->ReadLine(), std::to_string(n)) << "copy " << n;
  }
  for (auto& copy : copies) EXPECT_EQ(copy->Finish(), 0);
}

}  // namespace
}  // namespace stow::core
