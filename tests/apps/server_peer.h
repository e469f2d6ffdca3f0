#pragma once
// Real server programs started by a test (apps/peer_client.h with the server program in
// place of the client), and the sign-up that the client's window sends them.
#include <dirent.h>

#include <memory>
#include <sstream>
#include <string>

#include "apps/peer_client.h"
#include "core/main_thread.h"
#include "core/string_cipher.h"
#include "core/system_integration.h"
#include "network/account_signup_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/tcp_conn.h"

namespace stow::apps {

// The security id that the test servers share: servers link only with one.
inline constexpr char kTestCloudId[] = "test cloud id 4711";
// The link secret that the test servers with the security id share.
inline constexpr char kTestLinkSecret[] = "test servers' link secret";

// A server program with a computer id, address and LAN port chosen by the test, in cloud
// |cloud| (empty: the default cloud name) with the security id |cloud_id| (empty: none)
// and, with an id, the servers' link secret, stored in its settings file as the settings
// window stores them.
inline std::unique_ptr<PeerClient> MakeServer(const std::string& root, const std::string& pc_id, int udp_port,
                                              int lan_port, const std::string& cloud = "",
                                              const std::string& cloud_id = kTestCloudId) {
  auto server = std::make_unique<PeerClient>(root, pc_id, udp_port, lan_port);
  server->SetProgram(STOW_SERVER_BIN, {"--headless"});
  std::string settings;
  if (!cloud.empty() || !cloud_id.empty()) settings += "[frmSettingsNew]\n";
  if (!cloud.empty()) settings += "edtCloudName=" + cloud + "\n";
  if (!cloud_id.empty()) settings += "edtServerLinkSecret=" + core::MyEncrypt::EncodeStr(kTestLinkSecret) + "\n";
  if (!cloud_id.empty())
    settings += "[frmSetting]\nchkIsCloudID=1\nedtCloudIDNum=" + core::MyEncrypt::EncodeStr(cloud_id) + "\n";
  if (!settings.empty()) test::WriteFile(server->Data() + "/MyConfig.dat", settings);
  return server;
}

// The key |server| logged at its start, as a person reads it off the server's window ("" while
// none is logged).
inline std::string ShownServerKey(const PeerClient& server) {
  const std::string mark = "This server's key: ";
  std::string shown;
  if (DIR* d = ::opendir((server.Data() + "/Log").c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::stringstream in(test::ReadFile(server.Data() + "/Log/" + e->d_name));
      for (std::string line; std::getline(in, line);)
        if (size_t at = line.find(mark); at != std::string::npos) shown = line.substr(at + mark.size());
    }
    ::closedir(d);
  }
  while (!shown.empty() && (shown.back() == '\r' || shown.back() == ' ')) shown.pop_back();
  return shown;
}

// Whether |text| is the first-meeting question about a server showing |shown_key|: the Yes
// of a person who compared the key with the one the administrator read off the server.
inline bool IsFirstMeetingWith(const std::string& text, const std::string& shown_key) {
  return !shown_key.empty() && text.rfind("This computer has not met server ", 0) == 0 &&
         text.find(shown_key) != std::string::npos;
}

// Answers Yes to the first-meeting question about one server's key; everything else as the
// headless dispatcher does.
class AcceptsServerKey : public core::HeadlessDispatcher {
 public:
  explicit AcceptsServerKey(std::string shown_key) : shown_key_(std::move(shown_key)) {}
  bool ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) override {
    core::HeadlessDispatcher::ShowMessage(kind, caption, text);
    return kind == core::MessageKind::kConfirm && IsFirstMeetingWith(text, shown_key_);
  }

 private:
  std::string shown_key_;
};

// Signs |account| up at |server| through the client's own sign-up call, as a computer with
// the security id |cloud_id| (empty: none), which that call proves first. |name_known| false:
// as a window whose question for the cloud's name went unanswered.
inline network::TSignupResult SignUp(const PeerClient& server, const std::string& account,
                                    const std::string& password, const std::string& cloud_id = kTestCloudId,
                                    bool name_known = true) {
  static core::TCloudSafeSettingInfo setting;
  core::TCloudSafeSettingInfo* const before_object = core::CloudSafeSettingInfo;
  if (!before_object) core::CloudSafeSettingInfo = &setting;
  const core::TCloudSafeSettingInfo before = core::ReadCloudSafe();
  core::TCloudSafeSettingInfo safe;
  safe.IsCloudSafe = !cloud_id.empty();
  safe.CloudIDNum = cloud_id;
  core::SetCloudSafe(safe);
  const std::string port = std::to_string(PortOf(server.ReadStatus()["lan"]));
  // As the window does, with the cloud name the server told.
  const std::string before_cloud = core::ReadProofCloudName();
  core::SetProofCloudName(name_known ? network::MyTcpUtil::ReadCloudName(server.ip(), port) : std::string());
  // The person accepts the server's key where the sign-up meets it for the first time; the
  // window's computer keeps the key it took (in this test's process, for this call).
  const bool made_pc_info = !network::PcInfo;
  if (made_pc_info) network::CreatePcInfo();
  AcceptsServerKey accepts(ShownServerKey(server));
  core::MainThreadDispatcher* const earlier_dispatcher = core::Dispatcher();
  core::SetDispatcher(&accepts);
  const network::TSignupResult result = network::AccountSignupApi::Signup(server.ip(), port, account, password).Result;
  core::SetDispatcher(earlier_dispatcher);
  if (made_pc_info) network::FreePcInfo();
  core::SetProofCloudName(before_cloud);
  core::SetCloudSafe(before);
  core::CloudSafeSettingInfo = before_object;
  return result;
}

inline bool HasAccount(const Status& s, const std::string& account) {
  return s.count("accounts") && HasItem(s.at("accounts"), account);
}
inline bool ListsServers(const Status& s, const std::vector<std::string>& ids) {
  if (!s.count("servers")) return false;
  for (const std::string& id : ids)
    if (!HasItem(s.at("servers"), id)) return false;
  return true;
}

}  // namespace stow::apps
