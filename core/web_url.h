#pragma once
// Addresses of the maker's web service, all built from one web root (Settings().web_root,
// which ends with "/").
//
// An empty web root means the program makes no web calls at all: then EVERY address here
// is empty text, and callers must skip the call when the address is empty.
#include <string>
#include <utility>

namespace stow::core {

namespace MyUrl {
std::string getWebRoot();
std::string getServiceRoot();   // web root + "register/"
std::string getDownloadRoot();  // web root + "Download/"
std::string getIp();            // public-address echo
std::string getGroupPcList();   // group directory
std::string getAppRunMark();    // usage report
std::string getDebug();         // error reports
std::string getRarDllPath();    // archive library download
std::string GroupSignup();
std::string GroupSignupHandle();
std::string GroupForgetPassword();
std::string GroupInstruction();
}  // namespace MyUrl

// The product's own pages, one implementation per product variant.
class TProductUrl {
 public:
  virtual ~TProductUrl() = default;
  virtual std::string ContactUs() = 0;
  virtual std::string OnlineManual() = 0;
  virtual std::string Home() = 0;
  // The update description file.
  virtual std::string AppUpgrade() = 0;
};

// The "Normal" variant that both programs run as; they differ in the update description
// file's name ("StowhavenClient.inf", "StowhavenServer.inf").
class TNormalProductUrl : public TProductUrl {
 public:
  explicit TNormalProductUrl(std::string update_file = "StowhavenClient.inf") : update_file_(std::move(update_file)) {}
  std::string getWebRoot();
  std::string ContactUs() override;
  std::string OnlineManual() override;
  std::string Home() override;
  std::string AppUpgrade() override;

 private:
  std::string update_file_;
};

// The program-wide TProductUrl, from the main window's creation (IniUrl) to its exit
// (UniniUrl). The page operations give empty text outside that span.
namespace MyProductUrl {
void IniUrl(const std::string& update_file = "StowhavenClient.inf");
void UniniUrl();
std::string ContactUs();
std::string OnlineManual();
std::string Home();
std::string AppUpgrade();
}  // namespace MyProductUrl

}  // namespace stow::core
