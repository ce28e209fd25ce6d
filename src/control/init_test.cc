/*
 * Runs Init on a control attached to a simulated station and checks what it leaves behind: derived
 * names, settings and their defaults, the start block of the log, panel texts, reports, the timer
 * and the step state. A test writes the settings file first, because Init reads it, then calls
 * Init and looks at the instance data, the panel, the log and the recorder. The header of a report
 * comes from global data that Init fills only halfway through, so its content shows whether a step
 * failed before or after that point. The last test compares the log byte for byte with one written
 * line by line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disk_calls.h"
#include "display/log.h"
#include "model/qvl.h"
#include "settings/m_global.h"
#include "station.h"

namespace quorvel {
namespace {

using testing::StationTest;
using namespace std::string_literals;

// Every line of the start block is written with the clock's start time.
const std::string kT = "T; 05:03:2024; 07:04:09; ";

// Adds the expected log to the station fixture. I() fetches the data from the current control on
// each call, so it stays right after CreateWithout has put another control in place and shows new
// values after a second Init.
class InitTest : public StationTest {
 protected:
  const InstanzDaten& I() { return control().Instanz(); }
  // Creates the control on a panel that lacks one of its controls.
  void CreateWithout(std::shared_ptr<PushButton> Panel::*fehlt) {
    // The member pointer picks which control to drop, and only in this local panel; the simulated
    // panel keeps its own, so a test can still look at it.
    Panel p = sim_panel.AsPanel(world->kit);
    p.*fehlt = nullptr;
    qvl = std::make_unique<QVL>(platform, p);
  }
  // The twelve expected lines in order: an empty one, the marker, the instance name, eight
  // settings of the single channel and an empty one. The count of 12 checked elsewhere comes from
  // here.
  std::vector<std::string> StartBlock(const std::string& instanz, const std::string& mb) {
    // For the designation M7 this gives Ch1.M7_T_qvl<.mM7, to which each variable adds its own
    // ending.
    const std::string basis = "Ch1." + mb + "_T_qvl<.m" + mb;
    return {kT,
            kT + "######################## START #########################",
            kT + instanz,
            kT + "Data",
            kT + "39",
            kT + instanz + "\\Data_FromPlc",
            kT + instanz + "\\Data_ToPlc",
            kT + basis + "_qvl_datazs>",
            kT + basis + "_qvl_datazsauf>",
            kT + basis + "_qvl_datavs>",
            kT + basis + "_qvl_datavsauf>",
            kT};
  }
};

TEST_F(InitTest, WorkedExampleDerivesEveryNameAndOpensTheLog) {
  WriteIni("[General]\nLogfileSize=50\n");  // no LogfilePath entry
  Init(3, 1, "M7");

  EXPECT_EQ(I().InstanzName, "M7_Quorvel_3");
  EXPECT_EQ(control().Kanaele()(1).ItemFromPlc, "M7_Quorvel_3\\Data_FromPlc");
  EXPECT_EQ(control().Kanaele()(1).ItemToPlc, "M7_Quorvel_3\\Data_ToPlc");
  EXPECT_EQ(control().Kanaele()(1).VarDatazs, "Ch1.M7_T_qvl<.mM7_qvl_datazs>");
  EXPECT_EQ(control().Kanaele()(1).VarDatavsauf, "Ch1.M7_T_qvl<.mM7_qvl_datavsauf>");
  EXPECT_EQ(control().Kanaele()(1).Dimension, 39);
  EXPECT_EQ(I().AnzahlKanaele, 1);
  EXPECT_EQ(I().VarZustand, "Ch1.M7_T_qvl<.mM7_qvl_zustand>");
  // Without an entry for the log folder Init falls back to the folder of the component, which is
  // the test's directory.
  EXPECT_EQ(I().LogfilePath, dir.string());
  EXPECT_EQ(I().LogfileName, (dir / "Quorvel-M7_3.log").string());
  EXPECT_EQ(I().LogfileSize, 50);
  EXPECT_EQ(MGlobal::Global().MeldungU, "Vantrel - Quorvel 3");
  EXPECT_EQ(MGlobal::Global().MeldungB, kWahr);
  EXPECT_EQ(MGlobal::Global().MeldungF, 33023);

  EXPECT_EQ(control().Station().Nummer, 3);
  EXPECT_EQ(control().Station().AktuelleMaschine, 1);
  EXPECT_EQ(control().Station().MaschinenBezeichnung, "M7");
  EXPECT_EQ(control().Station().InitErfolgt, kWahr);
  EXPECT_EQ(I().ShapeKomm, sim_panel.ShapeKomm);
  EXPECT_EQ(I().KommText, sim_panel.KommText);
  EXPECT_EQ(I().FehlerText, sim_panel.FehlerText);
  EXPECT_EQ(I().CommandLogFile, sim_panel.CommandLogFile);
  EXPECT_EQ(control().AbsoluteHoehe(), 1140);

  // The whole log is compared, so this also proves that the first tick adds no line of its own.
  EXPECT_EQ(LogLines(), StartBlock("M7_Quorvel_3", "M7"));

  // The heading is built through the language change, and the first tick has run.
  EXPECT_EQ(sim_panel.Überschrift->TextOff(), "M7_Quorvel_3 - @Quorvel.M7.Part3.0");
  EXPECT_EQ(I().Schritt, kSchrittStart);
  // Init sets the counter to 0 and then runs one tick itself, which leaves it at 1 without any
  // Tick from the test.
  EXPECT_EQ(I().SchrittZaehler, 1);
  EXPECT_EQ(I().KommZeileText, "$$$@Vantrel.System.11$$$ : 00:01");
  EXPECT_TRUE(sim_panel.Timer->Enabled());
  EXPECT_TRUE(world->errors->reports.empty());
}

struct DefaultsRow {
  const char* name;
  const char* ini;  // body of section [General]; nullptr: no settings file at all
  std::int32_t size;
  std::int16_t level;
  // Expected values after the defaults have been applied, in the order TimerNewConnection,
  // TimerTestConnection, TimerTimeOut.
  std::int16_t neu, test, time_out;
};

// GoogleTest finds this through the namespace of the row type and prints the name in messages;
// without it the row would be shown as raw bytes.
void PrintTo(const DefaultsRow& row, std::ostream* os) { *os << row.name; }

// The fixture is already a test class, so only the parameter interface is added, which TEST_P
// needs.
class InitDefaultsTest : public InitTest, public ::testing::WithParamInterface<DefaultsRow> {};

TEST_P(InitDefaultsTest, SettingsAndTheirDefaults) {
  const DefaultsRow& row = GetParam();
  // A null body leaves the file out altogether, while an empty one writes just the section line;
  // both must lead to the same defaults.
  if (row.ini != nullptr) WriteIni(std::string("[General]\n") + row.ini);
  Init();
  EXPECT_EQ(I().LogfilePath, dir.string());
  EXPECT_EQ(I().LogfileSize, row.size);
  EXPECT_EQ(I().LogfileLevel, row.level);
  // The caption is set after the level has been corrected, so a level of -2 shows as 0.
  EXPECT_EQ(sim_panel.CommandLevel->Caption(), std::to_string(row.level));
  EXPECT_EQ(I().TimerNewConnection, row.neu);
  EXPECT_EQ(I().TimerTestConnection, row.test);
  EXPECT_EQ(I().TimerTimeOut, row.time_out);
  // Missing or unusable settings are replaced silently; no message box may open for them.
  EXPECT_TRUE(world->message_box->texts.empty());
}

// The smallest allowed size is 1, but 0 for the level and the timers, so a 0 is replaced by 100
// for the size and kept elsewhere. A missing entry reads as -1, so writing -1 acts like leaving it
// out. The size 32768 wraps to -32768 in 16 bits, falls below 1 and becomes 100. There is no upper
// limit, hence level 7 stays. The row names become part of the test names and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, InitDefaultsTest,
    ::testing::Values(
        DefaultsRow{"NoSettingsFile", nullptr, 100, 0, 300, 10, 3},
        DefaultsRow{"EmptySection", "", 100, 0, 300, 10, 3},
        DefaultsRow{"SizeZero", "LogfileSize=0\n", 100, 0, 300, 10, 3},
        DefaultsRow{"SizeNegative", "LogfileSize=-5\n", 100, 0, 300, 10, 3},
        DefaultsRow{"SizeAbove16BitWraps", "LogfileSize=32768\n", 100, 0, 300, 10, 3},
        DefaultsRow{"SizeKept", "LogfileSize=250\n", 250, 0, 300, 10, 3},
        DefaultsRow{"LevelNegative", "LogfileLevel=-2\n", 100, 0, 300, 10, 3},
        DefaultsRow{"LevelAboveThreeKept", "LogfileLevel=7\n", 100, 7, 300, 10, 3},
        DefaultsRow{"NewConnectionZeroStays", "TimerNewConnection=0\n", 100, 0, 0, 10, 3},
        DefaultsRow{"NewConnectionMinusOne", "TimerNewConnection=-1\n", 100, 0, 300, 10, 3},
        DefaultsRow{"TestConnectionZeroStays", "TimerTestConnection=0\n", 100, 0, 300, 0, 3},
        DefaultsRow{"TestConnectionNegative", "TimerTestConnection=-4\n", 100, 0, 300, 10, 3},
        DefaultsRow{"TimeOutZeroStays", "TimerTimeOut=0\n", 100, 0, 300, 10, 0},
        DefaultsRow{"TimeOutNegative", "TimerTimeOut=-1\n", 100, 0, 300, 10, 3},
        DefaultsRow{"AllGiven",
                    "LogfileSize=20\nLogfileLevel=2\nTimerNewConnection=5\n"
                    "TimerTestConnection=4\nTimerTimeOut=9\n",
                    20, 2, 5, 4, 9}),
    [](const ::testing::TestParamInfo<DefaultsRow>& info) { return info.param.name; });

TEST_F(InitTest, LogfilePathFromTheSettingsFile) {
  // A folder other than the component's, so the fallback could not produce the same result by
  // chance.
  const std::filesystem::path logs = dir / "logs";
  std::filesystem::create_directories(logs);
  WriteIni("[General]\nLogfilePath=" + logs.string() + "\n");
  Init(3, 1, "M7");
  EXPECT_EQ(I().LogfilePath, logs.string());
  EXPECT_EQ(I().LogfileName, (logs / "Quorvel-M7_3.log").string());
  EXPECT_EQ(LogLines().size(), 12u);
}

TEST_F(InitTest, TrailingSeparatorOfTheLogFolderIsKept) {
  const std::filesystem::path logs = dir / "logs";
  std::filesystem::create_directories(logs);
  WriteIni("[General]\nLogfilePath=" + logs.string() + "/\n");
  Init(3, 1, "M7");
  EXPECT_EQ(I().LogfilePath, logs.string() + "/");
  // The folder's own slash and the one Init adds both stay. The doubled separator still names the
  // same file, which the next check confirms.
  EXPECT_EQ(I().LogfileName, logs.string() + "//Quorvel-M7_3.log");
  EXPECT_TRUE(std::filesystem::exists(logs / "Quorvel-M7_3.log"));
  EXPECT_EQ(LogLines().size(), 12u);
}

struct NamesRow {
  const char* name;
  std::int16_t nummer;
  // These are std::string, not const char*, because one row has a NUL inside that would cut a C
  // string short.
  std::string mb;
  std::string instanz;
  std::string var_datazs;
  // Just the file name; the test puts the directory in front of it.
  std::string log_datei;
  std::string meldung;
};

void PrintTo(const NamesRow& row, std::ostream* os) { *os << row.name; }

// `n` letters of four bytes each (U+1F600).
std::string Viermal(int n) {
  // Each round adds four bytes, so 59 letters are 236 bytes and 64 letters are 256.
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

class InitNamesTest : public InitTest, public ::testing::WithParamInterface<NamesRow> {};

TEST_P(InitNamesTest, NamesFromNumberAndDesignation) {
  const NamesRow& row = GetParam();
  Init(row.nummer, 1, row.mb);
  EXPECT_EQ(I().InstanzName, row.instanz);
  EXPECT_EQ(control().Kanaele()(1).ItemToPlc, row.instanz + "\\Data_ToPlc");
  EXPECT_EQ(control().Kanaele()(1).VarDatazs, row.var_datazs);
  // The designation is kept exactly as given here and in the instance and variable names; only the
  // log's file name has characters replaced.
  EXPECT_EQ(control().Station().MaschinenBezeichnung, row.mb);
  EXPECT_EQ(MGlobal::Global().MeldungU, row.meldung);
  // The log stays inside the log folder whatever the designation holds.
  EXPECT_EQ(I().LogfileName, (dir / row.log_datei).string());
  EXPECT_TRUE(std::filesystem::exists(dir / row.log_datei));
  EXPECT_EQ(LogLines().size(), 12u);
}

// A slash or a NUL becomes an underscore in the log name, while dots stay, since behind the fixed
// prefix they no longer name a parent folder. The longest designation is cut to 59 letters: 236
// bytes, 8 of prefix and 6 for "_5.log" make 250, or 254 with ".tmp" added. A sixtieth letter
// would bring that to 258, beyond the 255 bytes common file systems allow. The s suffix keeps the
// part of a literal behind its NUL.
INSTANTIATE_TEST_SUITE_P(
    Rows, InitNamesTest,
    ::testing::Values(
        NamesRow{"NegativeNumberKeepsItsSign", -2, "A", "A_Quorvel_-2",
                 "Ch1.A_T_qvl<.mA_qvl_datazs>", "Quorvel-A_-2.log", "Vantrel - Quorvel -2"},
        NamesRow{"EmptyDesignation", 3, "", "_Quorvel_3", "Ch1._T_qvl<.m_qvl_datazs>",
                 "Quorvel-_3.log", "Vantrel - Quorvel 3"},
        NamesRow{"SlashOnlyReplacedInTheLogName", 3, "L1/L2", "L1/L2_Quorvel_3",
                 "Ch1.L1/L2_T_qvl<.mL1/L2_qvl_datazs>", "Quorvel-L1_L2_3.log",
                 "Vantrel - Quorvel 3"},
        NamesRow{"NulOnlyReplacedInTheLogName", 12, "A\0B"s, "A\0B_Quorvel_12"s,
                 "Ch1.A\0B_T_qvl<.mA\0B_qvl_datazs>"s, "Quorvel-A_B_12.log",
                 "Vantrel - Quorvel 12"},
        NamesRow{"DotDotAlone", 1, "..", ".._Quorvel_1", "Ch1..._T_qvl<.m.._qvl_datazs>",
                 "Quorvel-.._1.log", "Vantrel - Quorvel 1"},
        NamesRow{"DotDotPath", 1, "../../etc/x", "../../etc/x_Quorvel_1",
                 "Ch1.../../etc/x_T_qvl<.m../../etc/x_qvl_datazs>", "Quorvel-.._.._etc_x_1.log",
                 "Vantrel - Quorvel 1"},
        NamesRow{"QuotesAndBlanks", 2, "\"M 7\" 'a'", "\"M 7\" 'a'_Quorvel_2",
                 "Ch1.\"M 7\" 'a'_T_qvl<.m\"M 7\" 'a'_qvl_datazs>", "Quorvel-\"M 7\" 'a'_2.log",
                 "Vantrel - Quorvel 2"},
        NamesRow{"LettersBeyondAscii", 4, "Prüfstand Ω 試験", "Prüfstand Ω 試験_Quorvel_4",
                 "Ch1.Prüfstand Ω 試験_T_qvl<.mPrüfstand Ω 試験_qvl_datazs>",
                 "Quorvel-Prüfstand Ω 試験_4.log", "Vantrel - Quorvel 4"},
        NamesRow{"LongestDesignationOfFourByteLetters", 5, Viermal(64), Viermal(64) + "_Quorvel_5",
                 "Ch1." + Viermal(64) + "_T_qvl<.m" + Viermal(64) + "_qvl_datazs>",
                 "Quorvel-" + Viermal(59) + "_5.log", "Vantrel - Quorvel 5"}),
    [](const ::testing::TestParamInfo<NamesRow>& info) { return info.param.name; });

TEST_F(InitTest, RemovesTemporaryFilesLeftBesideTheSettingsAndTheLog) {
  namespace fs = std::filesystem;
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  WriteIni("[General]\nLogfilePath=" + logs.string() + "\nLogfileLevel=2\n");
  // What a write killed before its rename leaves: a torn settings file, a half-copied log.
  for (const fs::path& stale : {dir / "OX_Quorvel.ini.tmp", logs / "Quorvel-M7_3.log.tmp"}) {
    // The stream is a temporary, so the file is complete and closed at the end of the statement,
    // before Init looks for it.
    std::ofstream(stale, std::ios::binary) << std::string(5000, 'x');
  }
  // A folder under such a name is nobody's leftover: it stays.
  fs::create_directory(logs / "Quorvel-M8_3.log.tmp");

  Init(3, 1, "M7");
  EXPECT_FALSE(fs::exists(dir / "OX_Quorvel.ini.tmp"));
  EXPECT_FALSE(fs::exists(logs / "Quorvel-M7_3.log.tmp"));
  // Level 2 shows that the real settings file was kept and read, not the torn copy beside it.
  EXPECT_EQ(I().LogfileLevel, 2);
  EXPECT_EQ(LogLines(), StartBlock("M7_Quorvel_3", "M7"));

  // The designation M8 makes the log's temporary name equal to that of the folder. Failing to
  // remove it must also stay unreported, since Init runs this step under a trap that ignores
  // failures.
  Init(3, 1, "M8");
  EXPECT_TRUE(fs::is_directory(logs / "Quorvel-M8_3.log.tmp"));
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(InitTest, AFailingStepIsReportedWithTheTagAndABlankAndInitGoesOn) {
  WriteIni("[General]\nTimerNewConnection=7\n");
  // The button that shows the log level is missing, so setting its caption raises 91 in the middle
  // of reading the settings.
  CreateWithout(&Panel::CommandLevel);
  Init();
  // Step 5 fails before the report header is set by the later steps.
  ASSERT_EQ(world->errors->reports.size(), 1u);
  EXPECT_EQ(world->errors->reports[0].nummer, 91);
  // The header fields are still at their initial values. The blank at the end belongs to the text:
  // tag, one blank and a detail that stays empty.
  EXPECT_EQ(world->errors->reports[0].text, "###U:### ###B:false### ###F:0###Quorvel.InitLet ");
  // This entry is read after the failing step, so the 7 proves that only that single step was
  // given up.
  EXPECT_EQ(I().TimerNewConnection, 7);
  EXPECT_EQ(I().InstanzName, "M7_Quorvel_3");
  EXPECT_EQ(LogLines().size(), 12u);
  EXPECT_EQ(I().SchrittZaehler, 1);
  EXPECT_TRUE(sim_panel.Timer->Enabled());
}

TEST_F(InitTest, WithoutLanguageControlTheCycleStillStarts) {
  Panel p = sim_panel.AsPanel(world->kit);
  // Here the failing step, the language change, comes late in Init: the header is already filled,
  // unlike in the test before. The step that starts the cycle follows it and must still run.
  p.VWLanguage = nullptr;
  qvl = std::make_unique<QVL>(platform, p);
  Init();
  ASSERT_FALSE(world->errors->reports.empty());
  EXPECT_EQ(world->errors->reports[0].nummer, 91);
  EXPECT_EQ(world->errors->reports[0].text,
            "###U:Vantrel - Quorvel 3### ###B:true### ###F:33023###Quorvel.InitLet ");
  EXPECT_EQ(I().Schritt, kSchrittStart);
  EXPECT_EQ(I().SchrittZaehler, 1);
  EXPECT_TRUE(sim_panel.Timer->Enabled());
}

TEST_F(InitTest, SecondInitRecomputesAndRestartsWithoutDroppingTheConnection) {
  Init(3, 1, "M7");
  // The second Init has to meet a live connection, so the cycle is first driven past its start
  // step; the two assertions after this confirm the state the rest depends on.
  Tick(2);  // start step and first attempt
  ASSERT_EQ(I().Schritt, kSchrittDaten);
  ASSERT_EQ(I().Verbunden, kWahr);
  WriteIni("[General]\nTimerTestConnection=4\nLogfileLevel=1\n");
  // Drops what the first run recorded, so a server entry found below can only come from the second
  // Init.
  world->recorder.Clear();

  Init(3, 2, "M7");
  EXPECT_TRUE(Recorded("server").empty());
  EXPECT_EQ(I().Verbunden, kWahr);
  EXPECT_TRUE(control().KMX_ObjDataAccess());
  EXPECT_EQ(I().TimerTestConnection, 4);
  EXPECT_EQ(I().LogfileLevel, 1);
  EXPECT_EQ(control().Station().AktuelleMaschine, 2);
  // The step machine starts over although the connection is kept: step and counter are the same as
  // after a first Init.
  EXPECT_EQ(I().Schritt, kSchrittStart);
  EXPECT_EQ(I().SchrittZaehler, 1);
  EXPECT_EQ(I().KommZeileText, "$$$@Vantrel.System.11$$$ : 00:01");
  EXPECT_TRUE(sim_panel.Timer->Enabled());
  int starts = 0;
  for (const std::string& line : LogLines()) {
    if (line.find("######################## START") != std::string::npos) ++starts;
  }
  // Number and designation are unchanged, so both runs write to one log, and the second block is
  // appended without replacing the first.
  EXPECT_EQ(starts, 2);
}

TEST_F(InitTest, InitAfterTerminateRecomputesButRunsNoTick) {
  Init(3, 1, "M7");
  Flag f = kWahr;
  control().Terminate(f);
  WriteIni("[General]\nTimerNewConnection=7\n");
  world->recorder.Clear();

  // Another number and designation than before, so names left over from the first run would be
  // noticed. They also lead to a new log file, which therefore holds a single start block.
  Init(4, 1, "M8");
  EXPECT_EQ(I().InstanzName, "M8_Quorvel_4");
  EXPECT_EQ(I().VarZustand, "Ch1.M8_T_qvl<.mM8_qvl_zustand>");
  EXPECT_EQ(I().TimerNewConnection, 7);
  EXPECT_EQ(LogLines(), StartBlock("M8_Quorvel_4", "M8"));
  EXPECT_EQ(I().Schritt, kSchrittStart);
  // Init resets the counter but skips its own tick once the control has been ended. The timer
  // stays off for the same reason, as it is that tick which enables it.
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_FALSE(sim_panel.Timer->Enabled());
  EXPECT_TRUE(world->recorder.Lines().empty());

  // Ticks arriving from outside must not wake the ended control either: the counter stays at 0 and
  // nothing is recorded.
  Tick(5);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_TRUE(world->recorder.Lines().empty());
}

struct StartBlockRow {
  const char* name;
  // In units of 1024 bytes, so 10 means a limit of 10240 bytes.
  std::int32_t limit_kib;  // LogfileSize
  std::size_t before;      // bytes of lines in the log before Init
  std::size_t appends;     // writes of the log that Init makes, at most
};

void PrintTo(const StartBlockRow& row, std::ostream* os) { *os << row.name; }

// Supplies raw access to log files. All reading and writing is binary, so the CR LF pairs are
// compared as they are on disk and no platform translates them.
class InitStartBlockTest : public InitTest, public ::testing::WithParamInterface<StartBlockRow> {
 protected:
  // Lines of 64 bytes with their CR LF, `bytes` of them in all (rounded up).
  static std::string Lines(std::size_t bytes) {
    // Each line is padded with x to 62 bytes and gets CR LF. Whole lines are added until the size
    // is reached: 10000 bytes become 157 lines, or 10048 bytes, which leaves 192 below a limit of
    // 10240.
    std::string text;
    for (int n = 0; text.size() < bytes; ++n) {
      std::string zeile = "T; 01:01:2024; 00:00:00; earlier line " + std::to_string(n) + " ";
      zeile.resize(62, 'x');
      text += zeile + "\r\n";
    }
    return text;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
};

// Init writes its start block with one append (or, where a line of it takes the log over its
// limit, one up to that line and one after the cut), and leaves the log byte for byte as the
// same lines written one by one leave it: the cut after the same line, the lines after it
// behind the cut's line.
TEST_P(InitStartBlockTest, TheStartBlockIsOneAppendAndTheLogAsItsLinesOneByOne) {
  const StartBlockRow& row = GetParam();
  WriteIni("[General]\nLogfileSize=" + std::to_string(row.limit_kib) + "\n");
  const std::filesystem::path log = dir / "Quorvel-M7_3.log";
  const std::string vorher = Lines(row.before);
  // The older lines have to be in place before Init, which appends to them and cuts them where the
  // limit demands it.
  Write(log, vorher);

  std::vector<std::string> schreiben;
  {
    // The inner block limits the life of the recorder to Init and the reading of its calls; the
    // comparison log is written after it.
    testing::DiskCalls disk(true);
    Init(3, 1, "M7");
    // The calls are matched by the resolved path. The blank at the end closes the name, so writes
    // to a file with the same beginning, such as one ending in .tmp, are not counted.
    const std::string name = "write " + std::filesystem::canonical(log).string() + " ";
    for (const std::string& c : disk.Calls())
      if (c.rfind(name, 0) == 0) schreiben.push_back(c);
  }
  EXPECT_GE(schreiben.size(), 1u);
  EXPECT_LE(schreiben.size(), row.appends) << ::testing::PrintToString(schreiben);

  // The same lines one by one, with SchreibeLogZeile, into a copy of the log as it was.
  InstanzDaten einzeln = I();
  einzeln.LogfileName = (dir / "one-by-one.log").string();
  Write(einzeln.LogfileName, vorher);
  // SchreibeLogZeile puts type and time in front itself, so the prefix is cut off here; the first
  // and last lines become empty texts.
  for (const std::string& zeile : StartBlock("M7_Quorvel_3", "M7"))
    Ox_Modul::SchreibeLogZeile(zeile.substr(kT.size()), "T", 0, einzeln, "Init");
  const std::string erwartet = Read(einzeln.LogfileName);
  const std::string geschrieben = Read(log);
  EXPECT_TRUE(geschrieben == erwartet) << "Init's log:\n"
                                       << geschrieben << "\none by one:\n"
                                       << erwartet;
  // With no older lines the file must be exactly the block. The recorded call ends in its byte
  // count, so comparing that with the block's size proves that one write carried all twelve lines.
  if (row.before == 0) {
    std::string block;
    for (const std::string& zeile : StartBlock("M7_Quorvel_3", "M7")) block += zeile + "\r\n";
    EXPECT_TRUE(geschrieben == block) << geschrieben;
    ASSERT_EQ(schreiben.size(), 1u);
    EXPECT_EQ(schreiben[0].substr(schreiben[0].rfind(' ') + 1), std::to_string(block.size()));
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

// The last column is an upper bound: 1 where nothing is cut, 2 where one cut splits the block, and
// 12, one append per line, where the limit is smaller than the block itself.
INSTANTIATE_TEST_SUITE_P(
    Logs, InitStartBlockTest,
    ::testing::Values(StartBlockRow{"EmptyLog", 100, 0, 1},
                      StartBlockRow{"LogWellBelowItsLimit", 100, 50 * 1024, 1},
                      // 10240 bytes: the block's fifth line takes the log over its limit,
                      // and the cut after it leaves room for the rest.
                      StartBlockRow{"LimitReachedInTheBlock", 10, 10000, 2},
                      // 1024 bytes, a cut of 102: one line after another takes the log over
                      // its limit again, each ending an append.
                      StartBlockRow{"LimitBelowTheBlock", 1, 900, 12}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
