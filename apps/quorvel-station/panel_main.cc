// quorvel-panel: the station host with its window, one Quorvel panel per station, on Qt
// Widgets.
#include "host/run.h"
#include "panels/window/window_panels.h"

int main(int argc, char** argv) {
  const quorvel::station::WindowSide window{quorvel::station::MakeWindowApplication,
                                            quorvel::station::PanelsFor};
  return quorvel::station::RunStation(argc, argv, &window);
}
