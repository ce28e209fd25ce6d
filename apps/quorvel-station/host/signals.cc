#include "host/signals.h"

#include <signal.h>

#include <QTimer>
#include <atomic>
#include <iostream>

#include "host/host.h"
#include "service/journal.h"

namespace quorvel::station {

namespace {

std::atomic<int> signal_number{0};
static_assert(std::atomic<int>::is_always_lock_free);
void NoteSignal(int number) { signal_number = number; }

}  // namespace

void CatchSignals() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A hang-up (a closed terminal, or kill -HUP) ends the run as SIGTERM does, with every
  // station's teardown; the host has no reload.
  sigaction(SIGHUP, &action, nullptr);
}

bool StopRequested() { return signal_number != 0; }

int RunUntilTheEnd(Host& host, QCoreApplication& app) {
  int rc = 0;
  if (!StopRequested()) host.Start(StopRequested);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &app, [] {
    if (StopRequested()) QCoreApplication::quit();
  });
  watch.start(100);
  if (!StopRequested()) rc = app.exec();
  if (StopRequested()) {
    // A notice: standard output carries the status lines only.
    std::cerr << Tag(Priority::Notice) << "quorvel-station: "
              << (signal_number == SIGINT   ? "SIGINT"
                  : signal_number == SIGHUP ? "SIGHUP"
                                            : "SIGTERM")
              << ", terminating every station" << std::endl;
  }
  host.Stop();
  return rc;
}

}  // namespace quorvel::station
