#include "server/account_signup.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/daily_log.h"
#include "core/debug_thread.h"
#include "core/peer_log.h"
#include "core/system_integration.h"
#include "core/xml_state.h"
#include "network/account_signup_api.h"
#include "network/contact_dialogues.h"
#include "network/pc_info.h"
#include "network/proven_keys.h"
#include "network/tcp_conn.h"
#include "server/password_hash.h"

namespace stow::server {

namespace {

constexpr int kLineWaitSeconds = 60;

std::atomic<TNewAccountHook> g_new_account_hook{nullptr};

// The text of one envelope line; nullopt when no line came (time-out or closed peer). The
// read with an explicit wait never copies the line to the receive log: it may hold a
// password.
std::optional<std::string> ReadEnvelope(network::TcpSocket* socket, int seconds = kLineWaitSeconds) {
  std::string line = network::MySocketUtil::RevData(socket, seconds);
  if (line.empty()) return std::nullopt;
  return network::MySocketUtil::ReadMsgToMsgStr(line);
}

std::string LoginResult(const std::string& name, const std::string& password, bool is_id_proven,
                        bool is_server_proven) {
  // The servers' own account has no password: the caller proved the security id and the
  // servers' link secret instead, which a server without both never lets happen.
  if (name == kServerAccount)
    return password.empty() && is_id_proven && is_server_proven ? "Completed" : "PasswordError";
  if (!MyAccountReadUtil::ReadIsExist(name)) return "AccountNotExist";
  if (!MyAccountReadUtil::CheckPassword(name, password)) return "PasswordError";
  return "Completed";
}

using Clock = std::chrono::steady_clock;

struct TSignupWindows {
  std::mutex Mu;
  SignupLimit::TConfig Config;
  SignupLimit::TClock Now;
  std::deque<Clock::time_point> All;
  std::map<std::string, std::deque<Clock::time_point>> BySource;  // "ip:" and "key:" entries

  void Expire(std::deque<Clock::time_point>& times, Clock::time_point now) {
    while (!times.empty() && now - times.front() >= Config.Window) times.pop_front();
  }
  // How long until the full window |times| of |limit| entries has room for one more.
  Clock::duration UntilRoom(const std::deque<Clock::time_point>& times, int limit, Clock::time_point now) {
    if (limit <= 0 || static_cast<int>(times.size()) < limit) return Clock::duration::zero();
    return times[times.size() - static_cast<size_t>(limit)] + Config.Window - now;
  }
};

TSignupWindows& Windows() {
  static TSignupWindows windows;
  return windows;
}

}  // namespace

namespace SignupLimit {

void Reset(TConfig config, TClock clock) {
  TSignupWindows& w = Windows();
  std::lock_guard<std::mutex> lock(w.Mu);
  w.Config = config;
  w.Now = std::move(clock);
  w.All.clear();
  w.BySource.clear();
}

bool Admit(const std::string& Ip, const std::string& Key, int32_t* WaitMinutes) {
  TSignupWindows& w = Windows();
  std::lock_guard<std::mutex> lock(w.Mu);
  const Clock::time_point now = w.Now ? w.Now() : Clock::now();
  w.Expire(w.All, now);
  Clock::duration wait = w.UntilRoom(w.All, w.Config.Total, now);
  std::vector<std::string> sources = {"ip:" + Ip};
  if (!Key.empty()) sources.push_back("key:" + Key);
  for (const std::string& source : sources) {
    auto it = w.BySource.find(source);
    if (it == w.BySource.end()) continue;
    w.Expire(it->second, now);
    wait = std::max(wait, w.UntilRoom(it->second, w.Config.PerSource, now));
  }
  if (wait > Clock::duration::zero()) {
    if (WaitMinutes) {
      const auto minutes = std::chrono::ceil<std::chrono::minutes>(wait).count();
      *WaitMinutes = static_cast<int32_t>(std::clamp<int64_t>(minutes, 1, 24 * 60));
    }
    return false;
  }
  // Sources whose window emptied are dropped, so the table stays as small as the window.
  for (auto it = w.BySource.begin(); it != w.BySource.end();) {
    w.Expire(it->second, now);
    it = it->second.empty() ? w.BySource.erase(it) : std::next(it);
  }
  w.All.push_back(now);
  for (const std::string& source : sources) w.BySource[source].push_back(now);
  return true;
}

}  // namespace SignupLimit

void SetNewAccountHook(TNewAccountHook hook) { g_new_account_hook = hook; }

bool IsSignupName(const std::string& name) {
  if (name.empty() || name == kServerAccount) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

namespace {

// The answer to a sign-up of |name| with |password| from the caller on |s|.
std::string SignupResult(network::TcpSocket* s, const std::string& name, const std::string& password) {
  namespace A = network::SignupAnswer;
  // Where a security id is set, only a computer of the cloud signs up.
  if (!core::ReadCloudID().empty() && !network::ProvenKeys::IsIdProven(s->PeerKey())) {
    core::PeerLog::Write(s->RemoteIp(), "Sign-up: refused, the caller at " + s->RemoteIp() +
                                            " has not proved the security id");
    return A::kNotProven;
  }
  if (!IsSignupName(name)) return A::kInvalidName;
  // The existence test first spares a hash and the limits; the add below decides under the lock.
  if (MyAccountReadUtil::ReadIsExist(name)) return A::kExist;
  int32_t wait_minutes = 0;
  if (!SignupLimit::Admit(s->RemoteIp(), s->PeerKey(), &wait_minutes)) {
    core::PeerLog::Write(s->RemoteIp(), "Sign-up: refused, too many sign-ups from " + s->RemoteIp());
    return A::TooMany(wait_minutes);
  }
  TAccountAddParams params;
  params.Account = name;
  params.Password = PasswordHash::Hash(password);
  params.CopyCount = kDefaultCopyCount;
  params.UsedSpace = 0;
  params.TotalSpace = kDefaultTotalSpace;
  if (params.Password.empty()) {
    core::WriteLog("Sign-up: a password could not be hashed (or too many were being hashed)");
    return A::kFailed;
  }
  if (!NetworkAccountApi::AddNewAccount(params)) return A::kExist;
  // The caller is told "Completed", and the other servers hear of the account, only once it
  // is in the state file: a server killed after the answer still has it when it starts.
  if (!core::MyXmlSaveAutoApi::SaveAndWait()) {
    core::WriteLog("Sign-up: the state file could not be saved; the account " + name + " is not kept");
    NetworkAccountApi::RemoveAccount(name);
    return A::kFailed;
  }
  if (TNewAccountHook hook = g_new_account_hook.load()) hook(params);
  return A::kCompleted;
}

// Sign-ups that wait for their account to be made. Hashing the password and saving the
// state file take long on a loaded server: a sign-up waits for them here, in turn, on a
// thread of this queue rather than on an accept worker, so that a crowd of sign-ups leaves
// the workers to every other connection (logins, backups). As many turns run at once as
// the password hash takes; a sign-up that finds kMaxQueuedSignups waiting is answered
// "Failed" at once and tries again after a pause.
class TSignupQueue {
 public:
  struct TJob {
    std::unique_ptr<network::TcpSocket> Socket;
    std::string Name, Password;
  };

  TSignupQueue() {
    for (int i = 0; i < PasswordHash::kMaxRunning; ++i) {
      threads_.push_back(std::make_unique<Thread>(this));
      threads_.back()->Start();
    }
  }
  ~TSignupQueue() { Stop(); }
  TSignupQueue(const TSignupQueue&) = delete;
  TSignupQueue& operator=(const TSignupQueue&) = delete;

  // False when the queue is full or stopped (the job is left to the caller).
  bool Add(TJob& job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_ || jobs_.size() >= kMaxQueuedSignups) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  // Closes what still waits (its caller gets no answer and finds out by a login) and waits
  // for the sign-ups that are being made.
  void Stop() {
    std::deque<TJob> left;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
      left.swap(jobs_);
    }
    wake_.notify_all();
    for (TJob& job : left) job.Socket->Close();
    threads_.clear();  // joins
  }

 private:
  class Thread : public core::TDebugThread {
   public:
    explicit Thread(TSignupQueue* owner) : core::TDebugThread("TSignupThread"), owner_(owner) {}
    ~Thread() override { StopAndWait(); }

   protected:
    void Execute() override {
      TJob job;
      while (owner_->Take(&job)) {
        network::TcpSocket* s = job.Socket.get();
        std::string answer = network::SignupAnswer::kFailed;
        try {
          answer = SignupResult(s, job.Name, job.Password);
        } catch (...) {
          // Not made: the caller is told so and may try again.
        }
        network::MySocketUtil::SendJsonStr(s, "SignupResult", answer);
        s->Close();
        job = {};
      }
    }

   private:
    TSignupQueue* owner_;
  };

  // Waits for the next job; false once the queue stopped.
  bool Take(TJob* job) {
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
    if (stopped_) return false;
    *job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<TJob> jobs_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Thread>> threads_;  // made and cleared on the installing thread
};

std::mutex g_signup_queue_mu;
std::shared_ptr<TSignupQueue> g_signup_queue;

}  // namespace

void SignupAccount(std::unique_ptr<network::TcpSocket> socket) {
  if (!socket) return;
  network::TcpSocket* s = socket.get();
  // The lines come at once from a real caller: an idle one must not hold the worker.
  std::optional<std::string> name = ReadEnvelope(s, kSignupLineSeconds);
  std::optional<std::string> password = name ? ReadEnvelope(s, kSignupLineSeconds) : std::nullopt;
  // A caller that went away before both lines gets no account (an empty password would
  // otherwise be stored for it).
  if (!password) {
    socket->Close();
    return;
  }
  std::shared_ptr<TSignupQueue> queue;
  {
    std::lock_guard<std::mutex> lock(g_signup_queue_mu);
    queue = g_signup_queue;
  }
  std::string answer;
  if (queue) {
    TSignupQueue::TJob job{std::move(socket), *name, *password};
    if (queue->Add(job)) return;
    socket = std::move(job.Socket);
    answer = network::SignupAnswer::kFailed;  // busy: the caller tries again shortly
  } else {
    answer = SignupResult(s, *name, *password);  // no queue installed: made here
  }
  network::MySocketUtil::SendJsonStr(s, "SignupResult", answer);
  socket->Close();
}

void SendCloudName(std::unique_ptr<network::TcpSocket> socket) {
  if (!socket) return;
  std::string cloud_name = network::PcInfo ? network::PcInfo->CloudName.get() : std::string();
  network::MySocketUtil::SendData(socket.get(), network::OneLine(cloud_name));
  socket->Close();
}

network::TLoginStep CheckAccountLogin(network::TcpSocket* socket, bool IsIdProven, bool IsServerProven) {
  std::optional<std::string> name = ReadEnvelope(socket);
  if (!name) return {};
  std::optional<std::string> password = ReadEnvelope(socket);
  // The caller's lines are in: what follows is this server's own work (a loaded one checks
  // passwords in turn), which the contact's short time does not bound.
  if (password) socket->EndOpening();
  network::TLoginStep step;
  step.Result = password ? LoginResult(*name, *password, IsIdProven, IsServerProven) : "AccountNotExist";
  if (step.Result == "Completed") socket->MarkProven();
  network::MySocketUtil::SendJsonStr(socket, "LoginResult", step.Result);
  if (step.Result == "Completed") step.Account = *name;
  return step;
}

void InstallServerAccounts() {
  {
    std::lock_guard<std::mutex> lock(g_signup_queue_mu);
    if (!g_signup_queue) g_signup_queue = std::make_shared<TSignupQueue>();
  }
  network::AcceptDispatch::SetHandler(network::ConnType::kAccountSignup, &SignupAccount);
  network::AcceptDispatch::SetHandler(network::ConnType::kReadCloudName, &SendCloudName);
  network::SetAdvanceLoginHook(&CheckAccountLogin);
}

void UninstallServerAccounts() {
  network::SetAdvanceLoginHook({});
  network::AcceptDispatch::SetHandler(network::ConnType::kAccountSignup, {});
  network::AcceptDispatch::SetHandler(network::ConnType::kReadCloudName, {});
  std::shared_ptr<TSignupQueue> queue;
  {
    std::lock_guard<std::mutex> lock(g_signup_queue_mu);
    queue.swap(g_signup_queue);
  }
  if (queue) queue->Stop();
}

}  // namespace stow::server
