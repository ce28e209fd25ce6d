#include "station.h"

#include <fstream>
#include <random>

#include "settings/m_global.h"

namespace quorvel::testing {

void WorldTest::SetUp() {
  MGlobal::ResetForTesting();
  std::random_device rd;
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
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

void WorldTest::PrepareInstanz(std::int16_t nummer, const std::string& mb) {
  std::string nr = std::to_string(nummer);
  instanz.InstanzName = mb + "_Quorvel_" + nr;
  instanz.LogfilePath = dir.string();
  instanz.LogfileName = (dir / ("Quorvel-" + mb + "_" + nr + ".log")).string();
  instanz.LogfileSize = 100;
  instanz.TimerNewConnection = 300;
  instanz.TimerTestConnection = 10;
  instanz.TimerTimeOut = 3;
  instanz.VarZustand = "Ch1." + mb + "_T_qvl<.m" + mb + "_qvl_zustand>";
  instanz.ShapeKomm = sim_panel.ShapeKomm;
  instanz.KommText = sim_panel.KommText;
  instanz.FehlerText = sim_panel.FehlerText;
  instanz.CommandLogFile = sim_panel.CommandLogFile;
  instanz.AnzahlKanaele = 1;
  PrepareKanal();
}

void WorldTest::PrepareKanal() {
  const std::size_t pos = instanz.InstanzName.find("_Quorvel_");
  const std::string mb =
      pos == std::string::npos ? std::string() : instanz.InstanzName.substr(0, pos);
  const std::string basis = "Ch1." + mb + "_T_qvl<.m" + mb;
  DatenKanal& k = kanaele(1);
  k.Name = "Data";
  k.Dimension = 39;
  k.ItemFromPlc = instanz.InstanzName + "\\Data_FromPlc";
  k.ItemToPlc = instanz.InstanzName + "\\Data_ToPlc";
  k.VarDatazs = basis + "_qvl_datazs>";
  k.VarDatazsauf = basis + "_qvl_datazsauf>";
  k.VarDatavs = basis + "_qvl_datavs>";
  k.VarDatavsauf = basis + "_qvl_datavsauf>";
}

std::vector<std::string> WorldTest::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(LogFileName(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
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
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace quorvel::testing
