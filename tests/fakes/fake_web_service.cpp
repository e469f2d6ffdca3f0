// Stand-in for the maker's web service, for tests that start real programs.
//
//   fake_web_service [--lifetime SECONDS] [--log FILE] [--reply TEXT]
//
// Listens on 127.0.0.1 at an ephemeral port and prints "PORT <n>" on the first line of
// standard output. Every request is answered 200 with TEXT (default "OK") and, with --log,
// appended to FILE as one line: method, tab, target, tab, body (backslash, tab, CR and LF
// written as \\ \t \r \n). Ends by itself after its lifetime (default 60 s, at most 600)
// or on SIGTERM/SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "../support/fake_web_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

std::string Escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long lifetime = 60;
  std::string log_path;
  std::string reply = "OK";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--lifetime") == 0) {
      lifetime = std::strtol(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--log") == 0) {
      log_path = argv[i + 1];
    } else if (std::strcmp(argv[i], "--reply") == 0) {
      reply = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (lifetime < 1) lifetime = 1;
  if (lifetime > 600) lifetime = 600;

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  std::mutex log_mu;
  stow::test::FakeWebServer server{std::chrono::seconds(lifetime)};
  server.SetHandler([&](const stow::test::FakeWebServer::Request& r) {
    if (!log_path.empty()) {
      std::lock_guard<std::mutex> lock(log_mu);
      std::ofstream out(log_path, std::ios::app | std::ios::binary);
      out << Escape(r.method) << '\t' << Escape(r.target) << '\t' << Escape(r.body) << '\n';
    }
    return stow::test::FakeWebServer::Reply{200, reply};
  });
  int port = server.Start();
  if (port == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("PORT %d\n", port);
  std::fflush(stdout);

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  while (!g_stop && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  server.Stop();
  return 0;
}
