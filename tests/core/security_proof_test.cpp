// The security-id proof: what a listener sees of one exchange never answers another, an
// answer made on one connection fits no other, and no answer made for one purpose serves
// another.
#include "core/security_proof.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/msg_base.h"
#include "core/password_suffix.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "platform/socket.h"
#include "support/tls_peer.h"

namespace stow::core {
namespace {

namespace P = SecurityProof;

constexpr char kId[] = "shared cloud id";
constexpr char kSecret[] = "servers' own link secret";

// Runs |make| with |cloud| as the proof cloud name, then puts the one before back.
template <class Make>
auto InCloud(const std::string& cloud, Make make) {
  const std::string before = ReadProofCloudName();
  SetProofCloudName(cloud);
  auto made = make();
  SetProofCloudName(before);
  return made;
}

// The parts of an enciphered reply.
std::vector<std::string> Parts(const std::string& reply) { return MsgUtil::getMsgList(MyEncrypt::DecodeStr(reply)); }

// The binding of a fresh loopback TLS connection, as each of its ends makes it.
struct TBoundConnection {
  TBoundConnection() {
    pair = test::MakeTlsPair();
    if (pair.Caller) caller = P::ConnectionBinding(*pair.Caller, true);
    if (pair.Receiver) receiver = P::ConnectionBinding(*pair.Receiver, false);
  }
  test::TTlsPair pair;
  std::string caller, receiver;
};

TEST(SecurityProof, ChallengesAreFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    const std::string c = P::NewChallenge();
    EXPECT_TRUE(P::IsChallengeText(c)) << c;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 32u);
  for (const char* not_one : {"", "12345", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdeg"})
    EXPECT_FALSE(P::IsChallengeText(not_one)) << not_one;
}

TEST(SecurityProof, BindingIsTheSameOnBothEndsOfOneConnectionOnly) {
  TBoundConnection one, two;
  ASSERT_FALSE(one.caller.empty());
  EXPECT_EQ(one.caller, one.receiver);
  EXPECT_NE(one.caller, two.caller);
  // The roles put the two keys in one order on both ends; swapped, the text differs.
  EXPECT_NE(one.caller, P::ConnectionBinding(*one.pair.Caller, false));

  platform::TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  auto plain = platform::ConnectTcp("127.0.0.1", listener.port(), 2000);
  ASSERT_TRUE(plain);
  EXPECT_EQ(P::ConnectionBinding(*plain, true), "") << "no TLS, no binding";
}

// The receiver's verdict on a caller's reply to a challenge it made fresh.
TEST(SecurityProof, ReplyVerdicts) {
  TBoundConnection conn, other;
  ASSERT_FALSE(conn.caller.empty());
  ASSERT_FALSE(other.caller.empty());
  const std::string& b = conn.caller;
  const std::string challenge = P::NewChallenge();
  const std::string earlier = P::NewChallenge();
  const std::string nonce = P::NewChallenge();
  // What a listener could have captured before: a reply to an earlier challenge, the
  // receiver's proof of this very exchange; and the reply of a computer of another cloud
  // that shares the id.
  const std::string replayed = Parts(P::BuildReply(earlier, kId, nonce, "", b))[1];
  const std::string reflected = P::Answer(kId, P::kReceiverRole, challenge, nonce);
  const std::string other_cloud = InCloud("Another Cloud", [&] { return P::BuildReply(challenge, kId, nonce, "", b); });
  auto with_answer = [&](const std::string& answer, const std::string& third) {
    return MyEncrypt::EncodeStr(challenge + "<Split>" + answer + "<Split>" + third);
  };
  const std::string marked = std::string(P::kNonceMark) + nonce;
  struct Case {
    const char* name;
    std::string own_id;
    std::string reply;
    std::string binding;  // the receiver's
    const char* result;
    bool nonce_kept;
  } cases[] = {
      {"right id", kId, P::BuildReply(challenge, kId, "", "45000.5", b), b, "OK", false},
      {"right id with a nonce", kId, P::BuildReply(challenge, kId, nonce, "", b), b, "OK", true},
      {"wrong id", kId, P::BuildReply(challenge, "another id", "", "45000.5", b), b, "NotMatch", false},
      {"caller without an id", kId, P::BuildReply(challenge, "", "", "45000.5", b), b, "NotMatch", false},
      {"neither has one", "", P::BuildReply(challenge, "", "", "45000.5", b), b, "OK", false},
      {"only the caller has one", "", P::BuildReply(challenge, kId, "", "45000.5", b), b, "NotSet", false},
      {"an answer relayed from another connection", kId, P::BuildReply(challenge, kId, nonce, "", other.caller), b,
       "NotMatch", true},
      {"a receiver without TLS", kId, P::BuildReply(challenge, kId, nonce, "", b), "", "NotMatch", true},
      {"an unbound answer", kId, P::BuildReply(challenge, kId, nonce, "", ""), b, "NotMatch", true},
      {"an earlier answer for a new challenge", kId, with_answer(replayed, marked), b, "NotMatch", true},
      {"the receiver's proof sent back", kId, with_answer(reflected, marked), b, "NotMatch", true},
      {"the same id proven for another cloud", kId, other_cloud, b, "NotMatch", true},
      {"the id's digest", kId, with_answer(MyEncrypt::EncodeMD5String(kId), "45000.5"), b, "NotMatch", false},
      {"the id itself", kId, with_answer(kId, "45000.5"), b, "NotMatch", false},
      {"an answer bound to another nonce", kId,
       with_answer(Parts(P::BuildReply(challenge, kId, nonce, "", b))[1],
                   std::string(P::kNonceMark) + P::NewChallenge()),
       b, "NotMatch", true},
      {"another challenge echoed", kId, P::BuildReply(earlier, kId, "", "45000.5", b), b, "NotMatch", false},
      {"two parts", "", MyEncrypt::EncodeStr(challenge + "<Split><Empty>"), b, "NotMatch", false},
      {"not enciphered", "", "not hex", b, "NotMatch", false},
  };
  for (const auto& c : cases) {
    P::TReplyCheck check = P::CheckReply(c.reply, challenge, c.own_id, c.binding);
    EXPECT_EQ(check.Result, c.result) << c.name;
    EXPECT_EQ(!check.CallerNonce.empty(), c.nonce_kept) << c.name;
    EXPECT_FALSE(check.IsServerProven) << c.name;
  }
}

// The caller's reading of the answer: with an id it takes only "OK" with the receiver's
// proof of the same id over its own nonce, on this connection.
TEST(SecurityProof, ResultVerdicts) {
  TBoundConnection conn, other;
  ASSERT_FALSE(conn.caller.empty());
  const std::string& b = conn.receiver;
  const std::string challenge = P::NewChallenge();
  const std::string nonce = P::NewChallenge();
  P::TReplyCheck ok{"OK", nonce};
  const std::string proven = P::ResultText(ok, challenge, kId, b);
  const std::string caller_answer = Parts(P::BuildReply(challenge, kId, nonce, "", b))[1];
  struct Case {
    const char* name;
    std::string result_text;
    std::string own_id;
    std::string nonce;
    std::string binding;  // the caller's
    const char* result;
    bool proven;
  } cases[] = {
      {"proof of the same id", proven, kId, nonce, conn.caller, "OK", true},
      {"plain OK to a caller with an id", "OK", kId, nonce, conn.caller, "NotMatch", false},
      {"proof of another id", P::ResultText(ok, challenge, "another id", b), kId, nonce, conn.caller, "NotMatch",
       false},
      {"proof over another nonce", proven, kId, P::NewChallenge(), conn.caller, "NotMatch", false},
      {"proof made on another connection", P::ResultText(ok, challenge, kId, other.receiver), kId, nonce,
       conn.caller, "NotMatch", false},
      {"a caller without TLS", proven, kId, nonce, "", "NotMatch", false},
      {"the caller's own answer sent back", "OK<Split>" + caller_answer, kId, nonce, conn.caller, "NotMatch", false},
      {"a refusal stays itself", "NotSet", kId, nonce, conn.caller, "NotSet", false},
      {"caller without an id takes a plain OK", "OK", "", "", conn.caller, "OK", false},
      {"caller without an id reads the result part", proven, "", "", conn.caller, "OK", false},
  };
  for (const auto& c : cases) {
    P::TResultCheck read = P::ReadResult(c.result_text, challenge, c.own_id, c.nonce, c.binding);
    EXPECT_EQ(read.Result, c.result) << c.name;
    EXPECT_EQ(read.IsProven, c.proven) << c.name;
    EXPECT_FALSE(read.IsServerProven) << c.name;
  }
  // Without a nonce (a caller that sent a time text) the answer is the plain result.
  EXPECT_EQ(P::ResultText({"OK", ""}, challenge, kId, b), "OK");
  EXPECT_EQ(P::ResultText({"NotMatch", nonce}, challenge, kId, b), "NotMatch");
}

// The link secret rides on the id's exchange: proven only by its holder, on this
// connection, and the receiver proves it back only to a caller that proved it.
TEST(SecurityProof, LinkSecretProvenOnlyByItsHolders) {
  TBoundConnection conn, other;
  ASSERT_FALSE(conn.caller.empty());
  const std::string challenge = P::NewChallenge();
  const std::string nonce = P::NewChallenge();
  struct Case {
    const char* name;
    std::string caller_secret, receiver_secret, caller_binding;
    const char* result;
    bool server_proven;
  } cases[] = {
      {"same secret", kSecret, kSecret, conn.caller, "OK", true},
      {"another secret", "another secret", kSecret, conn.caller, "OK", false},
      {"a caller with the id alone", "", kSecret, conn.caller, "OK", false},
      {"a receiver without one", kSecret, "", conn.caller, "OK", false},
      {"made on another connection", kSecret, kSecret, other.caller, "NotMatch", false},
  };
  for (const auto& c : cases) {
    const std::string reply = P::BuildReply(challenge, kId, nonce, "", c.caller_binding, c.caller_secret);
    P::TReplyCheck check = P::CheckReply(reply, challenge, kId, conn.receiver, c.receiver_secret);
    EXPECT_EQ(check.Result, c.result) << c.name;
    EXPECT_EQ(check.IsServerProven, c.server_proven) << c.name;
    const std::string result = P::ResultText(check, challenge, kId, conn.receiver, c.receiver_secret);
    if (check.Result != "OK") continue;
    P::TResultCheck read = P::ReadResult(result, challenge, kId, nonce, conn.caller, c.caller_secret);
    EXPECT_TRUE(read.IsProven) << c.name;
    EXPECT_EQ(read.IsServerProven, c.server_proven) << c.name;
  }
  // The id's own answers never pass for the secret's, even where both are the same text.
  const std::string b = conn.caller;
  EXPECT_NE(P::Answer(kId, P::kCallerRole, challenge, b), P::Answer(kId, P::kServerCallerRole, challenge, b));
  EXPECT_NE(P::Answer(kId, P::kReceiverRole, challenge, b), P::Answer(kId, P::kServerReceiverRole, challenge, b));
  // A receiver's secret proof offered with the wrong secret reads as not proven.
  P::TReplyCheck server_ok{"OK", nonce, true};
  const std::string result = P::ResultText(server_ok, challenge, kId, conn.receiver, kSecret);
  EXPECT_FALSE(P::ReadResult(result, challenge, kId, nonce, conn.caller, "another secret").IsServerProven);
  EXPECT_TRUE(P::ReadResult(result, challenge, kId, nonce, conn.caller, kSecret).IsServerProven);
}

// The cloud's name salts the key: an answer fits only the cloud it was made for, so that
// guesses tried against one cloud's answers serve no other. Names that reach a client only
// in their 7-bit or one-line form salt as the server's own does.
TEST(SecurityProof, AnswersOfOneIdFitOnlyTheCloudTheyWereMadeFor) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
  const std::string challenge = P::NewChallenge();
  const std::string nonce = P::NewChallenge();
  struct Case {
    const char* name;
    std::string made_in, checked_in;
    bool fits;
  } cases[] = {
      {"the same cloud", "Harbour West", "Harbour West", true},
      {"another cloud", "Harbour West", "Harbour East", false},
      {"the name in other letter case", "Harbour West", "harbour west", false},
      {"no cloud name against one", "", "Harbour West", false},
      {"the server's name against its 7-bit form", "Harbour \xC3\x96st", "Harbour ?st", true},
      {"the server's name against its one-line form", "Harbour\nWest", "Harbour West", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer_in = [&](const std::string& cloud) {
      return InCloud(cloud, [&] { return P::Answer(kId, P::kCallerRole, challenge, conn.caller); });
    };
    EXPECT_EQ(answer_in(c.made_in) == answer_in(c.checked_in), c.fits);
    // The whole exchange: the caller's reply, the receiver's verdict and its proof back.
    const std::string reply = InCloud(c.made_in, [&] { return P::BuildReply(challenge, kId, nonce, "", conn.caller); });
    const P::TReplyCheck check =
        InCloud(c.checked_in, [&] { return P::CheckReply(reply, challenge, kId, conn.receiver); });
    EXPECT_EQ(check.Result, c.fits ? "OK" : "NotMatch");
    const std::string result =
        InCloud(c.checked_in, [&] { return P::ResultText({"OK", nonce}, challenge, kId, conn.receiver); });
    EXPECT_EQ(InCloud(c.made_in, [&] { return P::ReadResult(result, challenge, kId, nonce, conn.caller); }).IsProven,
              c.fits);
  }
  // The link secret's key is salted alike.
  auto secret_in = [&](const std::string& cloud) {
    return InCloud(cloud, [&] { return P::Answer(kSecret, P::kServerCallerRole, challenge, conn.caller); });
  };
  EXPECT_NE(secret_in("Harbour West"), secret_in("Harbour East"));
}

TEST(SecurityProof, RoleLabelsAndKeysKeepAnswersApart) {
  const std::string c = P::NewChallenge();
  EXPECT_EQ(P::Answer(kId, P::kCallerRole, c), P::Answer(kId, P::kCallerRole, c)) << "the cached key is the same";
  EXPECT_NE(P::Answer(kId, P::kCallerRole, c), P::Answer(kId, P::kReceiverRole, c));
  EXPECT_NE(P::Answer(kId, P::kCallerRole, c), P::Answer("another id", P::kCallerRole, c));
  EXPECT_NE(P::Answer(kId, P::kCallerRole, c, "ab"), P::Answer(kId, P::kCallerRole, c + "a", "b"))
      << "fields cannot be shifted into each other";
  EXPECT_EQ(P::Answer("", P::kCallerRole, c), "");
  EXPECT_FALSE(P::Check("", P::kCallerRole, c, "", P::Answer("", P::kCallerRole, c)));
}

TEST(SecurityProof, GeneratedIdsAreLongEnoughAndFresh) {
  const std::string one = P::GenerateSecret(), two = P::GenerateSecret();
  EXPECT_TRUE(P::IsSecretLongEnough(one)) << one;
  EXPECT_NE(one, two);
  for (char ch : one) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << one;
  EXPECT_FALSE(P::IsSecretLongEnough("elevenchars"));
  EXPECT_TRUE(P::IsSecretLongEnough("twelve chars"));
}

}  // namespace
}  // namespace stow::core
