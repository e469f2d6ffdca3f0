/*
 * Checks that a computer id is made once per settings file, stored there enciphered, and replaced
 * when the stored text does not decipher to a valid id. The fixture points STOWHAVEN_DATA_DIR at a
 * fresh temporary folder, so the first get() finds nothing stored; the tests then read the ini
 * entry directly to see what was kept.
 */
#include "core/computer_id.h"

#include <gtest/gtest.h>

#include <set>

#include "core/app_data.h"
#include "core/ini_file.h"
#include "core/string_cipher.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

class ComputerIdTest : public ::testing::Test {
 protected:
  std::string StoredText() {
    TIniFile ini(MyIniFile::getIniFilePath());
    return ini.ReadString("Stowhaven", "ComputerID", "");
  }
  test::TempDir dir_;
  // Must stay below dir_, whose path its initializer needs.
  test::ScopedEnv env_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
};

TEST_F(ComputerIdTest, StableAcrossCallsAndStoredEnciphered) {
  const std::string id = MyComputerID::get();
  EXPECT_TRUE(MyComputerID::IsValidID(id)) << id;
  EXPECT_EQ(MyComputerID::get(), id);

  const std::string stored = StoredText();
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(id), std::string::npos);  // not in the clear
  EXPECT_EQ(MyEncrypt::DecodeStr(stored), id);
  // What a later run reads.
  EXPECT_EQ(MyComputerID::ReadID(), id);
}

TEST_F(ComputerIdTest, AnotherSettingsFileGetsItsOwnId) {
  const std::string first = MyComputerID::get();
  test::TempDir other;
  test::ScopedEnv env("STOWHAVEN_DATA_DIR", other.Sub("data"));
  const std::string second = MyComputerID::get();
  EXPECT_TRUE(MyComputerID::IsValidID(second));
  EXPECT_NE(first, second);
}

TEST_F(ComputerIdTest, StoredValueThatIsNoIdIsReplaced) {
  // A value that deciphers to a path-like text must never become the computer id.
  const std::vector<std::string> stored = {
      MyEncrypt::EncodeStr("../../x"),
      MyEncrypt::EncodeStr("abcdefgh"),
      MyEncrypt::EncodeStr("ABC"),
      "not hex at all",
      "ABCD1234",  // an id stored in the clear does not decipher to itself
  };
  for (const auto& s : stored) {
    SCOPED_TRACE(s);
    test::TempDir d;
    test::ScopedEnv env("STOWHAVEN_DATA_DIR", d.Sub("data"));
    {
      TIniFile ini(MyIniFile::getIniFilePath());
      ini.WriteString("Stowhaven", "ComputerID", s);
    }
    // ReadID turns an unusable value into an empty result; get() is what stores a fresh id in its
    // place.
    EXPECT_EQ(MyComputerID::ReadID(), "");
    const std::string id = MyComputerID::get();
    EXPECT_TRUE(MyComputerID::IsValidID(id)) << id;
    EXPECT_EQ(MyEncrypt::DecodeStr(StoredText()), id);
  }
}

TEST(MyComputerID, CreatedIdsUseEveryPlaceAndOnlyDigitsAndCapitals) {
  std::set<std::string> ids;
  std::set<char> seen;
  for (int i = 0; i < 300; ++i) {
    std::string id = MyComputerID::CreateID();
    ASSERT_TRUE(MyComputerID::IsValidID(id)) << id;
    ids.insert(id);
    seen.insert(id.begin(), id.end());
  }
  EXPECT_EQ(ids.size(), 300u);
  // Ten digits and 26 capitals. 300 ids of eight characters give 2400 places to fill, so a
  // character that could occur is hardly missed by chance.
  EXPECT_EQ(seen.size(), 36u);
  // Seven and nine characters fail as well as small letters and signs: the length is exactly
  // eight.
  for (const char* bad : {"", "ABCD123", "ABCD12345", "abcd1234", "ABCD-234", "ABCD 234"}) {
    EXPECT_FALSE(MyComputerID::IsValidID(bad)) << bad;
  }
}

}  // namespace
}  // namespace stow::core
