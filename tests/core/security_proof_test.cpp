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

// A receiver's challenge for |own_id| on the receiver's end of |conn|.
std::string ChallengeFor(const TBoundConnection& conn, const std::string& own_id) {
  return P::NewProofChallenge(own_id, conn.receiver);
}

// One whole exchange on |conn| as the two ends run it, each with its own id and link
// secret, and what each line carried.
struct TExchange {
  std::string nonce, challenge, reply, result, server_answer, server_result;
  P::TReplyCheck check;
  P::TResultCheck read;
  bool receiver_server_proven = false;
};
TExchange RunExchange(const TBoundConnection& conn, const std::string& caller_id, const std::string& caller_secret,
                      const std::string& receiver_id, const std::string& receiver_secret,
                      const std::string& caller_binding = "") {
  TExchange x;
  x.nonce = P::NewChallenge();
  const std::string& nonce = x.nonce;
  const std::string& cb = caller_binding.empty() ? conn.caller : caller_binding;
  x.challenge = ChallengeFor(conn, receiver_id);
  x.reply = P::BuildReply(x.challenge, caller_id, nonce, "", cb, !caller_secret.empty());
  x.check = P::CheckReply(x.reply, x.challenge, receiver_id, conn.receiver, receiver_secret);
  x.result = P::ResultText(x.check, x.challenge, receiver_id, conn.receiver, receiver_secret);
  x.read = P::ReadResult(x.result, x.challenge, caller_id, nonce, cb, caller_secret);
  if (!x.read.IsProven || x.read.ServerAnswer.empty()) return x;
  x.server_answer = x.read.ServerAnswer;
  if (!x.check.IsServerRound) return x;
  x.server_result = P::CheckServerAnswer(x.server_answer, x.challenge, conn.receiver, receiver_secret);
  x.receiver_server_proven = !x.server_result.empty();
  x.read.IsServerProven = P::ReadServerResult(x.server_result, x.read, x.challenge, nonce, cb, caller_secret);
  return x;
}

TEST(SecurityProof, ChallengesCarryOnlyTheIdsShare) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
  const std::string bare = ChallengeFor(conn, "");
  EXPECT_TRUE(P::IsChallengeText(bare)) << "no id: no share, " << bare;
  const std::string with_id = ChallengeFor(conn, kId);
  EXPECT_TRUE(P::IsChallengeText(with_id.substr(0, 32))) << with_id;
  // The link secret's slot stays empty: nobody gets a share of it before proving the id.
  EXPECT_EQ(with_id.size(), 32u + 1 + 64 + 1) << with_id;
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
    EXPECT_FALSE(check.IsServerRound) << c.name;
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
    const std::string reply = P::BuildReply(challenge, kId, nonce, "", conn.caller, true);
    // The stranger knows its own ephemeral secret (this process made the challenge), yet a
    // check of any candidate gives the answer of the committed guess alone.
    for (const std::string& candidate : {std::string(kId), std::string("guess 1"), std::string("guess 2")}) {
      EXPECT_EQ(P::CheckReply(reply, challenge, candidate, conn.receiver).Result == "OK", c.fits)
          << c.name << ", candidate " << candidate;
    }
    // The caller made no answer under its link secret: its reply holds the id's answer and
    // the mark that asks for the link secret's round, nothing more.
    EXPECT_EQ(Parts(reply)[1], Parts(reply)[1].substr(0, 128) + "<Server>") << c.name;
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

// The link secret's round begins only after both ends proved the id on this connection,
// and each secret is judged on its own: with a wrong id nobody receives a link-secret share
// or confirmation, whatever secret it holds; with the right id and a wrong secret neither
// end takes the other as a server, and the receiver confirms nothing of its secret.
TEST(SecurityProof, LinkSecretOnlyAfterTheIdAndOnlyByItsHolders) {
  TBoundConnection conn, other;
  ASSERT_FALSE(conn.caller.empty());
  struct Case {
    const char* name;
    std::string caller_id, caller_secret, receiver_secret, caller_binding;
    const char* result;
    bool round;           // the receiver offered its link-secret share
    bool caller_answers;  // the caller sent its link-secret share and confirmation
    bool server_proven;
  } cases[] = {
      {"same id, same secret", kId, kSecret, kSecret, "", "OK", true, true, true},
      {"same id, another secret", kId, "another secret", kSecret, "", "OK", true, true, false},
      {"wrong id, same secret", "another id", kSecret, kSecret, "", "NotMatch", false, false, false},
      {"a caller with the id alone", kId, "", kSecret, "", "OK", false, false, false},
      {"a receiver without one offers none", kId, kSecret, "", "", "OK", false, false, false},
      {"made on another connection", kId, kSecret, kSecret, other.caller, "NotMatch", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TExchange x = RunExchange(conn, c.caller_id, c.caller_secret, kId, c.receiver_secret, c.caller_binding);
    EXPECT_EQ(x.check.Result, c.result);
    EXPECT_EQ(x.check.IsServerRound, c.round);
    // The receiver's share of the link secret rides only on a result that proves the id.
    const size_t id_result = std::string("OK<Split>").size() + 64;
    EXPECT_EQ(x.result.size(), c.round ? id_result + std::string("<Split>").size() + 64
                                       : (x.check.Result == "OK" ? id_result : x.check.Result.size()));
    EXPECT_EQ(!x.server_answer.empty(), c.caller_answers);
    EXPECT_EQ(x.receiver_server_proven, c.server_proven);
    EXPECT_EQ(x.read.IsServerProven, c.server_proven);
    // A wrong secret is answered with no confirmation of the receiver's.
    if (c.caller_answers && !c.server_proven) {
      EXPECT_EQ(x.server_result, "");
    }
  }
  // The same text as id and as link secret still makes two answers that cannot stand in for
  // each other.
  const TExchange same = RunExchange(conn, kId, kId, kId, kId);
  ASSERT_TRUE(same.read.IsServerProven);
  EXPECT_NE(Parts(same.reply)[1].substr(0, 128), same.server_answer);
  EXPECT_EQ(P::CheckServerAnswer(Parts(same.reply)[1].substr(0, 128), same.challenge, conn.receiver, kId), "");
  // The link-secret answer of one exchange serves no other on the same connection.
  const TExchange later = RunExchange(conn, kId, kSecret, kId, kSecret);
  const TExchange earlier = RunExchange(conn, kId, kSecret, kId, kSecret);
  EXPECT_EQ(P::CheckServerAnswer(earlier.server_answer, later.challenge, conn.receiver, kSecret), "");
  // A receiver's confirmation read with another secret, or over another nonce, proves nothing.
  ASSERT_TRUE(later.read.IsServerProven);
  EXPECT_FALSE(P::ReadServerResult(later.server_result, later.read, later.challenge, later.nonce, conn.caller,
                                   "another secret"));
  EXPECT_FALSE(P::ReadServerResult(later.server_result, later.read, later.challenge, P::NewChallenge(), conn.caller,
                                   kSecret));
}

// A stranger that plays the receiver with shares of its own making (a lure) gets the caller's
// id answer alone: no link-secret share and no confirmation, whatever result it sends back.
TEST(SecurityProof, AStrangerReceiverGetsNothingOfTheLinkSecret) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
  const std::string nonce = P::NewChallenge();
  const std::string challenge = ChallengeFor(conn, "a made-up id");
  const std::string reply = P::BuildReply(challenge, kId, nonce, "", conn.caller, true);
  EXPECT_EQ(Parts(reply)[1].size(), 128u + std::string("<Server>").size());
  // It offers a link-secret share made for its guess, behind a confirmation it cannot make.
  const std::string guess_share = ChallengeFor(conn, kSecret).substr(33, 64);
  for (const std::string& result :
       {"OK<Split>" + std::string(64, 'a') + "<Split>" + guess_share, "OK<Split><Split>" + guess_share,
        "OK<Split>" + Parts(reply)[1].substr(64, 64) + "<Split>" + guess_share}) {
    const P::TResultCheck read = P::ReadResult(result, challenge, kId, nonce, conn.caller, kSecret);
    EXPECT_FALSE(read.IsProven) << result;
    EXPECT_EQ(read.ServerAnswer, "") << result;
  }
}

// A share is taken in its one encoding only: the same point with the top bit of its last
// byte set is refused wherever a share comes in, and the proof fails as with any bad share.
TEST(SecurityProof, ASharesSecondSpellingIsRefused) {
  TBoundConnection conn;
  ASSERT_FALSE(conn.caller.empty());
  // |text| with the share that ends at |end| (exclusive) spelt with bit 255 set.
  auto top_bit_set = [](std::string text, size_t end) {
    char& high = text[end - 2];
    const int digit = std::isdigit(static_cast<unsigned char>(high)) ? high - '0' : high - 'a' + 10;
    EXPECT_LT(digit, 8) << "a share in its own encoding has the bit clear";
    high = "0123456789abcdef"[digit | 8];
    return text;
  };
  const std::string nonce = P::NewChallenge();

  // The receiver's id share, as the caller reads it from the challenge: no answer is made.
  const std::string challenge = ChallengeFor(conn, kId);
  ASSERT_EQ(Parts(P::BuildReply(challenge, kId, nonce, "", conn.caller))[1].size(), 128u);
  EXPECT_EQ(Parts(P::BuildReply(top_bit_set(challenge, challenge.size() - 1), kId, nonce, "", conn.caller))[1],
            P::kIdNotProven);

  // The receiver's link-secret share, as the caller reads it from the result: the id holds,
  // but the caller sends nothing of its link secret.
  const TExchange x = RunExchange(conn, kId, kSecret, kId, kSecret);
  ASSERT_TRUE(x.read.IsServerProven);
  const P::TResultCheck read =
      P::ReadResult(top_bit_set(x.result, x.result.size()), x.challenge, kId, x.nonce, conn.caller, kSecret);
  EXPECT_TRUE(read.IsProven);
  EXPECT_EQ(read.ServerAnswer, "");

  // The caller's shares, as the receiver reads them: refused as well.
  const std::string id_answer = Parts(x.reply)[1].substr(0, 128);
  const std::string bent = top_bit_set(id_answer, 64);
  EXPECT_EQ(P::CheckReply(MyEncrypt::EncodeStr(x.challenge + "<Split>" + bent + "<Split>" + P::kNonceMark + x.nonce),
                          x.challenge, kId, conn.receiver)
                .Result,
            "NotMatch");
  EXPECT_EQ(P::CheckServerAnswer(top_bit_set(x.server_answer, 64), x.challenge, conn.receiver, kSecret), "");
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
    const std::string challenge = InCloud(c.checked_in, [&] { return ChallengeFor(conn, kId); });
    const std::string reply =
        InCloud(c.made_in, [&] { return P::BuildReply(challenge, kId, nonce, "", conn.caller, true); });
    const P::TReplyCheck check =
        InCloud(c.checked_in, [&] { return P::CheckReply(reply, challenge, kId, conn.receiver, kSecret); });
    EXPECT_EQ(check.Result, c.fits ? "OK" : "NotMatch");
    if (!c.fits) continue;
    const std::string result =
        InCloud(c.checked_in, [&] { return P::ResultText(check, challenge, kId, conn.receiver, kSecret); });
    const P::TResultCheck read =
        InCloud(c.made_in, [&] { return P::ReadResult(result, challenge, kId, nonce, conn.caller, kSecret); });
    EXPECT_TRUE(read.IsProven);
    const std::string confirmation =
        InCloud(c.checked_in, [&] { return P::CheckServerAnswer(read.ServerAnswer, challenge, conn.receiver, kSecret); });
    EXPECT_TRUE(InCloud(c.made_in, [&] {
      return P::ReadServerResult(confirmation, read, challenge, nonce, conn.caller, kSecret);
    }));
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
