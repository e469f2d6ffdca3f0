/*
 * Runs one network cycle against a web directory of named groups. InstallGroupSearch registers a
 * factory that builds the runner with the selected group and its stored password. The runner's
 * Update checks the directory address, logs in, parses the computer list out of the login reply,
 * queues a ping for each computer and then starts the heartbeat thread. Requests go through
 * TFindStandardNetworkHttp::get, which repeats the address check before the password leaves. The
 * heartbeat thread works on its own copies of the name and password, so it shares no fields with
 * the runner.
 */
#include "network/group_search.h"

#include <cctype>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/hosts.h"
#include "core/http_post.h"
#include "core/my_file_path.h"
#include "core/settings.h"
#include "core/system_integration.h"
#include "core/web_url.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_server.h"
#include "network/search_master.h"

namespace stow::network {

namespace {

// A login reply nests these three: "OK", kResultSplit, then the computers separated by kPcSplit,
// each with its fields separated by kPcProSplit.
constexpr char kResultSplit[] = "<Result/>";
constexpr char kPcSplit[] = "<Pc/>";
constexpr char kPcProSplit[] = "<PcPro/>";

// The casts matter: isspace is undefined for negative values, which a plain char above 127 can
// have. Text of blanks alone comes out empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// 127.x.y.z written plainly: four decimal parts without leading zeros, so that no
// octal or shortened form can name another host.
bool IsLoopbackLiteral(const std::string& host) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty pieces are kept on purpose of the count: "127..0.1" gives four parts and fails at the
  // empty one below, while "127.0.0.1." gives five.
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    for (char ch : part)
      if (ch < '0' || ch > '9') return false;
    // At most three digits get this far, so stoi cannot throw; this refuses 256 to 999.
    if (std::stoi(part) > 255) return false;
  }
  return true;
}

std::string CloudIDNumber() {
  return core::ReadCloudSafe().getCloudIDNumMD5();
}

// A client count of one still passes as alone; without a server object the answer is false.
bool IsLoneMaster() { return MyServer && MyServer->getIsBeServer() && MyServer->getClientCount() <= 1; }

}  // namespace

bool IsGroupDirectorySafe(const std::string& url) {
  // URL readers disagree about blanks, control characters and backslashes, so with one of them the
  // host checked here might not be the host contacted.
  for (char ch : url)
    if (static_cast<unsigned char>(ch) <= ' ' || ch == '\\') return false;
  if (StartsWithNoCase(url, "https://")) return url.size() > 8;
  if (!StartsWithNoCase(url, "http://")) return false;
  const std::string rest = url.substr(7);
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) return false;
  const size_t colon = authority.find(':');
  if (colon != std::string::npos && !core::MyParseHost::IsPortStr(authority.substr(colon + 1))) return false;
  // Without a colon, npos makes substr return the whole authority. A name such as "localhost"
  // fails, since only the numeric form is accepted.
  return IsLoopbackLiteral(authority.substr(0, colon));
}

// ---- TFindStandardNetworkHttp ----

TFindStandardNetworkHttp::TFindStandardNetworkHttp(std::string CompanyName, std::string Password)
    : CompanyName(std::move(CompanyName)), Password(std::move(Password)) {}

std::string TFindStandardNetworkHttp::get() {
  const std::string url = core::MyUrl::getGroupPcList();
  if (url.empty() || !IsGroupDirectorySafe(url)) return kGroupConnError;
  // The form is the same for each command; without a PcInfo its fields are sent empty, not left
  // out.
  core::HttpFormFields fields = {
      {"CompanyName", CompanyName},
      {"Password", Password},
      {"PcID", PcInfo ? PcInfo->PcID.get() : std::string()},
      {"PcName", PcInfo ? PcInfo->PcName.get() : std::string()},
      {"LanIp", PcInfo ? PcInfo->LanIp.get() : std::string()},
      {"LanPort", PcInfo ? PcInfo->LanPort.get() : std::string()},
      {"InternetIp", PcInfo ? PcInfo->InternetIp.get() : std::string()},
      {"InternetPort", PcInfo ? PcInfo->InternetPort.get() : std::string()},
      {"CloudIDNumber", CloudIDNumber()},
  };
  // The command is one of this program's own words; the form carries everything else.
  core::HttpPostResult result =
      core::HttpPostForm(url + "?cmd=" + Cmd, fields, kGroupConnectTimeoutMs,
                         kGroupConnectTimeoutMs + kGroupReadTimeoutMs, Stop);
  if (!result.ok) return kGroupConnError;
  return result.body;
}

// ---- Reading replies ----

TStandardPcHash ReadStandardPcList(const std::string& StandardPcMsg) {
  TStandardPcHash hash;
  for (const std::string& entry : core::MySplitStr::getList(StandardPcMsg, kPcSplit)) {
    std::vector<std::string> f = core::MySplitStr::getList(entry, kPcProSplit);
    // Other counts are skipped whole, which keeps f[0] to f[5] below within range.
    if (f.size() != 6) continue;
    bool too_long = false;
    for (const std::string& field : f) too_long = too_long || field.size() > kMaxGroupFieldLength;
    if (too_long) continue;
    // At the limit a new PcID is left out, but one already held still passes and replaces its
    // entry, as that does not make the map grow.
    if (hash.size() >= kMaxGroupPcs && hash.find(f[0]) == hash.end()) continue;
    hash[f[0]] = TStandardPcInfo{f[0], f[1], f[2], f[3], f[4], f[5]};
  }
  return hash;
}

std::optional<int32_t> ReadServerNumber(const std::string& reply) {
  const std::string text = Trim(reply);
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  // Refuses empty text and a lone "-". Ten digits are enough for the largest int32_t, 2147483647,
  // and keep stoll from overflowing.
  if (i == text.size() || text.size() - i > 10) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  const long long value = std::stoll(text);
  // "3000000000" has ten digits and passes the length test, but ends here.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// ---- TStandardHearBetThread ----

TStandardHearBetThread::TStandardHearBetThread() : core::TDebugThread("TStandardHearBetThread") {}

// The wait belongs in this destructor: Execute uses this class's own fields, which are destroyed
// as soon as it ends.
TStandardHearBetThread::~TStandardHearBetThread() { StopAndWait(); }

void TStandardHearBetThread::SetAccountInfo(const std::string& AccountName, const std::string& Password) {
  this->AccountName = AccountName;
  this->Password = Password;
}

void TStandardHearBetThread::Execute() {
  using Clock = std::chrono::steady_clock;
  const auto heartbeat_every = std::chrono::seconds(core::ScaledSeconds(kGroupHeartbeatSeconds));
  const auto check_every = std::chrono::seconds(core::ScaledSeconds(kGroupServerNumberSeconds));
  // The first heartbeat is due a full interval after the start, as the login has only just gone
  // through.
  auto heartbeat_clock = Clock::now();
  auto check_clock = Clock::now() - check_every;  // the first check runs at once
  while (!Terminated()) {
    try {
      const auto now = Clock::now();
      if (now - heartbeat_clock >= heartbeat_every) {
        core::DebugLock()->Debug("Group Heartbeat");
        TFindStandardNetworkHttp http(AccountName, Password);
        http.SetCmd("heartbeat");
        http.SetStop([this] { return Terminated(); });
        http.get();
        heartbeat_clock = Clock::now();
      }
      // While no number is held, NextRegister decides instead of the interval. It starts at the
      // clock's epoch, so each pass calls CheckServerNumber, which returns without a request until
      // this computer is a lone master; registration then follows within one short sleep.
      if (now - check_clock >= check_every || (LastServerNumber == -1 && now >= NextRegister)) {
        CheckServerNumber();
        check_clock = Clock::now();
      }
    } catch (const std::exception& e) {
      core::WriteLog(std::string("Group heartbeat: ") + e.what());
    }
    if (!SleepUnlessTerminated(100)) break;
  }
}

void TStandardHearBetThread::CheckServerNumber() {
  if (!IsLoneMaster()) return;
  core::DebugLock()->Debug("Group Server Number");
  TFindStandardNetworkHttp http(AccountName, Password);
  // -1 stands for no number held yet: such a call registers, and later ones only read.
  http.SetCmd(LastServerNumber == -1 ? "addservernumber" : "readservernumber");
  http.SetStop([this] { return Terminated(); });
  std::optional<int32_t> number = ReadServerNumber(http.get());
  if (!number) {
    // The directory did not answer with a number: nothing is known about the group, so
    // nothing changes (no restart); the registration waits for the next interval.
    if (LastServerNumber == -1)
      NextRegister = std::chrono::steady_clock::now() +
                     std::chrono::seconds(core::ScaledSeconds(kGroupServerNumberSeconds));
    return;
  }
  // The first number is only the baseline. With 4 held, a reply of 5 is stored and restarts the
  // network once; the next 5 changes nothing.
  if (LastServerNumber == -1) {
    LastServerNumber = *number;
    return;
  }
  if (*number == LastServerNumber) return;
  LastServerNumber = *number;  // one restart per change
  core::DebugLock()->Debug("Group Server Changed");
  // The hook runs on this thread, and freeing the runner waits for this thread, so a hook that
  // itself waited for the cycle to be freed would never return.
  RunRestartNetworkHook();
}

// ---- TGroupSearchServer ----

TGroupSearchServer::TGroupSearchServer() : StandardHearBetThread(std::make_unique<TStandardHearBetThread>()) {}

TGroupSearchServer::~TGroupSearchServer() {
  // Stopped first, so that no heartbeat or number request can follow the logout.
  StandardHearBetThread.reset();
  StandardPcHash.clear();
  if (!IsDirectoryUsable) return;
  TFindStandardNetworkHttp http(GroupName, Password);
  http.SetCmd("logout");
  // A goodbye gets a few seconds at the end of the program, no more: the program's exit
  // must not wait for an unreachable directory.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kGroupLogoutAtExitSeconds);
  // The deadline counts only once the search handler is no longer alive; when just the cycle ends,
  // the request keeps its usual timeouts.
  http.SetStop([deadline] {
    return MySearchMasterHandler && !MySearchMasterHandler->getIsAlive() &&
           std::chrono::steady_clock::now() > deadline;
  });
  http.get();
}

void TGroupSearchServer::SetGroupInfo(const std::string& GroupName, const std::string& Password) {
  this->GroupName = GroupName;
  this->Password = Password;
}

void TGroupSearchServer::Update() {
  core::DebugLock()->Debug("Group Search Server");
  MyNetworkStatusApi::GroupConnections(GroupName);
  MyNetworkStatusApi::SetBroadcastDisable();
  const std::string url = core::MyUrl::getGroupPcList();
  // Both early returns leave the status at "OK" and the heartbeat thread unstarted.
  if (url.empty()) {
    core::WriteLog("Group network: no web service address is set, so the group directory is not used");
    return;
  }
  if (!IsGroupDirectorySafe(url)) {
    core::WriteLog("Group network: the web service address is not https, so the group password is not sent");
    return;
  }
  // Set before the login, so the destructor sends a logout even when the login failed.
  IsDirectoryUsable = true;
  if (!LoginGroup()) return;
  ReadGroupPcList();
  PingGroupPcs();
  // Has to come before Start, because the thread reads both values without a lock.
  StandardHearBetThread->SetAccountInfo(GroupName, Password);
  StandardHearBetThread->Start();
}

bool TGroupSearchServer::LoginGroup() {
  core::DebugLock()->Debug("Login Group");
  TFindStandardNetworkHttp http(GroupName, Password);
  http.SetCmd("login");
  http.SetStop([] { return MySearchMasterHandler && !MySearchMasterHandler->getIsRun(); });
  const std::string reply = http.get();
  RunNetworkStatus = "OK";
  const std::string word = Trim(reply);
  // An unreachable directory says nothing about the group or the password, so no error is shown
  // and the status stays "OK".
  if (word == kGroupConnError) return false;
  if (word == "CompanyNotFind") {
    RunNetworkStatus = "GroupNotExist";
    core::MyMessageBox::ShowError("Group name \"" + GroupName + "\" does not exist.");
    NetworkModeApi::AccountNotExist(GroupName, Password);
    NetworkErrorStatusApi::ShowGroupNotExist(GroupName);
    return false;
  }
  if (word == "PasswordError") {
    RunNetworkStatus = "GroupPassowrdError";
    core::MyMessageBox::ShowError("Password is incorrect.Please input password again.");
    NetworkModeApi::PasswordError(GroupName);
    NetworkErrorStatusApi::ShowGroupPasswordError(GroupName);
    return false;
  }
  std::vector<std::string> pieces = core::MySplitStr::getList(reply, kResultSplit);
  // Any other reply fails quietly. A bare "OK" is a login with no list, which leaves StandardPcMsg
  // as it was.
  if (pieces.empty() || Trim(pieces[0]) != "OK") return false;
  if (pieces.size() > 1) StandardPcMsg = pieces[1];
  return true;
}

void TGroupSearchServer::ReadGroupPcList() { StandardPcHash = ReadStandardPcList(StandardPcMsg); }

void TGroupSearchServer::PingGroupPcs() {
  core::DebugLock()->Debug("Ping Group Pc");
  for (const auto& [id, pc] : StandardPcHash) {
    NetworkPcApi::AddItem(pc.PcID, pc.PcName);
    // Without a queue the computers are still listed; only their pings are left out.
    if (!MyMasterSendHandler) continue;
    auto job = std::make_unique<TMasterSendInternetPingInfo>(pc.PcID, pc.LanIp, pc.LanPort);
    job->SetInternetSocket(pc.InternetIp, pc.InternetPort);
    MyMasterSendHandler->AddMasterSend(std::move(job));
  }
}

// ---- Registration ----

void InstallGroupSearch() {
  // The selection is read when the factory is called, not at installation, so a group chosen in
  // between is the one used.
  SetSearchServerRunFactory("Group", []() -> std::unique_ptr<TSearchServerRun> {
    auto run = std::make_unique<TGroupSearchServer>();
    const std::string group = MyNetworkConnInfo ? MyNetworkConnInfo->SelectValue1.get() : std::string();
    run->SetGroupInfo(group, NetworkGroupInfoReadUtil::ReadPassword(group));
    return run;
  });
}

}  // namespace stow::network
