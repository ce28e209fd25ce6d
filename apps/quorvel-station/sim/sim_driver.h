// Makes the embedded simulation lively: the server offers order records, the controller takes
// them over and reports results, and faults can be switched on and off.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/wert.h"
#include "config/options.h"
#include "control/namen.h"
#include "sim_world.h"

namespace quorvel::station {

class SimDriver : public QObject {
  Q_OBJECT
 public:
  // `report` receives one line per event of the simulated world ("sim: ...").
  SimDriver(sim::SimWorld& world, std::vector<StationArg> stations,
            std::function<void(const std::string&)> report, QObject* parent = nullptr);
  ~SimDriver() override;

  // Gives the server items and controller variables of every station their starting values:
  // arrays of 40 elements (upper bound 39), counters 0.
  void Prepare();
  // Starts the world's clock of events: one step a second, and the world's queue drained
  // 20 ms after an event comes to it, between the control's ticks.
  void Start();
  // Stations that join a running world (a reload), after the others: their server items get
  // their starting values, and so do the variables of a controller that is new with them (a
  // designation's controller that runs already keeps its values).
  void AddStations(const std::vector<StationArg>& stations);
  // The station at `index` leaves the world: it is offered nothing more, and the stations
  // after it move up by one. Its designation's controller stays.
  void RemoveStation(std::size_t index);

  // Off: a real server stands in for the simulated one, so the driver neither offers records
  // nor watches for results; the controller goes on taking records over and reporting.
  void SetServerSimulated(bool on) { server_simulated_ = on; }
  // Switches a fault of the station at `index` (from 0) on or off.
  void SetFault(std::size_t index, FaultKind kind, bool on);
  bool Fault(std::size_t index, FaultKind kind) const;
  // Switches each fault on and, if it has an end, off again at its times from now on (the
  // station of a fault counts from 1). At one moment a fault ends before another begins.
  void ScheduleFaults(const std::vector<FaultArg>& faults);
  void HealAll();
  // While on, every write of a controller's status variable prints a line ("sim: controller
  // of MB gets status N"); the host shows its teardown so.
  void ReportStatusWrites(bool on);
  const std::vector<StationArg>& stations() const { return stations_; }

  // One second of the world (public for tests): offers, takeovers, results, receipts.
  // Station N numbers its orders N*1000+1, N*1000+2, ..., so that the records of stations
  // sharing a controller stay apart.
  void Step();

  static constexpr int kElements = 40;    // elements of every record
  static constexpr int kOfferEvery = 4;   // seconds between two offers of a station
  static constexpr int kResultAfter = 2;  // seconds from takeover to result

 signals:
  void FaultsChanged();

 private:
  // The controller of one designation: its variable names hold no station number, so the
  // stations of one machine designation share it. Its variables are kept by their places in
  // the world (from Prepare on), their names with them: with many stations a copy of every
  // name, and a look-up of each every second, would cost more than the rest of the driver.
  struct Controller {
    std::string mb;
    std::int16_t number = 0;  // of the first station of the designation
    sim::SimController::Place* datazs = nullptr;
    sim::SimController::Place* datazsauf = nullptr;
    sim::SimController::Place* datavs = nullptr;
    sim::SimController::Place* datavsauf = nullptr;
    std::int32_t taken_over = 0;      // counter of the last record taken over
    std::uint64_t array_changes = 0;  // the record array's count of changes when last looked at
    // (second due, order) of results, oldest first; a few at most. A vector, which costs
    // nothing while empty (a deque allocates some 600 bytes at once, for every controller).
    std::vector<std::pair<int, std::int32_t>> pending;
    std::int32_t results = 0;
    bool write_fault = false;
  };
  // A station, the one of stations_ at the same place; its server items by their places in
  // the world (from Prepare on), as the controller's variables.
  struct Station {
    std::size_t controller = 0;  // index into controllers_
    sim::SimServer::Place* to_plc = nullptr;
    sim::SimServer::Place* from_plc = nullptr;
    std::int32_t offer = 0;              // counter of the last record the server offered
    int next_offer = 0;                  // second of the next offer
    std::uint64_t received_changes = 0;  // the server's Data_FromPlc's count of changes, last seen
    bool outage = false, status52 = false, server_write_fault = false;
  };

  // Finds the places of the stations' items and controllers' variables in the world (made
  // unset where the world has none yet), for those that have none yet: the lists' newest,
  // after the first bound_stations_ and bound_controllers_.
  void Bind();
  // The items and controller variables of the stations from `first_station` and of the
  // controllers from `first_controller` on, set empty as a new world has them.
  void Clear(std::size_t first_station, std::size_t first_controller);
  // The station's index now, by its instance name; the list's size when it is gone.
  std::size_t IndexOf(const std::string& instance) const;
  void Offer(std::size_t index);
  void TakeOver(Controller& c);
  void Result(Controller& c);
  void Receive(Station& s);

  sim::SimWorld& world_;
  std::vector<StationArg> stations_;
  std::vector<Station> station_states_;
  std::vector<Controller> controllers_;
  // The controllers by the name of their status variable: the teardown's echo finds the
  // controller of a line without asking every one.
  std::unordered_map<std::string, std::size_t> by_status_variable_;
  std::function<void(const std::string&)> report_;
  QTimer second_timer_;
  QTimer drain_;
  int now_ = 0;                     // seconds since Start
  std::size_t bound_stations_ = 0;  // the stations (from the first) whose places are found
  std::size_t bound_controllers_ = 0;
  bool server_simulated_ = true;
};

// The order counter of a record: element 0 the high word, element 1 the low word.
std::int32_t OrderCounter(const Wert& record);

}  // namespace quorvel::station
