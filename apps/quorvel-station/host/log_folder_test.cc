// The host's warning about log folders the stations cannot write into.
#include "host/log_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorvel::station {
namespace {

namespace fs = std::filesystem;

// Each test gets its own new folder holding one plain file, "datei"; "fehlt" is never created, so
// it serves as the missing name.
class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/quorvel-log-folder.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::ofstream(dir / "datei") << "x";
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken write permission away, and without it remove_all could not delete the
    // entries. The ec overloads keep a failure here from throwing.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_F(LogFolderTest, NamesWhyNoLogCanBeWritten) {
  const struct {
    const char* name;
    fs::path folder;
    const char* problem;  // empty: a log can be written
  } cases[] = {
      {"a writable folder", dir, ""},
      {"a writable folder with a separator at its end", dir.string() + "/", ""},
      {"a missing folder", dir / "fehlt", "does not exist"},
      {"a folder below a missing one", dir / "fehlt" / "logs", "does not exist"},
      {"a file in place of the folder", dir / "datei", "is not a folder"},
      {"a folder below a file", dir / "datei" / "logs", "does not exist"},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(LogFolderProblem(f.folder), f.problem);
  }
}

TEST_F(LogFolderTest, AFolderWithoutWritePermissionCannotBeWritten) {
  // Permission bits do not hold root back, so the check would find no problem.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  // 0555 leaves reading and searching allowed, so it is the missing write permission alone that
  // makes access fail.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  EXPECT_EQ(LogFolderProblem(dir), "cannot be written (Permission denied)");
}

// Also as root: a folder on a read-only filesystem (a tmpfs mounted read-only, where the
// process may mount).
TEST_F(LogFolderTest, AFolderOnAReadOnlyFilesystemCannotBeWritten) {
  const fs::path ro = dir / "ro";
  fs::create_directory(ro);
  const std::string mount = "mount -t tmpfs -o ro,size=16k quorvel-test " + ro.string();
  if (std::system((mount + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  // The answer is kept and the mount released before the comparison, so that TearDown can remove
  // the folder.
  const std::string problem = LogFolderProblem(ro.string());
  [[maybe_unused]] const int rc = std::system(("umount " + ro.string()).c_str());
  EXPECT_EQ(problem, "cannot be written (Read-only file system)");
}

TEST_F(LogFolderTest, WarnsOncePerFolderInTheOrderNamed) {
  const std::string missing = (dir / "fehlt").string();
  const std::string file = (dir / "datei").string();
  // Six names, three of them distinct: the writable folder gives no warning, which leaves two, the
  // missing one first.
  const std::vector<std::string> w =
      LogFolderWarnings({missing, dir.string(), missing, file, file, missing});
  // An assertion that ends the test, as w[0] and w[1] are read next.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "the log folder " + missing + " does not exist: no log is written there");
  EXPECT_EQ(w[1], "the log folder " + file + " is not a folder: no log is written there");
}

}  // namespace
}  // namespace quorvel::station
