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

namespace quorvel::station {
namespace {

struct Row {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  std::string server, ca, prefix, password_file;
  std::vector<std::string> rest;  // or the message
};

bool ParseArgs(std::vector<std::string> args, Options& o, std::string& error) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Parse(static_cast<int>(args.size()), argv.data(), o, error);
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
    ASSERT_EQ(all.stations.size(), alone.stations.size()) << z.name;
    for (std::size_t i = 0; i < all.stations.size(); ++i) {
      EXPECT_EQ(all.stations[i].mb, alone.stations[i].mb) << z.name;
    }
  }
}

// The server made from the options: only a build with the MQTT adapter makes one.
class MqttServerForTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QUORVEL_MQTT
    GTEST_SKIP() << "built without the MQTT adapter (QUORVEL_WITH_MQTT=OFF)";
#endif
  }
  void TearDown() override {
    unsetenv("QUORVEL_MQTT_PASSWORD");
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  std::shared_ptr<CommServer> Build(const ServerOptions& o) {
    error.clear();
    description.clear();
    return MqttServerFor(o, pump, description, error);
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
  EXPECT_EQ(description, "mqtt://op@10.0.0.5:1883, prefix quorvel, with a password");

  std::ofstream(file) << "file-S3cret\nsecond line\n";
  o.mqtt_password_file = file.string();
  o.mqtt_prefix = "plant";
  ASSERT_TRUE(Build(o)) << error;
  EXPECT_EQ(description, "mqtt://op@10.0.0.5:1883, prefix plant, with a password");

  unsetenv("QUORVEL_MQTT_PASSWORD");
  o.mqtt_password_file.clear();
  ASSERT_TRUE(Build(o)) << error;
  EXPECT_EQ(description, "mqtt://op@10.0.0.5:1883, prefix plant");
}

TEST_F(MqttServerForTest, BadServerOptionsAreRefusedWithoutShowingThePassword) {
  setenv("QUORVEL_MQTT_PASSWORD", "env-S3cret", 1);
  const std::pair<ServerOptions, const char*> cases[] = {
      {{"mqtt://h", "", "quorvel", ""}, "a password needs a user name"},
      {{"mqtt://op:env-S3cret@h", "", "quorvel", ""}, "never goes on the command line"},
      {{"http://h", "", "quorvel", ""}, "the scheme must be mqtt:// or mqtts://"},
      {{"mqtt://op@h", "", "quorvel", "/nonexistent/pw"},
       "the password file /nonexistent/pw cannot be read"},
      {{"mqtt://op@h", "", "a/+/b", ""}, "--mqtt-prefix must not be empty nor hold +, #"},
  };
  for (const auto& [o, text] : cases) {
    EXPECT_FALSE(Build(o)) << o.url;
    EXPECT_NE(error.find(text), std::string::npos) << error;
    EXPECT_EQ(error.find("env-S3cret"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorvel::station
