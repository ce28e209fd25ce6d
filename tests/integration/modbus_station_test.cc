// Whole stations on the simulated server with a real PLC behind the Modbus variable access:
// the libmodbus test PLC and Debian's pymodbus, the registers inspected by a bare client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "control/namen.h"
#include "exchange/variables.h"
#include "layout.h"
#include "modbus_access.h"
#include "model/qvl.h"
#include "model/widgets.h"
#include "plc_process.h"
#include "settings/m_global.h"
#include "station.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using modbus::RegisterType;
using modbus::WordOrder;
using modbus::testing::Int16Register;
using modbus::testing::Int32Registers;
using modbus::testing::PlcKind;
using modbus::testing::PlcProcess;
using modbus::testing::RawClient;
using Clock = std::chrono::steady_clock;

const std::string kInstanz = "M7_Quorvel_3";
const std::string kItemToPlc = "M7_Quorvel_3\\Data_ToPlc";
const std::string kItemFromPlc = "M7_Quorvel_3\\Data_FromPlc";
const std::string kBasis = "Ch1.M7_T_qvl<.mM7";
const modbus::StationVariables kNamen{kBasis + "_qvl_zustand>", kBasis + "_qvl_datazsauf>",
                                      kBasis + "_qvl_datavsauf>", kBasis + "_qvl_datazs>",
                                      kBasis + "_qvl_datavs>"};

// Registers of the variables in the default layout from base 1000.
constexpr int kZustand = 1000, kDatazsauf = 1002, kDatavsauf = 1004, kDatazs = 1010, kDatavs = 1100;
constexpr auto kTimeout = 300ms;
constexpr auto kScan = 20ms;

struct Layout {
  const char* name;
  PlcKind kind;
  RegisterType type;
  WordOrder order;
};

std::string Kind(PlcKind kind) { return kind == PlcKind::kLibmodbus ? "Libmodbus" : "Pymodbus"; }
void PrintTo(const Layout& l, std::ostream* os) { *os << Kind(l.kind) << " " << l.name; }

// The symbol file of a layout: the default one for int32 high word first, otherwise the
// same addresses with the layout's type and word order.
std::string SymbolText(const Layout& l) {
  if (l.type == RegisterType::kInt32 && l.order == WordOrder::kHighFirst) {
    return modbus::DefaultSymbolFile({kNamen}, 1000);
  }
  const std::string type = l.type == RegisterType::kInt16 ? "int16" : "int32";
  const std::string order = l.type == RegisterType::kInt32 ? "word_order = low-first\n" : "";
  auto variable = [&](const std::string& name, int address, bool array) {
    return "[" + name + "]\naddress = " + std::to_string(address) + "\ntype = " + type + "\n" +
           (array ? "count = 40\n" : "") + order;
  };
  return "[" + kNamen.zustand + "]\naddress = 1000\ntype = int16\n" +
         variable(kNamen.datazsauf, kDatazsauf, false) +
         variable(kNamen.datavsauf, kDatavsauf, false) + variable(kNamen.datazs, kDatazs, true) +
         variable(kNamen.datavs, kDatavs, true);
}

Wert Satz(const std::vector<std::int32_t>& v) {
  Wert satz = Wert::Feld(Wert::ElementTyp::Long, 40);
  for (std::size_t j = 0; j < v.size(); ++j) {
    satz.SetzeElement(static_cast<std::int32_t>(j), Wert::Long(v[j]));
  }
  return satz;
}

// The variable access as the host has it, each call's duration noted.
class TimedAccess : public VariableAccess {
 public:
  explicit TimedAccess(std::shared_ptr<VariableAccess> inner) : inner_(std::move(inner)) {}
  Wert ReadVariable(const std::string& name) override {
    return Timed([&] { return inner_->ReadVariable(name); });
  }
  Wert WriteVariable(const std::string& name, const Wert& value) override {
    return Timed([&] { return inner_->WriteVariable(name, value); });
  }
  std::vector<Clock::duration> calls;

 private:
  Wert Timed(const std::function<Wert()>& call) {
    const auto start = Clock::now();
    try {
      Wert w = call();
      calls.push_back(Clock::now() - start);
      return w;
    } catch (...) {
      calls.push_back(Clock::now() - start);
      throw;
    }
  }
  std::shared_ptr<VariableAccess> inner_;
};

// Station 3 of M7 on the simulated server, its controller a real PLC in `layout`.
class ModbusStation : public testing::StationTest {
 protected:
  void StartOn(const Layout& layout, modbus::testing::PlcOptions options = {}) {
    layout_ = layout;
    options.kind = layout.kind;
    plc = std::make_unique<PlcProcess>(options);
    const auto symbols = dir / "symbols.ini";
    std::ofstream(symbols) << SymbolText(layout);
    VariableAccessFactory modbus_access = modbus::MakeVariableAccessFactory(
        {plc->endpoint(), symbols, modbus::Timeouts{kTimeout, kTimeout}, kScan});
    SetVariableAccessFactory([this, modbus_access] {
      std::shared_ptr<VariableAccess> inner = modbus_access();
      modbus = std::dynamic_pointer_cast<modbus::ModbusVariableAccess>(inner);
      access = std::make_shared<TimedAccess>(inner);
      return std::shared_ptr<VariableAccess>(access);
    });
    world->kit->AddText("en", "@VantRel.Status.5", "Transfer fault");
    world->server->SetItem(kItemToPlc, Satz({}));
    world->server->SetItem(kItemFromPlc, Satz({}));
  }

  // The access made as the host makes it before the first station starts, and its first
  // scan ended.
  void MakeAccess() {
    Variablen();
    Settle();
  }
  // A scan that begins now has ended: the writes handed over are at the PLC, and what it
  // holds is what the stations read.
  void Settle() {
    ASSERT_NE(modbus.lock(), nullptr);
    ASSERT_TRUE(modbus.lock()->AwaitScan(Clock::now() + 5s));
  }
  // Until the PLC's link is up again (real time, at most 5 s).
  bool AwaitUp() {
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
      if (modbus.lock()->links().front()->State().up) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  RawClient& Raw() {
    if (!raw) raw = std::make_unique<RawClient>(plc->endpoint());
    return *raw;
  }
  // The PLC's registers for a value of the layout's type.
  std::vector<std::uint16_t> Registers(const std::vector<std::int32_t>& v) const {
    std::vector<std::uint16_t> out;
    for (std::int32_t x : v) {
      if (layout_.type == RegisterType::kInt16) {
        out.push_back(Int16Register(static_cast<std::int16_t>(x)));
      } else {
        for (std::uint16_t r : Int32Registers(x, layout_.order == WordOrder::kHighFirst)) {
          out.push_back(r);
        }
      }
    }
    return out;
  }
  int ArrayRegisters() const { return layout_.type == RegisterType::kInt16 ? 40 : 80; }
  std::vector<std::int32_t> Record(const std::vector<std::int32_t>& head) const {
    std::vector<std::int32_t> v = head;
    for (int j = static_cast<int>(head.size()); j < 40; ++j) v.push_back(j * 7 - 100);
    return v;
  }
  void Announce(const std::vector<std::int32_t>& record) {
    world->server->SetItem(kItemToPlc, Satz(record));
    ASSERT_EQ(world->server->Notify(kItemToPlc), 1);
    world->pump->RunPending();
    Settle();
  }
  // Ticks until `done` holds, at most `limit` ticks; false when it never did.
  bool TickUntil(const std::function<bool()>& done, int limit = 30) {
    for (int i = 0; i < limit && !done(); ++i) Tick();
    return done();
  }
  const InstanzDaten& I() { return control().Instanz(); }
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& r : world->errors->reports) out.push_back(r.beschreibung);
    return out;
  }
  bool Reported(const std::string& part) const {
    for (const std::string& r : Reports()) {
      if (r.find(part) != std::string::npos) return true;
    }
    return false;
  }

  void TearDown() override {
    qvl.reset();
    SetVariableAccessFactory(nullptr);
    access.reset();
    raw.reset();
    plc.reset();
    StationTest::TearDown();
  }

  Layout layout_{};
  std::unique_ptr<PlcProcess> plc;
  std::unique_ptr<RawClient> raw;
  std::shared_ptr<TimedAccess> access;
  std::weak_ptr<modbus::ModbusVariableAccess> modbus;
};

class ModbusStationTest : public ModbusStation, public ::testing::WithParamInterface<Layout> {};

TEST_P(ModbusStationTest, RecordsAndStatusTravelThroughThePlcsRegisters) {
  const bool int32 = GetParam().type == RegisterType::kInt32;
  StartOn(GetParam());
  MakeAccess();
  Init();
  ASSERT_TRUE(TickUntil([&] { return I().Schritt == 30 && I().AlleSenden == kFalsch; }));
  ASSERT_EQ(I().Zustand, 1);
  // The status code at the status variable's register.
  Settle();
  EXPECT_EQ(Raw().Read(kZustand, 1), (std::vector<std::uint16_t>{3}));

  // A record from the server, element by element in the PLC's registers. Its counter is 1
  // for a PLC that counts in 16 bits (element 0) and 1 * 65536 + 18 for one in 32.
  const std::vector<std::int32_t> satz =
      Record({1, 18, -5, 1234, int32 ? 70000 : 32767, int32 ? -100000 : -32768});
  Announce(satz);
  EXPECT_EQ(Raw().Read(kDatazs, ArrayRegisters()), Registers(satz));

  // The PLC takes it over and says so in its counter; the same record is not written again,
  // so the marker the PLC left in its array stays.
  Raw().Write(kDatazsauf, Registers({int32 ? 65536 + 18 : 1}));
  const std::vector<std::uint16_t> marke(static_cast<std::size_t>(ArrayRegisters()), 0x0101);
  Raw().Write(kDatazs, marke);
  Settle();
  Announce(satz);
  EXPECT_EQ(Raw().Read(kDatazs, ArrayRegisters()), marke);

  // A record whose element 1 differs is new to a 32-bit counter only.
  const std::vector<std::int32_t> neu = Record({1, 19, 42});
  Announce(neu);
  EXPECT_EQ(Raw().Read(kDatazs, ArrayRegisters()), int32 ? Registers(neu) : marke);

  // The PLC changes its counter: its array goes to the server.
  const std::vector<std::int32_t> ergebnis = Record({0, 77, int32 ? -70000 : -7000, 5});
  Raw().Write(kDatavs, Registers(ergebnis));
  Raw().Write(kDatavsauf, Registers({77}));
  Settle();
  Tick();
  EXPECT_EQ(world->server->Item(kItemFromPlc), Satz(ergebnis));
  EXPECT_EQ(I().AuftragVsAlt(1), 77.0);
  EXPECT_TRUE(Reports().empty()) << Reports().front();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModbusStationTest,
    ::testing::Values(
        Layout{"Int16", PlcKind::kLibmodbus, RegisterType::kInt16, WordOrder::kHighFirst},
        Layout{"Int32", PlcKind::kLibmodbus, RegisterType::kInt32, WordOrder::kHighFirst},
        Layout{"Int32LowFirst", PlcKind::kLibmodbus, RegisterType::kInt32, WordOrder::kLowFirst},
        Layout{"Int16", PlcKind::kPymodbus, RegisterType::kInt16, WordOrder::kHighFirst},
        Layout{"Int32", PlcKind::kPymodbus, RegisterType::kInt32, WordOrder::kHighFirst},
        Layout{"Int32LowFirst", PlcKind::kPymodbus, RegisterType::kInt32, WordOrder::kLowFirst}),
    [](const auto& info) { return Kind(info.param.kind) + info.param.name; });

class ModbusOutageTest : public ModbusStation, public ::testing::WithParamInterface<PlcKind> {};

TEST_P(ModbusOutageTest, APlcThatGoesAwayAndComesBackNeedsNoReset) {
  StartOn({"Int32", GetParam(), RegisterType::kInt32, WordOrder::kHighFirst});
  MakeAccess();
  Init();
  ASSERT_TRUE(TickUntil([&] { return I().Schritt == 30 && I().AlleSenden == kFalsch; }));
  const std::vector<std::int32_t> erster = Record({0, 1, 11});
  Announce(erster);
  ASSERT_EQ(Raw().Read(kDatazs, 80), Registers(erster));
  raw.reset();

  // The PLC is gone, and once a scan has failed the link knows it: a record announced now
  // cannot reach it, the counter's read and the record's write fail at once, and the reports
  // name the PLC and the registers that failed.
  plc->Stop();
  Settle();
  ASSERT_FALSE(modbus.lock()->links().front()->State().up);
  const std::string prefix = "PLC " + plc->endpoint().Name() + ": ";
  const std::size_t before = Reports().size();
  const std::size_t calls = access->calls.size();
  world->server->SetItem(kItemToPlc, Satz(Record({0, 2, 22})));
  ASSERT_EQ(world->server->Notify(kItemToPlc), 1);
  world->pump->RunPending();
  ASSERT_EQ(Reports().size(), before + 2) << ::testing::PrintToString(Reports());
  for (std::size_t r = before; r < Reports().size(); ++r) {
    EXPECT_EQ(Reports()[r].rfind(prefix, 0), 0u) << Reports()[r];
    EXPECT_NE(Reports()[r].find("(unit 1, registers 10"), std::string::npos) << Reports()[r];
    EXPECT_NE(Reports()[r].find("the PLC is down: "), std::string::npos) << Reports()[r];
  }
  for (std::size_t c = calls; c < access->calls.size(); ++c) EXPECT_LT(access->calls[c], 50ms);

  // The server's status drops for a moment; back in its data step the station checks the
  // PLC's arrays, finds it gone and shows the failed transfer.
  world->server->SetErrorStatus(kInstanz, Wert::Integer(2));
  Tick();
  world->server->SetErrorStatus(kInstanz, Wert::Integer(1));
  ASSERT_TRUE(TickUntil([&] { return I().Zustand == 5; }));
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kDunkelrot);
  EXPECT_EQ(I().FehlerZeileNummer, 5);
  EXPECT_EQ(I().FehlerZeileText,
            "$$$@VantRel.Status.5$$$ DataKMXtoPLC read Data " + kItemFromPlc + " 39");

  // The PLC is back (its registers all 0): after the test wait the data step hands the
  // current record over and the status code follows, without an operator reset.
  plc->Restart();
  const std::vector<std::int32_t> zweiter = Record({0, 3, 33});
  world->server->SetItem(kItemToPlc, Satz(zweiter));
  ASSERT_TRUE(AwaitUp());
  ASSERT_TRUE(TickUntil([&] { return I().Zustand == 1 && I().AlleSenden == kFalsch; }));
  Tick();
  Settle();
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kGruen);
  EXPECT_EQ(Raw().Read(kDatazs, 80), Registers(zweiter));
  EXPECT_EQ(Raw().Read(kZustand, 1), (std::vector<std::uint16_t>{3}));
  const std::vector<std::int32_t> dritter = Record({0, 4, 44});
  Announce(dritter);
  EXPECT_EQ(Raw().Read(kDatazs, 80), Registers(dritter));
}

INSTANTIATE_TEST_SUITE_P(Plc, ModbusOutageTest,
                         ::testing::Values(PlcKind::kLibmodbus, PlcKind::kPymodbus),
                         [](const auto& info) { return Kind(info.param); });

// A PLC that accepts the connection and never answers: once its first scan has timed out,
// every call of the station fails at once with the time-out, and none waits for the PLC.
TEST_F(ModbusStation, ASilentPlcNeverHoldsTheStation) {
  StartOn({"Int32", PlcKind::kLibmodbus, RegisterType::kInt32, WordOrder::kHighFirst},
          {.silent = true});
  MakeAccess();
  Init();
  ASSERT_TRUE(TickUntil([&] { return I().Zustand == 5; }, 10));
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kDunkelrot);
  EXPECT_EQ(I().FehlerZeileText,
            "$$$@VantRel.Status.5$$$ DataKMXtoPLC read Data " + kItemFromPlc + " 39");
  EXPECT_TRUE(Reported("PLC " + plc->endpoint().Name() + ": reading " + kNamen.zustand +
                       " (unit 1, register 1000): the PLC is down: no answer within 300 ms"))
      << ::testing::PrintToString(Reports());

  ASSERT_NE(access, nullptr);
  ASSERT_FALSE(access->calls.empty());
  for (const Clock::duration took : access->calls) {
    // A correctness bound with room for a loaded machine, not a measurement: far below the
    // PLC's time-out, which the link's thread alone waits out.
    EXPECT_LT(took, 50ms);
  }
}

TEST_F(ModbusStation, AVariableMissingFromTheSymbolFileIsReportedByName) {
  StartOn({"Int32", PlcKind::kLibmodbus, RegisterType::kInt32, WordOrder::kHighFirst});
  std::ofstream(dir / "symbols.ini") << "[" << kNamen.datazs << "]\naddress=1010\ntype=int32\n"
                                     << "count=40\n";
  MakeAccess();
  Init();
  Tick(3);
  EXPECT_TRUE(
      Reported(kNamen.zustand + " is not in the symbol file " + (dir / "symbols.ini").string()))
      << ::testing::PrintToString(Reports());
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Many stations, each of a designation of its own (M0, M1, ...) and so with a block of its
// own in the default layout, on the simulated server, their controllers real PLCs. The test
// plays the user-interface thread: every second of real time one tick of each station, then
// the pump's events; it notes each station's longest time between two of its ticks.
class ModbusStations : public testing::WorldTest {
 protected:
  struct Station {
    std::string mb;
    sim::SimPanel panel;
    std::unique_ptr<QVL> qvl;
    int ticks = 0;
    Clock::time_point last{};
    Clock::duration longest{};
  };

  void TearDown() override {
    for (Station& s : stations) s.qvl.reset();
    SetVariableAccessFactory(nullptr);
    WorldTest::TearDown();
  }

  static std::string Designation(int i) { return "M" + std::to_string(i); }
  static modbus::StationVariables VariablesOf(const std::string& mb) {
    const std::string b = "Ch1." + mb + "_T_qvl<.m" + mb;
    return {b + "_qvl_zustand>", b + "_qvl_datazsauf>", b + "_qvl_datavsauf>", b + "_qvl_datazs>",
            b + "_qvl_datavs>"};
  }
  // The default layout of designations [first, first + n) from register 0; with `plc`, each
  // of their sections names that PLC.
  static std::string Layout(int first, int n, const std::string& plc = "") {
    std::vector<modbus::StationVariables> v;
    for (int i = first; i < first + n; ++i) v.push_back(VariablesOf(Designation(i)));
    std::string text = modbus::DefaultSymbolFile(v, 0);
    if (plc.empty()) return text;
    for (std::size_t at = text.find(">]\n"); at != std::string::npos; at = text.find(">]\n", at)) {
      at += 3;
      text.insert(at, "plc = " + plc + "\n");
    }
    return text;
  }

  // Writes the symbol file, makes the access (its first scans ended, as the host waits for
  // them before the first station starts) and starts one station per designation.
  void Start(const std::string& symbols, const modbus::Endpoint& plc, int first, int n,
             std::chrono::milliseconds timeout) {
    std::ofstream(dir / "symbols.ini") << symbols;
    SetVariableAccessFactory(modbus::MakeVariableAccessFactory(
        {plc, dir / "symbols.ini", modbus::Timeouts{timeout, timeout}}));
    auto* access = dynamic_cast<modbus::ModbusVariableAccess*>(&Variablen());
    ASSERT_NE(access, nullptr);
    access->AwaitScan(Clock::now() + 10s);
    stations = std::vector<Station>(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      Station& s = stations[static_cast<std::size_t>(i)];
      s.mb = Designation(first + i);
      const StationsNamen names = NamenDerStation(s.mb, 1);
      world->server->SetItem(names.Kanal.ItemToPlc, Wert::Feld(Wert::ElementTyp::Long, 40));
      world->server->SetItem(names.Kanal.ItemFromPlc, Wert::Feld(Wert::ElementTyp::Long, 40));
      s.qvl = std::make_unique<QVL>(platform, s.panel.AsPanel(world->kit));
      s.qvl->Init(1, 1, s.mb, kWahr);
    }
  }

  void Run(int seconds) {
    auto next = Clock::now();
    for (int r = 0; r < seconds; ++r) {
      next += 1s;
      world->clock->AdvanceSeconds(1);
      for (Station& s : stations) {
        if (!s.panel.Timer->Enabled()) continue;
        s.qvl->Timer_Timer();
        const auto now = Clock::now();
        if (s.ticks++ > 0) s.longest = std::max(s.longest, now - s.last);
        s.last = now;
      }
      world->pump->RunPending();
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& r : world->errors->reports) out.push_back(r.beschreibung);
    return out;
  }

  std::vector<Station> stations;
};

// 150 stations on one PLC that answers every request 5 ms late: a scan of their 30 000
// registers takes some 240 requests, more than a second, and still no station's tick waits
// for the PLC. All of them connect, and their status codes reach the PLC.
TEST_F(ModbusStations, AHundredAndFiftyStationsOnASlowPlcKeepTheirTicksOnTime) {
  PlcProcess plc({.delay_ms = 5, .registers = 30000});
  Start(Layout(0, 150), plc.endpoint(), 0, 150, 1000ms);
  Run(6);
  RawClient raw(plc.endpoint());
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const Station& s = stations[i];
    EXPECT_GE(s.ticks, 5) << s.mb;
    EXPECT_LE(s.longest, 1500ms) << s.mb;
    EXPECT_EQ(s.qvl->Instanz().Zustand, 1) << s.mb;
    EXPECT_EQ(raw.Read(static_cast<int>(i) * 200, 1), (std::vector<std::uint16_t>{3})) << s.mb;
  }
}

// Two PLCs named by one symbol file, the second silent: the stations on the first keep their
// ticks, connect and get their status codes into their PLC; those on the silent one say why
// they cannot.
TEST_F(ModbusStations, ASilentPlcCostsTheStationsOnAnotherOneNothing) {
  PlcProcess good({});
  PlcProcess silent({.silent = true});
  const std::string silent_url = "modbus://127.0.0.1:" + std::to_string(silent.port());
  Start(Layout(0, 10) + Layout(10, 10, silent_url), good.endpoint(), 0, 20, 1000ms);
  Run(5);
  RawClient raw(good.endpoint());
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const Station& s = stations[i];
    EXPECT_GE(s.ticks, 4) << s.mb;
    EXPECT_LE(s.longest, 1500ms) << s.mb;
    if (i < 10) {
      EXPECT_EQ(s.qvl->Instanz().Zustand, 1) << s.mb;
      EXPECT_EQ(raw.Read(static_cast<int>(i) * 200, 1), (std::vector<std::uint16_t>{3})) << s.mb;
    }
  }
  const std::string why = "PLC " + silent.endpoint().Name() + ": reading " +
                          VariablesOf("M10").zustand +
                          " (unit 1, register 0): the PLC is down: no answer within 1000 ms";
  const std::vector<std::string> reports = Reports();
  EXPECT_NE(std::find(reports.begin(), reports.end(), why), reports.end())
      << ::testing::PrintToString(reports);
  for (const std::string& r : reports) {
    EXPECT_EQ(r.find(good.endpoint().Name()), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace quorvel
