// The MQTT password as the host takes it: out of the environment before a child can inherit
// it, and from a file only when nobody but its owner may read it.
#include "transports/password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "child.h"
#include "posix.h"

namespace quorvel::station {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder under a random name, and afterwards clears both places where a password
// could stay for the next test: the variable and the copy the process keeps.
class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir =
        fs::temp_directory_path() / ("quorvel-password-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    unsetenv(kPasswordVariable);
    ForgetPasswordForTesting();
    fs::remove_all(dir);
  }
  // A file that cannot be opened reads as an empty string, without an error. An empty text would
  // pass the searches for the password, which is why the first test also looks for PATH=.
  std::string Read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

// The log viewer is started with the process's environment: once the password has been
// taken, neither the variable nor its value reaches it.
TEST_F(PasswordTest, TheEnvironmentsPasswordIsTakenBeforeAnyChildSeesIt) {
  setenv(kPasswordVariable, "S3cret-env", 1);
  EXPECT_EQ(TakePasswordFromEnvironment(), "S3cret-env");
  EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
  const fs::path seen = dir / "environment";
  posix::SpawnLauncher launcher;
  // The shell inherits this process's environment and hands it on to env, whose output lands in
  // the file; the file is read only after Wait has succeeded.
  const auto child = launcher.Start({"/bin/sh", "-c", "env > '" + seen.string() + "'"});
  ASSERT_GE(child, 0);
  ASSERT_TRUE(launcher.Wait(child, 10000));
  const std::string environment = Read(seen);
  EXPECT_NE(environment.find("PATH="), std::string::npos) << "the child's environment was not read";
  EXPECT_EQ(environment.find(kPasswordVariable), std::string::npos) << environment;
  EXPECT_EQ(environment.find("S3cret"), std::string::npos) << environment;
  // Taken once: later calls, the --server set-up's, give the same password.
  EXPECT_EQ(TakePasswordFromEnvironment(), "S3cret-env");
  std::string password, error;
  // An empty file name leads HostPassword to the copy kept by TakePasswordFromEnvironment, as the
  // variable is gone by now.
  ASSERT_TRUE(HostPassword("", password, error)) << error;
  EXPECT_EQ(password, "S3cret-env");
}

// error_after_name starts behind the file's path, which is known only at run time; FILE in it
// stands for that path in the chmod hint.
struct FileRow {
  const char* name;
  fs::perms mode;
  const char* content;
  std::string error_after_name;  // empty: the password is read
};

TEST_F(PasswordTest, APasswordFileIsReadOnlyWhenNobodyButItsOwnerMayReadIt) {
  using P = fs::perms;
  const P own = P::owner_read | P::owner_write;
  // The first row is cut at the newline and then loses its carriage return, which leaves
  // S3cret-file. Any bit within 077 refuses a file, so 0620 fails on its 020 although only the
  // owner can read it.
  const std::vector<FileRow> rows = {
      {"mode 0600", own, "S3cret-file\r\nsecond line\n", ""},
      {"mode 0400", P::owner_read, "S3cret-file\n", ""},
      {"mode 0644", own | P::group_read | P::others_read, "S3cret-file\n",
       " has mode 0644: it must be readable by its owner only (chmod 600 FILE)"},
      {"mode 0640", own | P::group_read, "S3cret-file\n",
       " has mode 0640: it must be readable by its owner only (chmod 600 FILE)"},
      {"mode 0620, written by the group", own | P::group_write, "S3cret-file\n",
       " has mode 0620: it must be readable by its owner only (chmod 600 FILE)"},
      {"an empty first line", own, "\nS3cret-file\n", " holds no password on its first line"},
  };
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = dir / "password";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the mode is set and the file read.
    std::ofstream(file, std::ios::binary) << row.content;
    fs::permissions(file, row.mode);
    std::string password, error;
    const bool read = HostPassword(file.string(), password, error);
    if (row.error_after_name.empty()) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(password, "S3cret-file");
    } else {
      std::string expected = "the password file " + file.string() + row.error_after_name;
      if (const std::size_t at = expected.find("FILE"); at != std::string::npos) {
        expected.replace(at, 4, file.string());
      }
      EXPECT_FALSE(read);
      EXPECT_EQ(error, expected);
      EXPECT_EQ(error.find("S3cret"), std::string::npos);
    }
    // The next row writes the same path, and a file left at 0400 would turn away an ordinary
    // user's write.
    fs::remove(file);
  }
}

TEST_F(PasswordTest, AMissingFileOrAFifoIsRefusedAtOnce) {
  std::string password, error;
  EXPECT_FALSE(HostPassword((dir / "none").string(), password, error));
  EXPECT_EQ(error, "the password file " + (dir / "none").string() +
                       " cannot be read: No such file or directory");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO for reading blocks until a writer comes, and none does here. The body
  // answers by exit code: 3 when the FIFO was accepted, 4 when the message was another.
  quorvel::testing::InKindMitFrist(5, [&] {
    std::string p, e;
    if (HostPassword(fifo.string(), p, e)) _exit(3);
    if (e != "the password file " + fifo.string() + " is a FIFO, not a regular file") _exit(4);
  });
}

}  // namespace
}  // namespace quorvel::station
