// The broker address of the host's command line and the password's sources.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mqtt_server.h"

namespace quorvel::mqtt {
namespace {

// One accepted address and the settings it must yield; an empty `user` means the address names
// none.
struct UrlCase {
  const char* url;
  bool tls;
  const char* user;
  const char* host;
  int port;
};

TEST(ParseBrokerUrlTest, TheFormsOfTheAddress) {
  // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. A lone trailing slash is
  // accepted, and the brackets around an IPv6 host are stripped, so [::1]:8884 gives host ::1 and
  // port 8884.
  const UrlCase cases[] = {
      {"mqtt://10.0.0.5", false, "", "10.0.0.5", 1883},
      {"mqtt://broker.plant:1884", false, "", "broker.plant", 1884},
      {"mqtt://station@10.0.0.5:2000/", false, "station", "10.0.0.5", 2000},
      {"mqtts://broker", true, "", "broker", 8883},
      {"mqtts://op@[::1]:8884", true, "op", "::1", 8884},
      {"mqtt://[fe80::1]", false, "", "fe80::1", 1883},
  };
  // Fresh settings for each address, so no field carries over from the one before.
  for (const UrlCase& f : cases) {
    Settings s;
    std::string error;
    ASSERT_TRUE(ParseBrokerUrl(f.url, s, error)) << f.url << ": " << error;
    EXPECT_EQ(s.tls, f.tls) << f.url;
    EXPECT_EQ(s.user, f.user) << f.url;
    EXPECT_EQ(s.host, f.host) << f.url;
    EXPECT_EQ(s.port, f.port) << f.url;
  }
  // The way back: an IPv6 host regains its brackets, as its own colons would otherwise run into
  // the one before the port.
  Settings s;
  s.host = "::1";
  s.port = 8884;
  EXPECT_EQ(s.Address(), "[::1]:8884");
}

TEST(ParseBrokerUrlTest, WrongAddressesAreRefusedAndAPasswordInThemIsNotRepeated) {
  // Each text is a fragment of the expected message. 0 and 65536 lie just outside the port range,
  // and 12a must not pass as 12.
  const std::pair<const char*, const char*> cases[] = {
      {"tcp://h", "the scheme must be mqtt:// or mqtts://"},
      {"mqtt://", "the host is empty"},
      {"mqtt://h:", "the port after : is empty"},
      {"mqtt://h:0", "the port must be a number from 1 to 65535"},
      {"mqtt://h:65536", "the port must be a number"},
      {"mqtt://h:12a", "the port must be a number"},
      {"mqtt://@h", "the user name before @ is empty"},
      {"mqtt://h/plant", "a path has no meaning here"},
      {"mqtt://[::1", "lacks its ]"},
      {"mqtt://op:Geheim-42@h", "the password never goes on the command line"},
  };
  for (const auto& [url, text] : cases) {
    Settings s;
    std::string error;
    EXPECT_FALSE(ParseBrokerUrl(url, s, error)) << url;
    EXPECT_NE(error.find(text), std::string::npos) << url << ": " << error;
    EXPECT_EQ(error.find("Geheim-42"), std::string::npos) << error;
  }
}

TEST(ReadPasswordTest, TheFilesFirstLineOrElseTheEnvironment) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quorvel-pw-test-" + std::to_string(getpid()));
  // Binary mode keeps the \r\n as written: both characters must be cut from the password, and the
  // second line ignored.
  std::ofstream(file, std::ios::binary) << "S3cret-1\r\nnot this\n";
  // Set before the file is read, so the first check also shows that a named file wins over the
  // environment.
  setenv("QUORVEL_MQTT_PASSWORD", "from-env", 1);
  std::string pw, error;
  EXPECT_TRUE(ReadPassword(file.string(), pw, error));
  EXPECT_EQ(pw, "S3cret-1");
  EXPECT_TRUE(ReadPassword("", pw, error));
  EXPECT_EQ(pw, "from-env");
  unsetenv("QUORVEL_MQTT_PASSWORD");
  // No source at all is a success with an empty password; `pw` still holds from-env here, so the
  // call must clear it.
  EXPECT_TRUE(ReadPassword("", pw, error));
  EXPECT_EQ(pw, "");

  // An empty first line is an error; the search does not go on to the second.
  std::ofstream(file, std::ios::binary) << "\nS3cret-2\n";
  EXPECT_FALSE(ReadPassword(file.string(), pw, error));
  EXPECT_NE(error.find("holds no password on its first line"), std::string::npos) << error;
  std::filesystem::remove(file);
  EXPECT_FALSE(ReadPassword(file.string(), pw, error));
  EXPECT_NE(error.find("cannot be read: No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(error.find("S3cret"), std::string::npos);
}

TEST(StartChecksTest, ACaFileThatCannotBeReadAndNamesThatCannotBeTopicLevels) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-ca-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The opening line alone is enough: the check accepts it without a complete certificate.
  std::ofstream(dir / "ca.crt") << "-----BEGIN CERTIFICATE-----\n";
  std::ofstream(dir / "empty.crt");
  EXPECT_EQ(CaFileProblem((dir / "ca.crt").string()), "");
  EXPECT_NE(CaFileProblem((dir / "none.crt").string()).find("none.crt cannot be read: No such"),
            std::string::npos);
  EXPECT_NE(CaFileProblem((dir / "empty.crt").string()).find("is empty"), std::string::npos);
  std::filesystem::remove_all(dir);

  // In MQTT / separates levels and + and # are wildcards, so none may occur in a name; spaces and
  // umlauts may.
  const std::pair<const char*, bool> names[] = {
      {"M7_Quorvel_1", true},   {"Prüfstand 2_Quorvel_1", true}, {"A/B_Quorvel_1", false},
      {"A+B_Quorvel_1", false}, {"A#B_Quorvel_1", false},        {"", false},
  };
  for (const auto& [name, good] : names) {
    const std::string problem = TopicLevelProblem(name);
    EXPECT_EQ(problem.empty(), good) << name << ": " << problem;
    if (!good) {
      EXPECT_NE(problem.find("cannot name one MQTT topic level"), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace quorvel::mqtt
