#pragma once
// Settings that tests and side-by-side instances need, read from the environment once.
// Every value has the system's own default.
#include <cstdint>
#include <string>
#include <vector>

namespace stow::core {

struct AppSettings {
  std::string program_name = "Stowhaven_Cloud_Client";
  std::string data_dir;        // STOWHAVEN_DATA_DIR, else $XDG_DATA_HOME/<program name>
  std::string bind_address;    // STOWHAVEN_BIND_ADDRESS; empty = all addresses
  std::string local_ip;        // STOWHAVEN_LOCAL_IP: own address list, comma-separated; empty = adapters
  std::string pc_name;         // STOWHAVEN_PC_NAME; empty = host name
  std::string broadcast;       // STOWHAVEN_BROADCAST: comma-separated; empty = from adapters
  int udp_port = 9542;         // STOWHAVEN_UDP_PORT
  int server_port = 8484;      // STOWHAVEN_SERVER_PORT
  std::string web_root;        // STOWHAVEN_WEB_ROOT; empty = no web calls at all
  std::string upnp = "239.255.255.250:1900";  // STOWHAVEN_UPNP: "off" or host:port
  double time_scale = 1.0;     // STOWHAVEN_TIME_SCALE: divides long intervals, tests only
  std::string cipher_key = "QzHarlowpen7358";  // STOWHAVEN_CIPHER_KEY
  // STOWHAVEN_TEST_REFUSE_DIRECT=1, tests only: backup connections to a storage computer
  // are never opened directly, as if it could not be reached, so the relay path is taken.
  bool test_refuse_direct = false;
  // STOWHAVEN_TEST_CLOCK_OFFSET_MS, tests only: added to the wall clock that stamps stored
  // items' versions, so a test can play a server whose clock lags or runs ahead.
  int64_t test_clock_offset_ms = 0;
};

// The settings in force. Read from the environment on first use.
const AppSettings& Settings();

// Chooses the program (client or server) before anything reads the settings; re-reads
// the environment so that the data folder follows the name.
void SetProgramName(const std::string& name);

// Re-reads the environment (tests change it between cases).
void ReloadSettings();

// The items of a comma-separated setting, blanks trimmed, empty items left out.
std::vector<std::string> SettingList(const std::string& value);

// An interval of |seconds| divided by the time scale, at least 1.
int ScaledSeconds(int seconds);

}  // namespace stow::core
