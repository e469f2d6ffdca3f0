#include "network/search_master.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <thread>
#include <vector>

#include "core/daily_log.h"
#include "core/peer_log.h"
#include "core/debug_thread.h"
#include "core/hosts.h"
#include "core/http_post.h"
#include "core/security_proof.h"
#include "core/settings.h"
#include "core/system_integration.h"
#include "core/timer.h"
#include "core/web_url.h"
#include "network/lan_search.h"
#include "network/master_contact.h"
#include "network/my_pc_info_api.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/relay_server.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "faces/backup_faces.h"

namespace stow::network {

TMySearchMasterHandler* MySearchMasterHandler = nullptr;

namespace {

constexpr char kPortMappingJob[] = "PortMapping";
constexpr char kRestartNetworkJob[] = "RestartNetwork";

std::mutex g_hooks_mu;
std::map<std::string, TSearchServerRunFactory> g_run_factories;
std::function<bool()> g_local_backup_exist;
TMasterCycleVariant g_variant;

bool LocalBackupExists() {
  std::function<bool()> hook;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mu);
    hook = g_local_backup_exist;
  }
  return hook && hook();
}

int PortNumber(const std::string& text, int fallback) {
  return core::MyParseHost::IsPortStr(text) ? std::stoi(text) : fallback;
}

// The first port from |start| on that can be bound, among kPortSearchCount; when none is
// free, the port after the last one tested (that listener then fails to bind).
int SearchFreePort(int start) {
  for (int i = 0; i < kPortSearchCount; ++i) {
    const int port = start + i;
    if (port > 65535) return start;
    if (MyTcpUtil::getPortAvaialble(port)) return port;
  }
  const int after = start + kPortSearchCount;
  return after <= 65535 ? after : start;
}

std::string FirstLine(const std::string& body) {
  std::string line = body.substr(0, body.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

void AddTimer(const char* job) {
  if (core::MyTimerHandler) core::MyTimerHandler->AddTimer(job, kSearchMasterJobSeconds);
}

void RemoveTimer(const char* job) {
  if (core::MyTimerHandler) core::MyTimerHandler->RemoveTimer(job);
}

bool LinkedToMaster() { return MyClient && MyClient->getIsConnServer(); }

}  // namespace

void SetSearchServerRunFactory(const std::string& SelectType, TSearchServerRunFactory factory) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  if (factory) {
    g_run_factories[SelectType] = std::move(factory);
  } else {
    g_run_factories.erase(SelectType);
  }
}

void SetMasterCycleVariant(TMasterCycleVariant variant) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_variant = std::move(variant);
}

TMasterCycleVariant GetMasterCycleVariant() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_variant;
}

void SetLocalBackupExistHook(std::function<bool()> hook) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_local_backup_exist = std::move(hook);
}

// ---- TSearchServerRunCreate ----

std::unique_ptr<TSearchServerRun> TSearchServerRunCreate::get() {
  const std::string type = MyNetworkConnInfo ? MyNetworkConnInfo->SelectType.get() : std::string("Local");
  // The mode's own salt, never a cloud remembered from an earlier login: a LAN or a group
  // stays one network whichever cloud each of its computers met before.
  if (GetMasterCycleVariant().ProofSaltFollowsMode) {
    if (type == "ConnPc")
      core::SetProofSalt(core::TProofSaltKind::kCloud);
    else if (type == "Group")
      core::SetProofSalt(core::TProofSaltKind::kGroup, MyNetworkConnInfo ? MyNetworkConnInfo->SelectValue1.get() : "");
    else
      core::SetProofSalt(core::TProofSaltKind::kLan);
  }
  // Stretched now, not inside the first contact of the cycle: a contact has a short time to
  // its proof, which a loaded computer would spend on this (a first login after a restart).
  core::SecurityProof::PrepareKey(core::ReadCloudID());
  core::SecurityProof::PrepareKey(core::ReadServerLinkSecret());
  TSearchServerRunFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mu);
    auto it = g_run_factories.find(type);
    if (it != g_run_factories.end()) factory = it->second;
  }
  std::unique_ptr<TSearchServerRun> run;
  if (factory) run = factory();
  if (!run) run = NewLanSearchServer();
  return run;
}

// ---- TConfirmNetworkInfoHandle ----

TConfirmNetworkInfoHandle::TConfirmNetworkInfoHandle(TPortMapping* PortMapping, std::function<bool()> is_run)
    : PortMapping(PortMapping), is_run_(std::move(is_run)) {}

void TConfirmNetworkInfoHandle::Upate() {
  core::DebugLock()->Debug("Confirm Network");
  if (!PcInfo) return;
  ConfirmLanIp();
  ConfirmLanPort();
  ConfirmInternetIp();
  ConfirmInternetPort();
  ConfirmPortMapping();
}

void TConfirmNetworkInfoHandle::ConfirmLanIp() {
  const std::vector<std::string> ips = core::MyIpList::get();
  const std::string stored = PcInfo->RealLanIp.get();
  const bool listed = std::find(ips.begin(), ips.end(), stored) != ips.end();
  // Only this run's address changes; the stored choice is kept for when it is back.
  if (listed) {
    if (stored != PcInfo->LanIp.get()) MyPcInfoApi::SetTempLanIp(stored);
  } else if (!ips.empty()) {
    MyPcInfoApi::SetTempLanIp(ips.front());
  }
}

void TConfirmNetworkInfoHandle::ConfirmLanPort() {
  const std::string current = PcInfo->LanPort.get();
  const int fallback = GetMasterCycleVariant().LanPortFallback;
  const std::string port = std::to_string(SearchFreePort(PortNumber(current, fallback)));
  if (port != current) MyPcInfoApi::SetLanPort(port);
}

void TConfirmNetworkInfoHandle::ConfirmInternetIp() {
  std::string ip;
  if (PortMapping && PortMapping->getIsEnable()) {
    for (int i = 0; i < kInternetIpTries && ip.empty() && IsRun(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ip = PortMapping->getInternetIp();
    }
  }
  const std::string url = core::MyUrl::getIp();
  if (ip.empty() && !url.empty()) {
    for (int i = 0; i < kInternetIpTries && IsRun(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      core::HttpPostResult reply =
          core::HttpGet(url, kAddressEchoTimeoutMs, 2 * kAddressEchoTimeoutMs, [this] { return !IsRun(); });
      if (!reply.ok || reply.body.empty()) continue;
      // Whatever the echo says, only an address may become this computer's address.
      const std::string line = FirstLine(reply.body);
      if (core::MyParseHost::IsIpStr(line)) ip = line;
      break;
    }
  }
  if (ip.empty()) ip = PcInfo->LanIp.get();
  MyPcInfoApi::SetInternetIp(ip);
}

void TConfirmNetworkInfoHandle::ConfirmInternetPort() {
  const std::string current = PcInfo->InternetPort.get();
  const std::string port = std::to_string(SearchFreePort(PortNumber(current, kInternetPortFallback)));
  if (port != current) MyPcInfoApi::SetInternetPort(port);
}

void TConfirmNetworkInfoHandle::ConfirmPortMapping() {
  const bool can_map = PortMapping && PortMapping->getIsEnable();
  MyNetworkStatusApi::SetIsExistUpnp(can_map, can_map ? PortMapping->getControlUrl() : std::string());
  if (!can_map) return;
  const std::string lan_ip = PcInfo->LanIp.get();
  const std::string current = PcInfo->InternetPort.get();
  const int start = PortNumber(current, kUpnpPortFallback);
  std::string mapped;
  for (int i = 0; i < kPortMappingTries && start + i <= 65535 && IsRun(); ++i) {
    // The listener could not take a port that something here holds already, and the
    // gateway would forward its traffic to that other program.
    if (!MyTcpUtil::getPortAvaialble(start + i)) continue;
    const std::string port = std::to_string(start + i);
    if (PortMapping->AddMapping(lan_ip, port)) {
      mapped = port;
      break;
    }
  }
  MyNetworkStatusApi::SetIsPortMapCompleted(!mapped.empty());
  if (!mapped.empty() && mapped != current) MyPcInfoApi::SetInternetPort(mapped);
}

// ---- TConnServerHandle ----

TConnServerHandle::TConnServerHandle(std::string ServerIp, std::string ServerPort)
    : ServerIp(std::move(ServerIp)), ServerPort(std::move(ServerPort)) {}

void TConnServerHandle::Cancel() {
  cancel_ = true;
  std::lock_guard<std::mutex> lock(conn_mu_);
  if (conn_) conn_->Cancel();
}

bool TConnServerHandle::Update(std::string* why) {
  auto failed = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (!MyClient) return failed("the program is ending");
  if (ServerIp.empty() || !core::MyParseHost::IsPortStr(ServerPort)) return failed("no address is known for it");
  TMyTcpConn conn;
  conn.SetConnSocket(ServerIp, ServerPort);
  conn.SetConnType(ConnType::kServer);
  {
    std::lock_guard<std::mutex> lock(conn_mu_);
    conn_ = &conn;
  }
  if (cancel_) conn.Cancel();
  const bool connected = conn.Conn();
  {
    std::lock_guard<std::mutex> lock(conn_mu_);
    conn_ = nullptr;
  }
  if (!connected) return failed(cancel_ ? "the network starts again" : "no answer there");
  std::unique_ptr<TcpSocket> socket = conn.TakeSocket();
  if (MyClient->ConnectServer(socket, false, why)) return true;
  if (socket) socket->Close();
  return false;
}

// ---- TMasterThread ----

namespace {

// Runs the variant's announcement once after its delay, unless the cycle stops first.
class TAnnounceThread : public core::TDebugThread {
 public:
  TAnnounceThread(std::function<void()> announce, int delay_ms)
      : core::TDebugThread("TAnnounceThread"), Announce(std::move(announce)), DelayMs(delay_ms) {}
  ~TAnnounceThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    if (!SleepUnlessTerminated(DelayMs)) return;
    try {
      Announce();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("Announcement failed: ") + e.what());
    }
  }

 private:
  const std::function<void()> Announce;
  const int DelayMs;
};

}  // namespace

class TMasterThread : public core::TDebugThread {
 public:
  explicit TMasterThread(TMySearchMasterHandler* owner) : TDebugThread("TMasterThread"), owner_(owner) {}
  ~TMasterThread() override { StopAndWait(); }

 protected:
  void Execute() override;

 private:
  void ResetNetwork();
  void RunNetwork();
  void WaitConnecting(const char* step, int seconds);
  void BeServer();
  bool ConnServer();
  void StopNetwork();
  bool IsOk() const { return RunNetworkStatus == "OK"; }

  TMySearchMasterHandler* owner_;  // owns this thread
  std::unique_ptr<TSearchServerRun> SearchServerRun;
  std::string RunNetworkStatus = "OK";
  TMasterCycleVariant Variant;  // taken at the start of each cycle
  std::unique_ptr<TAnnounceThread> AnnounceThread;
};

void TMasterThread::Execute() {
  // Connects and line reads of the cycle (a search, a broadcast pass, the link to the
  // master) end once a restart or the shut-down asks for it.
  core::TCancelScope scope(&owner_->cycle_stop_);
  while (!Terminated() && owner_->IsRun) {
    bool failed = false;
    try {
      ResetNetwork();
      RunNetwork();
      WaitConnecting("PingWait", kPingWaitSeconds);
      BeServer();
      WaitConnecting("ServerWait", Variant.ServerWaitSeconds);
      const bool sleep = ConnServer();
      owner_->Step("ConnServer", sleep ? 1 : 0);
      if (sleep) {
        owner_->Step("Sleep");
        owner_->SleepUntilRestart();
        owner_->Step("Wake");
      }
    } catch (const std::exception& e) {
      core::WriteLog(std::string("Network cycle failed: ") + e.what());
      failed = true;
    } catch (...) {
      failed = true;
    }
    owner_->Step("Stop");
    try {
      StopNetwork();
    } catch (const std::exception& e) {
      core::WriteLog(std::string("Network stop failed: ") + e.what());
    } catch (...) {
    }
    owner_->Step("Stopped");
    // A cycle that keeps failing must not spin.
    if (failed) {
      std::unique_lock<std::mutex> lock(owner_->mu_);
      owner_->cv_.wait_for(lock, std::chrono::seconds(1), [this] { return owner_->stopping_; });
    }
  }
}

void TMasterThread::ResetNetwork() {
  Variant = GetMasterCycleVariant();
  TNetworkPcResetHandle().Update();
  if (MasterInfo) MasterInfo->ResetMasterPc();
  if (Variant.AfterReset)
    Variant.AfterReset();
  else
    (new ui::TAccountHideBackupBtnFace())->AddChange();
}

void TMasterThread::RunNetwork() {
  core::DebugLock()->Debug("Run Network");
  owner_->BeginCycle();
  owner_->Step("Run", static_cast<int>(owner_->cycle_count_));
  RunNetworkStatus = "OK";
  NetworkConnStatusShowApi::SetConnecting();
  NetworkConnStatusShowApi::SetCanChangeNetwork();

  // Gateway discovery may take a while: not under the lock the timer job takes.
  std::unique_ptr<TPortMapping> mapper = NewPortMapping();
  TPortMapping* mapping = mapper.get();
  {
    std::lock_guard<std::mutex> lock(owner_->mapping_mu_);
    owner_->PortMapping = std::move(mapper);
  }
  TConfirmNetworkInfoHandle(mapping, [this] { return owner_->getIsRun(); }).Upate();

  const std::string lan_ip = PcInfo->LanIp.get(), lan_port = PcInfo->LanPort.get();
  const std::string internet_ip = PcInfo->InternetIp.get(), internet_port = PcInfo->InternetPort.get();
  mapping->AddMapping(lan_ip, internet_port);
  AddTimer(kPortMappingJob);
  if (Variant.ShowAddresses) Variant.ShowAddresses(lan_ip, lan_port, internet_ip, internet_port);

  if (MyListener) {
    MyListener->StartListenLan(MySocketUtil::TextToInt(lan_port));
    MyListener->StartListenInternet(MySocketUtil::TextToInt(internet_port));
  }
  MyNetworkStatusApi::SetLanSocket(lan_ip, lan_port);
  MyNetworkStatusApi::SetInternetSocket(internet_ip, internet_port);

  if (!owner_->getIsRun()) return;  // a restart came: the stop step follows at once
  SearchServerRun = TSearchServerRunCreate().get();
  SearchServerRun->Update();
  RunNetworkStatus = SearchServerRun->getRunNetworkStatus();

  if (Variant.AfterSearch)
    Variant.AfterSearch();
  else
    SendBroadcastUtil::SendBroadcast();
  AddTimer(kRestartNetworkJob);
}

void TMasterThread::WaitConnecting(const char* step, int seconds) {
  const int limit = core::ScaledSeconds(seconds);
  owner_->Step(step, limit);
  int counted = 0;
  if (IsOk()) {
    int sleeps = 0;
    auto contacts_running = [] {
      return (MyMasterSendHandler && MyMasterSendHandler->getIsRuning()) ||
             (MyMasterReceiveHandler && MyMasterReceiveHandler->getIsRuning());
    };
    // A contact that ends may be followed by its errand from the other side (a passed proof
    // by the ping with the prover's election values): past the limit, the wait ends only
    // once no contact ran for a while.
    const auto follow_gap = std::chrono::seconds(core::ScaledSeconds(kContactFollowSeconds));
    auto last_contact = std::chrono::steady_clock::time_point::min();
    while (owner_->getIsRun() && !LinkedToMaster()) {
      const auto now = std::chrono::steady_clock::now();
      if (contacts_running()) last_contact = now;
      if (counted >= limit && last_contact < now - follow_gap) break;
      if (!owner_->SleepFor(100)) break;
      if (++sleeps % 10 == 0) {
        ++counted;
        NetworkConnStatusShowApi::SetConnecting();
      }
    }
  }
  owner_->Step((std::string(step) + "End").c_str(), counted);
}

void TMasterThread::BeServer() {
  const bool candidate = IsOk() && owner_->getIsRun() && !LinkedToMaster() && MasterInfo && MyServer &&
                         MasterInfo->getMaxPcID() == PcInfo->PcID.get();
  if (!candidate) {
    owner_->Step("BeServer", 0);
    return;
  }
  MyServer->BeServer();
  const std::vector<std::string> pcs = MyNetPcInfoReadUtil::ReadActivatePcList();
  for (const std::string& pc : pcs) {
    if (MyMasterSendHandler) MyMasterSendHandler->AddMasterSend(std::make_unique<TMasterConnClientInfo>(pc));
  }
  if (pcs.size() <= 1 && !LocalBackupExists()) NetworkErrorStatusApi::ShowNoPc();
  if (Variant.Announce) {
    AnnounceThread = std::make_unique<TAnnounceThread>(Variant.Announce, Variant.AnnounceDelayMs);
    AnnounceThread->Start();
  }
  owner_->Step("BeServer", 1);
}

bool TMasterThread::ConnServer() {
  core::DebugLock()->Debug("Conn Server");
  if (!owner_->getIsRun()) return false;
  if (!IsOk()) {
    NetworkConnStatusShowApi::SetNotConnected();
    return true;
  }
  if (!LinkedToMaster()) {
    const std::string master = MasterInfo ? MasterInfo->getMaxPcID() : std::string();
    const std::string ip = MyNetPcInfoReadUtil::ReadIp(master), port = MyNetPcInfoReadUtil::ReadPort(master);
    TConnServerHandle handle(ip, port);
    owner_->SetConnecting(&handle);
    std::string why;
    const bool linked = handle.Update(&why);
    owner_->SetConnecting(nullptr);
    // The cycle starts again at once and tries anew: each reason is told once a day per
    // address, and then with a count, since whoever wins the election picks the address.
    if (!linked && !LinkedToMaster() && owner_->getIsRun())
      core::PeerLog::Write(ip, "Could not link to the master " + master + " at " + ip + ":" + port + ": " +
                                   (why.empty() ? "refused" : why) + "; trying again");
  }
  if (!LinkedToMaster()) return false;
  NetworkConnStatusShowApi::SetConnected();
  return owner_->getIsRun();
}

void TMasterThread::StopNetwork() {
  core::DebugLock()->Debug("Stop Network");
  if (MyClient) MyClient->ClientLostConn();
  if (MyServer) MyServer->ServerLostConn();

  RemoveTimer(kRestartNetworkJob);
  SearchServerRun.reset();  // ends the runner's own threads
  AnnounceThread.reset();
  // The next cycle asks again; a server that holds the question must not hold the restart.
  SendBroadcastUtil::StopSettingsMsg();

  if (MyListener) MyListener->StopListen();

  // The job goes first; a run of it already under way finishes before the mapper is taken.
  RemoveTimer(kPortMappingJob);
  std::unique_ptr<TPortMapping> mapper;
  {
    std::lock_guard<std::mutex> lock(owner_->mapping_mu_);
    mapper = std::move(owner_->PortMapping);
  }
  if (mapper) mapper->RemoveMapping(PcInfo ? PcInfo->InternetPort.get() : std::string());
  mapper.reset();

  NetworkConnStatusShowApi::SetNotConnected();
}

// ---- TMySearchMasterHandler ----

TMySearchMasterHandler::TMySearchMasterHandler() : MasterThread(std::make_unique<TMasterThread>(this)) {
  core::TimerActions::Set(kPortMappingJob, [this] { PortMappingJob(); });
  core::TimerActions::Set(kRestartNetworkJob, [this] { RestartNetworkJob(); });
}

TMySearchMasterHandler::~TMySearchMasterHandler() {
  StopRun();
  core::TimerActions::Set(kPortMappingJob, {});
  core::TimerActions::Set(kRestartNetworkJob, {});
}

void TMySearchMasterHandler::StartRun() {
  if (MasterThread && IsRun) MasterThread->Start();
}

void TMySearchMasterHandler::RestartNetwork() {
  if (!IsRun) return;
  NetworkErrorStatusApi::HideError();
  NetworkConnStatusShowApi::SetNotChangeNetwork();
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
    IsConnecting = false;
    cycle_stop_.Raise();
    if (connecting_) connecting_->Cancel();
  }
  cv_.notify_all();
}

void TMySearchMasterHandler::StopRun() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    IsRun = false;
    stopping_ = true;
    cycle_stop_.Raise();
    if (connecting_) connecting_->Cancel();
  }
  cv_.notify_all();
  if (MasterThread) {
    MasterThread->StopAndWait();
    MasterThread.reset();
  }
}

void TMySearchMasterHandler::BeginCycle() {
  std::lock_guard<std::mutex> lock(mu_);
  cycle_generation_ = generation_;
  IsConnecting = true;
  if (!stopping_) cycle_stop_.Reset();
  ++cycle_count_;
}

bool TMySearchMasterHandler::SleepFor(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !getIsRun() || stopping_; });
  return getIsRun();
}

void TMySearchMasterHandler::SleepUntilRestart() {
  std::unique_lock<std::mutex> lock(mu_);
  // Compared with the cycle's own generation, so a request that came before this wait
  // (even before the cycle reached it) still ends it.
  cv_.wait(lock, [this] { return generation_ != cycle_generation_ || stopping_; });
}

void TMySearchMasterHandler::SetConnecting(TConnServerHandle* handle) {
  std::lock_guard<std::mutex> lock(mu_);
  connecting_ = handle;
  if (handle && !getIsRun()) handle->Cancel();
}

void TMySearchMasterHandler::PortMappingJob() {
  if (!IsRun) return;
  try {
    std::lock_guard<std::mutex> lock(mapping_mu_);
    if (PortMapping && PcInfo) PortMapping->AddMapping(PcInfo->LanIp.get(), PcInfo->InternetPort.get());
  } catch (...) {
  }
}

void TMySearchMasterHandler::RestartNetworkJob() {
  if (!IsRun) return;
  // A lone master looks again now and then for computers that came up since.
  if (MyServer && MyServer->getIsBeServer() && MyServer->getClientCount() <= 1 && !LocalBackupExists())
    RestartNetwork();
}

}  // namespace stow::network
