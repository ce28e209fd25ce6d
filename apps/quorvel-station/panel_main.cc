// quorvel-panel: the station host with its window, one Quorvel panel per station, on Qt
// Widgets.
#include "host/front.h"
#include "host/run.h"
#include "panels/window_front.h"

int main(int argc, char** argv) {
  const quorvel::station::WindowSide window = quorvel::station::QtWindowSide();
  return quorvel::station::RunStation(argc, argv, &window);
}
