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

// A receiver's challenge for |own_id| (and link secret) on the receiver's end of |conn|.
std::string ChallengeFor(const TBoundConnection& conn, const std::string& own_id, const std::string& secret = "") {
  return P::NewProofChallenge(own_id, conn.receiver, secret);
}

TEST(SecurityProof, ChallengesCarryASharePerSecretHeld) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
  const std::string bare = ChallengeFor(conn, "");
  EXPECT_TRUE(P::IsChallengeText(bare)) << "no id: no share, " << bare;
  const std::string with_id = ChallengeFor(conn, kId);
  EXPECT_TRUE(P::IsChallengeText(with_id.substr(0, 32))) << with_id;
  EXPECT_EQ(with_id.size(), 32u + 1 + 64 + 1) << with_id;
  EXPECT_EQ(ChallengeFor(conn, kId, kSecret).size(), 32u + 1 + 64 + 1 + 64);
  EXPECT_NE(ChallengeFor(conn, kId), with_id) << "fresh every time";
  EXPECT_EQ(P::NewProofChallenge(kId, "").size(), 32u) << "without TLS there is nothing to bind a share to";
  // Nothing of the id is in the challenge: two challenges for one id have no part in common.
  const std::string other = ChallengeFor(conn, kId);
  EXPECT_NE(other.substr(33, 64), with_id.substr(33, 64));
}

// The receiver's verdict on a caller's reply to a challenge it made fresh.
TEST(SecurityProof, ReplyVerdicts) {
  TBoundConnection conn, other;
  ASSERT_FALSE(conn.caller.empty());
  ASSERT_FALSE(other.caller.empty());
  const std::string& b = conn.caller;
  const std::string challenge = ChallengeFor(conn, kId);
  const std::string bare = ChallengeFor(conn, "");
  const std::string earlier = ChallengeFor(conn, kId);
  const std::string nonce = P::NewChallenge();
  const std::string marked = std::string(P::kNonceMark) + nonce;
  // What a listener could have captured before: a reply to an earlier challenge, the
  // receiver's share of this very exchange; and the reply of a computer of another cloud
  // that shares the id.
  const std::string replayed = Parts(P::BuildReply(earlier, kId, nonce, "", b))[1];
  const std::string reflected = challenge.substr(33, 64) + Parts(P::BuildReply(challenge, kId, nonce, "", b))[1].substr(64);
  const std::string other_cloud = InCloud("Another Cloud", [&] { return P::BuildReply(challenge, kId, nonce, "", b); });
  auto with_answer = [&](const std::string& answer, const std::string& third) {
    return MyEncrypt::EncodeStr(challenge + "<Split>" + answer + "<Split>" + third);
  };
  struct Case {
    const char* name;
    std::string own_id;
    std::string reply;
    std::string binding;  // the receiver's
    const char* result;
    bool nonce_kept;
    std::string challenge_made;  // empty: |challenge|
  } cases[] = {
      {"right id", kId, P::BuildReply(challenge, kId, nonce, "", b), b, "OK", true, ""},
      {"right id without a nonce", kId, P::BuildReply(challenge, kId, "", "45000.5", b), b, "NotMatch", false, ""},
      {"wrong id", kId, P::BuildReply(challenge, "another id", nonce, "", b), b, "NotMatch", true, ""},
      {"caller without an id", kId, P::BuildReply(challenge, "", "", "45000.5", b), b, "NotMatch", false, ""},
      {"neither has one", "", P::BuildReply(bare, "", "", "45000.5", b), b, "OK", false, bare},
      {"only the caller has one", "", P::BuildReply(bare, kId, nonce, "", b), b, "NotSet", true, bare},
      {"an answer relayed from another connection", kId, P::BuildReply(challenge, kId, nonce, "", other.caller), b,
       "NotMatch", true, ""},
      {"a receiver without TLS", kId, P::BuildReply(challenge, kId, nonce, "", b), "", "NotMatch", true, ""},
      {"an unbound answer", kId, P::BuildReply(challenge, kId, nonce, "", ""), b, "NotMatch", true, ""},
      {"an earlier answer for a new challenge", kId, with_answer(replayed, marked), b, "NotMatch", true, ""},
      {"the receiver's share sent back", kId, with_answer(reflected, marked), b, "NotMatch", true, ""},
      {"the same id proven for another cloud", kId, other_cloud, b, "NotMatch", true, ""},
      {"the id's digest", kId, with_answer(MyEncrypt::EncodeMD5String(kId), marked), b, "NotMatch", true, ""},
      {"the id itself", kId, with_answer(kId, marked), b, "NotMatch", true, ""},
      {"another challenge echoed", kId, P::BuildReply(earlier, kId, nonce, "", b), b, "NotMatch", false, ""},
      {"two parts", "", MyEncrypt::EncodeStr(bare + "<Split><Empty>"), b, "NotMatch", false, bare},
      {"not enciphered", "", "not hex", b, "NotMatch", false, bare},
  };
  for (const auto& c : cases) {
    const std::string& made = c.challenge_made.empty() ? challenge : c.challenge_made;
    P::TReplyCheck check = P::CheckReply(c.reply, made, c.own_id, c.binding);
    EXPECT_EQ(check.Result, c.result) << c.name;
    EXPECT_EQ(!check.CallerNonce.empty(), c.nonce_kept) << c.name;
    EXPECT_FALSE(check.IsServerProven) << c.name;
  }
}

// Whoever plays the receiver, with a share of its own making, learns from a caller's reply
// whether the one guess it made its share for is right, and nothing that tests another: a
// lured genuine caller gives no value a guess can be tried against afterwards.
TEST(SecurityProof, AReplyTestsOnlyTheGuessItsChallengeWasMadeFor) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
  const std::string nonce = P::NewChallenge();
  struct Case {
    const char* name;
    std::string made_for;  // the guess the stranger's challenge commits to
    bool fits;
  } cases[] = {
      {"a share made for the true id", kId, true},
      {"a share made for a wrong guess", "guess 1", false},
      {"a share made for another wrong guess", "guess 2", false},
  };
  for (const auto& c : cases) {
    const std::string challenge = ChallengeFor(conn, c.made_for);
    const std::string reply = P::BuildReply(challenge, kId, nonce, "", conn.caller, kSecret);
    // The stranger knows its own ephemeral secret (this process made the challenge), yet a
    // check of any candidate gives the answer of the committed guess alone.
    for (const std::string& candidate : {std::string(kId), std::string("guess 1"), std::string("guess 2")}) {
      EXPECT_EQ(P::CheckReply(reply, challenge, candidate, conn.receiver).Result == "OK", c.fits)
          << c.name << ", candidate " << candidate;
    }
    // The caller made no answer under its link secret: the challenge carried no share for one.
    EXPECT_EQ(Parts(reply)[1].size(), 128u) << c.name;
  }
}

// The caller's reading of the answer: with an id it takes only "OK" with the receiver's
// proof of the same id for its own share, on this connection.
TEST(SecurityProof, ResultVerdicts) {
  TBoundConnection conn, other;
  ASSERT_FALSE(conn.caller.empty());
  const std::string& b = conn.receiver;
  const std::string challenge = ChallengeFor(conn, kId);
  const std::string nonce = P::NewChallenge();
  const std::string reply = P::BuildReply(challenge, kId, nonce, "", conn.caller);
  const P::TReplyCheck ok = P::CheckReply(reply, challenge, kId, b);
  ASSERT_EQ(ok.Result, "OK");
  const std::string proven = P::ResultText(ok, challenge, kId, b);
  // The receiver's confirmation for another exchange on another connection.
  const std::string other_challenge = ChallengeFor(other, kId);
  const std::string other_proven = P::ResultText(
      P::CheckReply(P::BuildReply(other_challenge, kId, nonce, "", other.caller), other_challenge, kId, other.receiver),
      other_challenge, kId, other.receiver);
  const std::string caller_answer = Parts(reply)[1];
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
      {"proof read for another id", proven, "another id", nonce, conn.caller, "NotMatch", false},
      {"proof over another nonce", proven, kId, P::NewChallenge(), conn.caller, "NotMatch", false},
      {"proof made on another connection", other_proven, kId, nonce, conn.caller, "NotMatch", false},
      {"a caller without TLS", proven, kId, nonce, "", "NotMatch", false},
      {"the caller's own confirmation sent back", "OK<Split>" + caller_answer.substr(64), kId, nonce, conn.caller,
       "NotMatch", false},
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
  // Without a caller's proof there is no confirmation back.
  P::TReplyCheck unproven = ok;
  unproven.CallerNonce.clear();
  EXPECT_EQ(P::ResultText(unproven, challenge, kId, b), "OK");
  EXPECT_EQ(P::ResultText({"NotMatch", nonce}, challenge, kId, b), "NotMatch");
}

// The link secret rides on the id's exchange: proven only by its holder, on this
// connection, and the receiver proves it back only to a caller that proved it.
TEST(SecurityProof, LinkSecretProvenOnlyByItsHolders) {
  TBoundConnection conn, other;
  ASSERT_FALSE(conn.caller.empty());
  const std::string nonce = P::NewChallenge();
  struct Case {
    const char* name;
    std::string caller_secret, receiver_secret, caller_binding;
    const char* result;
    bool server_proven;
    size_t answer_chars;  // what the caller gave: one secret's answer, or two
  } cases[] = {
      {"same secret", kSecret, kSecret, conn.caller, "OK", true, 256},
      {"another secret", "another secret", kSecret, conn.caller, "OK", false, 256},
      {"a caller with the id alone", "", kSecret, conn.caller, "OK", false, 128},
      {"a receiver without one asks none", kSecret, "", conn.caller, "OK", false, 128},
      {"made on another connection", kSecret, kSecret, other.caller, "NotMatch", false, 256},
  };
  for (const auto& c : cases) {
    const std::string challenge = ChallengeFor(conn, kId, c.receiver_secret);
    const std::string reply = P::BuildReply(challenge, kId, nonce, "", c.caller_binding, c.caller_secret);
    EXPECT_EQ(Parts(reply)[1].size(), c.answer_chars) << c.name;
    P::TReplyCheck check = P::CheckReply(reply, challenge, kId, conn.receiver, c.receiver_secret);
    EXPECT_EQ(check.Result, c.result) << c.name;
    EXPECT_EQ(check.IsServerProven, c.server_proven) << c.name;
    const std::string result = P::ResultText(check, challenge, kId, conn.receiver, c.receiver_secret);
    if (check.Result != "OK") continue;
    // The receiver's link-secret confirmation follows only the caller's.
    EXPECT_EQ(result.size(), std::string("OK<Split>").size() + (c.server_proven ? 128u : 64u)) << c.name;
    P::TResultCheck read = P::ReadResult(result, challenge, kId, nonce, conn.caller, c.caller_secret);
    EXPECT_TRUE(read.IsProven) << c.name;
    EXPECT_EQ(read.IsServerProven, c.server_proven) << c.name;
  }
  // The same text as id and as link secret still makes two answers that cannot stand in for
  // each other.
  const std::string challenge = ChallengeFor(conn, kId, kId);
  const std::string answers = Parts(P::BuildReply(challenge, kId, nonce, "", conn.caller, kId))[1];
  ASSERT_EQ(answers.size(), 256u);
  EXPECT_NE(answers.substr(0, 128), answers.substr(128));
  const std::string swapped = MyEncrypt::EncodeStr(challenge + "<Split>" + answers.substr(128) + answers.substr(0, 128) +
                                                   "<Split>" + P::kNonceMark + nonce);
  EXPECT_EQ(P::CheckReply(swapped, challenge, kId, conn.receiver, kId).Result, "NotMatch");
  // A receiver's secret proof offered with the wrong secret reads as not proven.
  const std::string server_challenge = ChallengeFor(conn, kId, kSecret);
  const P::TReplyCheck server_ok = P::CheckReply(P::BuildReply(server_challenge, kId, nonce, "", conn.caller, kSecret),
                                                 server_challenge, kId, conn.receiver, kSecret);
  ASSERT_TRUE(server_ok.IsServerProven);
  const std::string result = P::ResultText(server_ok, server_challenge, kId, conn.receiver, kSecret);
  EXPECT_FALSE(P::ReadResult(result, server_challenge, kId, nonce, conn.caller, "another secret").IsServerProven);
  EXPECT_TRUE(P::ReadResult(result, server_challenge, kId, nonce, conn.caller, kSecret).IsServerProven);
}

// The cloud's name salts the key: an answer fits only the cloud it was made for, so that
// guesses tried against one cloud's answers serve no other. Names that reach a client only
// in their 7-bit or one-line form salt as the server's own does.
TEST(SecurityProof, AnswersOfOneIdFitOnlyTheCloudTheyWereMadeFor) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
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
    // The whole exchange: the receiver's challenge, the caller's reply, the receiver's verdict
    // and its proof back, each end in its own cloud; the link secret alike.
    const std::string challenge = InCloud(c.checked_in, [&] { return ChallengeFor(conn, kId, kSecret); });
    const std::string reply =
        InCloud(c.made_in, [&] { return P::BuildReply(challenge, kId, nonce, "", conn.caller, kSecret); });
    const P::TReplyCheck check =
        InCloud(c.checked_in, [&] { return P::CheckReply(reply, challenge, kId, conn.receiver, kSecret); });
    EXPECT_EQ(check.Result, c.fits ? "OK" : "NotMatch");
    EXPECT_EQ(check.IsServerProven, c.fits);
    if (!c.fits) continue;
    const std::string result =
        InCloud(c.checked_in, [&] { return P::ResultText(check, challenge, kId, conn.receiver, kSecret); });
    EXPECT_TRUE(
        InCloud(c.made_in, [&] { return P::ReadResult(result, challenge, kId, nonce, conn.caller, kSecret); }).IsProven);
  }
}

// In LAN and group mode the mode's own salt holds, whatever cloud each computer logged in
// to before: a remembered cloud name never splits one LAN.
TEST(SecurityProof, TheModesSaltHoldsWhateverCloudEachComputerRemembers) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
  const std::string nonce = P::NewChallenge();
  struct Side {
    TProofSaltKind kind;
    const char* group;
    const char* remembered;
  };
  struct Case {
    const char* name;
    Side receiver, caller;
    bool fits;
  } cases[] = {
      {"LAN, one never logged in", {TProofSaltKind::kLan, "", ""}, {TProofSaltKind::kLan, "", "Harbour West"}, true},
      {"LAN, two clouds met before", {TProofSaltKind::kLan, "", "Harbour East"},
       {TProofSaltKind::kLan, "", "Harbour West"}, true},
      {"one group", {TProofSaltKind::kGroup, "Dock", "Harbour East"}, {TProofSaltKind::kGroup, "Dock", ""}, true},
      {"two groups", {TProofSaltKind::kGroup, "Dock", ""}, {TProofSaltKind::kGroup, "Yard", ""}, false},
      {"a group and the LAN", {TProofSaltKind::kGroup, "Dock", ""}, {TProofSaltKind::kLan, "", ""}, false},
      {"the LAN and a cloud of no name", {TProofSaltKind::kLan, "", ""}, {TProofSaltKind::kCloud, "", ""}, false},
      {"a group and a cloud of its name", {TProofSaltKind::kGroup, "Dock", ""}, {TProofSaltKind::kCloud, "", "Dock"},
       false},
  };
  auto in = [](const Side& side, auto make) {
    SetProofCloudName(side.remembered);
    SetProofSalt(side.kind, side.group);
    return make();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string challenge = in(c.receiver, [&] { return ChallengeFor(conn, kId); });
    const std::string reply = in(c.caller, [&] { return P::BuildReply(challenge, kId, nonce, "", conn.caller); });
    EXPECT_EQ(in(c.receiver, [&] { return P::CheckReply(reply, challenge, kId, conn.receiver).Result; }),
              c.fits ? "OK" : "NotMatch");
  }
  SetProofSalt(TProofSaltKind::kCloud);
  SetProofCloudName("");
}

TEST(SecurityProof, GeneratedIdsAreLongEnoughAndFresh) {
  const std::string one = P::GenerateSecret(), two = P::GenerateSecret();
  EXPECT_TRUE(P::IsSecretLongEnough(one)) << one;
  EXPECT_NE(one, two);
  for (char ch : one) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << one;
  struct Case {
    const char* text;
    bool long_enough;
  } cases[] = {
      {"elevenchars", false},
      {"twelve chars", true},
      // Characters count, not bytes: six two-byte letters are six.
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC", false},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6", false},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC", true},
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE6\x9D\xB1\xE4\xBA\xAC\xE6\x9D\xB1\xE4\xBA\xAC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(P::IsSecretLongEnough(c.text), c.long_enough) << c.text;
}

}  // namespace
}  // namespace stow::core
