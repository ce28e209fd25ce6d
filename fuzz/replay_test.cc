// Every file of the seed corpus (fuzz/corpus/TARGET/) through its target, and every file
// through every other target too: the corpora are the fuzzers' findings and seeds, and each
// must pass each target's checks without a fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace quorvel::fuzz {
namespace {

// Runs stored inputs through the registered targets as parameterised tests, one instance of each
// test per target name. Dateien lists the files below a corpus folder, Lies loads the bytes and
// Abspielen calls the target, turning a C++ exception into a test failure so that the remaining
// files still run. A last test goes the other way, from the folders on disk to the registered
// names.
std::vector<std::uint8_t> Lies(const std::filesystem::path& datei) {
  std::ifstream in(datei, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> Dateien(const std::filesystem::path& ordner) {
  std::vector<std::filesystem::path> dateien;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ordner)) {
    if (e.is_regular_file()) dateien.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes every run replay and report alike.
  std::sort(dateien.begin(), dateien.end());
  return dateien;
}

const std::filesystem::path kKorpus = QUORVEL_FUZZ_CORPUS;

void Abspielen(const std::string& ziel, const std::filesystem::path& datei) {
  SCOPED_TRACE(ziel + " <- " + datei.string());
  const std::vector<std::uint8_t> daten = Lies(datei);
  try {
    Ziele().at(ziel)(daten.data(), daten.size());
  } catch (const Verletzung& v) {
    // Verletzung is a std::exception too, so its handler must come first to keep the two messages
    // apart.
    ADD_FAILURE() << v.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "an exception left the reader: " << e.what();
  }
}

class FuzzReplayTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplayTest, OwnCorpusPasses) {
  const std::filesystem::path ordner = kKorpus / GetParam();
  // Ends the test on a missing folder, where the iterator in Dateien would throw.
  ASSERT_TRUE(std::filesystem::is_directory(ordner)) << ordner;
  const std::vector<std::filesystem::path> dateien = Dateien(ordner);
  ASSERT_FALSE(dateien.empty()) << "no seeds in " << ordner;
  for (const auto& datei : dateien) Abspielen(GetParam(), datei);
}

TEST_P(FuzzReplayTest, OtherTargetsCorporaPass) {
  for (const auto& [name, ziel] : Ziele()) {
    // The target's own files are replayed by the test above, which also fails a target without a
    // folder.
    if (name == GetParam() || !std::filesystem::is_directory(kKorpus / name)) continue;
    for (const auto& datei : Dateien(kKorpus / name)) Abspielen(GetParam(), datei);
  }
}

std::vector<std::string> Namen() {
  std::vector<std::string> namen;
  for (const auto& [name, ziel] : Ziele()) namen.push_back(name);
  return namen;
}

// GoogleTest evaluates the generator in InitGoogleTest, after the static registrations have filled
// Ziele().
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(Namen()),
                         [](const auto& info) { return info.param; });

// Every corpus folder belongs to a target built here (none is forgotten by a rename).
TEST(FuzzCorpusTest, EveryCorpusHasItsTarget) {
  for (const auto& e : std::filesystem::directory_iterator(kKorpus)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
#if !QUORVEL_FUZZ_WITH_MQTT
    // The folder can be on disk although its target is not built, so such a build passes over it.
    if (name == "payload") continue;
#endif
#if !QUORVEL_FUZZ_WITH_MODBUS
    if (name == "symbols") continue;
#endif
#if !QUORVEL_FUZZ_WITH_QT
    if (name == "options" || name == "stations") continue;
#endif
    EXPECT_TRUE(Ziele().count(name)) << "corpus without a target: " << name;
  }
}

}  // namespace
}  // namespace quorvel::fuzz
