// SIGINT (Ctrl+C) and SIGTERM end the run with every control terminated, SIGHUP reloads the
// station list: the handler only notes the signal; the host then stops its start or leaves
// the event loop and tears down, or reloads from the event loop.
#pragma once

#include <QCoreApplication>
#include <functional>

namespace quorvel::station {

class Host;

// Catches the three from here on (SA_RESTART: a system call the signal interrupts goes on).
// Call it first in main, so that a signal during start-up ends the run as cleanly as one later.
void CatchSignals();
// Whether SIGINT or SIGTERM has come.
bool StopRequested();

// Keeps 8 MiB for the teardown, and gives them back (out of memory at start).
void KeepRoomForTheTeardown();
void GiveBackTheRoom();

// Starts the host's stations and runs `app`'s event loop until the run ends or a signal
// comes, then stops the host. A signal before or during the start skips the event loop.
// Returns the event loop's exit code (0 after a signal). Out of memory at start ends with a
// message, the stations made so far torn down, and 1. Each SIGHUP calls `reload` from the
// event loop (one call for the SIGHUPs that came while it was busy; one during the start
// waits for its end); without `reload` SIGHUP does nothing.
int RunUntilTheEnd(Host& host, QCoreApplication& app, const std::function<void()>& reload = {});

}  // namespace quorvel::station
