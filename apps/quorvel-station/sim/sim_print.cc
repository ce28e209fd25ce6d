/*
 * Buffers lines on standard output and lets one pending flush serve a whole burst.
 */
#include "sim/sim_print.h"

#include <QCoreApplication>
#include <QTimer>
#include <iostream>

namespace quorvel::station {

void PrintSim(const std::string& line) {
  static bool scheduled = false;
  std::cout << line << '\n';
  if (QCoreApplication::instance() == nullptr) {
    std::cout.flush();
  } else if (!scheduled) {
    scheduled = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
      // Left set, no later line would schedule a flush.
      scheduled = false;
      std::cout.flush();
    });
  }
}

}  // namespace quorvel::station
