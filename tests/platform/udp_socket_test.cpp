/*
 * Sends real datagrams over loopback from a single thread: each one waits in the bound receiver's
 * socket until ReceiveFrom collects it, so receivers bind before the matching send. Port 0 lets
 * the system pick a free port, which LocalPort then reports.
 */
#include <gtest/gtest.h>

#include "platform/udp_socket.h"

namespace stow::platform {
namespace {

using Status = UdpSocket::RecvStatus;

TEST(UdpSocket, EveryListenerSharingThePortHearsABroadcast) {
  constexpr int kPort = 37421;
  UdpSocket first, second, sender;
  ASSERT_TRUE(first.Bind("", kPort, true));
  ASSERT_TRUE(second.Bind("", kPort, true));
  ASSERT_TRUE(sender.Bind("127.0.0.5", 0, false));
  ASSERT_TRUE(sender.EnableBroadcast());
  ASSERT_TRUE(sender.SendTo("127.255.255.255", kPort, "hello 37421"));
  for (UdpSocket* listener : {&first, &second}) {
    std::string data, ip;
    int port = 0;
    // Other runs may share the port: skip what is not ours.
    for (int i = 0; i < 20 && data != "hello 37421"; ++i) ASSERT_EQ(listener->ReceiveFrom(&data, &ip, &port, 5000), Status::kOk);
    EXPECT_EQ(data, "hello 37421");
    EXPECT_EQ(ip, "127.0.0.5") << "the source is the bound address";
    EXPECT_EQ(port, sender.LocalPort());
  }
}

TEST(UdpSocket, ReplyReachesTheSendersOwnPort) {
  UdpSocket asker, answerer;
  ASSERT_TRUE(asker.Bind("127.0.0.1", 0, false));
  ASSERT_TRUE(answerer.Bind("127.0.0.1", 0, false));
  ASSERT_TRUE(asker.SendTo("127.0.0.1", answerer.LocalPort(), "q"));
  std::string data, ip;
  int port = 0;
  ASSERT_EQ(answerer.ReceiveFrom(&data, &ip, &port, 5000), Status::kOk);
  ASSERT_TRUE(answerer.SendTo(ip, port, "a"));
  ASSERT_EQ(asker.ReceiveFrom(&data, nullptr, nullptr, 5000), Status::kOk);
  EXPECT_EQ(data, "a");
}

TEST(UdpSocket, TimeOutsAndRefusals) {
  UdpSocket quiet;
  ASSERT_TRUE(quiet.Bind("127.0.0.1", 0, false));
  std::string data;
  EXPECT_EQ(quiet.ReceiveFrom(&data, nullptr, nullptr, 50), Status::kTimeout);

  UdpSocket taken;
  // Needs quiet still open, since its unshared hold on the port makes this Bind fail.
  EXPECT_FALSE(taken.Bind("127.0.0.1", quiet.LocalPort(), false)) << "a port bound without sharing";
  EXPECT_FALSE(quiet.SendTo("", 1, "x"));
  EXPECT_FALSE(quiet.SendTo("not an address", 1, "x"));
  quiet.Close();
  // After Close the result is kError, which callers can tell from the kTimeout of a silent socket.
  EXPECT_EQ(quiet.ReceiveFrom(&data, nullptr, nullptr, 50), Status::kError);
}

}  // namespace
}  // namespace stow::platform
