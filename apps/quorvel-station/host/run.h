// A run of the station host from its command line, for both programs: quorvel-station
// without a window (Qt Core only) and quorvel-panel with one (`window`, on Qt Widgets).
#pragma once

namespace quorvel::station {

struct WindowSide;

// The whole run, main's part: returns the exit status. Without `window`, a run that wants a
// window (a display and no --headless, or --screenshot) goes on in the window program beside
// this one, quorvel-panel, where it is installed.
int RunStation(int argc, char** argv, const WindowSide* window);

}  // namespace quorvel::station
