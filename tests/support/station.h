// Shared test fixtures: a fresh process state, a temporary component folder, a simulated
// world, and (on demand) one control on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/qvl.h"
#include "model/records.h"
#include "sim_world.h"

namespace quorvel::testing {

// Every test starts from a fresh process: MGlobal reset, the world's error service and
// controller registered, an empty temporary folder as the component folder.
class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record as Init would leave it for station `nummer` of designation `mb` (names, channel
  // 1 of `kanaele`), Welt and panel references set, log in `dir`.
  void PrepareInstanz(std::int16_t nummer = 3, const std::string& mb = "M7");
  // The log file's lines (without their CR LF); empty when there is no log.
  std::vector<std::string> LogLines() const;
  virtual std::string LogFileName() const { return instanz.LogfileName; }
  // Writes the settings file OX_Quorvel.ini in `dir` with `content`.
  void WriteIni(const std::string& content) const;
  std::string IniFile() const { return (dir / "OX_Quorvel.ini").string(); }
  // Recorded lines of the world that start with `prefix`.
  std::vector<std::string> Recorded(const std::string& prefix = "") const;

  std::filesystem::path dir;
  std::unique_ptr<sim::SimWorld> world;
  Platform platform;
  sim::SimPanel sim_panel;
  InstanzDaten instanz;
  KanalTabelle kanaele;
};

// WorldTest with a control on the simulated world.
class StationTest : public WorldTest {
 protected:
  void TearDown() override;

  // Creates the control (if none) and calls Init.
  void Init(std::int16_t nummer = 3, std::int16_t maschine = 1, std::string mb = "M7");
  // Lets `n` seconds pass: each moves the clock on one second, fires the cycle timer if it
  // is enabled, then runs the events waiting in the pump.
  void Tick(int n = 1);
  QVL& control();
  // Arrays of the expected size (40 elements) on the server and the controller for station 3
  // of M7, so that the data step's validation pass finds them good.
  void ProvideImages();
  std::string LogFileName() const override;  // the control's log once it exists

  std::unique_ptr<QVL> qvl;
};

}  // namespace quorvel::testing
