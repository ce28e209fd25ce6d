// quorvel-station: the station host on Qt Core, without a window (the service's program): one
// Quorvel station per --station, linked to a communication server and to the machine's
// controller, each the embedded simulation or a real one. A run that wants a window goes on in
// quorvel-panel.
#include "host/run.h"

int main(int argc, char** argv) { return quorvel::station::RunStation(argc, argv, nullptr); }
