#include "display/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ole_time.h"
#include "child.h"
#include "disk_calls.h"
#include "station.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class LogTest : public testing::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    PrepareInstanz();
  }

  std::string Raw() const {
    std::ifstream in(instanz.LogfileName, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteRaw(const std::string& content) const {
    std::ofstream out(instanz.LogfileName, std::ios::binary | std::ios::trunc);
    out << content;
  }
  void Line(const std::string& text, const std::string& art = "T", std::int16_t level = 0) {
    Ox_Modul::SchreibeLogZeile(text, art, level, instanz, "Quorvel.Test");
  }
  std::string Temp() const { return instanz.LogfileName + ".tmp"; }
  std::string HeadLine() const {
    const double jetzt = world->clock->Now();
    return "T; " + KurzDatumText(jetzt) + "; " + LangZeitText(jetzt) + "; File size reduced";
  }
  std::uintmax_t Size() const { return fs::file_size(instanz.LogfileName); }
  const std::vector<sim::SimErrorService::Report>& reports() { return world->errors->reports; }
};

// "L07 xxx...": line number k, padded to `length` bytes including CR LF.
std::string PaddedLine(int k, std::size_t length) {
  std::string s = "L";
  if (k < 10) s += '0';
  s += std::to_string(k);
  s += ' ';
  s.resize(length - 2, 'x');
  return s;
}

std::string Lines(int from, int to, std::size_t length) {
  std::string s;
  for (int k = from; k <= to; ++k) s += PaddedLine(k, length) + "\r\n";
  return s;
}

// ---- The line -------------------------------------------------------------------------

struct LineRow {
  const char* name;
  std::int16_t logfile_level;
  const char* art;
  std::int16_t level;
  std::string text;
  std::string written;  // the whole file afterwards
};

TEST_F(LogTest, LineFormatLevelFilterAndLeadingTime) {
  const std::string stamp = "05:03:2024; 07:04:09; ";
  const std::vector<LineRow> rows = {
      {"start block line", 0, "T", 0, "#### START ####", "T; " + stamp + "#### START ####\r\n"},
      {"communication line dropped at level 0", 0, "K", 1, "Connected", ""},
      {"communication line at level 1", 1, "K", 1, "Connected", "K; " + stamp + "Connected\r\n"},
      {"notification dropped at level 1", 1, "T", 2, "KMX_ObjDataAccess_Notify", ""},
      {"trace at level 3", 3, "T", 3, "trace", "T; " + stamp + "trace\r\n"},
      {"a level above 3 admits every line", 7, "T", 3, "trace", "T; " + stamp + "trace\r\n"},
      {"kind in the caller's case", 0, "e", 0, "#5: x", "e; " + stamp + "#5: x\r\n"},
      {"empty text ends with the separator", 0, "S", 0, "", "S; " + stamp + "\r\n"},
      {"leading time dropped", 0, "T", 0, "07:04:09 Data read", "T; " + stamp + "Data read\r\n"},
      {"one-digit hour is no leading time", 0, "T", 0, "7:04:09 x",
       "T; " + stamp + "7:04:09 x\r\n"},
      {"hours and minutes alone are no leading time", 0, "T", 0, "07:04",
       "T; " + stamp + "07:04\r\n"},
      {"a bare time leaves nothing", 0, "T", 0, "07:04:09", "T; " + stamp + "\r\n"},
      {"the markers alone decide", 0, "T", 0, "ab:cd:efgNext", "T; " + stamp + "Next\r\n"},
  };
  for (const LineRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(instanz.LogfileName, ec);
    instanz.LogfileLevel = row.logfile_level;
    Line(row.text, row.art, row.level);
    EXPECT_EQ(Raw(), row.written);
  }
  EXPECT_TRUE(reports().empty());
}

struct LeadingTimeRow {
  const char* name;
  std::string text;
  std::string written;  // the line's text field
};

// The third, the sixth and the tenth character are counted in characters, not in bytes.
TEST_F(LogTest, LeadingTimeRuleCountsCharacters) {
  const std::string ae = "\xC3\xA4", oe = "\xC3\xB6", e_acute = "\xC3\xA9", ue = "\xC3\x9C";
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  const std::vector<LeadingTimeRow> rows = {
      {"two-byte letter before the colons", ae + "b:cd:ef rest", "rest"},
      {"two-byte letter between the colons", "#4: " + ae + ":yz rest", "rest"},
      {"two-byte letter puts the colons on bytes 3 and 6 only", ae + ":xy:zzzz Rest",
       ae + ":xy:zzzz Rest"},
      {"two-byte letter after the colons, within the nine", "07:04:0" + ae + " rest", "rest"},
      {"three- and four-byte characters in the head", euro + euro + ":" + smile + "x:yz rest",
       "rest"},
      {"tenth character beyond ASCII is kept whole", "07:04:09 " + ue + "berschrift",
       ue + "berschrift"},
      {"six characters in seven bytes leave nothing", ae + "b:cd:", ""},
      {"five characters in eight bytes are no leading time", ae + ":" + oe + ":" + e_acute,
       ae + ":" + oe + ":" + e_acute},
  };
  for (const LeadingTimeRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(instanz.LogfileName, ec);
    Line(row.text);
    EXPECT_EQ(Raw(), "T; 05:03:2024; 07:04:09; " + row.written + "\r\n");
  }
}

TEST_F(LogTest, DateAndTimeComeFromTheInstancesClock) {
  world->clock->Set(OleDatum({2031, 12, 24, 23, 59, 58}));
  Line("x");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"T; 24:12:2031; 23:59:58; x"});
}

TEST_F(LogTest, LinesAreAppendedAndTheFileIsClosedAfterEach) {
  WriteRaw("old line\r\n");
  Line("first");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"old line", "T; 05:03:2024; 07:04:09; first"}));
  // A file held open would take the next line into the removed file.
  fs::remove(instanz.LogfileName);
  world->clock->AdvanceSeconds(1);
  Line("second");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"T; 05:03:2024; 07:04:10; second"});
}

struct MarkRow {
  const char* name;
  const char* art;
  std::int16_t level;
  bool red;
};

TEST_F(LogTest, ErrorLinesMarkTheButtonBeforeTheLevelTest) {
  const std::vector<MarkRow> rows = {
      {"error line written", "E", 0, true}, {"error line above the level", "E", 3, true},
      {"lower-case kind", "e", 3, true},    {"communication line", "K", 0, false},
      {"trace line", "T", 0, false},
  };
  instanz.LogfileLevel = 0;
  for (const MarkRow& row : rows) {
    SCOPED_TRACE(row.name);
    sim_panel.CommandLogFile->SetBackColor(kHellgrau);
    Line("#5: x", row.art, row.level);
    EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), row.red ? kRot : kHellgrau);
  }
  // The mark stays over any further lines.
  Line("#5: x", "E", 0);
  for (int i = 0; i < 3; ++i) Line("more", "T", 0);
  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kRot);
}

TEST_F(LogTest, WithoutAButtonTheLineIsStillWritten) {
  instanz.CommandLogFile.reset();
  Line("#5: x", "E", 0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"E; 05:03:2024; 07:04:09; #5: x"});
  EXPECT_TRUE(reports().empty());
}

// Runs `statement` in a child process whose files cannot grow beyond `limit` bytes, as on a
// disk that fills up; with SIGXFSZ ignored a write beyond the limit fails instead of ending
// the process. No root needed.
void WithFileSizeLimit(std::uintmax_t limit, const std::function<void()>& statement) {
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit grenze{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &grenze) != 0) _exit(2);
    statement();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

struct FullDiskRow {
  const char* name;
  std::uintmax_t room;  // bytes the file may still grow
  bool written;
};

TEST_F(LogTest, ALineIsWrittenWholeOrNotAtAll) {
  const std::string before = Lines(1, 3, 40);
  const std::string line = "T; 05:03:2024; 07:04:09; cut off\r\n";  // 34 bytes
  const std::vector<FullDiskRow> rows = {
      {"no room at all", 0, false},
      {"room for the line's head", 4, false},
      {"room for all but the line feed", line.size() - 1, false},
      {"room for the whole line", line.size(), true},
  };
  for (const FullDiskRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteRaw(before);
    WithFileSizeLimit(before.size() + row.room, [&] { Line("cut off"); });
    EXPECT_EQ(Raw(), before + (row.written ? line : ""));
    // Once there is room again, the next line starts on a line of its own.
    Line("next");
    EXPECT_EQ(LogLines().back(), "T; 05:03:2024; 07:04:09; next");
    EXPECT_EQ(Raw(), before + (row.written ? line : "") + "T; 05:03:2024; 07:04:09; next\r\n");
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogTest, MissingLogFolderWritesNothingAndReportsNothing) {
  instanz.LogfileName = (dir / "no-such-folder" / "Quorvel-M7_3.log").string();
  instanz.LogfileSize = 1;
  for (int i = 0; i < 50; ++i) Line(std::string(40, 'x'), "E", 0);
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kRot);
}

TEST_F(LogTest, WithoutAWorldTheLineIsLostSilently) {
  instanz.Welt = nullptr;
  Line("x");
  EXPECT_EQ(Raw(), "");
  EXPECT_TRUE(reports().empty());
}

// ---- The cut --------------------------------------------------------------------------

TEST_F(LogTest, CutStartsOnlyAboveTheLimit) {
  instanz.LogfileSize = 1;                                                      // 1024 bytes
  const std::string line = "T; 05:03:2024; 07:04:09; " + std::string(23, 'x');  // 50 with CR LF
  WriteRaw(Lines(1, 19, 50) + std::string(22, 'y') + "\r\n");                   // 974 bytes
  Line(line.substr(25));
  ASSERT_EQ(Size(), 1024u);
  EXPECT_EQ(LogLines().front(), PaddedLine(1, 50));
  Line("z");
  EXPECT_EQ(LogLines().front(), HeadLine());
}

struct CutRow {
  const char* name;
  std::int32_t size;
  std::string before;
  std::vector<std::string> after_head;  // lines after the "File size reduced" line
};

TEST_F(LogTest, CutDropsATenthOfTheLimitAndTheRestOfThatLine) {
  // A limit of 1 gives N = 102; of 2, N = 205.
  const std::vector<CutRow> rows = {
      {"byte N inside the second line", 1, Lines(1, 20, 60),
       [] {
         std::vector<std::string> v;
         for (int k = 3; k <= 20; ++k) v.push_back(PaddedLine(k, 60));
         return v;
       }()},
      {"byte N is the first byte of the second line", 1, Lines(1, 12, 101),
       [] {
         std::vector<std::string> v;
         for (int k = 3; k <= 12; ++k) v.push_back(PaddedLine(k, 101));
         return v;
       }()},
      {"byte N is the last byte of the first line", 1, Lines(1, 12, 102),
       [] {
         std::vector<std::string> v;
         for (int k = 2; k <= 12; ++k) v.push_back(PaddedLine(k, 102));
         return v;
       }()},
      {"limit 2 cuts at byte 205", 2, Lines(1, 30, 100),
       [] {
         std::vector<std::string> v;
         for (int k = 4; k <= 30; ++k) v.push_back(PaddedLine(k, 100));
         return v;
       }()},
      {"no line end after byte N", 1, std::string(3000, 'q'), {}},
      {"last line without line end gets one",
       1,
       Lines(1, 3, 60) + "tail",
       {PaddedLine(3, 60), "tail"}},
      {"LF alone becomes CR LF, empty lines stay",
       1,
       Lines(1, 3, 60) + "a\n\nb\r\n",
       {PaddedLine(3, 60), "a", "", "b"}},
      {"a CR at the end of the file is its line end",
       1,
       Lines(1, 3, 60) + "c\r",
       {PaddedLine(3, 60), "c"}},
      {"one CR before the LF counts, another stays",
       1,
       Lines(1, 3, 60) + "d\r\r\ne\rf\r\n",
       {PaddedLine(3, 60), "d\r", "e\rf"}},
  };
  for (const CutRow& row : rows) {
    SCOPED_TRACE(row.name);
    instanz.LogfileSize = row.size;
    WriteRaw(row.before);
    Ox_Modul::KuerzeLogDatei(instanz, instanz.LogfileName);
    std::string expected = HeadLine() + "\r\n";
    for (const std::string& l : row.after_head) expected += l + "\r\n";
    EXPECT_EQ(Raw(), expected);
    EXPECT_FALSE(fs::exists(Temp()));
  }
  EXPECT_TRUE(reports().empty());
}

// Logs of a few hundred KiB whose lines have every length from 1 to 299 bytes and every
// kind of line end, shifted byte by byte, so that the pieces the copy moves end at every
// place in a line and between the CR and the LF of a line end: what stays is byte-exact, but
// for the CR LF every line ends with.
TEST_F(LogTest, CutCopiesLargeLogsByteExactWhereverTheirLinesEnd) {
  const std::vector<std::pair<std::string, std::string>> enden = {
      {"\r\n", "\r\n"}, {"\n", "\r\n"}, {"\r\r\n", "\r\r\n"}};
  for (int verschiebung = 0; verschiebung < 4; ++verschiebung) {
    SCOPED_TRACE(verschiebung);
    instanz.LogfileSize = 100;  // the cut drops the line that holds byte 10240
    std::string vorher(10240 + verschiebung, 'v');
    vorher += "\r\n";
    std::string erwartet = HeadLine() + "\r\n";
    std::size_t k = 0;
    while (vorher.size() < 300 * 1024) {
      std::string zeile(1 + k % 299, static_cast<char>('a' + k % 26));
      zeile[0] = '\0';                 // any byte is copied as it is
      if (k % 7 == 3) zeile += "\r.";  // a CR within a line stays
      const auto& [ende, kopie] = enden[k % enden.size()];
      vorher += zeile + ende;
      erwartet += zeile + kopie;
      ++k;
    }
    vorher += "last";
    erwartet += "last\r\n";
    WriteRaw(vorher);
    Ox_Modul::KuerzeLogDatei(instanz, instanz.LogfileName);
    EXPECT_TRUE(Raw() == erwartet) << "sizes " << Raw().size() << " " << erwartet.size();
    EXPECT_FALSE(fs::exists(Temp()));
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogTest, CutPutsTheNewLogOnDiskBeforeItsRenameAndTheFolderAfter) {
  instanz.LogfileSize = 1;
  WriteRaw(Lines(1, 20, 60));
  const fs::path folder = fs::canonical(dir);
  const std::string log = (folder / fs::path(instanz.LogfileName).filename()).string();
  testing::DiskCalls disk;
  Ox_Modul::KuerzeLogDatei(instanz, instanz.LogfileName);
  EXPECT_EQ(disk.Calls(),
            (std::vector<std::string>{"fsync " + log + ".tmp", "rename " + log + ".tmp " + log,
                                      "fsync " + folder.string()}));
  EXPECT_EQ(LogLines().front(), HeadLine());
}

TEST_F(LogTest, ALoweredLimitShrinksTheFileATenthOfTheLimitPerLine) {
  // About 10 KB of lines of 100 bytes, written under a far higher limit.
  WriteRaw(Lines(1, 99, 100));
  instanz.LogfileSize = 2;  // 2048 bytes now: each cut drops byte 1 to 205 and that line's rest
  const std::string text(73, 'n');  // lines of 100 bytes with the fields and CR LF
  const std::uintmax_t head = HeadLine().size() + 2;
  std::uintmax_t size = Size();
  int lines = 0;
  while (size > 2048) {
    SCOPED_TRACE(lines);
    ASSERT_LT(lines, 200);
    Line(text);
    ++lines;
    const std::uintmax_t after = Size();
    EXPECT_EQ(LogLines().front(), HeadLine());
    // One cut per line, of a tenth of the new limit and at most the rest of one line.
    const std::uintmax_t dropped = size + 100 + head - after;
    EXPECT_GE(dropped, 205u);
    EXPECT_LE(dropped, 205u + 100u);
    size = after;
  }
  // From about 10 KB down to 2 KB, line by line: dozens of lines, and the file ends just
  // under the limit, not emptied.
  EXPECT_GT(lines, 30);
  EXPECT_GT(size, 2048u - 305u);
}

// Lines that add more than a cut takes: longer than a tenth of the limit, or holding line
// breaks of their own, which the cut copies as lines of their own, each with a CR LF. The log
// stays within its limit and the line just written, and its last line is the one written.
TEST_F(LogTest, LinesLargerThanACutKeepTheLogWithinItsLimitAndOneLine) {
  struct Row {
    const char* name;
    std::string text;
  };
  std::string umbrueche;
  for (int i = 0; i < 700; ++i) umbrueche += "x\n";
  const std::vector<Row> rows = {
      {"line breaks of its own", umbrueche},
      {"a long line without breaks", std::string(1500, 'l')},
      {"short lines among breaks", "a\nb\n\n\nc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(instanz.LogfileName);
    instanz.LogfileSize = 1;  // 1024 bytes: a cut takes 102 and the rest of that line
    // The line as written (kind, date, time, text, CR LF), each of its breaks copied as CR LF.
    const std::uintmax_t zeile = 40 + 2 * row.text.size();
    for (int i = 0; i < 100; ++i) {
      Line(row.text);
      Line("short");
      ASSERT_LE(Size(), 1024u + zeile) << "after line " << i;
    }
    const std::string rest = Raw();
    EXPECT_EQ(rest.substr(0, HeadLine().size()), HeadLine()) << "the log was never cut";
    EXPECT_EQ(rest.substr(rest.size() - 7), "short\r\n");
    EXPECT_FALSE(fs::exists(Temp()));
  }
}

// How a cut can fail: each leaves the log as it was and no partial temporary file.
struct FailRow {
  const char* name;
  std::function<bool(const fs::path& folder, const std::string& temp)>
      prepare;  // false: the case cannot be set up here
};

TEST_F(LogTest, CutThatCannotCompleteLeavesTheLogIntact) {
  const std::vector<FailRow> rows = {
      {"temporary name taken by a folder",
       [](const fs::path&, const std::string& temp) {
         fs::create_directory(temp);
         return true;
       }},
      {"folder without write permission",
       [](const fs::path& folder, const std::string& temp) {
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
         // Root writes anyway; then a folder in the temporary file's place stands in.
         std::ofstream probe(folder / "probe");
         if (!probe) return true;
         probe.close();
         fs::remove(folder / "probe");
         fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
         fs::create_directory(temp);
         return true;
       }},
  };
  const std::string log = Lines(1, 40, 60);
  for (const FailRow& row : rows) {
    SCOPED_TRACE(row.name);
    instanz.LogfileSize = 1;
    WriteRaw(log);
    if (!row.prepare(dir, Temp())) {
      std::cout << "skipped: " << row.name << "\n";
      continue;
    }
    const bool temp_was_folder = fs::is_directory(fs::symlink_status(Temp()));
    // The line is appended, the cut it starts fails, and nothing is lost.
    Line("after");
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    // A temporary file renamed over the log unfinished would turn it into the full disk.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(instanz.LogfileName)));
    EXPECT_EQ(Raw(), log + "T; 05:03:2024; 07:04:09; after\r\n");
    if (temp_was_folder) {
      EXPECT_TRUE(fs::is_directory(Temp()));
      EXPECT_TRUE(fs::is_empty(Temp()));
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
    }
    std::error_code ec;
    fs::remove(Temp(), ec);
  }
  EXPECT_TRUE(reports().empty());
}

// A small tmpfs mounted on `folder` for the life of the object, when the process may mount
// (root outside a container that forbids it); Mounted() tells whether it is there.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& folder, const std::string& options) : folder_(folder) {
    fs::create_directories(folder_);
    const std::string command =
        "mount -t tmpfs -o " + options + " quorvel-test " + folder_.string() + " 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (!mounted_) return;
    [[maybe_unused]] const int rc = std::system(("umount " + folder_.string()).c_str());
  }
  bool Mounted() const { return mounted_; }
  // Makes the mounted filesystem read-only; false when that failed.
  bool ReadOnly() const {
    return std::system(("mount -o remount,ro " + folder_.string()).c_str()) == 0;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

struct FolderRow {
  const char* name;
  const char* options;
  bool read_only;
  const char* line_written;  // the line's text as it stands in the log, or "" when lost
};

// A log folder on a filesystem that is full or read-only: the line is lost or appended
// whole, the cut fails, the log stays as it was and no temporary file is left.
TEST_F(LogTest, LogFolderOnAFullOrReadOnlyFilesystem) {
  const fs::path folder = dir / "small";
  // One 4 KiB page: the log fits and grows by a line; its shortened copy needs a second.
  const std::vector<FolderRow> rows = {
      {"full: the line fits, the cut's copy does not", "size=4k", false, "after"},
      {"read-only: the line is lost, so is the cut", "size=64k", true, ""},
  };
  const std::string log = Lines(1, 40, 60);
  for (const FolderRow& row : rows) {
    SCOPED_TRACE(row.name);
    SmallTmpfs tmpfs(folder, row.options);
    if (!tmpfs.Mounted()) {
      GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    instanz.LogfileName = (folder / "Quorvel-M7_3.log").string();
    instanz.LogfileSize = 1;
    WriteRaw(log);
    ASSERT_EQ(Raw(), log);
    if (row.read_only) {
      ASSERT_TRUE(tmpfs.ReadOnly());
    }
    Line("after");
    const std::string line = std::string("T; 05:03:2024; 07:04:09; ") + row.line_written + "\r\n";
    EXPECT_EQ(Raw(), log + (*row.line_written ? line : ""));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
  }
  EXPECT_TRUE(reports().empty());
}

struct LinkRow {
  const char* name;
  // Prepares the folder; returns the file outside the folder that must stay as it was.
  std::function<fs::path(const fs::path& outside, const std::string& log, const std::string& temp)>
      prepare;
  std::string outside_after;  // the outside file's content afterwards
};

// Links in the log folder never let the cut write or replace a file outside it: a link at
// the temporary name is removed, not written through; a log that is a link is appended to
// like a plain file (its owner chose where the lines go), and the cut puts its shortened
// copy in the folder in the link's place, leaving the link's target as it was.
TEST_F(LogTest, CutNeverWritesThroughOrReplacesALinkTarget) {
  const std::string log = Lines(1, 40, 60);
  const std::string precious = "precious\r\n";
  const std::string after = "T; 05:03:2024; 07:04:09; after\r\n";
  const std::vector<LinkRow> rows = {
      {"link at the temporary name to a file outside",
       [&](const fs::path& outside, const std::string& l, const std::string& temp) {
         std::ofstream(outside, std::ios::binary) << precious;
         std::ofstream(l, std::ios::binary) << log;
         fs::create_symlink(outside, temp);
         return outside;
       },
       precious},
      {"link at the temporary name to the full disk",
       [&](const fs::path&, const std::string& l, const std::string& temp) {
         std::ofstream(l, std::ios::binary) << log;
         fs::create_symlink("/dev/full", temp);
         return fs::path();
       },
       ""},
      {"link at the temporary name to a missing file outside",
       [&](const fs::path& outside, const std::string& l, const std::string& temp) {
         std::ofstream(l, std::ios::binary) << log;
         fs::create_symlink(outside, temp);
         return outside;
       },
       ""},
      {"log is a link to a file outside",
       [&](const fs::path& outside, const std::string& l, const std::string&) {
         std::ofstream(outside, std::ios::binary) << log;
         fs::create_symlink(outside, l);
         return outside;
       },
       log + after},
  };
  for (const LinkRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir / "log";
    const fs::path outside = dir / "outside.txt";
    fs::create_directory(folder);
    instanz.LogfileName = (folder / "Quorvel-M7_3.log").string();
    instanz.LogfileSize = 1;
    const fs::path kept = row.prepare(outside, instanz.LogfileName, Temp());
    Line("after");
    // The cut went through: the log is a plain file in the folder, shortened, its temporary
    // file gone, and the file outside holds what it held.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(instanz.LogfileName)));
    ASSERT_FALSE(LogLines().empty());
    EXPECT_EQ(LogLines().front(), HeadLine());
    EXPECT_EQ(LogLines().back(), "T; 05:03:2024; 07:04:09; after");
    EXPECT_LT(Size(), log.size());
    EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
    if (!kept.empty()) {
      if (row.outside_after.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
      } else {
        std::ifstream in(kept, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), row.outside_after);
      }
    }
    fs::remove_all(folder);
    std::error_code ec;
    fs::remove(outside, ec);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogTest, LogReplacedByAFolderLosesTheLineAndKeepsTheFolder) {
  instanz.LogfileSize = 1;
  fs::create_directory(instanz.LogfileName);
  std::ofstream(fs::path(instanz.LogfileName) / "inside", std::ios::binary) << Lines(1, 40, 60);
  for (int i = 0; i < 5; ++i) Line(std::string(300, 'x'), "E", 0);
  EXPECT_TRUE(fs::is_directory(instanz.LogfileName));
  EXPECT_EQ(fs::file_size(fs::path(instanz.LogfileName) / "inside"), 40u * 60u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
  EXPECT_TRUE(reports().empty());
  // The cut on its own fails the same way.
  Ox_Modul::KuerzeLogDatei(instanz, instanz.LogfileName);
  EXPECT_TRUE(fs::is_directory(instanz.LogfileName));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
}

struct NoFileRow {
  const char* name;
  // Puts something that is no regular file under the log's name; returns a descriptor the
  // test holds open meanwhile (a FIFO's reader, a socket), or -1.
  std::function<int(const std::string& log)> prepare;
  // Whether the name is a FIFO afterwards (else a socket).
  bool fifo;
};

// A FIFO or a socket under the log's name (anyone who may write the log folder can put one
// there) is neither waited on nor written to, by the line or by the cut: the line is lost
// silently, the name keeps what it holds, and no temporary file is left.
TEST_F(LogTest, NoRegularFileUnderTheLogsNameIsWaitedOnOrWrittenTo) {
  const std::vector<NoFileRow> rows = {
      {"a FIFO that nobody reads",
       [](const std::string& log) {
         EXPECT_EQ(mkfifo(log.c_str(), 0666), 0);
         return -1;
       },
       true},
      {"a FIFO with a reader waiting on it",
       [](const std::string& log) {
         EXPECT_EQ(mkfifo(log.c_str(), 0666), 0);
         return ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
       },
       true},
      {"a socket",
       [](const std::string& log) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un adresse{};
         adresse.sun_family = AF_UNIX;
         log.copy(adresse.sun_path, sizeof adresse.sun_path - 1);
         EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0);
         return fd;
       },
       false},
  };
  for (const NoFileRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A short folder: a socket's name has room for 107 bytes.
    const fs::path folder = fs::path("/tmp") / ("quorvel-nofile-" + std::to_string(getpid()));
    fs::create_directory(folder);
    instanz.LogfileName = (folder / "Quorvel-M7_3.log").string();
    instanz.LogfileSize = 1;
    const int offen = row.prepare(instanz.LogfileName);
    testing::InKindMitFrist(5, [&] {
      for (int i = 0; i < 3; ++i) Line(std::string(600, 'x'), "E", 0);
      Ox_Modul::KuerzeLogDatei(instanz, instanz.LogfileName);
      if (!reports().empty()) _exit(3);
      if (sim_panel.CommandLogFile->BackColor() != kRot) _exit(4);
    });
    struct stat st {};
    ASSERT_EQ(lstat(instanz.LogfileName.c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), row.fifo);
    EXPECT_EQ(S_ISSOCK(st.st_mode), !row.fifo);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
    if (row.fifo && offen >= 0) {
      char byte = 0;
      // Nothing to read: 0 once no writer holds the FIFO, -1 (EAGAIN) while one does.
      EXPECT_LE(::read(offen, &byte, 1), 0) << "a line went into the FIFO";
    }
    if (offen >= 0) ::close(offen);
    fs::remove_all(folder);
  }
}

struct ForeignLinkRow {
  const char* name;
  fs::perms folder_mode;
  bool foreign_folder;  // the folder belongs to another user
  bool foreign_link;    // the link belongs to another user
  bool followed;
};

// A link under the log's name is followed only where nobody but this user and root can
// have put it: in a folder that belongs to one of them and that neither its group nor
// others may write. Elsewhere the line is lost and the file the link names stays as it was
// (appending a root host's lines to a file of the attacker's choice is what a planted link
// is for). Run as root, the test plants the links as user nobody.
TEST_F(LogTest, ALinkOthersMayHavePlantedIsNotFollowed) {
  using P = fs::perms;
  const P eigen = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  const P gruppe = eigen | P::group_write;
  const P alle = P::all;
  const std::vector<ForeignLinkRow> rows = {
      {"own link in an own folder that only its owner may write", eigen, false, false, true},
      {"own link in a group-writable folder", gruppe, false, false, false},
      {"another user's link in a group-writable folder", gruppe, false, true, false},
      {"another user's link in a world-writable folder", alle, false, true, false},
      {"another user's link in a sticky world-writable folder", alle | P::sticky_bit, false, true,
       false},
      {"a link in a folder of another user", eigen, true, false, false},
  };
  constexpr uid_t kNobody = 65534;
  const std::string log = Lines(1, 40, 60);
  const std::string after = "E; 05:03:2024; 07:04:09; after\r\n";
  int gelaufen = 0;
  for (const ForeignLinkRow& row : rows) {
    SCOPED_TRACE(row.name);
    if ((row.foreign_folder || row.foreign_link) && geteuid() != 0) {
      std::cout << "skipped without root (a file of another user cannot be made): " << row.name
                << "\n";
      continue;
    }
    const fs::path folder = dir / "log";
    const fs::path outside = dir / "root-only";
    fs::create_directory(folder);
    fs::permissions(folder, row.folder_mode);
    std::ofstream(outside, std::ios::binary) << log;
    fs::permissions(outside, P::owner_read | P::owner_write);
    instanz.LogfileName = (folder / "Quorvel-M7_3.log").string();
    instanz.LogfileSize = 1;
    fs::create_symlink(outside, instanz.LogfileName);
    if (row.foreign_link) {
      ASSERT_EQ(lchown(instanz.LogfileName.c_str(), kNobody, kNobody), 0);
    }
    if (row.foreign_folder) {
      ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    }
    Line("after", "E", 0);
    std::ifstream in(outside, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), row.followed ? log + after : log);
    // A followed link is cut as before (its shortened copy takes the link's place); one not
    // followed stays as it was, and nothing is left beside it.
    EXPECT_EQ(fs::is_symlink(instanz.LogfileName), !row.followed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
    EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kRot);
    fs::remove_all(folder);
    fs::remove(outside);
    ++gelaufen;
  }
  EXPECT_GE(gelaufen, 2);
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogTest, CutOfAMissingLogCreatesNothing) {
  Ox_Modul::KuerzeLogDatei(instanz, instanz.LogfileName);
  EXPECT_TRUE(fs::is_empty(dir));
}

// ---- ZeitString -----------------------------------------------------------------------

struct ZeitRow {
  const char* name;
  double sekunden;
  const char* text;
};

TEST_F(LogTest, ZeitStringGivesMinutesAndSeconds) {
  const std::vector<ZeitRow> rows = {
      {"two minutes five", 125, "02:05"},
      {"seconds only", 2, "00:02"},
      {"whole minutes", 300, "05:00"},
      {"three-digit minutes", 6000, "100:00"},
      {"zero", 0, "00:00"},
      {"fraction rounded down", 59.9, "00:59"},
      {"largest count", 32767, "546:07"},
      {"largest minutes", 32767.0 * 60 + 59, "32767:59"},
  };
  for (const ZeitRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Ox_Modul::ZeitString(row.sekunden, "Quorvel.Timer_Timer"), row.text);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogTest, ZeitStringReportsOverflowUnderItsOwnTag) {
  // 32768 minutes do not fit; then the seconds, counted from 0 minutes, do not either.
  EXPECT_EQ(Ox_Modul::ZeitString(32768.0 * 60, "Quorvel.Timer_Timer"), "00:00");
  ASSERT_EQ(reports().size(), 2u);
  for (const auto& r : reports()) {
    EXPECT_EQ(r.nummer, 6);
    EXPECT_EQ(r.text, "###U:### ###B:false### ###F:0###Quorvel.Timer_Timer.ZeitString");
  }
}

}  // namespace
}  // namespace quorvel
