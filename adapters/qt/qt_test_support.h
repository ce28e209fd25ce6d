// The Qt application, the language tables and a control on a Qt panel, for the Qt tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "file_language_kit.h"
#include "model/qvl.h"
#include "panel_widget.h"
#include "qt_event_pump.h"
#include "settings/m_global.h"
#include "sim_world.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace quorvel::qt::testing {

// One QApplication for the whole test program, on the offscreen platform unless told
// otherwise. It is never destroyed: widgets of a failed test may outlive any fixture.
inline QApplication& TestApp() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quorvel_qt_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The host's tables (en, de).
inline std::shared_ptr<FileLanguageKit> HostKit() {
  auto kit = std::make_shared<FileLanguageKit>();
  std::string error;
  EXPECT_TRUE(kit->LoadFolder(QUORVEL_LANGUAGES_DIR, error)) << error;
  EXPECT_TRUE(kit->SetLanguage("en"));
  return kit;
}

// A control on a Qt panel and a simulated world, with the Qt event pump draining the
// world's queue.
class QtStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    MGlobal::ResetForTesting();
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() /
          ("quorvel-qt-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    world = std::make_unique<sim::SimWorld>(dir);
    kit = HostKit();
    panel = std::make_unique<PanelWidget>(kit);
    pump = std::make_shared<QtEventPump>();
    pump->Attach(world->pump);
    platform = world->MakePlatform();
    platform.pump = pump;
  }

  void TearDown() override {
    if (panel) panel->Attach(nullptr);
    control.reset();
    panel.reset();
    world.reset();
    MGlobal::ResetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Creates the control on the panel and calls Init for station `number` of M7.
  void CreateAndInit(std::int16_t number = 1) {
    control = std::make_unique<QVL>(platform, panel->Ports());
    panel->Attach(control.get());
    std::int16_t machine = 1;
    std::string mb = "M7";
    control->Init(number, machine, mb, kWahr);
  }

  std::filesystem::path dir;
  std::unique_ptr<sim::SimWorld> world;
  std::shared_ptr<FileLanguageKit> kit;
  std::unique_ptr<PanelWidget> panel;
  std::shared_ptr<QtEventPump> pump;
  Platform platform;
  std::unique_ptr<QVL> control;
};

}  // namespace quorvel::qt::testing
