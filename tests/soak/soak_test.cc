// The fault soak with a fixed seed: 20 stations for two virtual hours hold every invariant,
// and the run really injects faults of every kind and moves records both ways.
#include "soak.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "sim_world.h"

namespace quorvel::soak {
namespace {

TEST(FaultSoakTest, TwentyStationsForTwoVirtualHoursHoldEveryInvariant) {
  Optionen o;
  o.stationen = 20;
  o.stunden = 2;
  o.seed = 17;
  o.ordner = NeuerOrdner();
  const Ergebnis e = Laufen(o);
  std::error_code ec;
  std::filesystem::remove_all(o.ordner, ec);

  std::ostringstream zahlen;
  Drucke(e, zahlen);
  EXPECT_EQ(e.verletzungen_gesamt, 0) << zahlen.str();
  // The run is no idle one: every operation failed at some time, records went both ways,
  // the operator pressed every button, and every invariant was checked.
  for (const char* op : {"create-handle", "create-status", "start", "create-access", "open",
                         "register", "unregister", "read-item", "write-item", "error-status",
                         "read-var", "write-var", "lookup", "error-service"}) {
    EXPECT_GT(e.fehler.count(op) ? e.fehler.at(op) : 0, 0) << op << "\n" << zahlen.str();
  }
  EXPECT_GT(e.saetze_zur_steuerung, 1000) << zahlen.str();
  EXPECT_GT(e.saetze_zum_server, 1000) << zahlen.str();
  for (const char* a : {"reset", "level press", "log-file press", "language change",
                        "record offered during a turn", "notification during a turn"}) {
    EXPECT_GT(e.aktionen.count(a) ? e.aktionen.at(a) : 0, 0) << a << "\n" << zahlen.str();
  }
  EXPECT_EQ(e.pruefungen.size(), 7u) << zahlen.str();
}

}  // namespace
}  // namespace quorvel::soak
