#include "host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <iostream>
#include <memory>
#include <new>

#include "host/host.h"
#include "qt_event_pump.h"
#include "service/journal.h"

namespace quorvel::station {

namespace {

// The handler notes the signal's number, stops the stations' ticks (so that a round of many
// stations' ticks, and the turns it gives, end at the next station under any load) and wakes
// the event loop through a pipe, whatever else waits there. SIGHUP only notes that a reload
// is wanted and wakes the loop; the stations tick on.
std::atomic<int> signal_number{0};
std::atomic<bool> reload_wanted{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
int signal_pipe[2] = {-1, -1};
void NoteSignal(int number) {
  if (number == SIGHUP) {
    reload_wanted = true;
  } else {
    signal_number = number;
    qt::QtEventPump::SetStopping(true);
  }
  if (signal_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &byte, 1);
  }
}

// Room kept for the teardown: out of memory at start, it is given back first, so that the
// stations made so far can still be terminated.
std::unique_ptr<char[]> reserve;

}  // namespace

void KeepRoomForTheTeardown() { reserve.reset(new char[8 << 20]); }

void GiveBackTheRoom() { reserve.reset(); }

void CatchSignals() {
  if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    signal_pipe[0] = signal_pipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A hang-up (kill -HUP, systemctl reload) reads the station list again.
  sigaction(SIGHUP, &action, nullptr);
}

bool StopRequested() { return signal_number != 0; }

int RunUntilTheEnd(Host& host, QCoreApplication& app, const std::function<void()>& reload) {
  int rc = 0;
  try {
    if (!StopRequested()) host.Start(StopRequested);
  } catch (const std::bad_alloc&) {
    GiveBackTheRoom();
    std::cerr << Tag(Priority::Error) << "quorvel-station: out of memory at start, with "
              << host.StationsMade() << " of " << host.StationsWanted()
              << " stations made: terminating those" << std::endl;
    host.Stop();
    return 1;
  }
  // The end comes first; a reload only while the run goes on, and never inside a turn that a
  // station's tick gives or inside a dialog's own event loop (a handler of a station that the
  // reload may tear down runs there): it waits for the next look, at most the watch's period
  // later.
  const auto act = [&reload] {
    if (StopRequested()) {
      QCoreApplication::quit();
    } else if (reload && reload_wanted && !qt::QtEventPump::InTurn() &&
               QThread::currentThread()->loopLevel() <= 1) {
      reload_wanted = false;
      reload();
    }
  };
  // The signal's byte in the pipe wakes the event loop at once.
  std::unique_ptr<QSocketNotifier> woken;
  if (signal_pipe[0] >= 0) {
    woken = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(woken.get(), &QSocketNotifier::activated, &app, [act] {
      char byte = 0;
      while (read(signal_pipe[0], &byte, 1) > 0) {
      }
      act();
    });
  }
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &app, act);
  watch.start(100);
  if (!StopRequested()) rc = app.exec();
  if (StopRequested()) {
    // A notice: standard output carries the status lines only.
    std::cerr << Tag(Priority::Notice)
              << "quorvel-station: " << (signal_number == SIGINT ? "SIGINT" : "SIGTERM")
              << ", terminating every station" << std::endl;
  }
  host.Stop();
  return rc;
}

}  // namespace quorvel::station
