// quorvel-station: the station host on Qt Core, without a window: the service's program.
// A run that wants a window goes on in quorvel-panel.
#include "host/run.h"

int main(int argc, char** argv) { return quorvel::station::RunStation(argc, argv, nullptr); }
