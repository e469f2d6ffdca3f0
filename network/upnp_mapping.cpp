/*
 * Finds a UPnP gateway by datagram search, reads its device description over HTTP, then posts SOAP
 * calls to the control address found there. The constructor runs SearchDevice before
 * ReadDescription: the first fills reply_, the second turns it into a control path and port, and
 * IsPortMapable is set last, as the gate that Soap and the mapping calls check. Both the
 * description and the control URL are held to the address that answered the search. Each HTTP
 * request uses its own connection, and the bytes collected so far are parsed again after each
 * read, within limits of time and size. The mapping description is shared by all mappers behind a
 * mutex.
 */
#include "network/upnp_mapping.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/daily_log.h"
#include "core/hosts.h"
#include "core/settings.h"
#include "core/shared_helpers.h"
#include "network/search_master.h"
#include "platform/socket.h"
#include "platform/udp_socket.h"

namespace stow::network {

namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

// The ST value here is the one ParseSearchReply demands back, so the two must change together. The
// empty line at the end closes the header block.
constexpr char kSearchDatagram[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 3\r\n"
    "ST: upnp:rootdevice\r\n"
    "\r\n";
// Used in three places that must agree: the service looked for in the description, the XML
// namespace of the action, and the SoapAction header.
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kEncodingNs[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kMappingDescription[] = "Stowhaven";

// Guards g_description, which SetUpnpMappingDescription may change while a mapper is adding a
// mapping.
std::mutex g_description_mu;
std::string g_description = kMappingDescription;

// Returns a copy, so the lock is released before the slow HTTP exchange that uses the text.
std::string MappingDescription() {
  std::lock_guard<std::mutex> lock(g_description_mu);
  return g_description;
}

// A reply that trickles in byte by byte still ends; each read waits at most kTimeoutMs.
constexpr auto kWholeReply = std::chrono::seconds(10);

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks ends here, so the second search below surely finds a character. For
  // "  off\r\n", b is 2 and the last hit is 4, which gives 3 characters.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == Lower(prefix);
}

bool EqualsNoCase(const std::string& a, const std::string& b) { return a.size() == b.size() && Lower(a) == Lower(b); }

// Blanks and letter case don't matter, so " OFF " counts. An empty setting is not off; it reaches
// the constructor, which finds no target in it.
bool IsOff(const std::string& setting) { return EqualsNoCase(Trim(setting), "off"); }

// A path that goes on a request line as it is: no spaces, controls or line ends.
bool IsPlainPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    // Compared as unsigned: where char is signed, a byte such as 0xC3 would be negative and
    // wrongly fall under 0x20. Bytes from 0x80 up are accepted.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// ---- XML: names compared without prefix and without letter case ----

std::string LocalName(const pugi::xml_node& node) {
  // "s:Body" becomes "Body"; a name without a colon is kept whole. Senders choose their own
  // prefixes, so the lookups here can't depend on them.
  const std::string name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool NameIs(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && EqualsNoCase(LocalName(node), name);
}

// Looks at direct children only and returns the first match, or a null node, which pugixml lets
// callers query without a check.
pugi::xml_node Child(const pugi::xml_node& node, const char* name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (NameIs(c, name)) return c;
  return {};
}

// Empty both when the child is missing and when it holds only blanks; callers can't tell the two
// apart.
std::string ChildText(const pugi::xml_node& node, const char* name) { return Trim(Child(node, name).text().get()); }

// Every element below |scope| in document order; a loop rather than recursion, since the
// nesting depth is the sender's choice.
template <class F>
void ForEachBelow(const pugi::xml_node& scope, F&& f) {
  // Parents are visited before their children. With b holding c, and d after b, the order is b, c,
  // d: from c the walk climbs to b, the nearest node with a next sibling, and steps to d. The
  // climb stops at the scope itself, so the scope's own siblings are never entered.
  pugi::xml_node n = scope.first_child();
  while (n) {
    if (n.type() == pugi::node_element) f(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != scope && !n.next_sibling()) n = n.parent();
    if (!n || n == scope) break;
    n = n.next_sibling();
  }
}

// Matches at any depth, not just direct children. The nodes are handles into the parsed document,
// which must stay alive while they are used.
std::vector<pugi::xml_node> DevicesBelow(const pugi::xml_node& scope, const std::string& type) {
  std::vector<pugi::xml_node> out;
  ForEachBelow(scope, [&](const pugi::xml_node& n) {
    if (NameIs(n, "device") && EqualsNoCase(ChildText(n, "deviceType"), type)) out.push_back(n);
  });
  return out;
}

// ---- HTTP ----

struct HttpReply {
  long status = 0;
  std::string body;
};

// kNeedMore means that further bytes may still complete the reply; kBad means that reading on is
// pointless.
enum class Parsed { kComplete, kNeedMore, kBad };

// Decodes a chunked body; kNeedMore until the last chunk has arrived.
Parsed Dechunk(const std::string& raw, std::string* body) {
  // Decoding starts from the beginning on each call, so whatever an earlier, incomplete pass left
  // in the body is dropped first.
  body->clear();
  size_t pos = 0;
  for (;;) {
    const size_t eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) return Parsed::kNeedMore;
    // Cuts off a chunk extension: the size ends at the first ';' or at the line end, whichever
    // comes first. A ';' further on in the data lies beyond eol and changes nothing.
    const std::string size_text = Trim(raw.substr(pos, std::min(raw.find(';', pos), eol) - pos));
    // Eight hex digits at most keep the size within 32 bits. The digit test also refuses signs and
    // a 0x prefix, which strtoul would take.
    if (size_text.empty() || size_text.size() > 8 ||
        !std::all_of(size_text.begin(), size_text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return Parsed::kBad;
    const size_t size = std::strtoul(size_text.c_str(), nullptr, 16);
    if (size == 0) return Parsed::kComplete;  // trailers are not needed
    pos = eol + 2;
    // The 2 is the line end after the chunk's data. For "4\r\nabcd\r\n0\r\n", pos is 3 and 9 bytes
    // are needed; the next size line then starts at 9 and ends the body.
    if (raw.size() < pos + size + 2) return Parsed::kNeedMore;
    body->append(raw, pos, size);
    pos += size + 2;
  }
}

// Called with all bytes received so far, and again whenever more arrive. Once the connection is
// closed nothing more can come, so each case that would ask for more becomes kBad. The caller may
// use the result only on kComplete, since the status is written earlier.
Parsed ParseReply(const std::string& raw, bool closed, HttpReply* out) {
  size_t start = 0;
  for (;;) {
    const size_t head_end = raw.find("\r\n\r\n", start);
    if (head_end == std::string::npos) return closed ? Parsed::kBad : Parsed::kNeedMore;
    const std::string head = raw.substr(start, head_end - start);
    if (!StartsWithNoCase(head, "HTTP/")) return Parsed::kBad;
    const size_t sp = head.find(' ');
    // The status code needs three characters after the space: in "HTTP/1.1 200 OK" the space is at
    // 8, so the head must be at least 12 long.
    if (sp == std::string::npos || head.size() < sp + 4) return Parsed::kBad;
    const std::string code = head.substr(sp + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return Parsed::kBad;
    out->status = std::strtol(code.c_str(), nullptr, 10);
    // Moves past the empty line first, so that after an interim answer the next round begins at
    // the following status line.
    start = head_end + 4;
    if (out->status >= 100 && out->status < 200) continue;  // an interim answer; the real one follows

    bool chunked = false;
    long long length = -1;
    // The search starts at the end of the status line, which is thereby skipped. The head excludes
    // its closing empty line, so the last header has no line end and runs to the end of the
    // string.
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      const size_t next = head.find("\r\n", line + 2);
      const std::string header = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      const size_t colon = header.find(':');
      if (colon != std::string::npos) {
        const std::string name = Lower(Trim(header.substr(0, colon)));
        const std::string value = Trim(header.substr(colon + 1));
        if (name == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos) chunked = true;
        if (name == "content-length") {
          // The limit of 12 digits keeps strtoll from overflowing, and the digit test rules out a
          // negative length, which would read as "no length given" below.
          if (value.empty() || value.size() > 12 ||
              !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return Parsed::kBad;
          length = std::strtoll(value.c_str(), nullptr, 10);
        }
      }
      line = next;
    }
    const std::string rest = raw.substr(start);
    // Chunked coding is tested before the length, so a Content-Length sent along with it doesn't
    // decide where the body ends.
    if (chunked) {
      const Parsed p = Dechunk(rest, &out->body);
      return p == Parsed::kNeedMore && closed ? Parsed::kBad : p;
    }
    if (length >= 0) {
      // Bytes beyond the announced length are ignored; the body is cut to exactly that length.
      if (rest.size() < static_cast<size_t>(length)) return closed ? Parsed::kBad : Parsed::kNeedMore;
      out->body = rest.substr(0, static_cast<size_t>(length));
      return Parsed::kComplete;
    }
    // With neither chunks nor a length, only the close of the connection marks the end of the
    // body.
    if (!closed) return Parsed::kNeedMore;
    out->body = rest;
    return Parsed::kComplete;
  }
}

// One request on a fresh connection. Empty when the connection or the reply failed, or
// the reply grew beyond |max_reply| bytes.
std::optional<HttpReply> HttpExchange(const std::string& ip, int port, const std::string& request, size_t max_reply) {
  std::unique_ptr<platform::TcpSocket> socket =
      platform::ConnectTcp(ip, port, TUpnpPortMapping::kTimeoutMs, nullptr, core::Settings().bind_address);
  if (!socket || !socket->SendAll(request.data(), request.size())) return std::nullopt;
  // The clock starts after connecting and sending, so those come on top of the ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + kWholeReply;
  std::string raw;
  HttpReply reply;
  char buf[8192];
  bool closed = false;
  for (;;) {
    // Parsing comes before waiting, so a finished reply returns at once even if the peer keeps the
    // connection open. The first pass sees no bytes and asks for more.
    const Parsed p = ParseReply(raw, closed, &reply);
    if (p == Parsed::kComplete) return reply;
    if (p == Parsed::kBad || closed) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Waits for the shorter of the two limits: with 500 ms left of the whole reply, the wait is
    // 500 ms, not 2000.
    const int ready = socket->WaitReadable(static_cast<int>(std::min<long long>(left.count(), TUpnpPortMapping::kTimeoutMs)));
    if (ready == 0) return std::nullopt;
    // A negative wait result is handled like an end of stream: the bytes already received get one
    // last parse with closed set, which settles the outcome.
    const long n = ready < 0 ? 0 : socket->RecvSome(buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) {
      closed = true;
      continue;
    }
    raw.append(buf, static_cast<size_t>(n));
    // The limit covers headers and chunk framing as well as the body, and it is checked before the
    // grown buffer is parsed again.
    if (raw.size() > max_reply) return std::nullopt;
  }
}

std::string HostHeader(const std::string& ip, int port) { return "Host: " + ip + ":" + std::to_string(port) + "\r\n"; }

struct ControlTarget {
  std::string url;  // absolute, as shown to the user
  int port = -1;
  std::string path;
};

// Relative URLs are taken on the router; an absolute one must name the router itself.
std::optional<ControlTarget> ResolveControlUrl(const std::string& text, const std::string& router_ip, int router_port) {
  std::string url = Trim(text);
  if (url.empty()) return std::nullopt;
  ControlTarget target;
  if (StartsWithNoCase(url, "http://")) {
    const std::string rest = url.substr(7);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    target.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = authority.find(':');
    // The host is compared as text, so a host name for the router is refused even if it would
    // resolve to the same address.
    if (authority.substr(0, colon) != router_ip) return std::nullopt;
    if (colon == std::string::npos) {
      // An absolute URL without a port means the HTTP default, not the port that served the
      // description.
      target.port = 80;
    } else {
      const std::string port = authority.substr(colon + 1);
      if (!core::MyParseHost::IsPortStr(port)) return std::nullopt;
      target.port = std::atoi(port.c_str());
    }
  } else {
    if (url.find("://") != std::string::npos) return std::nullopt;
    target.port = router_port;
    // A relative path is taken from the root: "ctl/wan" becomes "/ctl/wan", wherever the
    // description itself lies.
    target.path = url.front() == '/' ? url : "/" + url;
  }
  if (!IsPlainPath(target.path)) return std::nullopt;
  target.url = "http://" + router_ip + ":" + std::to_string(target.port) + target.path;
  return target;
}

std::optional<ControlTarget> FindControl(const std::string& description, const std::string& router_ip,
                                         int router_port) {
  pugi::xml_document doc;
  if (!doc.load_buffer(description.data(), description.size())) return std::nullopt;
  // Walks gateway, WAN device and connection device in turn, so a service outside that nesting
  // isn't considered. The result holds copied strings and may outlive the document.
  for (const pugi::xml_node& gateway : DevicesBelow(doc, "urn:schemas-upnp-org:device:InternetGatewayDevice:1"))
    for (const pugi::xml_node& wan : DevicesBelow(gateway, "urn:schemas-upnp-org:device:WANDevice:1"))
      for (const pugi::xml_node& conn : DevicesBelow(wan, "urn:schemas-upnp-org:device:WANConnectionDevice:1")) {
        std::optional<ControlTarget> found;
        // The first service with a usable control URL wins. One whose URL is refused leaves the
        // result empty, so a later service can still supply it.
        ForEachBelow(conn, [&](const pugi::xml_node& n) {
          if (!found && NameIs(n, "service") && EqualsNoCase(ChildText(n, "serviceType"), kServiceType))
            found = ResolveControlUrl(ChildText(n, "controlURL"), router_ip, router_port);
        });
        if (found) return found;
      }
  return std::nullopt;
}

// "host:port" with a dotted IPv4 host.
bool SplitTarget(const std::string& target, std::string* host, int* port) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return false;
  *host = Trim(target.substr(0, colon));
  const std::string port_text = Trim(target.substr(colon + 1));
  // Both parts are checked before atoi, which can't report bad input. On failure the host may
  // already have been overwritten, so callers must go by the return value.
  if (!core::MyParseHost::IsIpStr(*host) || !core::MyParseHost::IsPortStr(port_text)) return false;
  *port = std::atoi(port_text.c_str());
  return true;
}

}  // namespace

// ---- wire texts ----

namespace UpnpWire {

std::optional<TUpnpSearchReply> ParseSearchReply(const std::string& reply, const std::string& sender_ip) {
  if (!StartsWithNoCase(reply, "HTTP/")) return std::nullopt;
  TUpnpSearchReply r;
  bool seen_st = false, seen_location = false, seen_server = false, seen_usn = false;
  size_t pos = 0;
  while (pos < reply.size()) {
    // Lines are split at '\n' alone, and Trim removes a '\r' left at the end, so both kinds of
    // line end work. The first occurrence of a header counts; repeats are ignored.
    size_t eol = reply.find('\n', pos);
    if (eol == std::string::npos) eol = reply.size();
    const std::string line = reply.substr(pos, eol - pos);
    pos = eol + 1;
    // A header's name stands at the start of its line: "ST:" inside "HOST:" is no ST.
    const auto take = [&](const char* name, bool* seen, std::string* value) {
      if (!*seen && StartsWithNoCase(line, name)) {
        *seen = true;
        *value = Trim(line.substr(std::char_traits<char>::length(name)));
      }
    };
    take("ST:", &seen_st, &r.st);
    take("LOCATION:", &seen_location, &r.location);
    take("SERVER:", &seen_server, &r.server);
    take("USN:", &seen_usn, &r.usn);
  }
  if (Lower(r.st) != "upnp:rootdevice") return std::nullopt;
  if (r.server.empty() || r.usn.empty() || !StartsWithNoCase(r.location, "http://")) return std::nullopt;
  const std::string rest = r.location.substr(7);
  const size_t colon = rest.find(':');
  // The port must be written out here, unlike in a control URL: a location without ":port" is
  // refused. In one that goes on ":5000/desc.xml", the port is 5000 and the path "/desc.xml".
  if (colon == std::string::npos) return std::nullopt;
  const size_t slash = rest.find('/', colon);
  if (slash == std::string::npos) return std::nullopt;
  r.routerip = rest.substr(0, colon);
  const std::string port = rest.substr(colon + 1, slash - colon - 1);
  r.path = rest.substr(slash);
  // The description must come from the computer that answered, not from wherever the
  // answer points.
  if (r.routerip.empty() || r.routerip != sender_ip || !core::MyParseHost::IsPortStr(port) || !IsPlainPath(r.path))
    return std::nullopt;
  r.routerport = std::atoi(port.c_str());
  return r;
}

std::string FindControlUrl(const std::string& description, const std::string& router_ip, int router_port) {
  std::optional<ControlTarget> target = FindControl(description, router_ip, router_port);
  return target ? target->url : std::string();
}

std::string ReadExternalIp(const std::string& response) {
  pugi::xml_document doc;
  if (!doc.load_buffer(response.data(), response.size())) return {};
  std::string ip;
  bool found = false;
  ForEachBelow(doc, [&](const pugi::xml_node& n) {
    if (!found && NameIs(n, "NewExternalIPAddress")) {
      // Set even if the text turns out not to be an address, so the first such element decides and
      // later ones aren't tried.
      found = true;
      ip = Trim(n.text().get());
    }
  });
  return core::MyParseHost::IsIpStr(ip) ? ip : std::string();
}

std::string SoapBody(const std::string& action, const Args& args) {
  std::string body = "<?xml version=\"1.0\"?>\r\n";
  body += std::string("<s:Envelope xmlns:s=\"") + kEnvelopeNs + "\"";
  // Either choice is just white space between two attributes, so the XML means the same.
  body += action == "AddPortMapping" ? "\r\n" : " ";
  body += std::string("s:encodingStyle=\"") + kEncodingNs + "\">\r\n";
  body += "<s:Body>\r\n";
  body += "<u:" + action + " xmlns:u=\"" + kServiceType + "\">\r\n";
  // Only the values are escaped; the action and the argument names go in as they are and must be
  // valid XML names.
  for (const auto& [name, value] : args) body += "<" + name + ">" + core::MarkupEscape(value) + "</" + name + ">\r\n";
  body += "</u:" + action + ">\r\n";
  body += "</s:Body>\r\n";
  body += "</s:Envelope>\r\n";
  return body;
}

}  // namespace UpnpWire

// ---- TUpnpPortMapping ----

TUpnpPortMapping::TUpnpPortMapping(const std::string& target) {
  std::string host;
  int port = 0;
  // A refused target leaves the mapper disabled without any search or log line.
  if (!SplitTarget(target, &host, &port)) return;
  for (int i = 0; i < kSearchTries; ++i) {
    // A restart or shut-down must not wait for the remaining tries.
    if (i > 0 && MySearchMasterHandler && !MySearchMasterHandler->getIsRun()) break;
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // ReadDescription relies on the reply_ that a successful SearchDevice has just stored, so the
    // order matters. IsPortMapable follows only when both succeed, with the control address
    // already set.
    if (SearchDevice(host, port) && ReadDescription()) {
      IsPortMapable = true;
      break;
    }
    // Silence ends discovery after this try. Further tries are for the case where something did
    // answer, but with an unusable reply or description.
    if (!HasDivice) break;
  }
  core::WriteLog(IsPortMapable ? "UPnP gateway found: " + controlurl : std::string("No UPnP gateway found"));
}

bool TUpnpPortMapping::SearchDevice(const std::string& host, int port) {
  ++search_count_;
  // Cleared for each try, so that the constructor judges this search and not an earlier one.
  HasDivice = false;
  platform::UdpSocket socket;
  // Port 0 lets the system pick a free port; the answer is awaited on this same socket.
  if (!socket.Bind(core::Settings().bind_address, 0, false)) return false;
  socket.EnableBroadcast();
  if (!socket.SendTo(host, port, kSearchDatagram)) return false;
  std::string data, sender;
  int sender_port = 0;
  if (socket.ReceiveFrom(&data, &sender, &sender_port, kTimeoutMs) != platform::UdpSocket::RecvStatus::kOk)
    return false;
  // Set before the reply is judged: an oversized or unsuitable answer still counts as a sign of a
  // device, and so earns another try.
  HasDivice = !Trim(data).empty();
  if (data.size() > kMaxDatagram) return false;
  std::optional<TUpnpSearchReply> reply = UpnpWire::ParseSearchReply(data, sender);
  if (!reply) return false;
  reply_ = *reply;
  return true;
}

bool TUpnpPortMapping::ReadDescription() {
  // "Connection: close" asks the gateway to hang up after its reply, which ends a body sent
  // without a length.
  const std::string request = "GET " + reply_.path + " HTTP/1.1\r\n" + HostHeader(reply_.routerip, reply_.routerport) +
                              "Connection: close\r\n\r\n";
  std::optional<HttpReply> reply = HttpExchange(reply_.routerip, reply_.routerport, request, kMaxDescription);
  // Redirects aren't followed; anything but a 2xx status fails this try.
  if (!reply || reply->status < 200 || reply->status >= 300) return false;
  std::optional<ControlTarget> target = FindControl(reply->body, reply_.routerip, reply_.routerport);
  if (!target) return false;
  controlurl = target->url;
  control_port_ = target->port;
  control_path_ = target->path;
  return true;
}

std::optional<std::string> TUpnpPortMapping::Soap(const std::string& action, const Args& args) {
  if (!IsPortMapable) return std::nullopt;
  // Built before the headers, because Content-Length needs its size in bytes.
  const std::string body = UpnpWire::SoapBody(action, args);
  const std::string request = "POST " + control_path_ + " HTTP/1.1\r\n" + HostHeader(reply_.routerip, control_port_) +
                              "Content-Type: text/xml; charset=\"utf-8\"\r\n" + "SoapAction: \"" + kServiceType +
                              "#" + action + "\"\r\n" + "Content-Length: " + std::to_string(body.size()) +
                              "\r\n" + "Connection: close\r\n\r\n" + body;
  std::optional<HttpReply> reply = HttpExchange(reply_.routerip, control_port_, request, kMaxSoapReply);
  // A gateway that refuses an action with an error status looks the same to callers as one that
  // can't be reached.
  if (!reply || reply->status < 200 || reply->status >= 300) return std::nullopt;
  return reply->body;
}

std::string TUpnpPortMapping::getInternetIp() {
  std::optional<std::string> reply = Soap("GetExternalIPAddress", {});
  return reply ? UpnpWire::ReadExternalIp(*reply) : std::string();
}

bool TUpnpPortMapping::AddMapping(const std::string& LanIp, const std::string& Port) {
  if (!IsPortMapable || !core::MyParseHost::IsPortStr(Port)) return false;
  // Converting to a number and back sends plain decimal digits, so "080" would go out as "80".
  // RemoveMapping does the same, so both name the same port.
  const std::string port = std::to_string(std::atoi(Port.c_str()));
  // The external and internal ports are equal. A lease of 0 asks for a mapping without an expiry,
  // so it is up to RemoveMapping to end it. Success means a 2xx answer; the reply's body isn't
  // examined.
  return Soap("AddPortMapping", {{"NewRemoteHost", ""},
                                 {"NewExternalPort", port},
                                 {"NewProtocol", "TCP"},
                                 {"NewInternalPort", port},
                                 {"NewInternalClient", LanIp},
                                 {"NewEnabled", "1"},
                                 {"NewPortMappingDescription", MappingDescription()},
                                 {"NewLeaseDuration", "0"}})
      .has_value();
}

void TUpnpPortMapping::RemoveMapping(const std::string& Port) {
  if (!IsPortMapable || !core::MyParseHost::IsPortStr(Port)) return;
  const std::string port = std::to_string(std::atoi(Port.c_str()));
  // Remote host, external port and protocol identify the mapping and must match what AddMapping
  // sent. The outcome is dropped, so callers don't learn of a failure.
  Soap("DeletePortMapping", {{"NewRemoteHost", ""}, {"NewExternalPort", port}, {"NewProtocol", "TCP"}});
}

void SetUpnpMappingDescription(const std::string& description) {
  std::lock_guard<std::mutex> lock(g_description_mu);
  // Applies to mappings added from now on; those already on the gateway keep their text until they
  // are added again.
  g_description = description.empty() ? std::string(kMappingDescription) : description;
}

void InstallUpnpPortMapping() {
  if (IsOff(core::Settings().upnp)) return;
  // The setting is read again for every cycle: a reload may have switched discovery off.
  SetPortMappingFactory([]() -> std::unique_ptr<TPortMapping> {
    // Copied once, so the test and the constructor see the same value even if the settings are
    // reloaded in between. The constructor searches at once, so whoever calls this factory waits
    // for discovery.
    const std::string target = core::Settings().upnp;
    if (IsOff(target)) return nullptr;
    return std::make_unique<TUpnpPortMapping>(target);
  });
}

}  // namespace stow::network
