// SIGINT (Ctrl+C), SIGTERM and SIGHUP end the run with every control terminated: the handler only
// notes the signal; the host then stops its start or leaves the event loop and tears down.
#pragma once

#include <QCoreApplication>

namespace quorvel::station {

class Host;

// Catches both from here on (SA_RESTART: a system call the signal interrupts goes on). Call
// it first in main, so that a signal during start-up ends the run as cleanly as one later.
void CatchSignals();
// Whether one has come.
bool StopRequested();

// Keeps 8 MiB for the teardown, and gives them back (out of memory at start).
void KeepRoomForTheTeardown();
void GiveBackTheRoom();

// Starts the host's stations and runs `app`'s event loop until the run ends or a signal
// comes, then stops the host. A signal before or during the start skips the event loop.
// Returns the event loop's exit code (0 after a signal). Out of memory at start ends with a
// message, the stations made so far torn down, and 1.
int RunUntilTheEnd(Host& host, QCoreApplication& app);

}  // namespace quorvel::station
