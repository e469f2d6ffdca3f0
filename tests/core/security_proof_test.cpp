// The security-id proof: what a listener sees of one exchange never answers another, and
// no answer made for one purpose serves another.
#include "core/security_proof.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/msg_base.h"
#include "core/password_suffix.h"
#include "core/string_cipher.h"

namespace stow::core {
namespace {

namespace P = SecurityProof;

constexpr char kId[] = "shared cloud id";

// The parts of an enciphered reply.
std::vector<std::string> Parts(const std::string& reply) { return MsgUtil::getMsgList(MyEncrypt::DecodeStr(reply)); }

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

// The receiver's verdict on a caller's reply to a challenge it made fresh.
TEST(SecurityProof, ReplyVerdicts) {
  const std::string challenge = P::NewChallenge();
  const std::string earlier = P::NewChallenge();
  const std::string nonce = P::NewChallenge();
  // What a listener could have captured before: a reply to an earlier challenge, the
  // receiver's proof of this very exchange, a broadcast value.
  const std::string replayed = Parts(P::BuildReply(earlier, kId, nonce, ""))[1];
  const std::string reflected = P::Answer(kId, P::kReceiverRole, challenge, nonce);
  const std::string broadcast = P::BroadcastValue(kId);
  auto with_answer = [&](const std::string& answer, const std::string& third) {
    return MyEncrypt::EncodeStr(challenge + "<Split>" + answer + "<Split>" + third);
  };
  const std::string marked = std::string(P::kNonceMark) + nonce;
  struct Case {
    const char* name;
    std::string own_id;
    std::string reply;
    const char* result;
    bool nonce_kept;
  } cases[] = {
      {"right id", kId, P::BuildReply(challenge, kId, "", "45000.5"), "OK", false},
      {"right id with a nonce", kId, P::BuildReply(challenge, kId, nonce, ""), "OK", true},
      {"wrong id", kId, P::BuildReply(challenge, "another id", "", "45000.5"), "NotMatch", false},
      {"caller without an id", kId, P::BuildReply(challenge, "", "", "45000.5"), "NotMatch", false},
      {"neither has one", "", P::BuildReply(challenge, "", "", "45000.5"), "OK", false},
      {"only the caller has one", "", P::BuildReply(challenge, kId, "", "45000.5"), "NotSet", false},
      {"an earlier answer for a new challenge", kId, with_answer(replayed, marked), "NotMatch", true},
      {"the receiver's proof sent back", kId, with_answer(reflected, marked), "NotMatch", true},
      {"a captured broadcast value", kId, with_answer(broadcast, "45000.5"), "NotMatch", false},
      {"the broadcast's own answer part", kId, with_answer(broadcast.substr(32), "45000.5"), "NotMatch", false},
      {"the id's digest", kId, with_answer(MyEncrypt::EncodeMD5String(kId), "45000.5"), "NotMatch", false},
      {"the id itself", kId, with_answer(kId, "45000.5"), "NotMatch", false},
      {"an answer bound to another nonce", kId, with_answer(Parts(P::BuildReply(challenge, kId, nonce, ""))[1],
                                                            std::string(P::kNonceMark) + P::NewChallenge()),
       "NotMatch", true},
      {"another challenge echoed", kId, P::BuildReply(earlier, kId, "", "45000.5"), "NotMatch", false},
      {"two parts", "", MyEncrypt::EncodeStr(challenge + "<Split><Empty>"), "NotMatch", false},
      {"not enciphered", "", "not hex", "NotMatch", false},
  };
  for (const auto& c : cases) {
    P::TReplyCheck check = P::CheckReply(c.reply, challenge, c.own_id);
    EXPECT_EQ(check.Result, c.result) << c.name;
    EXPECT_EQ(!check.CallerNonce.empty(), c.nonce_kept) << c.name;
  }
}

// The caller's reading of the answer: with an id it takes only "OK" with the receiver's
// proof of the same id over its own nonce.
TEST(SecurityProof, ResultVerdicts) {
  const std::string challenge = P::NewChallenge();
  const std::string nonce = P::NewChallenge();
  P::TReplyCheck ok{"OK", nonce};
  const std::string proven = P::ResultText(ok, challenge, kId);
  const std::string caller_answer = P::Answer(kId, P::kCallerRole, challenge, nonce);
  struct Case {
    const char* name;
    std::string result_text;
    std::string own_id;
    std::string nonce;
    const char* result;
    bool proven;
  } cases[] = {
      {"proof of the same id", proven, kId, nonce, "OK", true},
      {"plain OK to a caller with an id", "OK", kId, nonce, "NotMatch", false},
      {"proof of another id", P::ResultText(ok, challenge, "another id"), kId, nonce, "NotMatch", false},
      {"proof over another nonce", proven, kId, P::NewChallenge(), "NotMatch", false},
      {"the caller's own answer sent back", "OK<Split>" + caller_answer, kId, nonce, "NotMatch", false},
      {"a refusal stays itself", "NotSet", kId, nonce, "NotSet", false},
      {"caller without an id takes a plain OK", "OK", "", "", "OK", false},
      {"caller without an id reads the result part", proven, "", "", "OK", false},
  };
  for (const auto& c : cases) {
    P::TResultCheck read = P::ReadResult(c.result_text, challenge, c.own_id, c.nonce);
    EXPECT_EQ(read.Result, c.result) << c.name;
    EXPECT_EQ(read.IsProven, c.proven) << c.name;
  }
  // Without a nonce (a caller that sent a time text) the answer is the plain result.
  EXPECT_EQ(P::ResultText({"OK", ""}, challenge, kId), "OK");
  EXPECT_EQ(P::ResultText({"NotMatch", nonce}, challenge, kId), "NotMatch");
}

TEST(SecurityProof, BroadcastValuesDifferPerDatagramAndMatchOnlyTheirCloud) {
  const std::string a = P::BroadcastValue(kId), b = P::BroadcastValue(kId);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find(kId), std::string::npos);
  EXPECT_EQ(a.find(MyEncrypt::EncodeMD5String(kId)), std::string::npos);
  struct Case {
    const char* name;
    std::string own_id;
    std::string value;
    bool match;
  } cases[] = {
      {"same id", kId, a, true},
      {"another id", "another id", a, false},
      {"receiver without an id", "", a, false},
      {"sender without an id", kId, "", false},
      {"neither has one", "", "", true},
      {"answer part changed", kId, a.substr(0, a.size() - 1) + (a.back() == '0' ? "1" : "0"), false},
      {"nonce changed", kId, (a[0] == '0' ? "1" : "0") + a.substr(1), false},
      {"the old digest", kId, MyEncrypt::EncodeMD5String(kId), false},
      {"cut short", kId, a.substr(0, 40), false},
  };
  for (const auto& c : cases) EXPECT_EQ(P::MatchBroadcastValue(c.own_id, c.value), c.match) << c.name;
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

}  // namespace
}  // namespace stow::core
