// The MQTT server objects against a real mosquitto: one shared session, creation failures
// that name their cause, notifications only through the pump, reads, writes and status with
// their time-outs, a stopped and a restarted broker, presence.
#include "mqtt_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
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
constexpr milliseconds kLeeway{1500};

// Only a Fehler is caught; another exception type passes through and fails the test. The result of
// f is dropped, so a caller that needs the value assigns it inside its lambda.
template <class F>
std::optional<Fehler> FailureOf(F&& f) {
  try {
    f();
  } catch (const Fehler& e) {
    return e;
  }
  return std::nullopt;
}

// An exception out of f would skip the measurement, so callers put FailureOf inside the timed
// lambda. The result is cut to whole milliseconds: 1000.7 ms counts as 1000, which still meets a
// lower bound of 1000.
milliseconds TimeOf(const std::function<void()>& f) {
  const auto start = Uhr::now();
  f();
  return std::chrono::duration_cast<milliseconds>(Uhr::now() - start);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// On Linux /proc/self/task has one entry per thread of the process, and the iterator skips the dot
// entries, so the distance between begin and end is the number of threads at this moment.
int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// Established TCP connections of this process to `port` (client side). Only this process's
// sockets count: another test's connection can show `port` as its remote end when its
// ephemeral port happens to be the number our broker listens on.
int ConnectionsTo(int port) {
  // The inode numbers of this process's sockets. A socket's link reads like socket:[12345]:
  // substr(8, 14 - 9) drops the eight characters up to the bracket and the closing bracket,
  // leaving 12345.
  std::set<std::string> own;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can be gone between listing and reading. With the error_code overload that
    // gives an empty path, which fails the prefix test below, instead of an exception.
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
    if (target.rfind("socket:[", 0) == 0) own.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line holds the column headings and is skipped.
  std::getline(in, line);
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream z(line);
    std::string nr, lokal, fern, state, queues, timer, retransmits, uid, timeout, inode;
    // Columns are split at blanks. The two queue sizes are joined by a colon and so are the two
    // timer fields, so each pair reads as one word and the inode is the tenth.
    z >> nr >> lokal >> fern >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = fern.find(':');
    // State 01 is an established connection. Requiring the inode to be one of ours also drops the
    // broker's own end of the connection, which is another process's socket.
    if (colon == std::string::npos || state != "01" || own.count(inode) == 0) continue;
    // The port is the hexadecimal part after the colon: an address ending in :075B is port 1883.
    if (std::stoi(fern.substr(colon + 1), nullptr, 16) == port) ++count;
  }
  return count;
}

// The literal holds one backslash. The part before it, M7_Quorvel_3, is what InstanceOf takes as
// the instance, and it is the one most status tests query.
const char kItem[] = "M7_Quorvel_3\\Data_ToPlc";

// The fixture gives each test its own broker and a server object for it. Creating the server
// connects nothing; the session begins with the first object created from it, so a test may still
// replace the server or fork before that.
class MqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker = std::make_unique<TestBroker>();
    server = std::make_shared<MqttServer>(broker->ClientSettings());
  }
  // The objects that hold the session go first, while the broker still runs, because releasing a
  // status object withdraws its presence and its claims there. The broker goes last.
  void TearDown() override {
    status.reset();
    access.reset();
    handle.reset();
    server.reset();
    broker.reset();
  }

  // The objects of one connection, as the set-up makes them.
  void ConnectAll() {
    // The three objects share one session. Start must come before any ErrorStatus, which otherwise
    // fails, and both Start and OpenAccess throw when the session is not connected.
    handle = server->CreateServerHandle();
    status = server->CreateStatusAccess();
    status->Start();
    access = server->CreateDataAccess();
    access->OpenAccess();
    // The handler captures the fixture and runs inside DoEvents, so the plain vector and thread id
    // need no lock as long as one thread pumps.
    access->SetNotifyHandler([this](std::string item) {
      notified.push_back(item);
      notify_thread = std::this_thread::get_id();
    });
  }

  // Pumps until `condition` holds, at most `deadline`.
  bool PumpUntil(const std::function<bool()>& condition,
                 milliseconds deadline = milliseconds(3000)) {
    // Events are delivered before the condition is checked, and the condition is checked at least
    // once. The deadline is looked at only between rounds, so a condition that blocks can overrun
    // it. With a condition that is never true this serves as a pause that keeps pumping.
    const auto until = Uhr::now() + deadline;
    for (;;) {
      server->Pump()->DoEvents();
      if (condition()) return true;
      if (Uhr::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  // The topic is spelled out here rather than taken from the session, so a changed layout of
  // prefix, item level and item name shows up as a failing test.
  std::string Topic(const std::string& item) { return "qt/item/" + item; }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<MqttServer> server;
  std::shared_ptr<ServerHandle> handle;
  std::shared_ptr<StatusAccess> status;
  std::shared_ptr<DataAccess> access;
  std::vector<std::string> notified;
  std::thread::id notify_thread;
};

// --- the session -----------------------------------------------------------------------------

TEST_F(MqttTest, ManyStationsShareOneConnectionAndOneThread) {
  server->CreateServerHandle();  // threads a run starts once (a sanitizer's) are there now
  // The handle created above was not kept, so its session has ended again and both baselines are
  // taken with no session standing.
  const int threads = ThreadCount();
  const int connections = ConnectionsTo(broker->port());
  {
    // A second server object for the same broker address. Sessions belong to the process and the
    // address, not to the server object, so objects made through either one must end up on the
    // same connection.
    MqttServer another(broker->ClientSettings());
    // A shared_ptr<void> keeps the deleter of the type it was made from, so one vector can own
    // handles, status objects and data objects and still destroy each correctly.
    std::vector<std::shared_ptr<void>> objects;
    for (int i = 0; i < 200; ++i) {
      CommServer& s = i % 2 == 0 ? static_cast<CommServer&>(*server) : another;
      objects.push_back(s.CreateServerHandle());
      auto st = s.CreateStatusAccess();
      st->Start();
      objects.push_back(st);
      auto z = s.CreateDataAccess();
      z->RegisterItem("M7_Quorvel_" + std::to_string(i) + "\\Data_ToPlc");
      objects.push_back(z);
    }
    // Three objects for each of 200 stations are alive here, 600 in all, and together they may add
    // just one thread and one connection.
    EXPECT_EQ(ThreadCount(), threads + 1);
    EXPECT_EQ(ConnectionsTo(broker->port()), connections + 1);
  }
  // The last object released ends the session, its thread and its connection.
  EXPECT_FALSE(server->Connected());
  // The server object is still alive but holds no session itself, since HolderOf was not called.
  // The thread count is compared without waiting, so the last release must have ended the network
  // thread before it returned.
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(PumpUntil([&] { return ConnectionsTo(broker->port()) == connections; }));
}

// One way to be refused: the kind of broker to start, the change that spoils its otherwise working
// settings, and a part of the description the failure must carry.
struct Refusal {
  const char* name;
  TestBroker::Kind kind;
  std::function<void(Settings&, const TestBroker&)> change;
  const char* in_text;
};

// The kernel draws port 0 at random, so a few thousand draws repeat numbers many times over;
// the tests' ports must not: a refused address is remembered for the connect time-out, and a
// later broker on that number would be refused at once.
TEST(LoopbackPortTest, FreePortNeverGivesTheSamePortTwice) {
  // The set's insert tells in second whether the number was new, so the first repeated port stops
  // the test and names the draw.
  std::set<int> ports;
  for (int i = 0; i < 2000; ++i) {
    const int port = testing::FreePort();
    ASSERT_GT(port, 0) << "draw " << i;
    ASSERT_TRUE(ports.insert(port).second) << "port " << port << " given twice, at draw " << i;
  }
}

TEST_F(MqttTest, ACreationThatCannotConnectFailsNamingTheCause) {
  // It supplies a CA certificate that did not sign the certificate of the broker under test. One
  // case's lambda refers to it, so it must outlive the loop.
  const TestBroker other_broker(TestBroker::Kind::Tls);
  const Refusal cases[] = {
      {"nothing listening", TestBroker::Kind::Open,
       [](Settings& s, const TestBroker&) { s.port = testing::FreePort(); },
       "cannot be reached: Connection refused"},
      {"wrong password", TestBroker::Kind::Password,
       [](Settings& s, const TestBroker&) { s.password = "wrong-Pw-9"; },
       "refused the password of user station"},
      {"no password", TestBroker::Kind::Password,
       [](Settings& s, const TestBroker&) { s.user.clear(), s.password.clear(); },
       "refused a session without user name and password"},
      {"password without user", TestBroker::Kind::Password,
       [](Settings& s, const TestBroker&) { s.user.clear(); }, "needs a user name"},
      {"CA of another broker", TestBroker::Kind::Tls,
       [&](Settings& s, const TestBroker&) { s.ca_file = other_broker.ca().string(); },
       "the TLS connection to broker 127.0.0.1:"},
      {"the system's CAs only", TestBroker::Kind::Tls,
       [](Settings& s, const TestBroker&) { s.ca_file.clear(); },
       "signed by a CA the system trusts (/etc/ssl/certs) and made out to 127.0.0.1?"},
      {"missing CA file", TestBroker::Kind::Tls,
       [](Settings& s, const TestBroker& b) { s.ca_file = (b.dir() / "none.crt").string(); },
       "none.crt for broker 127.0.0.1:"},
      {"plain session to a TLS listener", TestBroker::Kind::Tls,
       [](Settings& s, const TestBroker&) { s.tls = false; }, "closed the connection"},
  };
  for (const Refusal& f : cases) {
    // Every case gets a fresh broker: a failed address is remembered for the connect time-out, and
    // a second case on the same port would be given the description of the one before.
    TestBroker b(f.kind);
    Settings s = b.ClientSettings();
    f.change(s, b);
    // Declared before the server object, because the failed callback refers to it and must not
    // outlive it.
    std::vector<std::string> notified;
    s.failed = [&](const std::string& reason) { notified.push_back(reason); };
    MqttServer m(s);
    std::optional<Fehler> error;
    const milliseconds took = TimeOf([&] { error = FailureOf([&] { m.CreateServerHandle(); }); });
    ASSERT_TRUE(error) << f.name;
    EXPECT_EQ(error->Nummer(), kFehlerObjektErzeugen) << f.name;
    EXPECT_EQ(error->Quelle(), kSource) << f.name;
    EXPECT_TRUE(Contains(error->Beschreibung(), f.in_text))
        << f.name << ": " << error->Beschreibung();
    // Neither the right password nor the wrong one may show up in the description, whatever the
    // cause of the failure.
    EXPECT_FALSE(Contains(error->Beschreibung(), TestBroker::kPassword)) << f.name;
    EXPECT_FALSE(Contains(error->Beschreibung(), "wrong-Pw-9")) << f.name;
    EXPECT_LT(took, s.connect_timeout + kLeeway) << f.name;
    // The callback must have been called exactly once for this creation, with the same text as the
    // exception, so that the host shows what the component keeps quiet about.
    EXPECT_EQ(notified, std::vector<std::string>{error->Beschreibung()}) << f.name;
    EXPECT_FALSE(m.Connected()) << f.name;
  }
}

TEST_F(MqttTest, ABrokerThatDoesNotAnswerFailsTheCreationAtTheConnectTimeOut) {
  // The test broker's settings give a connect time-out of 1 s. The lower bound below shows that
  // the whole second was waited out, and the upper bound of 2.5 s that nothing else blocked.
  broker->Pause();
  std::optional<Fehler> error;
  const milliseconds took =
      TimeOf([&] { error = FailureOf([&] { server->CreateServerHandle(); }); });
  broker->Resume();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Nummer(), kFehlerObjektErzeugen);
  EXPECT_TRUE(Contains(error->Beschreibung(), "did not answer within 1 s"))
      << error->Beschreibung();
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, milliseconds(1000) + kLeeway);
}

TEST_F(MqttTest, AfterAFailedAttemptCreationsFailAtOnceForTheConnectTimeOut) {
  broker->Pause();
  const std::optional<Fehler> first = FailureOf([&] { server->CreateServerHandle(); });
  // The broker runs again before the second creation. That this one still fails, with the same
  // text and within 100 ms, shows that the answer comes from the remembered attempt and not from a
  // new one.
  broker->Resume();
  ASSERT_TRUE(first);
  std::optional<Fehler> another;
  const milliseconds took =
      TimeOf([&] { another = FailureOf([&] { server->CreateStatusAccess(); }); });
  ASSERT_TRUE(another);
  EXPECT_EQ(another->Beschreibung(), first->Beschreibung());
  EXPECT_LT(took, milliseconds(100));
  // Once the time-out has passed, the next creation tries again.
  EXPECT_TRUE(PumpUntil([&] { return !FailureOf([&] { handle = server->CreateServerHandle(); }); },
                        milliseconds(3000)));
  // The successful creation above stored its handle in the fixture, which keeps the session
  // standing for this check.
  EXPECT_TRUE(server->Connected());
}

TEST_F(MqttTest, TheRightPasswordAndTheTestCaConnectAndCarryData) {
  for (TestBroker::Kind kind : {TestBroker::Kind::Password, TestBroker::Kind::Tls}) {
    TestBroker b(kind);
    MqttServer m(b.ClientSettings());
    std::shared_ptr<ServerHandle> h = m.CreateServerHandle();
    std::shared_ptr<DataAccess> z = m.CreateDataAccess();
    // The write returns only once the broker has acknowledged it, so the retained value can be
    // compared right away.
    z->WriteValueWithTimeout(kItem, 1, ParseWert("i16[2]:4,5"));
    EXPECT_EQ(b.Retained(Topic(kItem)), R"({"type":"i16","values":[4,5]})");
    b.Publish(Topic("other"), R"({"type":"i32","values":[9]})");
    // The item was not registered. ReadItem subscribes by itself at its first use, and the
    // retained value arrives with that subscription.
    EXPECT_EQ(FormatWert(z->ReadItem("other", 1)), "i32[1]:9");
  }
}

// --- items -------------------------------------------------------------------------------------

TEST_F(MqttTest, NotifyComesOnlyFromThePumpOnItsThreadForRegisteredItems) {
  ConnectAll();
  access->RegisterItem(kItem);
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[1]})");
  broker->Publish(Topic("not-registered"), R"({"type":"i16","values":[1]})");
  // Arrived on the network thread, but it waits in the inbox for the pump.
  std::this_thread::sleep_for(milliseconds(200));
  // The handler has not run although the message has had 200 ms to arrive, because nothing has
  // called DoEvents yet.
  EXPECT_TRUE(notified.empty());
  ASSERT_TRUE(PumpUntil([&] { return !notified.empty(); }));
  // Exactly one entry: the other item was not subscribed by this object, so its message reaches no
  // handler.
  EXPECT_EQ(notified, std::vector<std::string>{kItem});
  EXPECT_EQ(notify_thread, std::this_thread::get_id());

  // Unregistering both removes the listener and drops the subscription, so the second message
  // leaves the count at one even after a pump.
  access->UnregisterItem(kItem);
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[2]})");
  std::this_thread::sleep_for(milliseconds(100));
  server->Pump()->DoEvents();
  EXPECT_EQ(notified.size(), 1u);
}

// What the broker holds comes with the subscription, behind it the session's own marker: a
// value the broker does not hold fails at once, not at the read's time-out.
TEST_F(MqttTest, AReadGivesTheNewestValueAndAValueTheBrokerDoesNotHoldFailsAtOnce) {
  ConnectAll();
  broker->Publish(Topic(kItem), R"({"type":"i32","values":[1,2]})");
  EXPECT_EQ(FormatWert(access->ReadItem(kItem, 1)), "i32[2]:1,2");
  broker->Publish(Topic(kItem), R"({"type":"i32","values":[3,4]})");
  // The first read already subscribed the topic, so the new value comes as an ordinary message
  // some time after Publish. Reads may still give the old value until then, hence the polling.
  EXPECT_TRUE(PumpUntil([&] { return FormatWert(access->ReadItem(kItem, 1)) == "i32[2]:3,4"; }));

  const std::string holds_no =
      "broker 127.0.0.1:" + std::to_string(broker->port()) + " holds no value on qt/item/";
  std::optional<Fehler> error;
  // The read may take 10 s but must fail within 100 ms, so its time-out cannot be the cause. The
  // exact text agrees: had the time run out, the description would end with a note that none came
  // within 10 s.
  milliseconds took =
      TimeOf([&] { error = FailureOf([&] { access->ReadItem("nothing\\here", 10); }); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Beschreibung(), holds_no + "nothing\\here");
  EXPECT_LT(took, milliseconds(100));

  // A client clears the retained value: the next read fails at once as well.
  broker->Publish(Topic(kItem), "");
  // An empty retained message removes the value a broker keeps for a topic. The first reads may
  // still see the old value, so the timing is measured only after one read has failed.
  EXPECT_TRUE(
      PumpUntil([&] { return FailureOf([&] { access->ReadItem(kItem, 10); }).has_value(); }));
  took = TimeOf([&] { error = FailureOf([&] { access->ReadItem(kItem, 10); }); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Beschreibung(), holds_no + kItem);
  EXPECT_LT(took, milliseconds(100));
}

TEST_F(MqttTest, MalformedPayloadsFailTheReadWithTheirReason) {
  ConnectAll();
  const std::pair<const char*, const char*> cases[] = {
      {"no json at all", "no JSON (syntax error at byte 2: invalid literal; last read: 'no')"},
      {R"({"type":"i16","values":[40000]})", "out of range for i16: 40000"},
      {R"({"type":"i16","values":["a"]})", "is no number"},
      {R"({"type":"u8","values":[]})", "is none of i16, i32, f64"},
  };
  int n = 0;
  for (const auto& [payload, reason] : cases) {
    // Each payload gets an item of its own, bad1 to bad4, so a read can neither be answered by an
    // earlier case nor have to wait for a value to be replaced.
    const std::string item = "bad" + std::to_string(++n);
    broker->Publish(Topic(item), payload);
    std::optional<Fehler> error = FailureOf([&] { access->ReadItem(item, 1); });
    ASSERT_TRUE(error) << payload;
    EXPECT_TRUE(Contains(error->Beschreibung(), "qt/item/" + item + " on broker 127.0.0.1:"))
        << error->Beschreibung();
    EXPECT_TRUE(Contains(error->Beschreibung(), reason)) << error->Beschreibung();
  }
  // The session is unharmed.
  broker->Publish(Topic(kItem), R"({"type":"f64","values":[0.5]})");
  // A malformed payload concerns only the read that meets it: the same object reads another item
  // right afterwards.
  EXPECT_EQ(FormatWert(access->ReadItem(kItem, 1)), "f64[1]:0.5");
}

TEST_F(MqttTest, AWriteIsRetainedAsExactJsonOnceTheBrokerAcknowledgesIt) {
  ConnectAll();
  access->WriteValueWithTimeout(kItem, 1, ParseWert("i32[4]:0,3001,3,-101"));
  EXPECT_EQ(broker->Retained(Topic(kItem)), R"({"type":"i32","values":[0,3001,3,-101]})");
  std::optional<Fehler> error =
      FailureOf([&] { access->WriteValueWithTimeout(kItem, 1, Wert::Integer(3)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Nummer(), kFehlerTyp);
  EXPECT_TRUE(Contains(error->Beschreibung(), "the value for item " + std::string(kItem) +
                                                  " cannot be sent: the value is no array"));
  EXPECT_EQ(broker->Retained(Topic(kItem)), R"({"type":"i32","values":[0,3001,3,-101]})");
}

TEST_F(MqttTest, ItemNamesThatCannotBeTopicsFailAtOnce) {
  ConnectAll();
  // The length 3 is needed for the third name: without it the string would end at the NUL and be
  // the valid name a.
  const std::string names[] = {"a+b", "M7#1", std::string("a\0b", 3), ""};
  const std::pair<const char*, std::function<void(const std::string&)>> operations[] = {
      {"RegisterItem", [&](const std::string& n) { access->RegisterItem(n); }},
      {"UnregisterItem", [&](const std::string& n) { access->UnregisterItem(n); }},
      {"ReadItem", [&](const std::string& n) { access->ReadItem(n, 1); }},
      {"WriteValueWithTimeout",
       [&](const std::string& n) { access->WriteValueWithTimeout(n, 1, ParseWert("i16[1]:1")); }},
  };
  // All 16 combinations of operation and name must fail in the same way, since each operation
  // checks the name before it asks anything of the session. A wildcard let through would subscribe
  // to other items too.
  for (const auto& [op, call] : operations) {
    for (const std::string& name : names) {
      std::optional<Fehler> error;
      const milliseconds took = TimeOf([&] { error = FailureOf([&] { call(name); }); });
      ASSERT_TRUE(error) << op << " " << name;
      EXPECT_EQ(error->Nummer(), kFehlerUngueltigerAufruf) << op;
      EXPECT_TRUE(
          Contains(error->Beschreibung(), name.empty() ? "empty item name" : "holds +, # or a NUL"))
          << error->Beschreibung();
      EXPECT_LT(took, milliseconds(100)) << op;
    }
  }
  // A NUL is shown, not cut off at.
  EXPECT_TRUE(
      Contains(FailureOf([&] { access->ReadItem(names[2], 1); })->Beschreibung(), "\"a\\0b\""));
}

// --- status and presence -------------------------------------------------------------------

struct StatusRow {
  const char* name;
  std::string payload;
  const char* value;  // empty: the query fails
  // Compared only in rows that fail; the others leave it at 0.
  int number;
  const char* in_text;
};

TEST_F(MqttTest, ErrorStatusGivesTheLastIntegerTheControllerCanBeToldOrFailsSayingWhy) {
  ConnectAll();
  // The upper limit is 32767 - 50 = 32717, since the controller is told 50 + status in 16 bits. So
  // 32767 fits an Integer and is refused all the same, as 50 + 32767 = 32817 does not fit. There
  // is no such shift at the lower end, where -32768 passes, here with blanks around it.
  const StatusRow rows[] = {
      {"good", "1", "i16:1", 0, ""},
      {"zero", "0", "i16:0", 0, ""},
      {"a fault", "52", "i16:52", 0, ""},
      {"the highest 50 + status can hold", "32717", "i16:32717", 0, ""},
      {"the lowest", " -32768 ", "i16:-32768", 0, ""},
      {"50 + status overflows", "32767", "", kFehlerUeberlauf,
       "the status 32767 is beyond what the controller can be told"},
      {"beyond 16 bits", "70000", "", kFehlerUeberlauf, "at most 32717"},
      {"no number", "good", "", kFehlerTyp, "the status \"good\" is no integer"},
      {"longer than any number", std::string(1 << 20, '7'), "", kFehlerTyp,
       "the status payload of 1048576 bytes is longer than any number"},
  };
  for (const StatusRow& row : rows) {
    // The rows follow one another on one topic, so a query may still answer from the row before.
    // The condition below therefore waits for this row's own outcome and not just for any success
    // or any failure.
    broker->Publish("qt/status/M7_Quorvel_3", row.payload);
    std::string seen;
    std::optional<Fehler> error;
    EXPECT_TRUE(PumpUntil([&] {
      error = FailureOf([&] { seen = FormatWert(status->ErrorStatus("M7_Quorvel_3", 1)); });
      return *row.value != 0 ? !error && seen == row.value
                             : error && Contains(error->Beschreibung(), row.in_text);
    })) << row.name
        << ": " << (error ? error->Beschreibung() : seen);
    // The check for an error guards against the case that the wait above ran out while the queries
    // still succeeded; reading an empty optional would otherwise end the whole test run.
    if (*row.value == 0 && error) {
      EXPECT_EQ(error->Nummer(), row.number) << row.name;
      EXPECT_TRUE(Contains(error->Beschreibung(), "qt/status/M7_Quorvel_3 on broker 127.0.0.1:"))
          << error->Beschreibung();
    }
  }

  // An instance the broker holds no status for fails at once.
  std::optional<Fehler> error;
  // The status object subscribes this second topic at its first query. Once it is known that the
  // broker has nothing retained there, the 10 s are not waited out.
  const milliseconds took =
      TimeOf([&] { error = FailureOf([&] { status->ErrorStatus("M7_Quorvel_4", 10); }); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(error->Beschreibung(), "holds no status on qt/status/M7_Quorvel_4"))
      << error->Beschreibung();
  EXPECT_LT(took, milliseconds(100));

  // A slash is allowed in an item name but not here, because an instance must be exactly one topic
  // level.
  for (const char* name : {"M7/Quorvel_3", "M7+", ""}) {
    error = FailureOf([&] { status->ErrorStatus(name, 1); });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->Nummer(), kFehlerUngueltigerAufruf) << name;
  }
  // The instance name is valid, so the name check passes and the missing Start is what makes the
  // query fail.
  auto unstarted = server->CreateStatusAccess();
  error = FailureOf([&] { unstarted->ErrorStatus("M7_Quorvel_3", 1); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(error->Beschreibung(), "before Start"));
}

// This process's resident memory in KiB.
long ResidentKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The text after the label starts with blanks and ends with the unit; stol skips the one and
    // stops at the other.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Any client of the broker may publish statuses for instances of no host of ours, as large as
// the broker takes: the session holds none of them, and of its own only what a number can be.
TEST_F(MqttTest, ForeignStatusesOfAMebibyteEachLeaveTheHostsMemoryAsItWas) {
  ConnectAll();
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  ASSERT_EQ(FormatWert(status->ErrorStatus("M7_Quorvel_3", 1)), "i16:1");
  // Measured after a first query, so the session, its thread and the subscription are already part
  // of the baseline.
  const long before = ResidentKib();
  const std::string mebibyte(1 << 20, '1');
  // 300 messages of 1 MiB are about 300 MiB. If the session took them in, the growth would go far
  // beyond the 64 MiB allowed below.
  for (int i = 0; i < 300; ++i) broker->Publish("qt/status/Other_" + std::to_string(i), mebibyte);
  // The station's own topic gets an oversized payload as well. Its length is reported and the
  // query fails on that length, before the text is turned into a number.
  broker->Publish("qt/status/M7_Quorvel_3", mebibyte);
  // A station that starts now gets what the broker retains for its own instance only.
  auto later = server->CreateStatusAccess();
  later->Start();
  broker->Publish("qt/status/M7_Quorvel_5", "2");
  EXPECT_EQ(FormatWert(later->ErrorStatus("M7_Quorvel_5", 1)), "i16:2");
  std::optional<Fehler> error;
  EXPECT_TRUE(PumpUntil([&] {
    error = FailureOf([&] { status->ErrorStatus("M7_Quorvel_3", 1); });
    return error.has_value();
  }));
  EXPECT_TRUE(Contains(error->Beschreibung(), "longer than any number")) << error->Beschreibung();
  const long grown = ResidentKib() - before;
  EXPECT_LT(grown, 64 * 1024) << "grew by " << grown << " KiB";
}

TEST_F(MqttTest, HostAndStationsAnnounceThemselvesUnderTheHostIdAndTheirEnd) {
  Settings s = broker->ClientSettings();
  // The server made in SetUp has no session yet, so it can be replaced by one with a fixed host id
  // before the first object is created.
  s.host_id = "presence-test";
  server = std::make_shared<MqttServer>(s);
  ConnectAll();
  EXPECT_EQ(broker->Retained("qt/host/presence-test/online"), "1 presence-test");
  // Creating and starting the status object announces nothing; the presence appears with the first
  // status query, once the claim has succeeded.
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online", 1), "");
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  status->ErrorStatus("M7_Quorvel_3", 1);
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "1 presence-test");
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/host"), "presence-test");
  // The destructor first withdraws the presence, which turns it to 0, and then releases the claim,
  // which leaves nothing retained on the host topic.
  status.reset();
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "0 presence-test");
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/host", 1), "") << "the claim stays";
  handle.reset();
  access.reset();
  // The last object released ends the session, and the host is marked offline in an orderly end
  // too, not only by the will.
  EXPECT_EQ(broker->Retained("qt/host/presence-test/online"), "0 presence-test");
  // The client id is the host id and a random suffix, one per process and session.
  const std::string log = broker->Log();
  EXPECT_NE(log.find("as quorvel-presence-test-"), std::string::npos) << log;
}

TEST_F(MqttTest, TheWillMarksAHostOfflineWhoseProcessDied) {
  const std::string topic = "qt/host/will-test/online";
  // A retained value that is neither online nor offline. The wait at the end can therefore only be
  // met by something published for the child's session.
  broker->Publish(topic, "never connected");
  const pid_t child = fork();
  if (child == 0) {
    Settings s = broker->ClientSettings();
    s.host_id = "will-test";
    MqttServer m(s);
    try {
      auto h = m.CreateServerHandle();
      _exit(0);  // no goodbye: the broker sees the connection drop
    } catch (...) {
      // The child has to leave by _exit on both paths. Returning would run the rest of the tests
      // and the fixture's teardown a second time in the copied process.
      _exit(1);
    }
  }
  int child_status = -1;
  waitpid(child, &child_status, 0);
  ASSERT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
  EXPECT_TRUE(PumpUntil([&] { return broker->Retained(topic) == "0 will-test"; }));
}

// Two containers with one host name, each its process 1 (two PID namespaces): each process's
// client id is its own, so neither session takes the other's over.
TEST_F(MqttTest, TwoHostsWithOneHostNameInTwoPidNamespacesKeepTheirSessions) {
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    if (child == 0) {
      // Asks the kernel to kill this process when its parent ends, so an aborted test leaves no
      // children behind. A forked child does not inherit the setting, so the inner process sets it
      // again.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The call does not move the caller itself: only its next child becomes process 1 of the new
      // namespace, which is why there is a second fork. Exit code 77 means that the system did not
      // allow it.
      if (unshare(CLONE_NEWPID) != 0) _exit(77);
      const pid_t first = fork();  // process 1 of the new namespace
      if (first == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getpid() != 1) _exit(78);
        MqttServer m(broker->ClientSettings());
        try {
          auto h = m.CreateServerHandle();
          const auto until = Uhr::now() + milliseconds(2500);
          while (Uhr::now() < until) {
            // Were the client ids equal, the broker would close the older session when the second
            // one connects. Looking every 10 ms for 2.5 s catches such a loss even if the session
            // reconnects later.
            if (!m.Connected()) _exit(3);
            std::this_thread::sleep_for(milliseconds(10));
          }
        } catch (...) {
          _exit(2);
        }
        _exit(0);
      }
      int st = -1;
      waitpid(first, &st, 0);
      // Hands the inner process's exit code on to the test; 4 stands for an end by a signal.
      _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 4);
    }
  }
  int results[2];
  for (int i = 0; i < 2; ++i) {
    int st = -1;
    waitpid(children[i], &st, 0);
    results[i] = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Both children ask for the same permission, so the first result is enough to decide on
  // skipping.
  if (results[0] == 77) GTEST_SKIP() << "no PID namespace can be made here (needs root)";
  EXPECT_EQ(results[0], 0) << "2: no session, 3: the session was lost, 78: not process 1";
  EXPECT_EQ(results[1], 0);
  const std::string log = broker->Log();
  EXPECT_EQ(log.find("already connected, closing old connection"), std::string::npos) << log;
}

// A station claims its instance on the broker; a second host finds it held by a live host,
// does not run it and says which host holds it, and the first host's station stays live.
// Once that host has died (its will), the second takes the instance over.
TEST_F(MqttTest, ADuplicateInstanceOnASecondHostIsRefusedNamingTheHolder) {
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  // Over ready the child tells that its station runs. Nothing is written to done, so the child
  // stays blocked in its read, with its session open, until it is killed.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Settings a = broker->ClientSettings();
    a.host_id = "host-a";
    MqttServer m(a);
    std::shared_ptr<ServerHandle> h;
    std::shared_ptr<StatusAccess> st;
    try {
      h = m.CreateServerHandle();
      st = m.CreateStatusAccess();
      st->Start();
      // This query claims the instance and announces the station for host-a.
      st->ErrorStatus("M7_Quorvel_3", 1);
    } catch (...) {
      _exit(1);
    }
    const char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(2);
    char d;
    [[maybe_unused]] const ssize_t n = read(done[0], &d, 1);  // killed while it waits
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "host-a did not start its station";

  Settings b = broker->ClientSettings();
  b.host_id = "host-b";
  server = std::make_shared<MqttServer>(b);
  // What the host asks before it starts a station.
  EXPECT_EQ(server->HolderOf("M7_Quorvel_3"), "host-a");
  EXPECT_EQ(server->HolderOf("M7_Quorvel_4"), "");
  ConnectAll();
  std::optional<Fehler> error = FailureOf([&] { status->ErrorStatus("M7_Quorvel_3", 1); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Beschreibung(),
            "station M7_Quorvel_3 is held by host host-a, which is live; this host does not run "
            "it");
  // The refused object announced nothing, so its destructor has no presence to withdraw. It does
  // release the instance it tried to claim, and that must leave a claim naming another host alone.
  status.reset();  // the refused station's end leaves the other's presence as it is
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "1 host-a");
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/host"), "host-a");

  // SIGKILL runs no destructors, so host-a releases nothing. What frees the station is the will
  // that marks host-a as no longer live, and the test waits for that first.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]), close(ready[1]), close(done[0]), close(done[1]);
  EXPECT_TRUE(PumpUntil([&] { return broker->Retained("qt/host/host-a/online") == "0 host-a"; }));
  EXPECT_TRUE(PumpUntil([&] { return server->HolderOf("M7_Quorvel_3").empty(); }));
  // A new status object, as a station gets after a failed set-up; the refused one was released
  // above.
  status = server->CreateStatusAccess();
  status->Start();
  EXPECT_TRUE(PumpUntil(
      [&] { return !FailureOf([&] { status->ErrorStatus("M7_Quorvel_3", 1); }).has_value(); }));
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/host"), "host-b");
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "1 host-b");
}

// --- a broker that stops or goes away ------------------------------------------------------

TEST_F(MqttTest, AStoppedBrokerFailsWritesAndReadsWithinTheirTimeOut) {
  ConnectAll();
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[1]})");
  // This read leaves a value in the session, so the failing reads further down cannot be put down
  // to a missing value.
  ASSERT_EQ(FormatWert(access->ReadItem(kItem, 1)), "i16[1]:1");

  broker->Pause();
  std::optional<Fehler> error;
  // The write has to wait its full second, because only the acknowledgement or the time-out ends
  // it.
  milliseconds took = TimeOf([&] {
    error = FailureOf([&] { access->WriteValueWithTimeout(kItem, 1, ParseWert("i16[1]:2")); });
  });
  ASSERT_TRUE(error);
  EXPECT_TRUE(Contains(error->Beschreibung(), "did not acknowledge the write of item " +
                                                  std::string(kItem) + " (time-out 1 s)"))
      << error->Beschreibung();
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, milliseconds(1000) + kLeeway);
  // Until the broker sends anything again, what it delivered before does not count.
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { access->ReadItem(kItem, 1); }, [&] { access->ReadItem("unknown", 1); },
           [&] { status->ErrorStatus("M7_Quorvel_3", 1); }}) {
    // The three calls cover an item already read, an item not yet subscribed and a status not yet
    // queried. None may answer from what was delivered before the pause.
    took = TimeOf([&] { error = FailureOf(read); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(Contains(error->Beschreibung(), "has not answered")) << error->Beschreibung();
    EXPECT_LT(took, milliseconds(1000) + kLeeway);
  }

  broker->Resume();
  EXPECT_TRUE(
      PumpUntil([&] { return !FailureOf([&] { status->ErrorStatus("M7_Quorvel_3", 1); }); }));
  access->WriteValueWithTimeout(kItem, 1, ParseWert("i16[1]:3"));
  EXPECT_EQ(broker->Retained(Topic(kItem)), R"({"type":"i16","values":[3]})");
}

TEST_F(MqttTest, TheSessionReconnectsAndRestoresItsSubscriptions) {
  ConnectAll();
  access->RegisterItem(kItem);
  broker->Kill();
  // The loss of the connection is noticed on the network thread, so the test waits until the
  // session itself reports it.
  ASSERT_TRUE(PumpUntil([&] { return !server->Connected(); }));

  for (const auto& call : std::vector<std::function<void()>>{
           [&] { access->ReadItem(kItem, 1); },
           [&] { access->WriteValueWithTimeout(kItem, 1, ParseWert("i16[1]:1")); },
           [&] { status->ErrorStatus("M7_Quorvel_3", 1); }, [&] { access->OpenAccess(); }}) {
    std::optional<Fehler> error;
    const milliseconds took = TimeOf([&] { error = FailureOf(call); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(Contains(error->Beschreibung(), "no session with broker 127.0.0.1:"))
        << error->Beschreibung();
    // With the session down the calls fail on the connection check instead of using up their 1 s
    // time-outs.
    EXPECT_LT(took, milliseconds(100));
  }
  std::optional<Fehler> error = FailureOf([&] { server->CreateDataAccess(); });
  ASSERT_TRUE(error);
  // A failed creation has an error number of its own, unlike the failed calls on objects that
  // already exist.
  EXPECT_EQ(error->Nummer(), kFehlerObjektErzeugen);
  EXPECT_TRUE(Contains(error->Beschreibung(), "is down; it is reconnecting"));

  broker->Start();
  ASSERT_TRUE(PumpUntil([&] { return server->Connected(); }, milliseconds(5000)));
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[8]})");
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  // RegisterItem was not called again, so the notification shows that the session restored the
  // subscription by itself.
  EXPECT_TRUE(PumpUntil([&] { return !notified.empty(); }));
  EXPECT_EQ(FormatWert(access->ReadItem(kItem, 1)), "i16[1]:8");
  EXPECT_EQ(FormatWert(status->ErrorStatus("M7_Quorvel_3", 1)), "i16:1");
}

// A broker that takes each session and drops it right after its acknowledgement: a loopback
// listener that answers the first packet with CONNACK (accepted) and closes the connection.
// It counts the sessions it dropped.
class DroppingBroker {
 public:
  explicit DroppingBroker(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // The port belonged to the broker killed a moment ago. Without this option, connections still
    // winding down on it could make bind fail.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Set before the thread starts and not changed afterwards, so Ready needs no synchronisation.
    // After a failed bind, listen is not tried.
    ready_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(listener_, 8) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingBroker() {
    // The flag comes first, then the join, and the listener is closed only when the thread no
    // longer polls it.
    ending_ = true;
    thread_.join();
    close(listener_);
  }
  DroppingBroker(const DroppingBroker&) = delete;
  DroppingBroker& operator=(const DroppingBroker&) = delete;
  bool Ready() const { return ready_; }
  int Dropped() const { return dropped_; }

 private:
  void Serve() {
    while (!ending_) {
      pollfd p{listener_, POLLIN, 0};
      // The wait of 20 ms bounds how long the destructor goes unnoticed while no client connects.
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      pollfd q{c, POLLIN, 0};
      char buffer[512];
      if (poll(&q, 1, 1000) > 0 && read(c, buffer, sizeof buffer) > 0) {
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        [[maybe_unused]] const ssize_t n = write(c, connack, sizeof connack);
        // Counted only when a client sent something; a connection that stays silent for a second
        // is closed without being counted.
        ++dropped_;
      }
      close(c);
    }
  }

  int listener_ = -1;
  bool ready_ = false;
  // The two atomics cross threads in opposite directions: the test sets the end and the serving
  // thread reads it, while the serving thread counts and the test reads the count.
  std::atomic<bool> ending_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

// Each attempt makes the station's objects afresh and asks for the status, as a station's
// set-up does after a failure. While the broker drops every session, the attempts fail at once
// naming the broker and the reconnection, the session keeps trying, and once a broker keeps
// the session the next attempt succeeds.
TEST_F(MqttTest, ABrokerThatDropsEverySessionAtOnceFailsTheCallsClearlyUntilItKeepsOne) {
  const std::string name = "broker 127.0.0.1:" + std::to_string(broker->port());
  // The old objects are dropped before new ones are made. An attempt that fails at the creation
  // therefore leaves the pointers empty, and one that succeeds leaves objects the test can go on
  // using.
  auto attempt = [&] {
    return FailureOf([&] {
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
    DroppingBroker dropper(broker->port());
    ASSERT_TRUE(dropper.Ready());
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE(n);
      std::optional<Fehler> error;
      const milliseconds took = TimeOf([&] { error = attempt(); });
      ASSERT_TRUE(error);
      EXPECT_TRUE(Contains(error->Beschreibung(), name)) << error->Beschreibung();
      EXPECT_TRUE(Contains(error->Beschreibung(), "reconnecting")) << error->Beschreibung();
      // The first attempt may wait for the session's acknowledgement; the others fail at once.
      EXPECT_LT(took, n == 0 ? milliseconds(1000) + kLeeway : milliseconds(100));
      // The condition is never true, so this is a pause of half a second. Six of them give about 3
      // s: tries at 0 s and 1 s fall well inside, the one at 3 s may just miss it, hence at least
      // two dropped sessions below.
      PumpUntil([] { return false; }, milliseconds(500));
    }
    EXPECT_FALSE(server->Connected());
    // The session kept trying: 1 s, then 2 s between the attempts.
    EXPECT_GE(dropper.Dropped(), 2);
  }
  broker->Start();
  broker->Publish("qt/status/M7_Quorvel_3", "1");
  std::optional<Fehler> last_error;
  EXPECT_TRUE(PumpUntil(
      [&] {
        // The last failure is kept so that the message can tell why no attempt succeeded; it is
        // read only when the wait has failed, and then there is one.
        last_error = attempt();
        return !last_error;
      },
      milliseconds(20000)))
      << last_error->Beschreibung();
  EXPECT_TRUE(server->Connected());
  EXPECT_EQ(FormatWert(status->ErrorStatus("M7_Quorvel_3", 1)), "i16:1");
}

// Unregistering needs no broker: the subscription is not restored, so the item stays quiet.
TEST_F(MqttTest, AnItemUnregisteredWhileTheSessionIsDownStaysQuietAfterTheReconnection) {
  // The second item is the control: its notification proves that delivery works again after the
  // reconnection, so silence on the first one means something.
  const std::string other_item = "M7_Quorvel_4\\Data_ToPlc";
  ConnectAll();
  access->RegisterItem(kItem);
  access->RegisterItem(other_item);
  broker->Kill();
  ASSERT_TRUE(PumpUntil([&] { return !server->Connected(); }));
  // Unlike reading and writing, unregistering does not ask for a connected session, so it must not
  // throw here.
  EXPECT_FALSE(FailureOf([&] { access->UnregisterItem(kItem); }));

  broker->Start();
  ASSERT_TRUE(PumpUntil([&] { return server->Connected(); }, milliseconds(5000)));
  // Published before the control item, so a notification for this one would be expected no later
  // than the other's.
  broker->Publish(Topic(kItem), R"({"type":"i16","values":[8]})");
  broker->Publish(Topic(other_item), R"({"type":"i16","values":[9]})");
  ASSERT_TRUE(PumpUntil([&] { return !notified.empty(); }));
  // Pumps a little longer so that a late notification for the unregistered item would still be
  // caught.
  PumpUntil([] { return false; }, milliseconds(50));
  EXPECT_EQ(notified, std::vector<std::string>{other_item});
}

}  // namespace
}  // namespace quorvel::mqtt
