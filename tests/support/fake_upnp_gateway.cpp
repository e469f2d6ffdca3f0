/*
 * Runs two threads, one answering search datagrams and one serving HTTP connections one after the
 * other. A client follows the LOCATION of the search reply to the description, finds the control
 * URL in it and posts SOAP actions there, which Serve parses and Answer turns into a reply. What
 * arrives is recorded under one mutex, and the accessors hand out copies. The settings are read by
 * the threads without that lock, so they must be final before Start. Both loops poll in steps of
 * 100 ms to notice Stop.
 */
#include "support/fake_upnp_gateway.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace stow::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLifetime = std::chrono::minutes(2);
// 1048576 bytes; a body of exactly this size is still accepted.
constexpr size_t kMaxBody = 1 << 20;

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 127 may be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A string of blanks alone gives an empty one. For "  ab " the first kept index is 2 and the last
// 3, so 3 - 2 + 1 = 2 characters are taken.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Drops an XML prefix, so "s:Body" and "Body" compare equal whatever prefix the client chose.
std::string LocalName(const char* name) {
  const std::string n = name;
  const size_t colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

void Send(platform::TcpSocket& socket, int status, const std::string& body) {
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                            "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  socket.SendAll(reply.data(), reply.size());
}

}  // namespace

FakeUpnpGateway::FakeUpnpGateway(std::string ip) : ip_(std::move(ip)) {}

// The threads use this object's members and must be joined before those go; destroying a joinable
// std::thread would also end the program.
FakeUpnpGateway::~FakeUpnpGateway() { Stop(); }

// Port 0 lets the system choose, so the search target and description URL are of use only after
// this has returned true. The flag is raised before the threads start, or their loops could end at
// once.
bool FakeUpnpGateway::Start() {
  if (!udp_.Bind(ip_, 0, false) || !listener_.Listen(ip_, 0)) return false;
  running_ = true;
  search_thread_ = std::thread([this] { SearchLoop(); });
  http_thread_ = std::thread([this] { HttpLoop(); });
  return true;
}

// The sockets are closed only after both threads have ended, as the loops still use them. A
// request being served is finished first. The joinable checks let this run again from the
// destructor or without a successful Start.
void FakeUpnpGateway::Stop() {
  running_ = false;
  if (search_thread_.joinable()) search_thread_.join();
  if (http_thread_.joinable()) http_thread_.join();
  udp_.Close();
  listener_.Close();
}

std::string FakeUpnpGateway::SearchTarget() const { return ip_ + ":" + std::to_string(udp_.LocalPort()); }

std::string FakeUpnpGateway::DescriptionUrl() const {
  return "http://" + ip_ + ":" + std::to_string(listener_.port()) + "/desc.xml";
}

// The service sits three devices deep, so a client has to walk the nested device lists to find it.
// control_url is inserted unescaped and must be valid as XML text.
std::string FakeUpnpGateway::DefaultDescription() const {
  return "<?xml version=\"1.0\"?>\r\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
         "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
         "<deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<controlURL>" + control_url + "</controlURL>"
         "</service></serviceList>"
         "</device></deviceList></device></deviceList></device></root>\r\n";
}

std::vector<std::string> FakeUpnpGateway::Searches() {
  std::lock_guard<std::mutex> lock(mu_);
  return searches_;
}

std::vector<FakeUpnpGateway::HttpRequest> FakeUpnpGateway::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<FakeUpnpGateway::Action> FakeUpnpGateway::Actions() {
  std::lock_guard<std::mutex> lock(mu_);
  return actions_;
}

std::vector<FakeUpnpGateway::Action> FakeUpnpGateway::Actions(const std::string& name) {
  // Actions() takes the lock itself; holding mu_ here as well would deadlock, since it is not
  // recursive.
  std::vector<Action> all = Actions(), out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const Action& a) { return a.name == name; });
  return out;
}

void FakeUpnpGateway::SearchLoop() {
  const auto until = Clock::now() + kLifetime;
  while (running_ && Clock::now() < until) {
    std::string data, sender;
    int port = 0;
    if (udp_.ReceiveFrom(&data, &sender, &port, 100) != platform::UdpSocket::RecvStatus::kOk) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the reply goes out, so a client that has its answer finds its search
      // listed. Searches left unanswered are recorded too.
      searches_.push_back(data);
    }
    if (!answer_search) continue;
    // The ST is the same whatever the client searched for.
    const std::string reply = "HTTP/1.1 200 OK\r\n"
                              "CACHE-CONTROL: max-age=120\r\n"
                              "ST: upnp:rootdevice\r\n"
                              "USN: uuid:fake-gateway::upnp:rootdevice\r\n"
                              "EXT:\r\n"
                              "SERVER: Linux/6 UPnP/1.0 FakeGateway/1\r\n"
                              "LOCATION: " + (location.empty() ? DescriptionUrl() : location) + "\r\n\r\n";
    udp_.SendTo(sender, port, reply);
  }
}

void FakeUpnpGateway::HttpLoop() {
  const auto until = Clock::now() + kLifetime;
  while (running_ && Clock::now() < until) {
    std::unique_ptr<platform::TcpSocket> socket = listener_.Accept(100);
    if (socket) Serve(*socket);
  }
}

void FakeUpnpGateway::Serve(platform::TcpSocket& socket) {
  // One deadline shared by the request line and all headers, not renewed for each line.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::string line;
  if (socket.ReadLine(&line, 8192, deadline) != platform::TcpSocket::LineStatus::kOk) return;
  HttpRequest request;
  // For "GET /desc.xml HTTP/1.1" the spaces are at 3 and 13, so the path is the 9 characters from
  // index 4. With no space at all, sp1 + 1 wraps to 0 and the second search finds nothing either.
  const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  request.method = line.substr(0, sp1);
  request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  std::string soap_action;
  for (;;) {
    if (socket.ReadLine(&line, 8192, deadline) != platform::TcpSocket::LineStatus::kOk) return;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(Trim(line.substr(0, colon)));
    // strtoul skips the blank after the colon and gives 0 for text that is no number. A repeated
    // header overwrites the earlier value.
    if (name == "content-length") length = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
    if (name == "soapaction") soap_action = Trim(line.substr(colon + 1));
  }
  // Checked before the buffer is allocated; the connection ends without a reply.
  if (length > kMaxBody) return;
  std::string body(length, '\0');
  // RecvSome may deliver only part of the body, so reading goes on until the announced length is
  // there. Without a body the loop doesn't run.
  for (size_t got = 0; got < length;) {
    if (socket.WaitReadable(1000) <= 0) return;
    const long n = socket.RecvSome(body.data() + got, length - got);
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the path is judged, so requests answered with 404 are listed too; those cut
    // short above are not.
    requests_.push_back(request);
  }
  if (request.method == "GET" && request.path == "/desc.xml") {
    Send(socket, 200, description.empty() ? DefaultDescription() : description);
    return;
  }
  if (request.method != "POST" || request.path != control_url) {
    Send(socket, 404, "");
    return;
  }
  Action action;
  action.soap_action = soap_action;
  pugi::xml_document doc;
  // A body that doesn't parse still counts as an action, with its SoapAction header but an empty
  // name and no arguments.
  if (doc.load_buffer(body.data(), body.size())) {
    // By default pugixml leaves the XML declaration and comments out of the tree, so the first
    // child is the envelope element.
    pugi::xml_node envelope = doc.first_child();
    pugi::xml_node soap_body;
    for (pugi::xml_node n = envelope.first_child(); n; n = n.next_sibling())
      if (LocalName(n.name()) == "Body") soap_body = n;
    // Calls on an empty pugixml node are harmless and give empty results, so a missing Body needs
    // no check here.
    pugi::xml_node call = soap_body.first_child();
    action.name = LocalName(call.name());
    for (pugi::xml_node arg = call.first_child(); arg; arg = arg.next_sibling())
      action.args[LocalName(arg.name())] = arg.text().get();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored before the answer is sent, so a client that has its reply finds the action in
    // Actions().
    actions_.push_back(action);
  }
  int status = 200;
  const std::string answer = Answer(action.name, action.args, &status);
  Send(socket, status, answer);
}

// Writes to status only when it refuses a mapping; the caller must set it to 200 beforehand.
std::string FakeUpnpGateway::Answer(const std::string& action, const std::map<std::string, std::string>& args,
                                    int* status) {
  std::string inner;
  if (action == "GetExternalIPAddress") {
    inner = "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "<NewExternalIPAddress>" + external_ip + "</NewExternalIPAddress></u:GetExternalIPAddressResponse>";
  } else if (action == "AddPortMapping") {
    auto port = args.find("NewExternalPort");
    // A missing or non-numeric port counts as 0. With 8080 in refused_ports, a request for 8080
    // gets status 500 and error 718, while 8081 is granted.
    const int number = port == args.end() ? 0 : std::atoi(port->second.c_str());
    if (refuse_all || refused_ports.count(number)) {
      *status = 500;
      inner = "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
              "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718</errorCode>"
              "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail></s:Fault>";
    } else {
      inner = "<u:AddPortMappingResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"/>";
    }
  } else {
    // Other actions succeed with an empty response named after them: "DeletePortMapping" gets
    // "DeletePortMappingResponse".
    inner = "<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"/>";
  }
  // The padding stands inside an XML comment and holds no hyphens, so it makes the answer longer
  // without changing what a parser reads.
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<!--" + std::string(soap_padding, 'p') + "--><s:Body>" + inner + "</s:Body></s:Envelope>\r\n";
}

}  // namespace stow::test
