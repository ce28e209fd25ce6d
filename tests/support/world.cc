/*
 * Sets up and clears away the state around each test, and reads back what the test left in the log
 * and the recorder. SetUp must run before PrepareInstanz, which builds its paths from the folder
 * and would lose its values to the fresh record.
 */
#include <fstream>
#include <random>

#include "control/namen.h"
#include "settings/m_global.h"
#include "station.h"

namespace quorvel::testing {

void WorldTest::SetUp() {
  MGlobal::ResetForTesting();
  std::random_device rd;
  // Two random numbers in the name keep test processes that run side by side out of each other's
  // folders.
  dir = std::filesystem::temp_directory_path() /
        ("quorvel-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  world = std::make_unique<sim::SimWorld>(dir);
  platform = world->MakePlatform();
  instanz = InstanzDaten{};
  instanz.Welt = &platform;
}

void WorldTest::TearDown() {
  world.reset();
  MGlobal::ResetForTesting();
  // A test may have taken rights from the folder, which would block the removal, so the owner's
  // rights are added back first. With ec, a failure here does not throw.
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

void WorldTest::PrepareInstanz(std::int16_t nummer, const std::string& mb) {
  const StationsNamen namen = NamenDerStation(mb, nummer);
  instanz.InstanzName = namen.InstanzName;
  instanz.LogfilePath = dir.string();
  instanz.LogfileName = (dir / namen.LogDatei).string();
  instanz.LogfileSize = 100;
  instanz.TimerNewConnection = 300;
  instanz.TimerTestConnection = 10;
  instanz.TimerTimeOut = 3;
  instanz.VarZustand = namen.VarZustand;
  instanz.ShapeKomm = sim_panel.ShapeKomm;
  instanz.KommText = sim_panel.KommText;
  instanz.FehlerText = sim_panel.FehlerText;
  instanz.CommandLogFile = sim_panel.CommandLogFile;
  instanz.AnzahlKanaele = 1;
  Einrichten(kanaele(1), namen.Kanal);
}

std::vector<std::string> WorldTest::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(LogFileName(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the CR and getline drops only the LF, so "abc\r\n" arrives as "abc\r" and
    // is stored as "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void WorldTest::WriteIni(const std::string& content) const {
  std::ofstream out(IniFile(), std::ios::binary);
  out << content;
}

std::vector<std::string> WorldTest::Recorded(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : world->recorder.Lines()) {
    // An empty prefix compares zero characters and so matches every line.
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace quorvel::testing
