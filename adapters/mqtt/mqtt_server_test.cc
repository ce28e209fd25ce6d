// The MQTT server objects against a real mosquitto: one shared session, creation failures
// that name their cause, notifications only through the pump, reads, writes and status with
// their time-outs, a stopped and a restarted broker, presence.
#include "mqtt_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fehler.h"
#include "payload.h"
#include "sim_world.h"
#include "test_broker.h"

namespace quorvel::mqtt {
namespace {

using sim::FormatWert;
using sim::ParseWert;
using testing::TestBroker;
using Uhr = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: these bound a blocking call, they measure nothing.
constexpr milliseconds kSpielraum{1500};

template <class F>
std::optional<Fehler> Fehlschlag(F&& f) {
  try {
    f();
  } catch (const Fehler& e) {
    return e;
  }
  return std::nullopt;
}

milliseconds Dauer(const std::function<void()>& f) {
  const auto start = Uhr::now();
  f();
  return std::chrono::duration_cast<milliseconds>(Uhr::now() - start);
}

bool Enthaelt(const std::string& text, const std::string& teil) {
  return text.find(teil) != std::string::npos;
}

int Faeden() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// Established TCP connections of this machine to `port` on the loopback (client side).
int Verbindungen(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string zeile;
  std::getline(in, zeile);
  int anzahl = 0;
  while (std::getline(in, zeile)) {
    std::istringstream z(zeile);
    std::string nr, lokal, fern, zustand;
    z >> nr >> lokal >> fern >> zustand;
    const std::size_t doppel = fern.find(':');
    if (doppel == std::string::npos || zustand != "01") continue;
    if (std::stoi(fern.substr(doppel + 1), nullptr, 16) == port) ++anzahl;
  }
  return anzahl;
}

const char kItem[] = "M7_Quorvel_3\\Data_ToPlc";

class MqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker = std::make_unique<TestBroker>();
    server = std::make_shared<MqttServer>(broker->ClientSettings());
  }
  void TearDown() override {
    status.reset();
    zugriff.reset();
    handle.reset();
    server.reset();
    broker.reset();
  }

  // The objects of one connection, as the set-up makes them.
  void Verbinden() {
    handle = server->CreateServerHandle();
    status = server->CreateStatusAccess();
    status->Start();
    zugriff = server->CreateDataAccess();
    zugriff->OpenAccess();
    zugriff->SetNotifyHandler([this](std::string item) {
      gemeldet.push_back(item);
      melde_faden = std::this_thread::get_id();
    });
  }

  // Pumps until `bedingung` holds, at most `frist`.
  bool Warten(const std::function<bool()>& bedingung, milliseconds frist = milliseconds(3000)) {
    const auto bis = Uhr::now() + frist;
    for (;;) {
      server->Pump()->DoEvents();
      if (bedingung()) return true;
      if (Uhr::now() > bis) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  std::string Topic(const std::string& item) { return "qt/item/" + item; }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<MqttServer> server;
  std::shared_ptr<ServerHandle> handle;
  std::shared_ptr<StatusAccess> status;
  std::shared_ptr<DataAccess> zugriff;
  std::vector<std::string> gemeldet;
  std::thread::id melde_faden;
};

// --- the session -----------------------------------------------------------------------------

TEST_F(MqttTest, ManyStationsShareOneConnectionAndOneThread) {
  server->CreateServerHandle();  // threads a run starts once (a sanitizer's) are there now
  const int faeden = Faeden();
  const int verbindungen = Verbindungen(broker->port());
  {
    MqttServer zweiter(broker->ClientSettings());
    std::vector<std::shared_ptr<void>> objekte;
    for (int i = 0; i < 200; ++i) {
      CommServer& s = i % 2 == 0 ? static_cast<CommServer&>(*server) : zweiter;
      objekte.push_back(s.CreateServerHandle());
      auto st = s.CreateStatusAccess();
      st->Start();
      objekte.push_back(st);
      auto z = s.CreateDataAccess();
      z->RegisterItem("M7_Quorvel_" + std::to_string(i) + "\\Data_ToPlc");
      objekte.push_back(z);
    }
    EXPECT_EQ(Faeden(), faeden + 1);
    EXPECT_EQ(Verbindungen(broker->port()), verbindungen + 1);
  }
  // The last object released ends the session, its thread and its connection.
  EXPECT_FALSE(server->Connected());
  EXPECT_EQ(Faeden(), faeden);
  EXPECT_TRUE(Warten([&] { return Verbindungen(broker->port()) == verbindungen; }));
}

struct Ablehnung {
  const char* name;
  TestBroker::Art art;
  std::function<void(Settings&, const TestBroker&)> aendern;
  const char* im_text;
};

TEST_F(MqttTest, ACreationThatCannotConnectFailsNamingTheCause) {
  const TestBroker anderer(TestBroker::Art::Tls);
  const Ablehnung faelle[] = {
      {"nothing listening", TestBroker::Art::Offen,
       [](Settings& s, const TestBroker&) { s.port = testing::FreierPort(); },
       "cannot be reached: Connection refused"},
      {"wrong password", TestBroker::Art::Passwort,
       [](Settings& s, const TestBroker&) { s.password = "wrong-Pw-9"; },
       "refused the password of user station"},
      {"no password", TestBroker::Art::Passwort,
       [](Settings& s, const TestBroker&) { s.user.clear(), s.password.clear(); },
       "refused a session without user name and password"},
      {"password without user", TestBroker::Art::Passwort,
       [](Settings& s, const TestBroker&) { s.user.clear(); }, "needs a user name"},
      {"CA of another broker", TestBroker::Art::Tls,
       [&](Settings& s, const TestBroker&) { s.ca_file = anderer.ca().string(); },
       "the TLS connection to broker 127.0.0.1:"},
      {"missing CA file", TestBroker::Art::Tls,
       [](Settings& s, const TestBroker& b) { s.ca_file = (b.dir() / "none.crt").string(); },
       "none.crt for broker 127.0.0.1:"},
      {"plain session to a TLS listener", TestBroker::Art::Tls,
       [](Settings& s, const TestBroker&) { s.tls = false; }, "closed the connection"},
  };
  for (const Ablehnung& f : faelle) {
    TestBroker b(f.art);
    Settings s = b.ClientSettings();
    f.aendern(s, b);
    std::vector<std::string> gemeldet;
    s.failed = [&](const std::string& grund) { gemeldet.push_back(grund); };
    MqttServer m(s);
    std::optional<Fehler> fehler;
    const milliseconds dauer = Dauer([&] { fehler = Fehlschlag([&] { m.CreateServerHandle(); }); });
    ASSERT_TRUE(fehler) << f.name;
    EXPECT_EQ(fehler->Nummer(), kFehlerObjektErzeugen) << f.name;
    EXPECT_EQ(fehler->Quelle(), kQuelle) << f.name;
    EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), f.im_text))
        << f.name << ": " << fehler->Beschreibung();
    EXPECT_FALSE(Enthaelt(fehler->Beschreibung(), TestBroker::kPasswort)) << f.name;
    EXPECT_FALSE(Enthaelt(fehler->Beschreibung(), "wrong-Pw-9")) << f.name;
    EXPECT_LT(dauer, s.connect_timeout + kSpielraum) << f.name;
    EXPECT_EQ(gemeldet, std::vector<std::string>{fehler->Beschreibung()}) << f.name;
    EXPECT_FALSE(m.Connected()) << f.name;
  }
}

TEST_F(MqttTest, ABrokerThatDoesNotAnswerFailsTheCreationAtTheConnectTimeOut) {
  broker->Pause();
  std::optional<Fehler> fehler;
  const milliseconds dauer =
      Dauer([&] { fehler = Fehlschlag([&] { server->CreateServerHandle(); }); });
  broker->Resume();
  ASSERT_TRUE(fehler);
  EXPECT_EQ(fehler->Nummer(), kFehlerObjektErzeugen);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "did not answer within 1 s"))
      << fehler->Beschreibung();
  EXPECT_GE(dauer, milliseconds(1000));
  EXPECT_LT(dauer, milliseconds(1000) + kSpielraum);
}

TEST_F(MqttTest, AfterAFailedAttemptCreationsFailAtOnceForTheConnectTimeOut) {
  broker->Pause();
  const std::optional<Fehler> erster = Fehlschlag([&] { server->CreateServerHandle(); });
  broker->Resume();
  ASSERT_TRUE(erster);
  std::optional<Fehler> zweiter;
  const milliseconds dauer =
      Dauer([&] { zweiter = Fehlschlag([&] { server->CreateStatusAccess(); }); });
  ASSERT_TRUE(zweiter);
  EXPECT_EQ(zweiter->Beschreibung(), erster->Beschreibung());
  EXPECT_LT(dauer, milliseconds(100));
  // Once the time-out has passed, the next creation tries again.
  EXPECT_TRUE(Warten([&] { return !Fehlschlag([&] { handle = server->CreateServerHandle(); }); },
                     milliseconds(3000)));
  EXPECT_TRUE(server->Connected());
}

TEST_F(MqttTest, TheRightPasswordAndTheTestCaConnectAndCarryData) {
  for (TestBroker::Art art : {TestBroker::Art::Passwort, TestBroker::Art::Tls}) {
    TestBroker b(art);
    MqttServer m(b.ClientSettings());
    std::shared_ptr<ServerHandle> h = m.CreateServerHandle();
    std::shared_ptr<DataAccess> z = m.CreateDataAccess();
    z->WriteValueWithTimeout(kItem, 1, ParseWert("i16[2]:4,5"));
    EXPECT_EQ(b.Retained(Topic(kItem)), R"({"type":"i16","values":[4,5]})");
    b.Publish(Topic("other"), R"({"type":"i32","values":[9]})");
    EXPECT_EQ(FormatWert(z->ReadItem("other", 1)), "i32[1]:9");
  }
}

// --- items -------------------------------------------------------------------------------------

TEST_F(MqttTest, NotifyComesOnlyFromThePumpOnItsThreadForRegisteredItems) {
  Verbinden();
  zugriff->RegisterItem(kItem);
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[1]})");
  broker->Publish(Topic("not-registered"), R"({"type":"i16","values":[1]})");
  // Arrived on the network thread, but it waits in the inbox for the pump.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(gemeldet.empty());
  ASSERT_TRUE(Warten([&] { return !gemeldet.empty(); }));
  EXPECT_EQ(gemeldet, std::vector<std::string>{kItem});
  EXPECT_EQ(melde_faden, std::this_thread::get_id());

  zugriff->UnregisterItem(kItem);
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[2]})");
  std::this_thread::sleep_for(milliseconds(100));
  server->Pump()->DoEvents();
  EXPECT_EQ(gemeldet.size(), 1u);
}

TEST_F(MqttTest, AReadGivesTheNewestValueAndWaitsForTheRetainedOneUpToItsTimeOut) {
  Verbinden();
  broker->Publish(Topic(kItem), R"({"type":"i32","values":[1,2]})");
  EXPECT_EQ(FormatWert(zugriff->ReadItem(kItem, 1)), "i32[2]:1,2");
  broker->Publish(Topic(kItem), R"({"type":"i32","values":[3,4]})");
  EXPECT_TRUE(Warten([&] { return FormatWert(zugriff->ReadItem(kItem, 1)) == "i32[2]:3,4"; }));

  std::optional<Fehler> fehler;
  const milliseconds dauer =
      Dauer([&] { fehler = Fehlschlag([&] { zugriff->ReadItem("nothing\\here", 1); }); });
  ASSERT_TRUE(fehler);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(),
                       "broker 127.0.0.1:" + std::to_string(broker->port()) +
                           " holds no value on qt/item/nothing\\here (none came within 1 s)"))
      << fehler->Beschreibung();
  EXPECT_GE(dauer, milliseconds(1000));
  EXPECT_LT(dauer, milliseconds(1000) + kSpielraum);
}

TEST_F(MqttTest, MalformedPayloadsFailTheReadWithTheirReason) {
  Verbinden();
  const std::pair<const char*, const char*> faelle[] = {
      {"no json at all", "no JSON (syntax error at byte 2)"},
      {R"({"type":"i16","values":[40000]})", "out of range for i16: 40000"},
      {R"({"type":"i16","values":["a"]})", "is no number"},
      {R"({"type":"u8","values":[]})", "is none of i16, i32, f64"},
  };
  int n = 0;
  for (const auto& [payload, grund] : faelle) {
    const std::string item = "bad" + std::to_string(++n);
    broker->Publish(Topic(item), payload);
    std::optional<Fehler> fehler = Fehlschlag([&] { zugriff->ReadItem(item, 1); });
    ASSERT_TRUE(fehler) << payload;
    EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "qt/item/" + item + " on broker 127.0.0.1:"))
        << fehler->Beschreibung();
    EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), grund)) << fehler->Beschreibung();
  }
  // The session is unharmed.
  broker->Publish(Topic(kItem), R"({"type":"f64","values":[0.5]})");
  EXPECT_EQ(FormatWert(zugriff->ReadItem(kItem, 1)), "f64[1]:0.5");
}

TEST_F(MqttTest, AWriteIsRetainedAsExactJsonOnceTheBrokerAcknowledgesIt) {
  Verbinden();
  zugriff->WriteValueWithTimeout(kItem, 1, ParseWert("i32[4]:0,3001,3,-101"));
  EXPECT_EQ(broker->Retained(Topic(kItem)), R"({"type":"i32","values":[0,3001,3,-101]})");
  std::optional<Fehler> fehler =
      Fehlschlag([&] { zugriff->WriteValueWithTimeout(kItem, 1, Wert::Integer(3)); });
  ASSERT_TRUE(fehler);
  EXPECT_EQ(fehler->Nummer(), kFehlerTyp);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "the value for item " + std::string(kItem) +
                                                   " cannot be sent: the value is no array"));
  EXPECT_EQ(broker->Retained(Topic(kItem)), R"({"type":"i32","values":[0,3001,3,-101]})");
}

TEST_F(MqttTest, ItemNamesThatCannotBeTopicsFailAtOnce) {
  Verbinden();
  const std::string namen[] = {"a+b", "M7#1", std::string("a\0b", 3), ""};
  const std::pair<const char*, std::function<void(const std::string&)>> operationen[] = {
      {"RegisterItem", [&](const std::string& n) { zugriff->RegisterItem(n); }},
      {"UnregisterItem", [&](const std::string& n) { zugriff->UnregisterItem(n); }},
      {"ReadItem", [&](const std::string& n) { zugriff->ReadItem(n, 1); }},
      {"WriteValueWithTimeout",
       [&](const std::string& n) { zugriff->WriteValueWithTimeout(n, 1, ParseWert("i16[1]:1")); }},
  };
  for (const auto& [op, aufruf] : operationen) {
    for (const std::string& name : namen) {
      std::optional<Fehler> fehler;
      const milliseconds dauer = Dauer([&] { fehler = Fehlschlag([&] { aufruf(name); }); });
      ASSERT_TRUE(fehler) << op << " " << name;
      EXPECT_EQ(fehler->Nummer(), kFehlerUngueltigerAufruf) << op;
      EXPECT_TRUE(Enthaelt(fehler->Beschreibung(),
                           name.empty() ? "empty item name" : "holds +, # or a NUL"))
          << fehler->Beschreibung();
      EXPECT_LT(dauer, milliseconds(100)) << op;
    }
  }
  // A NUL is shown, not cut off at.
  EXPECT_TRUE(
      Enthaelt(Fehlschlag([&] { zugriff->ReadItem(namen[2], 1); })->Beschreibung(), "\"a\\0b\""));
}

// --- status and presence -------------------------------------------------------------------

TEST_F(MqttTest, ErrorStatusGivesTheLastIntegerOnTheInstancesTopic) {
  Verbinden();
  const std::pair<const char*, const char*> faelle[] = {
      {"1", "i16:1"}, {"0", "i16:0"}, {"2", "i16:2"}, {"52", "i16:52"}, {"70000", "i32:70000"}};
  for (const auto& [text, wert] : faelle) {
    broker->Publish("qt/status/M7_Quorvel_3", text);
    EXPECT_TRUE(Warten([&] { return FormatWert(status->ErrorStatus("M7_Quorvel_3", 1)) == wert; }))
        << text;
  }
  broker->Publish("qt/status/M7_Quorvel_3", "good");
  std::optional<Fehler> fehler;
  EXPECT_TRUE(Warten([&] {
    fehler = Fehlschlag([&] { status->ErrorStatus("M7_Quorvel_3", 1); });
    return fehler.has_value();
  }));
  EXPECT_EQ(fehler->Nummer(), kFehlerTyp);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "qt/status/M7_Quorvel_3 on broker 127.0.0.1:"));
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "the status \"good\" is no integer"));

  const milliseconds dauer =
      Dauer([&] { fehler = Fehlschlag([&] { status->ErrorStatus("M7_Quorvel_4", 1); }); });
  ASSERT_TRUE(fehler);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "holds no status on qt/status/M7_Quorvel_4"));
  EXPECT_GE(dauer, milliseconds(1000));
  EXPECT_LT(dauer, milliseconds(1000) + kSpielraum);

  for (const char* name : {"M7/Quorvel_3", "M7+", ""}) {
    fehler = Fehlschlag([&] { status->ErrorStatus(name, 1); });
    ASSERT_TRUE(fehler) << name;
    EXPECT_EQ(fehler->Nummer(), kFehlerUngueltigerAufruf) << name;
  }
  auto ungestartet = server->CreateStatusAccess();
  fehler = Fehlschlag([&] { ungestartet->ErrorStatus("M7_Quorvel_3", 1); });
  ASSERT_TRUE(fehler);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "before Start"));
}

TEST_F(MqttTest, HostAndStationsAnnounceThemselvesAndTheirEnd) {
  Settings s = broker->ClientSettings();
  s.client_id = "presence-test";
  server = std::make_shared<MqttServer>(s);
  Verbinden();
  EXPECT_EQ(broker->Retained("qt/host/presence-test/online"), "1");
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online", 1), "");
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  status->ErrorStatus("M7_Quorvel_3", 1);
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "1");
  status.reset();
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "0");
  handle.reset();
  zugriff.reset();
  EXPECT_EQ(broker->Retained("qt/host/presence-test/online"), "0");
}

TEST_F(MqttTest, TheWillMarksAHostOfflineWhoseProcessDied) {
  const std::string topic = "qt/host/will-test/online";
  broker->Publish(topic, "never connected");
  const pid_t kind = fork();
  if (kind == 0) {
    Settings s = broker->ClientSettings();
    s.client_id = "will-test";
    MqttServer m(s);
    try {
      auto h = m.CreateServerHandle();
      _exit(0);  // no goodbye: the broker sees the connection drop
    } catch (...) {
      _exit(1);
    }
  }
  int status_kind = -1;
  waitpid(kind, &status_kind, 0);
  ASSERT_TRUE(WIFEXITED(status_kind) && WEXITSTATUS(status_kind) == 0);
  EXPECT_TRUE(Warten([&] { return broker->Retained(topic) == "0"; }));
}

// --- a broker that stops or goes away ------------------------------------------------------

TEST_F(MqttTest, AStoppedBrokerFailsWritesAndReadsWithinTheirTimeOut) {
  Verbinden();
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[1]})");
  ASSERT_EQ(FormatWert(zugriff->ReadItem(kItem, 1)), "i16[1]:1");

  broker->Pause();
  std::optional<Fehler> fehler;
  milliseconds dauer = Dauer([&] {
    fehler = Fehlschlag([&] { zugriff->WriteValueWithTimeout(kItem, 1, ParseWert("i16[1]:2")); });
  });
  ASSERT_TRUE(fehler);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "did not acknowledge the write of item " +
                                                   std::string(kItem) + " (time-out 1 s)"))
      << fehler->Beschreibung();
  EXPECT_GE(dauer, milliseconds(1000));
  EXPECT_LT(dauer, milliseconds(1000) + kSpielraum);
  // Until the broker sends anything again, what it delivered before does not count.
  for (const auto& lesen : std::vector<std::function<void()>>{
           [&] { zugriff->ReadItem(kItem, 1); }, [&] { zugriff->ReadItem("unknown", 1); },
           [&] { status->ErrorStatus("M7_Quorvel_3", 1); }}) {
    dauer = Dauer([&] { fehler = Fehlschlag(lesen); });
    ASSERT_TRUE(fehler);
    EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "has not answered")) << fehler->Beschreibung();
    EXPECT_LT(dauer, milliseconds(1000) + kSpielraum);
  }

  broker->Resume();
  EXPECT_TRUE(Warten([&] { return !Fehlschlag([&] { status->ErrorStatus("M7_Quorvel_3", 1); }); }));
  zugriff->WriteValueWithTimeout(kItem, 1, ParseWert("i16[1]:3"));
  EXPECT_EQ(broker->Retained(Topic(kItem)), R"({"type":"i16","values":[3]})");
}

TEST_F(MqttTest, TheSessionReconnectsAndRestoresItsSubscriptions) {
  Verbinden();
  zugriff->RegisterItem(kItem);
  broker->Kill();
  ASSERT_TRUE(Warten([&] { return !server->Connected(); }));

  for (const auto& aufruf : std::vector<std::function<void()>>{
           [&] { zugriff->ReadItem(kItem, 1); },
           [&] { zugriff->WriteValueWithTimeout(kItem, 1, ParseWert("i16[1]:1")); },
           [&] { status->ErrorStatus("M7_Quorvel_3", 1); }, [&] { zugriff->OpenAccess(); }}) {
    std::optional<Fehler> fehler;
    const milliseconds dauer = Dauer([&] { fehler = Fehlschlag(aufruf); });
    ASSERT_TRUE(fehler);
    EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "no session with broker 127.0.0.1:"))
        << fehler->Beschreibung();
    EXPECT_LT(dauer, milliseconds(100));
  }
  std::optional<Fehler> fehler = Fehlschlag([&] { server->CreateDataAccess(); });
  ASSERT_TRUE(fehler);
  EXPECT_EQ(fehler->Nummer(), kFehlerObjektErzeugen);
  EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "is down; it is reconnecting"));

  broker->Start();
  ASSERT_TRUE(Warten([&] { return server->Connected(); }, milliseconds(5000)));
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[8]})");
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  EXPECT_TRUE(Warten([&] { return !gemeldet.empty(); }));
  EXPECT_EQ(FormatWert(zugriff->ReadItem(kItem, 1)), "i16[1]:8");
  EXPECT_EQ(FormatWert(status->ErrorStatus("M7_Quorvel_3", 1)), "i16:1");
}

// A broker that takes each session and drops it right after its acknowledgement: a loopback
// listener that answers the first packet with CONNACK (accepted) and closes the connection.
// It counts the sessions it dropped.
class AbwerfenderBroker {
 public:
  explicit AbwerfenderBroker(int port) {
    lauscher_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int ja = 1;
    setsockopt(lauscher_, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<std::uint16_t>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bereit_ = bind(lauscher_, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0 &&
              listen(lauscher_, 8) == 0;
    faden_ = std::thread([this] { Laufen(); });
  }
  ~AbwerfenderBroker() {
    ende_ = true;
    faden_.join();
    close(lauscher_);
  }
  AbwerfenderBroker(const AbwerfenderBroker&) = delete;
  AbwerfenderBroker& operator=(const AbwerfenderBroker&) = delete;
  bool Bereit() const { return bereit_; }
  int Abgeworfen() const { return abgeworfen_; }

 private:
  void Laufen() {
    while (!ende_) {
      pollfd p{lauscher_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(lauscher_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      pollfd q{c, POLLIN, 0};
      char puffer[512];
      if (poll(&q, 1, 1000) > 0 && read(c, puffer, sizeof puffer) > 0) {
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        [[maybe_unused]] const ssize_t n = write(c, connack, sizeof connack);
        ++abgeworfen_;
      }
      close(c);
    }
  }

  int lauscher_ = -1;
  bool bereit_ = false;
  std::atomic<bool> ende_{false};
  std::atomic<int> abgeworfen_{0};
  std::thread faden_;
};

// Each attempt makes the station's objects afresh and asks for the status, as a station's
// set-up does after a failure. While the broker drops every session, the attempts fail at once
// naming the broker and the reconnection, the session keeps trying, and once a broker keeps
// the session the next attempt succeeds.
TEST_F(MqttTest, ABrokerThatDropsEverySessionAtOnceFailsTheCallsClearlyUntilItKeepsOne) {
  const std::string name = "broker 127.0.0.1:" + std::to_string(broker->port());
  auto versuch = [&] {
    return Fehlschlag([&] {
      status.reset();
      handle.reset();
      handle = server->CreateServerHandle();
      status = server->CreateStatusAccess();
      status->Start();
      return status->ErrorStatus("M7_Quorvel_3", 1);
    });
  };
  broker->Kill();
  {
    AbwerfenderBroker abwerfer(broker->port());
    ASSERT_TRUE(abwerfer.Bereit());
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE(n);
      std::optional<Fehler> fehler;
      const milliseconds dauer = Dauer([&] { fehler = versuch(); });
      ASSERT_TRUE(fehler);
      EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), name)) << fehler->Beschreibung();
      EXPECT_TRUE(Enthaelt(fehler->Beschreibung(), "reconnecting")) << fehler->Beschreibung();
      // The first attempt may wait for the session's acknowledgement; the others fail at once.
      EXPECT_LT(dauer, n == 0 ? milliseconds(1000) + kSpielraum : milliseconds(100));
      Warten([] { return false; }, milliseconds(500));
    }
    EXPECT_FALSE(server->Connected());
    // The session kept trying: 1 s, then 2 s between the attempts.
    EXPECT_GE(abwerfer.Abgeworfen(), 2);
  }
  broker->Start();
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  std::optional<Fehler> letzter;
  EXPECT_TRUE(Warten(
      [&] {
        letzter = versuch();
        return !letzter;
      },
      milliseconds(20000)))
      << letzter->Beschreibung();
  EXPECT_TRUE(server->Connected());
  EXPECT_EQ(FormatWert(status->ErrorStatus("M7_Quorvel_3", 1)), "i16:1");
}

// Unregistering needs no broker: the subscription is not restored, so the item stays quiet.
TEST_F(MqttTest, AnItemUnregisteredWhileTheSessionIsDownStaysQuietAfterTheReconnection) {
  const std::string anderes = "M7_Quorvel_4\\Data_ToPlc";
  Verbinden();
  zugriff->RegisterItem(kItem);
  zugriff->RegisterItem(anderes);
  broker->Kill();
  ASSERT_TRUE(Warten([&] { return !server->Connected(); }));
  EXPECT_FALSE(Fehlschlag([&] { zugriff->UnregisterItem(kItem); }));

  broker->Start();
  ASSERT_TRUE(Warten([&] { return server->Connected(); }, milliseconds(5000)));
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[8]})");
  broker->Publish(Topic(anderes), R"({"type":"i16","values":[9]})");
  ASSERT_TRUE(Warten([&] { return !gemeldet.empty(); }));
  Warten([] { return false; }, milliseconds(50));
  EXPECT_EQ(gemeldet, std::vector<std::string>{anderes});
}

}  // namespace
}  // namespace quorvel::mqtt
