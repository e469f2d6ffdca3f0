/*
 * Turns environment variables into snapshots of the settings and hands out a reference to the
 * newest. Settings() loads the first snapshot on demand, while ReloadSettings and SetProgramName
 * append another; one mutex guards both the list and the program name. The name ends the default
 * data folder, so changing it takes effect only through a new load.
 */
#include "core/settings.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace stow::core {
namespace {

std::mutex g_mu;
// Every settings object loaded so far; the last one is in force. One that a reload replaced
// stays alive until shut-down, since a caller may still read it through a reference taken
// before the reload. Reloads happen at start and between test cases, so the list stays short.
std::vector<std::unique_ptr<const AppSettings>> g_loaded;
std::string g_program = "Stowhaven_Cloud_Client";

// A variable that is set but empty yields the empty text; the fallback stands in only for one that
// is not set at all.
std::string Env(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

// The whole text has to be a number from 1 to 65535: "8484" is taken, while "84x", "0" and "70000"
// give the fallback.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end && *end == 0 && n > 0 && n <= 65535) ? static_cast<int>(n) : fallback;
}

// Reads g_program, so the caller must hold g_mu; calling Settings() from here would lock that
// mutex twice.
std::unique_ptr<const AppSettings> Load() {
  auto s = std::make_unique<AppSettings>();
  s->program_name = g_program;
  std::string data = Env("STOWHAVEN_DATA_DIR");
  if (data.empty()) {
    std::string base = Env("XDG_DATA_HOME");
    if (base.empty()) base = Env("HOME", "/tmp") + "/.local/share";
    data = base + "/" + g_program;
  }
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  s->data_dir = data;
  s->bind_address = Env("STOWHAVEN_BIND_ADDRESS");
  s->local_ip = Env("STOWHAVEN_LOCAL_IP");
  s->pc_name = Env("STOWHAVEN_PC_NAME");
  s->broadcast = Env("STOWHAVEN_BROADCAST");
  s->udp_port = EnvInt("STOWHAVEN_UDP_PORT", s->udp_port);
  s->server_port = EnvInt("STOWHAVEN_SERVER_PORT", s->server_port);
  s->web_root = Env("STOWHAVEN_WEB_ROOT");
  if (!s->web_root.empty() && s->web_root.back() != '/') s->web_root += '/';
  s->upnp = Env("STOWHAVEN_UPNP", s->upnp);
  if (const char* v = std::getenv("STOWHAVEN_TIME_SCALE")) {
    double d = std::strtod(v, nullptr);
    // Text that is no number parses as 0 and fails this test, so the divisor in ScaledSeconds
    // stays at 1 or more.
    if (d >= 1.0) s->time_scale = d;
  }
  s->cipher_key = Env("STOWHAVEN_CIPHER_KEY", s->cipher_key);
  if (s->cipher_key.empty()) s->cipher_key = AppSettings{}.cipher_key;
  s->test_refuse_direct = Env("STOWHAVEN_TEST_REFUSE_DIRECT") == "1";
  s->test_clock_offset_ms = std::strtoll(Env("STOWHAVEN_TEST_CLOCK_OFFSET_MS", "0").c_str(), nullptr, 10);
  return s;
}

}  // namespace

const AppSettings& Settings() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_loaded.empty()) g_loaded.push_back(Load());
  return *g_loaded.back();
}

void ReloadSettings() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_loaded.push_back(Load());
}

void SetProgramName(const std::string& name) {
  {
    // The lock ends with this block because ReloadSettings takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_mu);
    g_program = name;
  }
  ReloadSettings();
}

std::vector<std::string> SettingList(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = value.substr(start, comma - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    start = comma + 1;
  }
  return out;
}

int ScaledSeconds(int seconds) {
  // With a scale of 100, 30 seconds become 0.3, cut to 0 and then raised to 1.
  int s = static_cast<int>(seconds / Settings().time_scale);
  return s < 1 ? 1 : s;
}

}  // namespace stow::core
