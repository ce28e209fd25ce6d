/*
 * Runs MService's two readers and its writer against real files on disk and compares return
 * values, file bytes, message boxes and error reports. Most tests walk a table: a row puts exact
 * bytes under the settings name, calls the functions, and then compares the whole file, so that a
 * change to a neighbouring line shows as well as a wrong value. Reads and writes are usually
 * checked together, because an entry just saved has to be the one the next load finds. The rows of
 * a table share the fixture's folder, message box and error service, so each row sets up its own
 * file first, and boxes and reports add up until the end of the test. Later tests look at the
 * write itself: its temporary file, the order of its disk calls, and files that are huge, binary
 * or not regular files at all.
 */
#include "settings/m_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "disk_calls.h"
#include "station.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class MServiceTest : public testing::WorldTest {
 protected:
  // A plain pointer for the calls under test; the world keeps ownership of the box.
  MessageBox* box() { return world->message_box.get(); }
  const std::vector<std::string>& boxes() { return world->message_box->texts; }
  const std::vector<sim::SimErrorService::Report>& reports() { return world->errors->reports; }

  // Binary mode keeps CR, LF and NUL bytes as they are on disk, which the byte-for-byte
  // comparisons rely on. A file that cannot be opened gives an empty string, not a failure.
  std::string ReadFile(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every name in the component folder: a temporary file left behind shows up here.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  }
};

// A box that also keeps the titles.
class TitleBox : public MessageBox {
 public:
  // Title and text go into one string joined by a bar, so a single comparison covers both, their
  // number and their order.
  void Show(const std::string& text, const std::string& title) override {
    shown.push_back(title + "|" + text);
  }
  std::vector<std::string> shown;
};

// ---- Reading -------------------------------------------------------------------------

struct ReadRow {
  const char* name;
  std::optional<std::string> ini;  // nothing: no settings file at all
  const char* section;
  const char* entry;
  // Both expectations hold for the same bytes: the integer and the text reader run on each row, so
  // a row also shows how far the two differ, as with "12abc", which reads as 12 and as "12abc".
  std::int16_t integer;
  std::string text;
};

// All rows read with ShowError off, so neither a missing entry nor a value that is no number may
// show a box or be reported.
TEST_F(MServiceTest, ReadsEntriesByThePlatformsRules) {
  const std::string a300(300, 'a');
  std::string ae300;  // 300 two-byte characters
  // Two bytes for each character make 600 bytes in all. The limit counts characters, so 254 of
  // them, 508 bytes, are expected back.
  for (int i = 0; i < 300; ++i) ae300 += "\xC3\xA4";
  // 253 letters and two three-byte characters are 255 characters in 259 bytes. The cut after 254
  // characters leaves 256 bytes; a cut after 254 bytes would split the first of the two signs.
  const std::string a253_euro2 = std::string(253, 'a') + "\xE2\x82\xAC\xE2\x82\xAC";

  // Numbers beyond 16 bits keep their low 16 bits as a signed value: 70000 - 65536 = 4464, and
  // -32769 + 65536 = 32767. So 65535 comes back as -1 and cannot be told from a missing entry by
  // the integer alone; the text reader still gives "65535". Text that starts with no number gives
  // 0, while an empty value gives -1 like a missing one.
  const std::vector<ReadRow> rows = {
      {"missing file", std::nullopt, "General", "LogfileSize", -1, ""},
      {"missing section", "[Other]\r\nLogfileSize=5\r\n", "General", "LogfileSize", -1, ""},
      {"missing entry", "[General]\r\nLogfileLevel=5\r\n", "General", "LogfileSize", -1, ""},
      {"plain number", "[General]\r\nLogfileSize=250\r\n", "General", "LogfileSize", 250, "250"},
      {"section and key in another case", "[GENERAL]\r\nlogfilesize=7\r\n", "General",
       "LogfileSize", 7, "7"},
      {"LF line ends", "[General]\nTimerTimeOut=4\n", "General", "TimerTimeOut", 4, "4"},
      {"CR line ends", "[General]\rTimerTimeOut=4\r", "General", "TimerTimeOut", 4, "4"},
      {"32768 wraps to -32768", "[General]\r\nLogfileSize=32768\r\n", "General", "LogfileSize",
       -32768, "32768"},
      {"65535 reads as -1", "[General]\r\nLogfileSize=65535\r\n", "General", "LogfileSize", -1,
       "65535"},
      {"65536 wraps to 0", "[General]\r\nX=65536\r\n", "General", "X", 0, "65536"},
      {"70000 wraps to 4464", "[General]\r\nX=70000\r\n", "General", "X", 4464, "70000"},
      {"negative number", "[General]\r\nX=-5\r\n", "General", "X", -5, "-5"},
      {"-32769 wraps to 32767", "[General]\r\nX=-32769\r\n", "General", "X", 32767, "-32769"},
      {"blanks around the value trimmed", "[General]\r\nX =   12   \r\n", "General", "X", 12, "12"},
      {"double quotes removed, inner blanks kept", "[General]\r\nX = \" a b \" \r\n", "General",
       "X", 0, " a b "},
      {"single quotes removed", "[General]\r\nX='/var/log'\r\n", "General", "X", 0, "/var/log"},
      {"unmatched quotes kept", "[General]\r\nX=\"abc'\r\n", "General", "X", 0, "\"abc'"},
      {"quoted number", "[General]\r\nX=\" +42\"\r\n", "General", "X", 42, " +42"},
      {"number followed by text", "[General]\r\nX=12abc\r\n", "General", "X", 12, "12abc"},
      {"text without digits", "[General]\r\nX=abc\r\n", "General", "X", 0, "abc"},
      {"sign alone", "[General]\r\nX=-\r\n", "General", "X", 0, "-"},
      {"empty value", "[General]\r\nX=\r\n", "General", "X", -1, ""},
      {"comment line is no entry", "[General]\r\n;X=3\r\n", "General", "X", -1, ""},
      {"a key only in a second section of that name is missing",
       "[General]\r\nA=1\r\n[Other]\r\n[general]\r\nX=9\r\n", "General", "X", -1, ""},
      {"300 characters cut to 254", "[General]\r\nLogfilePath=" + a300 + "\r\n", "General",
       "LogfilePath", 0, std::string(254, 'a')},
      {"300 two-byte characters cut to 254 characters", "[General]\r\nX=" + ae300 + "\r\n",
       "General", "X", 0, ae300.substr(0, 508)},
      {"254th character is kept whole", "[General]\r\nX=" + a253_euro2 + "\r\n", "General", "X", 0,
       std::string(253, 'a') + "\xE2\x82\xAC"},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    // The previous row's file has to go first, or the row without content would read what an
    // earlier row left.
    fs::remove(IniFile(), ec);
    if (row.ini) WriteIni(*row.ini);
    EXPECT_EQ(MService::LoadIniInteger(row.section, row.entry, IniFile(), false, box()),
              row.integer);
    EXPECT_EQ(MService::LoadIniString(row.section, row.entry, IniFile(), false, box()), row.text);
  }
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(reports().empty());
}

// A folder under the settings name can be looked up but not read as a file; both readers have to
// treat it as missing, without a report.
TEST_F(MServiceTest, ASettingsNameTakenByAFolderReadsAsAMissingFile) {
  fs::create_directory(IniFile());
  EXPECT_EQ(MService::LoadIniInteger("General", "TimerNewConnection", IniFile(), false, box()), -1);
  EXPECT_EQ(MService::LoadIniString("General", "LogfilePath", IniFile(), false, box()), "");
  EXPECT_TRUE(reports().empty());
}

// One row for each kind of name that is not a plain file; the same read and write sequence runs on
// all of them, and `read` alone decides what is expected.
struct NoSettingsFileRow {
  const char* name;
  // Puts something under the settings file's name in `folder`, beside a file `target` that
  // holds LogfileLevel=2.
  std::function<void(const fs::path& folder, const fs::path& ini, const fs::path& target)> prepare;
  bool read;  // the entry is read from the target, and a write replaces the name
};

// A FIFO is not waited on, and a link that someone else may have planted is not followed:
// each reads as a missing file, is not written, and stays as it is. A link in a folder of
// this user alone is read and replaced by the write, as before.
TEST_F(MServiceTest, AFifoOrAPlantedLinkReadsAsAMissingFileAndIsNotWritten) {
  using P = fs::perms;
  // Mode 0755: group and others may list and enter the folder but not write in it. The rows set
  // modes explicitly, so the umask of the test run has no influence.
  const P eigen = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  const std::vector<NoSettingsFileRow> rows = {
      {"a FIFO",
       [](const fs::path&, const fs::path& ini, const fs::path&) {
         // Nobody opens the other end of this FIFO, so a reader that opened it in the ordinary
         // blocking way would wait for ever.
         ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
       },
       false},
      {"a link in a folder that others may write",
       [&](const fs::path& folder, const fs::path& ini, const fs::path& target) {
         // Write permission for group and others is all that differs from the third row; the link
         // and its target are the same, so the folder's mode decides whether the link is followed.
         fs::permissions(folder, eigen | P::group_write | P::others_write);
         fs::create_symlink(target, ini);
       },
       false},
      {"a link in a folder of this user alone",
       [&](const fs::path& folder, const fs::path& ini, const fs::path& target) {
         fs::permissions(folder, eigen);
         fs::create_symlink(target, ini);
       },
       true},
  };
  const std::string settings = "[General]\r\nLogfileLevel=2\r\n";
  for (const NoSettingsFileRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir / "component";
    const fs::path ini = folder / "OX_Quorvel.ini";
    const fs::path target = dir / "target.ini";
    fs::create_directory(folder);
    std::ofstream(target, std::ios::binary) << settings;
    row.prepare(folder, ini, target);
    // symlink_status looks at the name itself, so a link counts as a link and not as the file it
    // points to.
    const fs::file_type vorher = fs::symlink_status(ini).type();
    // The checks in here leave by _exit, each with its own code: 3 for the integer read, 4 for the
    // text read, 5 for the result of the write, 6 for an unexpected report. The code thus tells
    // which step went wrong.
    testing::InKindMitFrist(5, [&] {
      const std::int16_t level =
          MService::LoadIniInteger("General", "LogfileLevel", ini.string(), false, box());
      if (level != (row.read ? 2 : -1)) _exit(3);
      if (MService::LoadIniString("General", "LogfileLevel", ini, false, box()) !=
          (row.read ? "2" : "")) {
        _exit(4);
      }
      const Wert geschrieben =
          MService::SaveIni(Wert::Integer(3), "General", "LogfileLevel", ini.string(), box());
      // A refused write gives 0 and files no report, so the return value is the caller's only sign
      // of it.
      if (geschrieben.AlsInteger() != (row.read ? 1 : 0)) _exit(5);
      if (!reports().empty()) _exit(6);
    });
    // Where the link is accepted, the write puts a new regular file in its place; in the other
    // rows the FIFO or the link has to be there unchanged.
    EXPECT_EQ(fs::symlink_status(ini).type(), row.read ? fs::file_type::regular : vorher);
    // This holds for the accepted link too: the value 3 goes into the file that replaces the link,
    // and the target keeps its 2.
    EXPECT_EQ(ReadFile(target), settings);
    // Asking for the status of the name itself also catches a dangling link, which a plain
    // exists() on the path would call absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ini.string() + ".tmp")));
    fs::permissions(folder, eigen);
    // Clears the name, so the next row can create its own FIFO or link there.
    fs::remove_all(folder);
  }
}

// The bytes this process has read so far, all reads counted; nothing when the kernel does
// not keep the count.
std::optional<std::uint64_t> GeleseneBytes() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t wert = 0;
  // The kernel writes one "name: number" pair a line, so the colon is part of the word read. If
  // the file cannot be opened the loop body does not run and the result is empty.
  while (io >> name >> wert) {
    // This count covers bytes handed over by read calls even when they come from the page cache,
    // so a repeated read of a cached file still shows.
    if (name == "rchar:") return wert;
  }
  return std::nullopt;
}

// Init reads six entries for each station: the file is read once for all of them, and again
// as soon as it changes on disk, by our write or anyone else's, in place or replaced.
TEST_F(MServiceTest, TheFileIsReadOncePerVersion) {
  // More than a megabyte of comments makes one read of the file outweigh all other reading the
  // process does meanwhile, such as that of the counter itself.
  std::string kommentare;
  while (kommentare.size() < 1024 * 1024) kommentare += "; a comment line of some length\r\n";
  const std::string settings =
      "[General]\r\nLogfilePath=\r\nLogfileSize=100\r\nLogfileLevel=1\r\n"
      "TimerNewConnection=300\r\nTimerTestConnection=10\r\nTimerTimeOut=3\r\n";
  WriteIni(kommentare + settings);
  // Goes through the public reader each time, so it shows what a caller would see after each
  // change below.
  auto level = [&] {
    return MService::LoadIniInteger("General", "LogfileLevel", IniFile(), false, box());
  };
  // A change within the time stamps' step of the read is seen all the same: a file this
  // fresh is read again at each call.
  ASSERT_EQ(level(), 1);
  // "Level=" has six characters, so position + 6 is the digit and + 7 what follows it. Only the
  // digit changes and the size stays the same, so the size cannot give the change away.
  WriteIni(kommentare + settings.substr(0, settings.find("Level=1") + 6) + "2" +
           settings.substr(settings.find("Level=1") + 7));
  EXPECT_EQ(level(), 2);
  WriteIni(kommentare + settings);
  // Older than the time stamps' step: the six entries of twenty stations cost one read.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Taken after the wait and before the first of the 120 loads, so the difference covers the loop
  // and little else.
  const std::optional<std::uint64_t> vorher = GeleseneBytes();
  for (int station = 0; station < 20; ++station) {
    EXPECT_EQ(MService::LoadIniString("General", "LogfilePath", IniFile(), false, box()), "");
    EXPECT_EQ(MService::LoadIniInteger("General", "LogfileSize", IniFile(), false, box()), 100);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(MService::LoadIniInteger("General", "TimerNewConnection", IniFile(), false, box()),
              300);
    EXPECT_EQ(MService::LoadIniInteger("General", "TimerTestConnection", IniFile(), false, box()),
              10);
    EXPECT_EQ(MService::LoadIniInteger("General", "TimerTimeOut", IniFile(), false, box()), 3);
  }
  if (const std::optional<std::uint64_t> nachher = GeleseneBytes(); vorher && nachher) {
    // One full read stays below the bound, while a second one would reach it: 120 calls may cost
    // less than twice the file's size.
    EXPECT_LT(*nachher - *vorher, 2 * (kommentare.size() + settings.size()));
  } else {
    // Without the counter this part of the test proves nothing, so it says so in the output and
    // does not fail.
    std::cout << "the kernel keeps no count of the bytes read: the reads are not counted\n";
  }
  // Changed in place by another program, one byte, the size the same: seen at once.
  {
    // Opening for both input and output keeps the content; output alone would truncate the file.
    // The stream closes at the end of the block, so the byte has reached the file before the next
    // load.
    std::fstream f(IniFile(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kommentare.size() + settings.find("Level=1") + 6));
    f.put('2');
  }
  EXPECT_EQ(level(), 2);
  // Our own write, and a file renamed over the name.
  ASSERT_EQ(MService::SaveIni(Wert::Integer(3), "General", "LogfileLevel", IniFile(), box()),
            Wert::Integer(1));
  // The load after a save must not answer from what was read before the save.
  EXPECT_EQ(level(), 3);
  std::ofstream(dir / "new.ini", std::ios::binary) << "[General]\r\nLogfileLevel=0\r\n";
  // The name now belongs to a different file, which was written in full before it was moved here.
  fs::rename(dir / "new.ini", IniFile());
  EXPECT_EQ(level(), 0);
  fs::remove(IniFile());
  // Once the file is gone the earlier content no longer counts, and the entry reads as missing.
  EXPECT_EQ(level(), -1);
  EXPECT_TRUE(reports().empty());
}

struct MessageRow {
  const char* name;
  std::optional<std::string> ini;
  bool integer;  // LoadIniInteger, else LoadIniString
  bool shown;
};

// The message depends on the result and not on its cause: an entry that really holds -1 shows the
// same box as a missing file, and a present but empty text the same as a missing entry.
TEST_F(MServiceTest, ShowErrorShowsNotFoundForMissingOrEmptyResults) {
  const std::vector<MessageRow> rows = {
      {"integer, missing file", std::nullopt, true, true},
      {"integer, missing entry", "[General]\r\n", true, true},
      {"integer, entry holding -1", "[General]\r\nLogfileLevel=-1\r\n", true, true},
      {"integer, entry present", "[General]\r\nLogfileLevel=2\r\n", true, false},
      {"text, missing entry", "[General]\r\n", false, true},
      {"text, entry present but empty", "[General]\r\nLogfileLevel=\r\n", false, true},
      {"text, entry present", "[General]\r\nLogfileLevel=x\r\n", false, false},
  };
  for (const MessageRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(IniFile(), ec);
    if (row.ini) WriteIni(*row.ini);
    // A new box for each row, so the comparison below also proves that no more than one message
    // was shown.
    TitleBox titled;
    if (row.integer) {
      MService::LoadIniInteger("General", "LogfileLevel", IniFile(), true, &titled);
    } else {
      MService::LoadIniString("General", "LogfileLevel", IniFile(), true, &titled);
    }
    // One text names file, section and entry together, since the result does not tell which of
    // them was missing.
    const std::vector<std::string> expected = {
        "OX_Quorvel|File '" + IniFile() +
        "' or Section [General] or Entry 'LogfileLevel' not found"};
    EXPECT_EQ(titled.shown, row.shown ? expected : std::vector<std::string>{});
  }
  EXPECT_TRUE(reports().empty());
}

// A null box matters as soon as a message has to be shown. Each reader then still returns its
// "missing" value and files one report, whose text ends with the name of the function called.
TEST_F(MServiceTest, NoMessageBoxIsAFailureReportedUnderTheBareTag) {
  EXPECT_EQ(MService::LoadIniInteger("General", "X", IniFile(), true, nullptr), -1);
  EXPECT_EQ(MService::LoadIniString("General", "X", IniFile(), true, nullptr), "");
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[0].nummer, 91);
  EXPECT_EQ(reports()[0].text, "###U:### ###B:false### ###F:0###LoadIniInteger");
  EXPECT_EQ(reports()[1].nummer, 91);
  EXPECT_EQ(reports()[1].text, "###U:### ###B:false### ###F:0###LoadIniString");
  // Without ShowError the box is never needed.
  EXPECT_EQ(MService::LoadIniInteger("General", "X", IniFile(), false, nullptr), -1);
  // The count is still that of the first two calls, so the third one reported nothing.
  EXPECT_EQ(reports().size(), 2u);
}

// ---- Writing -------------------------------------------------------------------------

const char* const kSettings =
    "; settings of station 3\r\n"
    "[General]\r\n"
    "LogfilePath = /var/log/quorvel\r\n"
    "LogfileLevel=1\r\n"
    "\r\n"
    "; timers in seconds\r\n"
    "TimerTimeOut=3\r\n"
    "\r\n"
    "[Other]\r\n"
    "LogfileLevel=9\r\n";

std::string SettingsWithLevel(const std::string& level) {
  std::string s = kSettings;
  // The 14 characters are "LogfileLevel=1", found in [General]. The entry of the same name in
  // [Other] keeps its 9, so a write into the wrong section would show in the comparison.
  s.replace(s.find("LogfileLevel=1"), 14, "LogfileLevel=" + level);
  return s;
}

struct SaveRow {
  const char* name;
  Wert value;
  const char* written;
};

// The whole file is compared and not just the entry, so comments, blank lines and the blanks
// around another entry's equals sign have to survive as well.
TEST_F(MServiceTest, SaveIniWritesTheValueByTypeAndKeepsEveryOtherLine) {
  const std::vector<SaveRow> rows = {
      {"16-bit integer", Wert::Integer(3), "3"},
      {"negative integer", Wert::Integer(-1), "-1"},
      {"32-bit integer", Wert::Long(70000), "70000"},
      {"double with a fraction", Wert::Double(-1.5), "-1.5"},
      {"whole double", Wert::Double(2), "2"},
      {"text trimmed", Wert::Text("  two words \t"), "two words"},
      {"flag true", Wert::Flag(true), "true"},
      {"flag false", Wert::Flag(false), "false"},
  };
  for (const SaveRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteIni(kSettings);
    const Wert result = MService::SaveIni(row.value, "General", "LogfileLevel", IniFile(), box());
    EXPECT_NE(result.AlsInteger(), 0);
    // The type is checked apart from the value, because AlsInteger alone would not show that the
    // Wert itself is an Integer.
    EXPECT_EQ(result.typ(), Wert::Typ::Integer);
    EXPECT_EQ(ReadFile(IniFile()), SettingsWithLevel(row.written));
    EXPECT_EQ(MService::LoadIniString("General", "LogfileLevel", IniFile(), false, box()),
              row.written);
    // The settings file must be alone in the folder: the temporary file of the write has been
    // renamed and not left behind.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"OX_Quorvel.ini"});
  }
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(reports().empty());
}

// A numeric punctuation with a decimal comma, as a German locale has it.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST_F(MServiceTest, SaveIniWritesAPointWhateverTheLocale) {
  // The locale object takes over the facet and frees it later. A locale built this way has no
  // name, so making it global leaves the C locale as it is; that one is switched separately below.
  const std::locale before =
      std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  // Copied into a string at once, because later setlocale calls may overwrite the text that the
  // returned pointer leads to.
  const std::string c_before = std::setlocale(LC_ALL, nullptr);
  // A German C locale where one is installed; the C++ one above holds in any case.
  for (const char* de : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    if (std::setlocale(LC_ALL, de) != nullptr) break;
  }
  const Wert result = MService::SaveIni(Wert::Double(2.5), "General", "X", IniFile(), box());
  // Both locales belong to the whole process, so they are put back before the checks and before
  // any later test formats a number.
  std::setlocale(LC_ALL, c_before.c_str());
  std::locale::global(before);
  EXPECT_NE(result.AlsInteger(), 0);
  EXPECT_EQ(ReadFile(IniFile()), "[General]\r\nX=2.5\r\n");
}

struct WrongTypeRow {
  const char* name;
  Wert value;
};

// The type is checked before anything touches the disk: an existing file keeps its bytes, and a
// missing one is not created.
TEST_F(MServiceTest, SaveIniOfAnotherTypeShowsTheMessageAndWritesNothing) {
  const std::vector<WrongTypeRow> rows = {
      {"empty", Wert()},
      {"array", Wert::Feld(Wert::ElementTyp::Integer, 3)},
  };
  for (const WrongTypeRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteIni(kSettings);
    TitleBox titled;
    const Wert result = MService::SaveIni(row.value, "General", "LogfileLevel", IniFile(), &titled);
    EXPECT_EQ(result, Wert::Integer(0));
    EXPECT_EQ(titled.shown, std::vector<std::string>{"OX_Quorvel|Ini Save:  wrong data type"});
    EXPECT_EQ(ReadFile(IniFile()), kSettings);
  }
  // Nor is a missing file created.
  fs::remove(IniFile());
  EXPECT_EQ(MService::SaveIni(Wert(), "General", "X", IniFile(), box()), Wert::Integer(0));
  EXPECT_FALSE(fs::exists(IniFile()));
  // The rows above used boxes of their own, so the shared box holds just the message of this last
  // call.
  EXPECT_EQ(boxes(), std::vector<std::string>{"Ini Save:  wrong data type"});
  EXPECT_TRUE(reports().empty());

  // Without a box the message is a failure of its own, and still nothing is written.
  EXPECT_EQ(MService::SaveIni(Wert(), "General", "X", IniFile(), nullptr), Wert::Integer(0));
  EXPECT_FALSE(fs::exists(IniFile()));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].nummer, 91);
  // Same form as the readers' reports, with SaveIni as the function's name at the end.
  EXPECT_EQ(reports()[0].text, "###U:### ###B:false### ###F:0###SaveIni");
}

struct PlaceRow {
  const char* name;
  std::optional<std::string> before;
  const char* section;
  const char* entry;
  std::string after;
};

// Each row gives the exact bytes before and after, then reads the entry back, so a key put where
// the reader does not look would fail even if the file seemed plausible.
TEST_F(MServiceTest, SaveIniCreatesWhatIsMissingWhereItBelongs) {
  // New lines take the line end the file already uses, CR LF when there is no file or an empty
  // one. A last line without an end gets one first, so "B=2" does not run into the new
  // "[General]". Blank lines and comments do not count as entries: a new key goes after "A=1" and
  // before the blank line, and directly under the header when the section holds only a
  // commented-out key.
  const std::vector<PlaceRow> rows = {
      {"missing file", std::nullopt, "General", "LogfileLevel", "[General]\r\nLogfileLevel=2\r\n"},
      {"empty file", "", "General", "LogfileLevel", "[General]\r\nLogfileLevel=2\r\n"},
      {"key goes after the section's last entry, before the next comment",
       "[General]\r\nA=1\r\n\r\n; next\r\n[Other]\r\nB=2\r\n", "General", "LogfileLevel",
       "[General]\r\nA=1\r\nLogfileLevel=2\r\n\r\n; next\r\n[Other]\r\nB=2\r\n"},
      {"key goes right under an empty section's header", "[General]\r\n[Other]\r\nB=2\r\n",
       "General", "LogfileLevel", "[General]\r\nLogfileLevel=2\r\n[Other]\r\nB=2\r\n"},
      {"section appended at the end", "; only a comment\r\n[Other]\r\nB=2\r\n", "General",
       "LogfileLevel", "; only a comment\r\n[Other]\r\nB=2\r\n[General]\r\nLogfileLevel=2\r\n"},
      {"last line without line end", "[Other]\r\nB=2", "General", "LogfileLevel",
       "[Other]\r\nB=2\r\n[General]\r\nLogfileLevel=2\r\n"},
      {"key in another case replaced in place, its spelling kept",
       "[GENERAL]\r\nlogfilelevel = 1\r\nZ=0\r\n", "General", "LogfileLevel",
       "[GENERAL]\r\nlogfilelevel = 2\r\nZ=0\r\n"},
      {"LF file stays LF", "[General]\nA=1\n", "General", "LogfileLevel",
       "[General]\nA=1\nLogfileLevel=2\n"},
      {"CR file stays CR", "[General]\rA=1\r", "General", "LogfileLevel",
       "[General]\rA=1\rLogfileLevel=2\r"},
      {"commented-out key is left alone", "[General]\r\n;LogfileLevel=1\r\n", "General",
       "LogfileLevel", "[General]\r\nLogfileLevel=2\r\n;LogfileLevel=1\r\n"},
      {"the key read (the first of two) is the one replaced",
       "[General]\r\nLogfileLevel=1\r\n[general]\r\nLogfileLevel=5\r\n", "General", "LogfileLevel",
       "[General]\r\nLogfileLevel=2\r\n[general]\r\nLogfileLevel=5\r\n"},
  };
  for (const PlaceRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(IniFile(), ec);
    if (row.before) WriteIni(*row.before);
    EXPECT_NE(
        MService::SaveIni(Wert::Integer(2), row.section, row.entry, IniFile(), box()).AlsInteger(),
        0);
    EXPECT_EQ(ReadFile(IniFile()), row.after);
    EXPECT_EQ(MService::LoadIniInteger(row.section, row.entry, IniFile(), false, box()), 2);
  }
}

struct DuplicateRow {
  const char* name;
  std::string before;
  std::int16_t read;  // LogfileLevel as read from `before`
  std::string after;  // the file after SaveIni of 2
};

// Older settings files may name a section or a key twice: as the private-profile functions
// do, the first section of the name and the first key in it are read and written, and every
// other line stays as it stands.
TEST_F(MServiceTest, DuplicatesReadAndWriteTheFirstSectionAndItsFirstKey) {
  // A -1 here stands for missing or empty. When the key exists only in the second section of the
  // name, the read finds nothing and the write adds it to the first section; the 5 further down is
  // neither read nor changed.
  const std::vector<DuplicateRow> rows = {
      {"key twice", "[General]\r\nLogfileLevel=1\r\nA=0\r\nLogfileLevel=5\r\n", 1,
       "[General]\r\nLogfileLevel=2\r\nA=0\r\nLogfileLevel=5\r\n"},
      {"first of two keys empty", "[General]\r\nLogfileLevel=\r\nLogfileLevel=5\r\n", -1,
       "[General]\r\nLogfileLevel=2\r\nLogfileLevel=5\r\n"},
      {"section twice, key in both",
       "[General]\r\nLogfileLevel=1\r\n[Other]\r\nLogfileLevel=7\r\n[general]\r\nLogfileLevel="
       "5\r\n",
       1,
       "[General]\r\nLogfileLevel=2\r\n[Other]\r\nLogfileLevel=7\r\n[general]\r\nLogfileLevel="
       "5\r\n"},
      {"section twice, key only in the second",
       "[General]\r\nA=1\r\n\r\n[GENERAL]\r\nLogfileLevel=5\r\n", -1,
       "[General]\r\nA=1\r\nLogfileLevel=2\r\n\r\n[GENERAL]\r\nLogfileLevel=5\r\n"},
      {"section twice, the first one empty", "[General]\r\n[General]\r\nLogfileLevel=5\r\n", -1,
       "[General]\r\nLogfileLevel=2\r\n[General]\r\nLogfileLevel=5\r\n"},
      {"both, in other cases",
       "[GENERAL]\r\nlogfilelevel = 1\r\nLOGFILELEVEL=3\r\n[General]\r\nLogfileLevel=5\r\n"
       "LogfileLevel=6\r\n",
       1,
       "[GENERAL]\r\nlogfilelevel = 2\r\nLOGFILELEVEL=3\r\n[General]\r\nLogfileLevel=5\r\n"
       "LogfileLevel=6\r\n"},
  };
  for (const DuplicateRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteIni(row.before);
    EXPECT_EQ(MService::LoadIniInteger("General", "LogfileLevel", IniFile(), false, box()),
              row.read);
    // No row stores a literal -1, so -1 can be mapped to empty text here; other expected integers
    // are compared by their decimal digits.
    EXPECT_EQ(MService::LoadIniString("General", "LogfileLevel", IniFile(), false, box()),
              row.read == -1 ? "" : std::to_string(row.read));
    EXPECT_NE(MService::SaveIni(Wert::Integer(2), "General", "LogfileLevel", IniFile(), box())
                  .AlsInteger(),
              0);
    EXPECT_EQ(ReadFile(IniFile()), row.after);
    // The load has to find the very entry the save wrote. Had the save changed the second section
    // instead, this would still give -1 or the old value.
    EXPECT_EQ(MService::LoadIniInteger("General", "LogfileLevel", IniFile(), false, box()), 2);
  }
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(reports().empty());
}

// A save must start from the file as it is now and change one entry, not write back what the
// instance read earlier.
TEST_F(MServiceTest, TwoInstancesWritingTwoKeysKeepBoth) {
  WriteIni(kSettings);
  // Each instance read its settings at Init; then both write, interleaved with a change
  // made by another program meanwhile.
  const std::int16_t level_a =
      MService::LoadIniInteger("General", "LogfileLevel", IniFile(), false, box());
  const std::int16_t timer_b =
      MService::LoadIniInteger("General", "TimerTimeOut", IniFile(), false, box());
  EXPECT_EQ(level_a, 1);
  EXPECT_EQ(timer_b, 3);
  MService::SaveIni(Wert::Integer(3), "General", "LogfileLevel", IniFile(), box());
  {
    // Appended without MService between two of its writes, so the second save has to take in
    // content the process has not written itself.
    std::ofstream out(IniFile(), std::ios::binary | std::ios::app);
    out << "[Extra]\r\nBy=hand\r\n";
  }
  // Were this save based on the content as of the previous one, [Extra] would be lost here.
  MService::SaveIni(Wert::Integer(7), "General", "TimerTimeOut", IniFile(), box());
  EXPECT_EQ(MService::LoadIniInteger("General", "LogfileLevel", IniFile(), false, box()), 3);
  EXPECT_EQ(MService::LoadIniInteger("General", "TimerTimeOut", IniFile(), false, box()), 7);
  EXPECT_EQ(MService::LoadIniString("Extra", "By", IniFile(), false, box()), "hand");
  EXPECT_EQ(MService::LoadIniString("General", "LogfilePath", IniFile(), false, box()),
            "/var/log/quorvel");
}

TEST_F(MServiceTest, SaveIniReplacesATemporaryFileLeftByAnInterruptedWrite) {
  WriteIni(kSettings);
  // A write killed before its rename leaves its temporary file; the next write takes the same
  // name, so files do not pile up.
  {
    // Cut off in the middle of a key, so any of it ending up in the settings file would show in
    // the comparison.
    std::ofstream stale(IniFile() + ".tmp", std::ios::binary);
    stale << "[General]\r\nLogfileLev";
  }
  // The first round meets the stale file and the second the clean state the first one leaves; both
  // must end with the settings file alone in the folder.
  for (const std::int16_t level : {2, 3}) {
    SCOPED_TRACE(level);
    EXPECT_NE(MService::SaveIni(Wert::Integer(level), "General", "LogfileLevel", IniFile(), box())
                  .AlsInteger(),
              0);
    EXPECT_EQ(ReadFile(IniFile()), SettingsWithLevel(std::to_string(level)));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"OX_Quorvel.ini"});
  }
}

TEST_F(MServiceTest, SaveIniPutsTheNewFileOnDiskBeforeItsRenameAndTheFolderAfter) {
  WriteIni(kSettings);
  // The recorded calls are compared as text, so the expected paths are built from the folder with
  // its links resolved.
  const fs::path folder = fs::canonical(dir);
  const std::string ini = (folder / "OX_Quorvel.ini").string();
  testing::DiskCalls disk;
  ASSERT_NE(
      MService::SaveIni(Wert::Integer(2), "General", "LogfileLevel", IniFile(), box()).AlsInteger(),
      0);
  // The order protects the settings in a crash. Data synced before the rename means that the name
  // cannot lead to a file whose content never reached the disk, and the sync of the folder
  // afterwards makes the rename itself last.
  EXPECT_EQ(disk.Calls(),
            (std::vector<std::string>{"fsync " + ini + ".tmp", "rename " + ini + ".tmp " + ini,
                                      "fsync " + folder.string()}));
  EXPECT_EQ(ReadFile(IniFile()), SettingsWithLevel("2"));
}

TEST_F(MServiceTest, SaveIniNeverWritesThroughALinkAtItsTemporaryName) {
  WriteIni(kSettings);
  const fs::path outside = dir / "outside" / "precious.txt";
  fs::create_directory(outside.parent_path());
  std::ofstream(outside, std::ios::binary) << "precious\n";
  // A plain open for writing would follow this link, empty the file it points to and put the
  // settings there.
  fs::create_symlink(outside, IniFile() + ".tmp");
  ASSERT_NE(
      MService::SaveIni(Wert::Integer(2), "General", "LogfileLevel", IniFile(), box()).AlsInteger(),
      0);
  EXPECT_EQ(ReadFile(outside), "precious\n");
  // Checks the name itself: had the link been renamed into place, the settings name would now be a
  // link to the outside file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(IniFile())));
  EXPECT_EQ(ReadFile(IniFile()), SettingsWithLevel("2"));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"OX_Quorvel.ini", "outside"}));
}

// The settings stand between head and tail and have to be found there; both parts are expected
// back byte for byte after the write.
struct HostileFileRow {
  const char* name;
  std::string head;  // what stands before the settings
  std::string tail;  // what stands after them
};

// Binary bytes, NULs, a line of a megabyte: the entries among them read as written, and a
// write changes the one value and keeps every other byte.
TEST_F(MServiceTest, HostileSettingsFileReadsAndWritesWithoutLoss) {
  std::string binary;
  // The factor is odd, so any 256 consecutive steps give each byte value once, starting with 13
  // and 252. The 4096 bytes hold all values 16 times, line ends, brackets and equals signs among
  // them, and are the same in each run.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + 13) % 256);
  const std::string megabyte_line(1024 * 1024, 'L');
  // The tail rows differ on purpose: "Long=" makes the megabyte an entry of [General], while the
  // last row is neither an entry nor ended, and the write must not add a line end to it.
  const std::vector<HostileFileRow> rows = {
      {"binary bytes before and after", binary + "\r\n", "\r\n" + binary},
      {"NUL bytes around the section", std::string(1000, '\0') + "\n",
       "\n" + std::string(1000, '\0')},
      {"a line of one megabyte before", megabyte_line + "\r\n", ""},
      {"a line of one megabyte after", "", "Long=" + megabyte_line + "\r\n"},
      {"a megabyte line with no line end at the file's end", "", megabyte_line},
  };
  for (const HostileFileRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string settings = "[General]\r\nLogfileLevel=1\r\nTimerTimeOut=3\r\n";
    WriteIni(row.head + settings + row.tail);
    EXPECT_EQ(MService::LoadIniInteger("General", "LogfileLevel", IniFile(), false, box()), 1);
    EXPECT_EQ(MService::LoadIniString("General", "TimerTimeOut", IniFile(), false, box()), "3");
    ASSERT_EQ(MService::SaveIni(Wert::Integer(2), "General", "LogfileLevel", IniFile(), box()),
              Wert::Integer(1));
    EXPECT_EQ(ReadFile(IniFile()),
              row.head + "[General]\r\nLogfileLevel=2\r\nTimerTimeOut=3\r\n" + row.tail);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"OX_Quorvel.ini"});
  }
  // A value of a megabyte is read as its first 254 characters, and written back whole.
  WriteIni("[General]\r\nLong=" + megabyte_line + "\r\n");
  // The limit applies to what the reader returns and not to how much of the line it can cope with.
  EXPECT_EQ(MService::LoadIniString("General", "Long", IniFile(), false, box()),
            std::string(254, 'L'));
  EXPECT_EQ(MService::LoadIniInteger("General", "Long", IniFile(), false, box()), 0);
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(reports().empty());
}

// A settings file of 100 MB (mostly a hole of NUL bytes, made in an instant) with the
// settings at its end: read and written back whole. The time each call takes is printed;
// every read loads the whole file.
TEST_F(MServiceTest, HundredMegabyteSettingsFileReadsAndWritesWithoutLoss) {
  constexpr std::uintmax_t kGross = 100u * 1024u * 1024u;
  // The leading line feed ends the line of NUL bytes, so the section header starts a line of its
  // own.
  const std::string settings = "\n[General]\r\nLogfileLevel=1\r\n";
  {
    std::ofstream(IniFile(), std::ios::binary).close();
    // Growing an empty file fills it with NUL bytes. The settings are appended afterwards, so they
    // begin exactly at offset kGross.
    fs::resize_file(IniFile(), kGross);
    std::ofstream out(IniFile(), std::ios::binary | std::ios::app);
    out << settings;
  }
  // Prints the duration but sets no limit on it, so a slow machine does not fail the test.
  auto timed = [](const char* what, auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::cout << "100 MB settings file: " << what << " " << ms << " ms\n";
  };
  timed("LoadIniInteger", [&] {
    EXPECT_EQ(MService::LoadIniInteger("General", "LogfileLevel", IniFile(), false, box()), 1);
  });
  timed("LoadIniString", [&] {
    EXPECT_EQ(MService::LoadIniString("General", "LogfileLevel", IniFile(), false, box()), "1");
  });
  timed("SaveIni", [&] {
    EXPECT_EQ(MService::SaveIni(Wert::Integer(3), "General", "LogfileLevel", IniFile(), box()),
              Wert::Integer(1));
  });
  // "1" becomes "3", one digit for another, so the size must not change by a byte.
  EXPECT_EQ(fs::file_size(IniFile()), kGross + settings.size());
  const std::string after = ReadFile(IniFile());
  // The first byte that is not NUL is the line feed before the section, so the whole stretch in
  // front of it came through the write unchanged.
  EXPECT_EQ(after.find_first_not_of('\0'), kGross);
  EXPECT_EQ(after.substr(kGross), "\n[General]\r\nLogfileLevel=3\r\n");
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"OX_Quorvel.ini"});
  EXPECT_TRUE(reports().empty());
}

TEST_F(MServiceTest, SaveIniThatCannotWriteReturnsZeroAndLeavesTheFile) {
  // A folder that does not exist: nothing can be created there.
  const std::string missing = (dir / "no-such-folder" / "OX_Quorvel.ini").string();
  EXPECT_EQ(MService::SaveIni(Wert::Integer(2), "General", "X", missing, box()), Wert::Integer(0));
  // SaveIni creates a missing file but not the folder it should stand in.
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
  // A settings name taken by a folder: it cannot be read, so it is not replaced.
  fs::create_directory(dir / "taken.ini");
  EXPECT_EQ(
      MService::SaveIni(Wert::Integer(2), "General", "X", (dir / "taken.ini").string(), box()),
      Wert::Integer(0));
  EXPECT_TRUE(fs::is_directory(dir / "taken.ini"));
  // The failed write has left no temporary file next to the folder either.
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"taken.ini"});
  // The platform's write reports by its result alone.
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace quorvel
