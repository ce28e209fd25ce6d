// The rooms of src/ in their order from the bottom up: a file may include headers of its own
// layer and of the layers below it, never of one above. The test reads every #include line of
// the component's own files (not its tests) and names each one that points upwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

struct Layer {
  const char* name;
  // Folders ("display/") and single files ("control/qvl.h") of src/; a file named here
  // belongs to this layer whatever its folder's layer is.
  std::vector<std::string> members;
};

// control/ holds two layers. Its records, widget ports, panel design, the ports the host
// hands over and the declaration of the class QVL are seen by every room: QVL's members are
// defined in the rooms of their subsystems (Timer_Timer in cycle/, the notification in
// exchange/). The rest of control/ (creation and teardown, Init, the handlers, the ports
// only the control uses) sits on top and may use every room.
const std::vector<Layer>& Layers() {
  static const std::vector<Layer> layers = {
      {"base", {"base/"}},
      {"settings", {"settings/"}},
      {"records",
       {"control/records.h", "control/records.cc", "control/widgets.h", "control/panel_design.h",
        "control/platform.h", "control/qvl.h"}},
      {"display", {"display/"}},
      {"exchange", {"exchange/"}},
      {"cycle", {"cycle/"}},
      {"control", {"control/"}},
  };
  return layers;
}

// The layer of a path relative to src/ ("cycle/timer.cc"); -1 when none holds it. A file named
// on its own wins over its folder.
int LayerOf(const std::string& pfad) {
  for (std::size_t i = 0; i < Layers().size(); ++i) {
    for (const std::string& m : Layers()[i].members)
      if (m == pfad) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < Layers().size(); ++i) {
    for (const std::string& m : Layers()[i].members)
      if (m.back() == '/' && pfad.compare(0, m.size(), m) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool IstTest(const fs::path& datei) {
  const std::string name = datei.filename().string();
  return name.ends_with("_test.cc") || name.ends_with("_fixture.h");
}

// One finding per file without a layer and per include that points upwards, as
// "display/anzeigen.cc:7: includes control/init.h (control) from display".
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
    const int eigene = LayerOf(pfad);
    if (eigene < 0) {
      befunde.push_back(pfad + ": belongs to no layer");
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
      const int ihre = LayerOf(ziel);
      if (ihre <= eigene) continue;
      befunde.push_back(pfad + ":" + std::to_string(nr) + ": includes " + ziel + " (" +
                        (ihre < 0 ? "no layer" : Layers()[ihre].name) + ") from " +
                        Layers()[eigene].name);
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
  Datei("control/records.h", "#pragma once\n#include \"base/wert.h\"\n");
  Datei("control/init.h", "#pragma once\n");
  Datei("cycle/status.h", "#pragma once\n");
  Datei("display/log.h", "#pragma once\n");
  Datei(
      "display/anzeigen.cc",
      "// refresh\n#include <string>\n\n#include \"control/records.h\"\n"
      "#include \"cycle/status.h\"\n  #  include \"control/init.h\"\n#include \"display/log.h\"\n");
  Datei("control/records.cc", "#include \"control/records.h\"\n#include \"display/log.h\"\n");
  EXPECT_EQ(UpwardIncludes(src),
            (std::vector<std::string>{
                "control/records.cc:2: includes display/log.h (display) from records",
                "display/anzeigen.cc:5: includes cycle/status.h (cycle) from display",
                "display/anzeigen.cc:6: includes control/init.h (control) from display",
            }));
}

TEST_F(ScanTest, PassesDownwardAndOutsideIncludesAndSkipsTests) {
  Datei("base/wert.h", "#pragma once\n");
  Datei("control/qvl.h", "#pragma once\n#include \"base/wert.h\"\n");
  Datei("control/init.h", "#pragma once\n");
  Datei("control/init.cc", "#include \"control/qvl.h\"\n#include \"cycle/status.h\"\n");
  Datei("cycle/status.h", "#pragma once\n#include \"control/qvl.h\"\n#include \"sim_world.h\"\n");
  Datei("cycle/status_test.cc", "#include \"control/init.h\"\n");
  Datei("display/log.cc", "#include \"log.h\"\n#include <QWidget>\n");
  EXPECT_EQ(UpwardIncludes(src), std::vector<std::string>{});
}

TEST_F(ScanTest, AFileOutsideEveryLayerIsNamed) {
  Datei("base/wert.h", "#pragma once\n");
  Datei("transport/mqtt.cc", "#include \"base/wert.h\"\n");
  EXPECT_EQ(UpwardIncludes(src),
            std::vector<std::string>{"transport/mqtt.cc: belongs to no layer"});
}

}  // namespace
}  // namespace quorvel::testing
