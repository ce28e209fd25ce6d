// The rooms of src/ in their order from the bottom up: a file may include headers of its own
// room and of the rooms below it, never of one above. A file's room is its first folder under
// src/, nothing else. The test reads every #include line of the component's own files (not
// its tests) and names each one that points upwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The folders of src/, from the bottom up. model/ holds the records, the declaration of class
// QVL and the ports the component is handed: every room above sees it, since QVL's members are
// defined in the rooms of their subsystems (Timer_Timer in cycle/, the notification in
// exchange/). control/ (creation and teardown, Init, the handlers) sits on top.
constexpr std::array<std::string_view, 7> kRooms = {
    "base", "settings", "model", "display", "exchange", "cycle", "control",
};

// The room of a path relative to src/ ("cycle/timer.cc" is in cycle); -1 when its first
// folder is none of them, or it has no folder.
int RoomOf(const std::string& pfad) {
  const std::size_t schnitt = pfad.find('/');
  if (schnitt == std::string::npos) return -1;
  const std::string_view ordner = std::string_view(pfad).substr(0, schnitt);
  const auto it = std::find(kRooms.begin(), kRooms.end(), ordner);
  return it == kRooms.end() ? -1 : static_cast<int>(it - kRooms.begin());
}

bool IstTest(const fs::path& datei) {
  const std::string name = datei.filename().string();
  return name.ends_with("_test.cc") || name.ends_with("_fixture.h");
}

// One finding per file outside every room and per include that points upwards, as
// "display/anzeigen.cc:7: includes control/namen.h (control) from display".
std::vector<std::string> UpwardIncludes(const fs::path& src) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<fs::path> dateien;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cc") && !IstTest(e.path()))
      dateien.push_back(e.path());
  }
  std::sort(dateien.begin(), dateien.end());

  std::vector<std::string> befunde;
  for (const fs::path& datei : dateien) {
    const std::string pfad = datei.lexically_relative(src).generic_string();
    const int eigener = RoomOf(pfad);
    if (eigener < 0) {
      befunde.push_back(pfad + ": belongs to no room");
      continue;
    }
    std::ifstream in(datei);
    std::string zeile;
    for (int nr = 1; std::getline(in, zeile); ++nr) {
      std::smatch m;
      if (!std::regex_search(zeile, m, kInclude)) continue;
      const std::string ziel = m[1].str();
      // Only headers of the rooms count; a name without a folder is the file's neighbour.
      if (!fs::exists(src / ziel) || ziel.find('/') == std::string::npos) continue;
      const int ihrer = RoomOf(ziel);
      if (ihrer >= 0 && ihrer <= eigener) continue;
      befunde.push_back(pfad + ":" + std::to_string(nr) + ": includes " + ziel + " (" +
                        (ihrer < 0 ? std::string("no room") : std::string(kRooms[ihrer])) +
                        ") from " + std::string(kRooms[eigener]));
    }
  }
  return befunde;
}

std::string Liste(const std::vector<std::string>& befunde) {
  std::string text;
  for (const std::string& b : befunde) text += "\n  " + b;
  return text;
}

TEST(LayersTest, TheComponentIncludesOnlyDownwards) {
  const std::vector<std::string> befunde = UpwardIncludes(QUORVEL_SRC_DIR);
  EXPECT_TRUE(befunde.empty()) << "upward includes in " << QUORVEL_SRC_DIR << ":" << Liste(befunde);
}

// Every folder of src/ is a room of the order, and every room is a folder:
// a new folder gets its place in the order, a renamed one does not leave a stale name behind.
TEST(LayersTest, TheRoomsAreTheFoldersOfSrc) {
  std::vector<std::string> ordner;
  for (const fs::directory_entry& e : fs::directory_iterator(QUORVEL_SRC_DIR))
    if (e.is_directory()) ordner.push_back(e.path().filename().string());
  std::sort(ordner.begin(), ordner.end());
  std::vector<std::string> raeume(kRooms.begin(), kRooms.end());
  std::sort(raeume.begin(), raeume.end());
  EXPECT_EQ(ordner, raeume);
}

// The scan itself, on a small tree of its own: what it must find, and what it must let pass.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    src = fs::temp_directory_path() / ("quorvel-layers-" + std::to_string(rd()));
    fs::create_directories(src);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(src, ec);
  }
  void Datei(const std::string& pfad, const std::string& inhalt) {
    fs::create_directories((src / pfad).parent_path());
    std::ofstream(src / pfad) << inhalt;
  }

  fs::path src;
};

TEST_F(ScanTest, NamesEachUpwardIncludeWithFileAndLine) {
  Datei("base/wert.h", "#pragma once\n");
  Datei("model/records.h", "#pragma once\n#include \"base/wert.h\"\n");
  Datei("control/init.h", "#pragma once\n");
  // A header left in control/ is control's, whatever its name: no file escapes its folder.
  Datei("control/qvl.h", "#pragma once\n");
  Datei("cycle/status.h", "#pragma once\n");
  Datei("display/log.h", "#pragma once\n");
  Datei("display/anzeigen.cc",
        "// refresh\n#include <string>\n\n#include \"model/records.h\"\n"
        "#include \"cycle/status.h\"\n  #  include \"control/init.h\"\n#include \"display/log.h\"\n"
        "#include \"control/qvl.h\"\n");
  Datei("model/records.cc", "#include \"model/records.h\"\n#include \"display/log.h\"\n");
  EXPECT_EQ(UpwardIncludes(src),
            (std::vector<std::string>{
                "display/anzeigen.cc:5: includes cycle/status.h (cycle) from display",
                "display/anzeigen.cc:6: includes control/init.h (control) from display",
                "display/anzeigen.cc:8: includes control/qvl.h (control) from display",
                "model/records.cc:2: includes display/log.h (display) from model",
            }));
}

TEST_F(ScanTest, PassesDownwardOwnRoomAndOutsideIncludesAndSkipsTests) {
  Datei("base/wert.h", "#pragma once\n");
  Datei("settings/m_global.h", "#pragma once\n#include \"base/wert.h\"\n");
  Datei("model/qvl.h",
        "#pragma once\n#include \"base/wert.h\"\n#include \"settings/m_global.h\"\n");
  Datei("control/init.h", "#pragma once\n");
  Datei("control/init.cc",
        "#include \"control/init.h\"\n#include \"model/qvl.h\"\n#include \"cycle/status.h\"\n");
  Datei("cycle/status.h", "#pragma once\n#include \"model/qvl.h\"\n#include \"sim_world.h\"\n");
  Datei("cycle/status_test.cc", "#include \"control/init.h\"\n");
  Datei("exchange/server.h", "#pragma once\n");
  Datei("exchange/notify.cc", "#include \"exchange/server.h\"\n#include \"model/qvl.h\"\n");
  Datei("display/log.cc", "#include \"log.h\"\n#include <QWidget>\n");
  EXPECT_EQ(UpwardIncludes(src), std::vector<std::string>{});
}

TEST_F(ScanTest, AFileOutsideEveryRoomIsNamed) {
  Datei("base/wert.h", "#pragma once\n");
  Datei("transport/mqtt.cc", "#include \"base/wert.h\"\n");
  Datei("loose.h", "#pragma once\n");
  Datei("cycle/timer.cc", "#include \"base/wert.h\"\n#include \"transport/mqtt.h\"\n");
  Datei("transport/mqtt.h", "#pragma once\n");
  EXPECT_EQ(UpwardIncludes(src),
            (std::vector<std::string>{
                "cycle/timer.cc:2: includes transport/mqtt.h (no room) from cycle",
                "loose.h: belongs to no room",
                "transport/mqtt.cc: belongs to no room",
                "transport/mqtt.h: belongs to no room",
            }));
}

}  // namespace
}  // namespace quorvel::testing
