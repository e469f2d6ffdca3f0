/*
 * Builds the program's web addresses from one configured root, which is read again on each call.
 * An empty root makes the addresses empty too, and the reports and the update check take that as a
 * sign to send or fetch nothing. Product addresses also need the object that IniUrl creates;
 * before that call and after UniniUrl they come back empty.
 */
#include "core/web_url.h"

#include <memory>
#include <mutex>

#include "core/settings.h"

namespace stow::core {
namespace {

// An address below |base|, or "" when web calls are off (empty root).
std::string Below(const std::string& base, const char* rel) { return base.empty() ? std::string() : base + rel; }

std::mutex g_product_mu;
std::unique_ptr<TProductUrl> g_product;

// Calls fn with the lock held, so UniniUrl cannot free the object halfway. For that reason fn must
// not call back into MyProductUrl, whose functions take the same mutex. The result is a string of
// its own and stays valid after the object is gone.
template <class Fn>
std::string AskProduct(Fn fn) {
  std::lock_guard<std::mutex> lock(g_product_mu);
  return g_product ? fn(*g_product) : std::string();
}

}  // namespace

namespace MyUrl {
std::string getWebRoot() { return Settings().web_root; }
// Pieces are joined without adding a slash, so the root must end in one: "root/" gives
// "root/register/", and from that "root/register/AppRunMark.aspx". An empty root stays empty
// through both levels.
std::string getServiceRoot() { return Below(getWebRoot(), "register/"); }
std::string getDownloadRoot() { return Below(getWebRoot(), "Download/"); }
std::string getIp() { return Below(getServiceRoot(), "ip/default.aspx?act=getip"); }
std::string getGroupPcList() { return Below(getServiceRoot(), "company/GetCompanyList.aspx"); }
std::string getAppRunMark() { return Below(getServiceRoot(), "AppRunMark.aspx"); }
std::string getDebug() { return Below(getServiceRoot(), "ErrorLogAdd.aspx"); }
std::string getRarDllPath() { return Below(getDownloadRoot(), "unrar.dll"); }
std::string GroupSignup() { return Below(getWebRoot(), "remotegroup.aspx"); }
std::string GroupSignupHandle() { return Below(getWebRoot(), "RemoteGroupSignup.aspx"); }
std::string GroupForgetPassword() { return Below(getWebRoot(), "ForgetPassword.aspx"); }
std::string GroupInstruction() { return Below(getWebRoot(), "Instruction.aspx"); }
}  // namespace MyUrl

std::string TNormalProductUrl::getWebRoot() { return MyUrl::getWebRoot(); }
std::string TNormalProductUrl::Home() { return getWebRoot(); }
std::string TNormalProductUrl::ContactUs() { return Below(getWebRoot(), "support.asp"); }
std::string TNormalProductUrl::OnlineManual() { return ContactUs(); }
std::string TNormalProductUrl::AppUpgrade() {
  // Without the test, an empty root would give "Download/" plus the file name, which callers that
  // check for an empty address would accept.
  return getWebRoot().empty() ? std::string() : getWebRoot() + "Download/" + update_file_;
}

namespace MyProductUrl {
void IniUrl(const std::string& update_file) {
  std::lock_guard<std::mutex> lock(g_product_mu);
  // A repeated call replaces the earlier object and frees it.
  g_product = std::make_unique<TNormalProductUrl>(update_file);
}
void UniniUrl() {
  std::lock_guard<std::mutex> lock(g_product_mu);
  g_product.reset();
}
std::string ContactUs() {
  return AskProduct([](TProductUrl& p) { return p.ContactUs(); });
}
std::string OnlineManual() {
  return AskProduct([](TProductUrl& p) { return p.OnlineManual(); });
}
std::string Home() {
  return AskProduct([](TProductUrl& p) { return p.Home(); });
}
std::string AppUpgrade() {
  return AskProduct([](TProductUrl& p) { return p.AppUpgrade(); });
}
}  // namespace MyProductUrl

}  // namespace stow::core
