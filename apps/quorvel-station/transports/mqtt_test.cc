// The host's server options: read with the other options from one command line, and the
// MQTT server they make, with the password never on show.
#include "transports/mqtt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/event_pump.h"
#include "config/command_line.h"
#include "exchange/server.h"
#include "transports/password.h"

namespace quorvel::station {
namespace {

// One command line and what must come of it. When ok is true, rest holds the same arguments
// without the server's, parsed a second time for comparison; when it is false, its first element
// is the whole message, not a fragment.
struct Row {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  std::string server, ca, prefix, password_file;
  std::vector<std::string> rest;  // or the message
};

// Takes the arguments by value because Parse gets pointers to writable characters. The program
// name goes in before the pointers are gathered: an insertion afterwards could move the strings
// and leave argv dangling. The closing null is not counted in the size passed on.
bool ParseArgs(std::vector<std::string> args, Options& o, std::string& error) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Parse(static_cast<int>(args.size()), argv.data(), o, error);
}

// The host looks at the session at each snapshot: only a change of it moves its time and
// counts as a change; going down forgets the cause of the attempt that came before.
TEST(RefreshSessionTest, MovesItsTimeOnlyWhenTheSessionConnectsOrGoes) {
  MqttLinkState link;
  bool up = false;
  link.session_up = [&] { return up; };
  link.session_error = "broker 127.0.0.1:1883: the connection was refused";
  // Counts as a change even though the session is down: since becomes 100 and changes 1. The look
  // at 101 finds the same state and must leave both alone.
  RefreshSession(link, 100);  // the first look
  EXPECT_FALSE(link.connected);
  EXPECT_EQ(link.since, 100);
  EXPECT_EQ(link.changes, 1u);
  RefreshSession(link, 101);
  EXPECT_EQ(link.since, 100);
  EXPECT_EQ(link.changes, 1u);
  up = true;
  RefreshSession(link, 102);
  EXPECT_TRUE(link.connected);
  EXPECT_EQ(link.since, 102);
  EXPECT_EQ(link.changes, 2u);
  // Connecting leaves the old cause in place; the text is cleared at 103, when the session goes
  // from up to down.
  EXPECT_EQ(link.session_error, "broker 127.0.0.1:1883: the connection was refused");
  up = false;
  RefreshSession(link, 103);
  EXPECT_FALSE(link.connected);
  EXPECT_EQ(link.since, 103);
  EXPECT_EQ(link.changes, 3u);
  EXPECT_EQ(link.session_error, "");
  // Without a session to ask: not connected.
  link.session_up = nullptr;
  // The link has been down since 103, so losing the callback is no change and the count stays at
  // 3.
  RefreshSession(link, 104);
  EXPECT_FALSE(link.connected);
  EXPECT_EQ(link.changes, 3u);
}

TEST(ServerOptionsTest, TheServerOptionsLeaveTheOthersAsTheyWouldBeAlone) {
  const Row lines[] = {
      {"none", {"--dir", "d"}, true, "", "", "quorvel", "", {"--dir", "d"}},
      {"server and others",
       {"--station", "1:1:M7", "--server", "mqtt://op@h:1884", "--headless"},
       true,
       "mqtt://op@h:1884",
       "",
       "quorvel",
       "",
       {"--station", "1:1:M7", "--headless"}},
      {"with =",
       {"--server=mqtts://h", "--mqtt-ca=/ca.crt", "--mqtt-prefix", "plant/3",
        "--mqtt-password-file", "/run/pw"},
       true,
       "mqtts://h",
       "/ca.crt",
       "plant/3",
       "/run/pw",
       {}},
      {"sim", {"--server", "sim"}, true, "sim", "", "quorvel", "", {}},
      {"no value", {"--dir", "d", "--server"}, false, "", "", "", "", {"--server needs a value"}},
      {"twice",
       {"--server", "mqtt://a", "--server=mqtt://b"},
       false,
       "",
       "",
       "",
       "",
       {"--server is given twice"}},
      {"mqtt option alone",
       {"--mqtt-prefix", "p"},
       false,
       "",
       "",
       "",
       "",
       {"the --mqtt- options need --server mqtt://... or mqtts://..."}},
      {"mqtt option with sim",
       {"--server", "sim", "--mqtt-password-file", "f"},
       false,
       "",
       "",
       "",
       "",
       {"the --mqtt- options need --server mqtt://... or mqtts://..."}},
      {"CA without TLS",
       {"--server", "mqtt://h", "--mqtt-ca", "c"},
       false,
       "",
       "",
       "",
       "",
       {"--mqtt-ca needs a TLS server (mqtts://...)"}},
  };
  for (const Row& z : lines) {
    Options all;
    std::string error;
    ASSERT_EQ(ParseArgs(z.args, all, error), z.ok) << z.name << error;
    if (!z.ok) {
      EXPECT_EQ(error, z.rest.front()) << z.name;
      continue;
    }
    const ServerOptions& o = all.server;
    EXPECT_EQ(o.url, z.server) << z.name;
    EXPECT_EQ(o.mqtt_ca, z.ca) << z.name;
    EXPECT_EQ(o.mqtt_prefix, z.prefix) << z.name;
    EXPECT_EQ(o.mqtt_password_file, z.password_file) << z.name;
    // The other options, read alone, give what they give beside the server's.
    Options alone;
    ASSERT_TRUE(ParseArgs(z.rest, alone, error)) << z.name << error;
    EXPECT_EQ(all.dir, alone.dir) << z.name;
    EXPECT_EQ(all.headless, alone.headless) << z.name;
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ(all.stations.size(), alone.stations.size()) << z.name;
    for (std::size_t i = 0; i < all.stations.size(); ++i) {
      EXPECT_EQ(all.stations[i].mb, alone.stations[i].mb) << z.name;
    }
  }
}

// The server made from the options: only a build with the MQTT adapter makes one.
class MqttServerForTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs and has to cope with a
  // file that was not written.
  void SetUp() override {
#ifndef QUORVEL_MQTT
    GTEST_SKIP() << "built without the MQTT adapter (QUORVEL_WITH_MQTT=OFF)";
#endif
  }
  // The variable and the copy taken from it both belong to the process, not to the fixture; either
  // one left behind would give the next test a password. This form of remove does not throw, and a
  // missing file is no error to it.
  void TearDown() override {
    unsetenv("QUORVEL_MQTT_PASSWORD");
    ForgetPasswordForTesting();
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  // error and description are members that each call uses again, so they are emptied first and a
  // test reads only what the last build wrote.
  std::shared_ptr<CommServer> Build(const ServerOptions& o,
                                    const std::vector<StationArg>& stations = {{1, 1, "M7"}}) {
    error.clear();
    description.clear();
    std::shared_ptr<MqttLinkState> link;
    return MqttServerFor(o, stations, pump, link, description, error);
  }
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quorvel-pw-" + std::to_string(::getpid()));
  std::shared_ptr<EventPump> pump;
  std::string description, error;
};

TEST_F(MqttServerForTest, ThePasswordComesFromItsFileOrTheEnvironmentAndIsNeverShown) {
  ServerOptions o;
  o.url = "mqtt://op@10.0.0.5";
  setenv("QUORVEL_MQTT_PASSWORD", "env-S3cret", 1);
  ASSERT_TRUE(Build(o)) << error;
  EXPECT_TRUE(pump);
  // The URL names no port, and 1883 is filled in. The whole text is compared, so a password
  // anywhere in it would fail here.
  EXPECT_EQ(description, "mqtt://op@10.0.0.5:1883, prefix quorvel, with a password");

  std::ofstream(file) << "file-S3cret\nsecond line\n";
  // ReadPasswordFile refuses a file with any permission bit for group or others, and a new file
  // often gets some under the usual umask, so the mode is narrowed to 0600 before the build.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  o.mqtt_password_file = file.string();
  o.mqtt_prefix = "plant";
  ASSERT_TRUE(Build(o)) << error;
  EXPECT_EQ(description, "mqtt://op@10.0.0.5:1883, prefix plant, with a password");

  // The environment's password was taken at the first use; without it there is none.
  EXPECT_EQ(std::getenv("QUORVEL_MQTT_PASSWORD"), nullptr);
  // The taken copy outlives the variable: without this call the build below would find env-S3cret
  // again and its description would still end in "with a password".
  ForgetPasswordForTesting();
  o.mqtt_password_file.clear();
  ASSERT_TRUE(Build(o)) << error;
  EXPECT_EQ(description, "mqtt://op@10.0.0.5:1883, prefix plant");
}

TEST_F(MqttServerForTest, BadServerOptionsAreRefusedWithoutShowingThePassword) {
  setenv("QUORVEL_MQTT_PASSWORD", "env-S3cret", 1);
  // text is a fragment the message must contain. host_id stands apart because the braces in the
  // table fill only the first four members of ServerOptions; the loop sets it on its copy.
  struct Case {
    ServerOptions options;
    std::string host_id;
    std::vector<StationArg> stations;
    const char* text;
  };
  const std::vector<StationArg> m7 = {{1, 1, "M7"}};
  const Case cases[] = {
      {{"mqtt://h", "", "quorvel", ""}, "", m7, "a password needs a user name"},
      {{"mqtt://op:env-S3cret@h", "", "quorvel", ""}, "", m7, "never goes on the command line"},
      {{"http://h", "", "quorvel", ""}, "", m7, "the scheme must be mqtt:// or mqtts://"},
      {{"mqtt://op@h", "", "quorvel", "/nonexistent/pw"},
       "",
       m7,
       "the password file /nonexistent/pw cannot be read"},
      {{"mqtt://op@h", "", "a/+/b", ""}, "", m7, "--mqtt-prefix must not be empty nor hold +, #"},
      {{"mqtts://op@h", "/nonexistent/ca.crt", "quorvel", ""},
       "",
       m7,
       "--mqtt-ca: the CA file /nonexistent/ca.crt cannot be read: No such file"},
      {{"mqtt://op@h", "", "quorvel", ""}, "rack/3", m7, "--host-id rack/3: one MQTT topic level"},
      {{"mqtt://op@h", "", "quorvel", ""},
       "",
       {{1, 1, "M7"}, {2, 1, "A/B"}},
       "station 2:1:A/B: instance name \"A/B_Quorvel_2\" is empty or holds +, #, / or a NUL"},
      {{"mqtt://op@h", "", "quorvel", ""}, "", {{1, 1, "A+B"}}, "\"A+B_Quorvel_1\""},
      {{"mqtt://op@h", "", "quorvel", ""}, "", {{1, 1, "A#B"}}, "\"A#B_Quorvel_1\""},
  };
  for (const Case& c : cases) {
    ServerOptions o = c.options;
    o.host_id = c.host_id;
    const char* text = c.text;
    EXPECT_FALSE(Build(o, c.stations)) << o.url;
    EXPECT_NE(error.find(text), std::string::npos) << error;
    // Counts most for the second case, whose URL itself carries this text: a message quoting that
    // URL whole would fail here.
    EXPECT_EQ(error.find("env-S3cret"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorvel::station
