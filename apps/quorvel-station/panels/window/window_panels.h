// The stations' panels in the host's window (StationWindow): Qt Widgets, and a QApplication
// to carry them.
#pragma once

#include <QCoreApplication>
#include <memory>

#include "panels/display.h"
#include "panels/panels.h"

namespace quorvel::station {

// The window with one PanelWidget per station. `interactive`: message boxes are shown (else,
// on Qt's offscreen platform, they go to standard error).
std::unique_ptr<Panels> MakeWindowPanels(std::shared_ptr<qt::FileLanguageKit> kit,
                                         SimDriver& driver, bool interactive);

// The panels the display calls for: the window's when it needs widgets (message boxes shown
// unless the run is headless), else the headless ones.
PanelsFactory PanelsFor(const DisplayChoice& display);

// The QApplication that Qt Widgets need, for main.
std::unique_ptr<QCoreApplication> MakeWindowApplication(int& argc, char** argv);

}  // namespace quorvel::station
