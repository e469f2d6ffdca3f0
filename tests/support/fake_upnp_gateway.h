#pragma once
// An Internet gateway on one loopback address: it answers search datagrams on a UDP port
// of its own with a LOCATION, serves its device description over HTTP, and answers the
// SOAP actions of its control URL, recording every datagram, request and action.
//
// Bounded: each request must arrive within 5 s and at most 1 MiB; the server threads end
// after two minutes whatever happens. Configure before Start.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/udp_socket.h"

namespace stow::test {

class FakeUpnpGateway {
 public:
  struct Action {
    std::string name;                          // "AddPortMapping", ...
    std::string soap_action;                   // the SoapAction header as sent
    std::map<std::string, std::string> args;   // argument name -> value
  };
  struct HttpRequest {
    std::string method, path;
  };

  explicit FakeUpnpGateway(std::string ip);
  ~FakeUpnpGateway();
  FakeUpnpGateway(const FakeUpnpGateway&) = delete;
  FakeUpnpGateway& operator=(const FakeUpnpGateway&) = delete;

  // ---- set before Start ----
  bool answer_search = true;
  // The search reply's LOCATION; empty: this gateway's own description.
  std::string location;
  std::string control_url = "/ctl";
  // The whole description; empty: one with the service at |control_url|.
  std::string description;
  std::string external_ip = "127.0.0.8";
  bool refuse_all = false;        // every AddPortMapping gets a SOAP fault
  std::set<int> refused_ports;    // these do
  size_t soap_padding = 0;        // bytes of comment added to every SOAP answer

  bool Start();
  void Stop();

  const std::string& ip() const { return ip_; }
  // "ip:port" of the search socket (the value of the discovery setting).
  std::string SearchTarget() const;
  std::string DescriptionUrl() const;
  // The description that |control_url| gives.
  std::string DefaultDescription() const;

  std::vector<std::string> Searches();
  std::vector<HttpRequest> Requests();
  std::vector<Action> Actions();
  // The actions of that name, in order.
  std::vector<Action> Actions(const std::string& name);

 private:
  void SearchLoop();
  void HttpLoop();
  void Serve(platform::TcpSocket& socket);
  std::string Answer(const std::string& action, const std::map<std::string, std::string>& args, int* status);

  std::string ip_;
  platform::UdpSocket udp_;
  platform::TcpListener listener_;
  std::atomic<bool> running_{false};
  std::thread search_thread_, http_thread_;
  std::mutex mu_;
  std::vector<std::string> searches_;
  std::vector<HttpRequest> requests_;
  std::vector<Action> actions_;
};

}  // namespace stow::test
