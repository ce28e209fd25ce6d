// Whether the run has a display to show the window on, and what it needs without one.
#pragma once

#include "config/options.h"

namespace quorvel::station {

struct DisplayChoice {
  // The run prints status lines (--headless, no display, or Qt's offscreen or minimal
  // platform).
  bool headless = false;
  // The run needs Qt Widgets and a QApplication: the window is shown, or --screenshot grabs
  // it. Otherwise a QCoreApplication carries it.
  bool widgets = false;
};

// Chooses from the options and the environment (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM).
// A window without a display gets Qt's offscreen platform (QT_QPA_PLATFORM is set), and
// the offscreen platform's warnings about window hints it has no use for are dropped.
DisplayChoice ChooseDisplay(const Options& options);

}  // namespace quorvel::station
