// A run of the station host from its command line, for both programs: quorvel-station
// without a window (Qt Core only) and quorvel-panel with one (`window`, on Qt Widgets).
#pragma once

#include <QCoreApplication>
#include <functional>
#include <memory>

#include "panels/display.h"
#include "panels/panels.h"

namespace quorvel::station {

// What the window program adds: its application object (a QApplication) and the panels the
// display calls for.
struct WindowSide {
  std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> make_application;
  std::function<PanelsFactory(const DisplayChoice&)> panels_for;
};

// The whole run, main's part: returns the exit status. Without `window`, a run that wants a
// window (a display and no --headless, or --screenshot) goes on in the window program beside
// this one, quorvel-panel, where it is installed, and else without a window.
int RunStation(int argc, char** argv, const WindowSide* window);

}  // namespace quorvel::station
