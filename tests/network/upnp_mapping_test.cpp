// Port mapping on a UPnP gateway: the reading of search replies, descriptions and SOAP
// answers, and the whole exchange against a fake gateway on loopback, alone and in the
// network cycle.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/stowhaven.h"
#include "core/xml_state.h"
#include "network/network_steps.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/port_mapping.h"
#include "network/search_master.h"
#include "network/socket_util.h"
#include "network/upnp_mapping.h"
#include "platform/socket.h"
#include "support/fake_upnp_gateway.h"
#include "support/loopback_net.h"
#include "support/test_support.h"

namespace stow::network {
namespace {

using test::FakeUpnpGateway;

// HOST comes before ST on purpose: its own ending spells "ST:", so a reader that looked for the
// bare text would take the multicast address for the search target.
constexpr char kGood[] =
    "HTTP/1.1 200 OK\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "ST: upnp:rootdevice\r\n"
    "LOCATION: http://127.0.0.5:5000/desc.xml\r\n"
    "SERVER: Linux UPnP/1.0\r\n"
    "USN: uuid:x::upnp:rootdevice\r\n\r\n";

// Changes only the first match, so the searched text must be long enough to hit the intended line:
// "ST: upnp" passes over the "ST: 239" inside HOST. With no match the text comes back unchanged,
// and a case built on it would quietly test the original.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(UpnpSearchReply, AcceptedOnlyForRootDevicesDescribedByTheAddressThatAnswered) {
  struct Case {
    const char* name;
    std::string reply;
    bool accepted;
  };
  // Each refused reply differs from kGood in one place, so a wrong acceptance points at a single
  // rule. "upnp:rootdevice" is searched together with the following "LOC" because the same words
  // also end the USN line.
  const Case cases[] = {
      {"good (HOST, holding \"ST:\", comes first)", kGood, true},
      {"lower-case names and version", Replace(Replace(Replace(kGood, "HTTP/", "http/"), "ST:", "st:"), "LOCATION:", "Location:"), true},
      {"not an answer", Replace(kGood, "HTTP/1.1 200 OK", "NOTIFY * HTTP/1.1"), false},
      {"other search target", Replace(kGood, "upnp:rootdevice\r\nLOC", "ssdp:all\r\nLOC"), false},
      {"ST only as part of another name", Replace(kGood, "ST: upnp", "X-ST: upnp"), false},
      {"LOCATION only inside a value", Replace(kGood, "LOCATION: ", "X-LOCATION: "), false},
      {"LOCATION at another address", Replace(kGood, "127.0.0.5:5000", "127.0.0.6:5000"), false},
      {"LOCATION over https", Replace(kGood, "http://", "https://"), false},
      {"LOCATION without a port", Replace(kGood, ":5000", ""), false},
      {"LOCATION port not a number", Replace(kGood, ":5000", ":50x0"), false},
      {"LOCATION without a path", Replace(kGood, "/desc.xml", ""), false},
      {"no SERVER", Replace(kGood, "SERVER: Linux UPnP/1.0\r\n", ""), false},
      {"no USN", Replace(kGood, "USN: uuid:x::upnp:rootdevice\r\n", ""), false},
  };
  for (const Case& c : cases) {
    std::optional<TUpnpSearchReply> r = UpnpWire::ParseSearchReply(c.reply, "127.0.0.5");
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    // The fields are read only when a result exists; a good reply that was refused is then
    // reported by the expectation above rather than by reading an empty optional.
    if (r && c.accepted) {
      EXPECT_EQ(r->routerip, "127.0.0.5") << c.name;
      EXPECT_EQ(r->routerport, 5000) << c.name;
      EXPECT_EQ(r->path, "/desc.xml") << c.name;
    }
  }
}

// The address and port passed to FindControlUrl are those the description was fetched from. A
// relative control URL is completed with them ("ctl" gains the missing slash), while an absolute
// one may change the port, 5001 for 5000, but not the host.
TEST(UpnpDescription, ControlUrlIsTheRoutersOwnOverHttp) {
  FakeUpnpGateway shape("127.0.0.5");  // only its description text is used
  struct Case {
    const char* name;
    std::string control;
    std::string expected;  // empty: not usable
  };
  const Case cases[] = {
      {"relative", "/ctl/IPConn", "http://127.0.0.5:5000/ctl/IPConn"},
      {"relative without slash", "ctl", "http://127.0.0.5:5000/ctl"},
      {"absolute on the router", "http://127.0.0.5:5001/ctl", "http://127.0.0.5:5001/ctl"},
      {"absolute elsewhere", "http://127.0.0.6:5000/ctl", ""},
      {"user part naming the router", "http://127.0.0.5@127.0.0.6:5000/ctl", ""},
      {"https", "https://127.0.0.5:5000/ctl", ""},
      {"space in the path", "/ctl x", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    // The description text is built from control_url at the call, so the value has to be set
    // before each DefaultDescription.
    shape.control_url = c.control;
    EXPECT_EQ(UpnpWire::FindControlUrl(shape.DefaultDescription(), "127.0.0.5", 5000), c.expected) << c.name;
  }

  shape.control_url = "/ctl";
  const std::string good = shape.DefaultDescription();
  // Puts a PPP service with its own control URL ahead of the IP connection service. A reader that
  // took the first service, or the first controlURL in the text, would return /ppp.
  const std::string ppp_first = Replace(good, "<serviceList>",
                                        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                                        "WANPPPConnection:1</serviceType><controlURL>/ppp</controlURL></service>");
  EXPECT_EQ(UpnpWire::FindControlUrl(ppp_first, "127.0.0.5", 5000), "http://127.0.0.5:5000/ctl")
      << "the IP connection service is found after another one";
  // A PPP connection service alone does not count, and neither does a connection service under a
  // device that is not an Internet gateway, as the next check shows.
  EXPECT_EQ(UpnpWire::FindControlUrl(Replace(good, "WANIPConnection", "WANPPPConnection"), "127.0.0.5", 5000), "");
  EXPECT_EQ(UpnpWire::FindControlUrl(Replace(good, "InternetGatewayDevice", "MediaServer"), "127.0.0.5", 5000), "");
  EXPECT_EQ(UpnpWire::FindControlUrl(Replace(good, "WANIPConnection:1", "wanipconnection:1"), "127.0.0.5", 5000),
            "http://127.0.0.5:5000/ctl")
      << "types compare without letter case";
  // Half of the text leaves the root element unclosed, so it is not well-formed XML and yields no
  // URL.
  EXPECT_EQ(UpnpWire::FindControlUrl(good.substr(0, good.size() / 2), "127.0.0.5", 5000), "") << "cut short";
}

TEST(UpnpSoap, ExternalAddressIsReadWithoutLetterCaseAndOnlyWhenItIsAnAddress) {
  // The % marks where each case puts its element; the envelope around it stays the same.
  const std::string wrap = "<s:Envelope xmlns:s=\"x\"><s:Body><u:R xmlns:u=\"y\">%</u:R></s:Body></s:Envelope>";
  EXPECT_EQ(UpnpWire::ReadExternalIp(Replace(wrap, "%", "<NewExternalIPAddress> 127.0.0.9 </NewExternalIPAddress>")),
            "127.0.0.9");
  EXPECT_EQ(UpnpWire::ReadExternalIp(Replace(wrap, "%", "<newexternalipaddress>127.0.0.9</newexternalipaddress>")),
            "127.0.0.9");
  EXPECT_EQ(UpnpWire::ReadExternalIp(Replace(wrap, "%", "<Other>127.0.0.9</Other>")), "");
  // A value that merely begins with an address is refused whole, not cut down to 1.2.3.4. Only
  // surrounding spaces are forgiven, as in the first check.
  EXPECT_EQ(UpnpWire::ReadExternalIp(Replace(wrap, "%", "<NewExternalIPAddress>1.2.3.4; x</NewExternalIPAddress>")),
            "");
}

TEST(UpnpSoap, ValuesAreEscapedSoTheBodyStaysOneCallWithItsArguments) {
  // The value tries to close its own element and open another. Parsing the body again shows
  // whether it stayed text: unescaped, it would end NewInternalClient early and add a child named
  // x to the call.
  const std::string body = UpnpWire::SoapBody("AddPortMapping", {{"NewInternalClient", "a</NewInternalClient><x>&\""},
                                                                 {"NewEnabled", "1"}});
  EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str()));
  // In pugixml a missing child gives a null node whose own child() is null again, so one assertion
  // on the last node covers the whole chain.
  pugi::xml_node call = doc.child("s:Envelope").child("s:Body").child("u:AddPortMapping");
  ASSERT_TRUE(call);
  EXPECT_STREQ(call.attribute("xmlns:u").value(), "urn:schemas-upnp-org:service:WANIPConnection:1");
  EXPECT_STREQ(call.child("NewInternalClient").text().get(), "a</NewInternalClient><x>&\"");
  EXPECT_STREQ(call.child("NewEnabled").text().get(), "1");
  EXPECT_FALSE(call.child("x"));
}

// ---- against a fake gateway ----

class UpnpGatewayTest : public ::testing::Test {
 protected:
  // net_ is declared before gateway_, so its address already exists when the gateway is built from
  // it. Swapping the two members would read an address not yet set up.
  UpnpGatewayTest() : gateway_(net_.ip()) {}
  // Points the mapper's search at the fake gateway instead of the multicast address. Each test
  // starts the gateway before calling this, since the search needs something there to answer it.
  std::unique_ptr<TUpnpPortMapping> Discover() {
    return std::make_unique<TUpnpPortMapping>(gateway_.SearchTarget());
  }

  test::ScopedLoopbackNetwork net_;  // the mapper's own sockets are bound to its address
  FakeUpnpGateway gateway_;
};

TEST_F(UpnpGatewayTest, MapsTheLanAddressUnderTheSystemsNameWithoutExpiryAndDeletesIt) {
  ASSERT_TRUE(gateway_.Start());
  std::unique_ptr<TUpnpPortMapping> mapper = Discover();
  ASSERT_TRUE(mapper->getIsEnable());
  EXPECT_EQ(mapper->getSearchCount(), 1);
  // The gateway's relative control URL is completed with the host and port of its description, so
  // the two URLs differ only in their path.
  EXPECT_EQ(mapper->getControlUrl(), Replace(gateway_.DescriptionUrl(), "/desc.xml", "/ctl"));
  ASSERT_EQ(gateway_.Searches().size(), 1u);
  EXPECT_EQ(gateway_.Searches()[0],
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
            "ST: upnp:rootdevice\r\n\r\n");

  // The client address is deliberately not the mapper's own, which shows that the argument is what
  // reaches NewInternalClient.
  EXPECT_TRUE(mapper->AddMapping("127.0.0.44", "17001"));
  EXPECT_EQ(mapper->getInternetIp(), "127.0.0.8");
  mapper->RemoveMapping("17001");
  EXPECT_FALSE(mapper->AddMapping("127.0.0.44", "17x01")) << "a port that is not a number";

  std::vector<FakeUpnpGateway::Action> actions = gateway_.Actions();
  // Three actions for four calls: add, address query and delete. The port "17x01" is turned down
  // before anything is sent.
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].name, "AddPortMapping");
  EXPECT_EQ(actions[0].soap_action, "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"");
  EXPECT_EQ(actions[0].args, (std::map<std::string, std::string>{{"NewRemoteHost", ""},
                                                                 {"NewExternalPort", "17001"},
                                                                 {"NewProtocol", "TCP"},
                                                                 {"NewInternalPort", "17001"},
                                                                 {"NewInternalClient", "127.0.0.44"},
                                                                 {"NewEnabled", "1"},
                                                                 {"NewPortMappingDescription", "Stowhaven"},
                                                                 {"NewLeaseDuration", "0"}}));
  EXPECT_EQ(actions[1].name, "GetExternalIPAddress");
  EXPECT_TRUE(actions[1].args.empty());
  EXPECT_EQ(actions[2].name, "DeletePortMapping");
  // The delete names the mapping by the same remote host, external port and protocol that the add
  // used; the client and the description are not part of it.
  EXPECT_EQ(actions[2].args, (std::map<std::string, std::string>{
                                 {"NewRemoteHost", ""}, {"NewExternalPort", "17001"}, {"NewProtocol", "TCP"}}));
}

TEST_F(UpnpGatewayTest, RefusedMappingAndOversizeAnswerCountAsFailures) {
  gateway_.refuse_all = true;
  // Padding as long as the whole cap, plus the envelope around it, puts every SOAP answer over the
  // limit. Discovery is not affected, so the mapper is still enabled and the failures below come
  // from the calls themselves.
  gateway_.soap_padding = TUpnpPortMapping::kMaxSoapReply;
  ASSERT_TRUE(gateway_.Start());
  std::unique_ptr<TUpnpPortMapping> mapper = Discover();
  ASSERT_TRUE(mapper->getIsEnable());
  EXPECT_FALSE(mapper->AddMapping("127.0.0.44", "17001"));
  EXPECT_EQ(mapper->getInternetIp(), "") << "an answer beyond the cap is not read";
  // Both requests did reach the gateway, so the failures come from reading its answers and not
  // from calls that were never sent.
  EXPECT_EQ(gateway_.Actions().size(), 2u);
}

TEST_F(UpnpGatewayTest, NoGatewayMeansOneSearchAndNothingElseSent) {
  gateway_.answer_search = false;
  ASSERT_TRUE(gateway_.Start());
  std::unique_ptr<TUpnpPortMapping> mapper = Discover();
  EXPECT_FALSE(mapper->getIsEnable());
  EXPECT_FALSE(mapper->AddMapping(net_.ip(), "17001"));
  EXPECT_EQ(mapper->getInternetIp(), "");
  mapper->RemoveMapping("17001");
  // Silence ends the discovery after one search, unlike an unusable answer, which is searched for
  // again up to kSearchTries. The three calls before this line do not start another search either.
  EXPECT_EQ(mapper->getSearchCount(), 1);
  EXPECT_EQ(gateway_.Searches().size(), 1u);
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(UpnpGatewayTest, GatewayPointingElsewhereOrOversizeIsNotUsed) {
  FakeUpnpGateway elsewhere(test::RandomLoopbackIp());
  // The second gateway really runs, so a search or request sent to it by mistake would be recorded
  // and caught at the end of the test.
  ASSERT_TRUE(elsewhere.Start());
  struct Case {
    const char* name;
    std::string location, control_url, description;
    // A LOCATION elsewhere is refused from the search reply alone, so nothing is fetched. The
    // other two faults show only in the description, which is therefore fetched once per try.
    size_t fetches;  // description requests the gateway itself gets
  };
  const std::string elsewhere_ctl = Replace(elsewhere.DescriptionUrl(), "/desc.xml", "/ctl");
  FakeUpnpGateway shape(net_.ip());
  // The padding sits inside an XML comment, so the text stays well-formed and its control URL
  // usable; size is the only ground for refusing it.
  const std::string huge = Replace(shape.DefaultDescription(), "<root",
                                   "<!--" + std::string(TUpnpPortMapping::kMaxDescription, 'p') + "--><root");
  const Case cases[] = {
      {"LOCATION at another address", elsewhere.DescriptionUrl(), "/ctl", "", 0},
      {"control URL at another address", "", elsewhere_ctl, "", TUpnpPortMapping::kSearchTries},
      {"description beyond the cap", "", "/ctl", huge, TUpnpPortMapping::kSearchTries},
  };
  for (const Case& c : cases) {
    // A new gateway for each case starts its request counts at zero.
    FakeUpnpGateway gateway(net_.ip());
    gateway.location = c.location;
    gateway.control_url = c.control_url;
    gateway.description = c.description;
    ASSERT_TRUE(gateway.Start()) << c.name;
    TUpnpPortMapping mapper(gateway.SearchTarget());
    EXPECT_FALSE(mapper.getIsEnable()) << c.name;
    EXPECT_FALSE(mapper.AddMapping(net_.ip(), "17001")) << c.name;
    EXPECT_EQ(mapper.getSearchCount(), TUpnpPortMapping::kSearchTries) << c.name << ": a device answered each time";
    EXPECT_EQ(gateway.Requests().size(), c.fetches) << c.name;
    EXPECT_TRUE(gateway.Actions().empty()) << c.name;
  }
  EXPECT_TRUE(elsewhere.Requests().empty()) << "nothing went where the answers pointed";
  EXPECT_TRUE(elsewhere.Searches().empty());
}

TEST_F(UpnpGatewayTest, InstalledMapperFollowsTheSettingAndOffSearchesNothing) {
  ASSERT_TRUE(gateway_.Start());
  {
    // The setting names the fake gateway's search target and lasts only to the end of this block,
    // while the factory installed here stays in place for the next one.
    test::ScopedEnv upnp("STOWHAVEN_UPNP", gateway_.SearchTarget());
    InstallUpnpPortMapping();
    std::unique_ptr<TPortMapping> mapper = NewPortMapping();
    EXPECT_NE(dynamic_cast<TUpnpPortMapping*>(mapper.get()), nullptr);
    EXPECT_TRUE(mapper->getIsEnable());
  }
  {
    // Off again (as the loopback network sets it): the installed factory searches nothing.
    std::unique_ptr<TPortMapping> mapper = NewPortMapping();
    // The factory still hands out a mapper, but a disabled one of another type, so callers can use
    // the result without testing the setting themselves.
    EXPECT_EQ(dynamic_cast<TUpnpPortMapping*>(mapper.get()), nullptr);
    EXPECT_FALSE(mapper->getIsEnable());
  }
  // Removes the factory installed above, so that each round below depends on its own install.
  SetPortMappingFactory({});
  for (const char* off : {"off", "OFF"}) {
    test::ScopedEnv upnp("STOWHAVEN_UPNP", off);
    InstallUpnpPortMapping();
    EXPECT_EQ(dynamic_cast<TUpnpPortMapping*>(NewPortMapping().get()), nullptr) << off;
    EXPECT_FALSE(TUpnpPortMapping(off).getIsEnable()) << off;
  }
  EXPECT_EQ(gateway_.Searches().size(), 1u) << "only the one discovery with the setting on";
}

// ---- in the network cycle ----

class UpnpConfirmTest : public UpnpGatewayTest {
 protected:
  // The base class is built first, so the loopback address is ready to serve as this computer's
  // LAN address. The destructor frees PcInfo before that network goes away.
  UpnpConfirmTest() {
    CreatePcInfo();
    PcInfo->SetLanInfo(net_.ip(), "9393");
  }
  ~UpnpConfirmTest() override { FreePcInfo(); }
};

TEST_F(UpnpConfirmTest, GatewaysAddressBecomesTheInternetAddressAndTheLanAddressIsMapped) {
  ASSERT_TRUE(gateway_.Start());
  std::unique_ptr<TUpnpPortMapping> mapper = Discover();
  TConfirmNetworkInfoHandle(mapper.get()).Upate();
  EXPECT_EQ(PcInfo->InternetIp.get(), "127.0.0.8");
  std::vector<FakeUpnpGateway::Action> added = gateway_.Actions("AddPortMapping");
  // The gateway accepts the first port offered, so one add is enough and the port it names is the
  // one PcInfo keeps.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].args["NewInternalClient"], net_.ip());
  EXPECT_EQ(added[0].args["NewExternalPort"], PcInfo->InternetPort.get());
  EXPECT_EQ(added[0].args["NewPortMappingDescription"], "Stowhaven");
  EXPECT_EQ(added[0].args["NewLeaseDuration"], "0");
}

TEST_F(UpnpConfirmTest, RefusingGatewayGetsAHundredAndOneTriesAndThePortStays) {
  gateway_.refuse_all = true;
  ASSERT_TRUE(gateway_.Start());
  std::unique_ptr<TUpnpPortMapping> mapper = Discover();
  TConfirmNetworkInfoHandle(mapper.get()).Upate();
  const int port = std::stoi(PcInfo->InternetPort.get());
  std::vector<FakeUpnpGateway::Action> added = gateway_.Actions("AddPortMapping");
  ASSERT_EQ(added.size(), static_cast<size_t>(kPortMappingTries));
  EXPECT_EQ(added.front().args["NewExternalPort"], std::to_string(port));
  // The tries run over consecutive ports. Starting from 20000, the 101 tries end at 20100, which
  // is why the last is port + kPortMappingTries - 1. PcInfo still holds the first one afterwards.
  EXPECT_EQ(added.back().args["NewExternalPort"], std::to_string(port + kPortMappingTries - 1));
}

TEST_F(UpnpConfirmTest, PortHeldByAnotherProgramHereIsNotMapped) {
  // Text that is not a number makes the run without a mapper choose a port, which the test needs
  // to know before it can arrange the refusals around it.
  PcInfo->InternetPort = "abc";
  TConfirmNetworkInfoHandle(nullptr).Upate();  // settles the Internet port
  const int port = std::stoi(PcInfo->InternetPort.get());
  gateway_.refused_ports = {port};
  ASSERT_TRUE(gateway_.Start());
  platform::TcpListener other;
  // Occupies the next port on the address from the settings. With port 20000, the gateway refuses
  // 20000, 20001 is held here and never offered to the gateway, and 20002 is mapped and kept.
  ASSERT_TRUE(other.Listen(core::Settings().bind_address, port + 1));

  std::unique_ptr<TUpnpPortMapping> mapper = Discover();
  TConfirmNetworkInfoHandle(mapper.get()).Upate();
  std::vector<std::string> tried;
  for (auto& a : gateway_.Actions("AddPortMapping")) tried.push_back(a.args["NewExternalPort"]);
  EXPECT_EQ(tried, (std::vector<std::string>{std::to_string(port), std::to_string(port + 2)}));
  EXPECT_EQ(PcInfo->InternetPort.get(), std::to_string(port + 2));
}

// A parked runner: the cycle maps, settles and then sleeps until it is stopped.
class ParkedRunner : public TSearchServerRun {
 public:
  void Update() override {}
  std::string getRunNetworkStatus() override { return "NotConn"; }
};

// A core of its own whose cycle uses the mapper that CreateNetworkObjects installed.
class UpnpCycleTest : public UpnpGatewayTest {
 protected:
  // dir_ is declared before data_, so the directory exists when the variable is pointed at it, and
  // the variable is restored before the directory is destroyed.
  UpnpCycleTest() : data_("STOWHAVEN_DATA_DIR", dir_.path()) {}
  ~UpnpCycleTest() override {
    // The core goes first, while the state and factories it was set up with are still there. The
    // factories and steps outlive a test, so leaving them set would carry this test's runner and
    // mapper into the next one.
    core_.reset();
    core::MyXmlUtil::FreeXml();
    SetSearchServerRunFactory("Group", {});
    SetPortMappingFactory({});
    core::StowhavenSteps() = core::TStowhavenSteps{};
  }
  void MakeCore() {
    core::StowhavenSteps() = core::TStowhavenSteps{};
    FillNetworkSteps(core::StowhavenSteps());
    // Without this step the cycle does not start along with the core; the test starts it by
    // StartRun once the runner, the type and the hook are in place.
    core::StowhavenSteps().StartSearchMaster = {};
    core_ = std::make_unique<core::TStowhaven>();
    SetSearchServerRunFactory("Group", [] { return std::make_unique<ParkedRunner>(); });
    MyNetworkConnInfo->SelectType = "Group";
    // Reaching "Sleep" means mapping and settling are over for this round. The flag is set under
    // the mutex and never cleared, so a wait that begins after the cycle has parked still sees it.
    MySearchMasterHandler->SetStepHook([this](const std::string& step, int) {
      if (step != "Sleep") return;
      std::lock_guard<std::mutex> lock(mu_);
      parked_ = true;
      cv_.notify_all();
    });
  }
  bool WaitParked() {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns false if the cycle has not parked within 60 seconds. The predicate covers both a
    // wake-up without cause and a cycle that parked before the wait began.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return parked_; });
  }

  test::TempDir dir_;
  test::ScopedEnv data_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool parked_ = false;
  std::unique_ptr<core::TStowhaven> core_;
};

TEST_F(UpnpCycleTest, CycleMapsThroughTheInstalledMapperAndDeletesTheMappingAtItsStop) {
  ASSERT_TRUE(gateway_.Start());
  // Set before the core is built and kept until after StopRun, because the installed factory
  // follows the setting at the time a mapper is made.
  test::ScopedEnv upnp("STOWHAVEN_UPNP", gateway_.SearchTarget());
  MakeCore();
  MySearchMasterHandler->StartRun();
  // Waiting for the park comes before any reading of PcInfo or the gateway's record; earlier, the
  // port might not be settled and the second add not yet sent.
  ASSERT_TRUE(WaitParked());
  const std::string internet_port = PcInfo->InternetPort.get();
  EXPECT_EQ(PcInfo->InternetIp.get(), "127.0.0.8");
  std::vector<FakeUpnpGateway::Action> added = gateway_.Actions("AddPortMapping");
  ASSERT_EQ(added.size(), 2u) << "settled, then mapped once more by the run step";
  EXPECT_EQ(added[1].args["NewInternalClient"], net_.ip());
  EXPECT_EQ(added[1].args["NewExternalPort"], internet_port);
  EXPECT_TRUE(gateway_.Actions("DeletePortMapping").empty());

  MySearchMasterHandler->StopRun();
  // Read straight after StopRun with no further wait, so the delete has to be sent before StopRun
  // returns. There is one delete, although the add was sent twice.
  std::vector<FakeUpnpGateway::Action> deleted = gateway_.Actions("DeletePortMapping");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].args["NewExternalPort"], internet_port);
}

}  // namespace
}  // namespace stow::network
