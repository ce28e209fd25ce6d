// The host's window side on Qt Widgets: the station window with a panel per station.
#pragma once

#include "host/front.h"

namespace quorvel::station {

// The window program's part of the host: a QApplication and the StationWindow.
WindowSide QtWindowSide();

}  // namespace quorvel::station
