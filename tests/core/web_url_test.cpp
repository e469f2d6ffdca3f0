/*
 * Checks that the service and product addresses are built from STOWHAVEN_WEB_ROOT as it stands at
 * the time of the call. One table pairs address functions with the text expected after the root,
 * and two tests walk it, with real roots and with an empty one. Product pages give text only
 * between IniUrl and UniniUrl, so the fixture puts its tests between those calls, while the last
 * test does without it to see both sides.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/web_url.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

struct Address {
  const char* name;
  std::function<std::string()> get;
  const char* below_root;  // the address less the web root
};

const Address kAddresses[] = {
    {"getWebRoot", MyUrl::getWebRoot, ""},
    {"getServiceRoot", MyUrl::getServiceRoot, "register/"},
    {"getDownloadRoot", MyUrl::getDownloadRoot, "Download/"},
    {"getIp", MyUrl::getIp, "register/ip/default.aspx?act=getip"},
    {"getGroupPcList", MyUrl::getGroupPcList, "register/company/GetCompanyList.aspx"},
    {"getAppRunMark", MyUrl::getAppRunMark, "register/AppRunMark.aspx"},
    {"getDebug", MyUrl::getDebug, "register/ErrorLogAdd.aspx"},
    {"getRarDllPath", MyUrl::getRarDllPath, "Download/unrar.dll"},
    {"GroupSignup", MyUrl::GroupSignup, "remotegroup.aspx"},
    {"GroupSignupHandle", MyUrl::GroupSignupHandle, "RemoteGroupSignup.aspx"},
    {"GroupForgetPassword", MyUrl::GroupForgetPassword, "ForgetPassword.aspx"},
    {"GroupInstruction", MyUrl::GroupInstruction, "Instruction.aspx"},
    {"MyProductUrl::Home", MyProductUrl::Home, ""},
    {"MyProductUrl::ContactUs", MyProductUrl::ContactUs, "support.asp"},
    {"MyProductUrl::OnlineManual", MyProductUrl::OnlineManual, "support.asp"},
    {"MyProductUrl::AppUpgrade", MyProductUrl::AppUpgrade, "Download/StowhavenClient.inf"},
};

class WebUrl : public ::testing::Test {
 protected:
  void SetUp() override { MyProductUrl::IniUrl(); }
  void TearDown() override { MyProductUrl::UniniUrl(); }
};

TEST_F(WebUrl, EveryAddressFollowsTheRoot) {
  for (const char* root : {"http://127.0.0.1:8080/svc/", "https://127.0.0.2/"}) {
    test::ScopedEnv web("STOWHAVEN_WEB_ROOT", root);
    for (const auto& a : kAddresses) {
      SCOPED_TRACE(std::string(root) + " " + a.name);
      EXPECT_EQ(a.get(), std::string(root) + a.below_root);
    }
  }
  test::ScopedEnv web("STOWHAVEN_WEB_ROOT", "http://127.0.0.1:8080/svc/");
  EXPECT_EQ(MyProductUrl::AppUpgrade(), MyUrl::getDownloadRoot() + "StowhavenClient.inf");
}

TEST_F(WebUrl, EmptyRootMakesEveryAddressEmpty) {
  test::ScopedEnv web("STOWHAVEN_WEB_ROOT", "");
  for (const auto& a : kAddresses) {
    SCOPED_TRACE(a.name);
    // The suffix must vanish too: a bare "support.asp" would be a broken relative address.
    EXPECT_EQ(a.get(), "");
  }
}

// Has a suite name of its own because GoogleTest does not allow TEST and TEST_F in the same suite.
TEST(WebUrlProduct, PagesAreEmptyOutsideIniAndUnini) {
  test::ScopedEnv web("STOWHAVEN_WEB_ROOT", "http://127.0.0.1/");
  EXPECT_EQ(MyProductUrl::Home(), "");
  MyProductUrl::IniUrl();
  EXPECT_EQ(MyProductUrl::Home(), "http://127.0.0.1/");
  MyProductUrl::UniniUrl();
  EXPECT_EQ(MyProductUrl::ContactUs(), "");
}

}  // namespace
}  // namespace stow::core
