// Whole stations on the simulated server with a real PLC behind the Modbus variable access:
// the libmodbus test PLC and Debian's pymodbus, the registers inspected by a bare client.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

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
        {plc->endpoint(), symbols, modbus::Timeouts{kTimeout, kTimeout}});
    SetVariableAccessFactory([this, modbus_access] {
      access = std::make_shared<TimedAccess>(modbus_access());
      return std::shared_ptr<VariableAccess>(access);
    });
    world->kit->AddText("en", "@VantRel.Status.5", "Transfer fault");
    world->server->SetItem(kItemToPlc, Satz({}));
    world->server->SetItem(kItemFromPlc, Satz({}));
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
    access.reset();
    raw.reset();
    plc.reset();
    StationTest::TearDown();
  }

  Layout layout_{};
  std::unique_ptr<PlcProcess> plc;
  std::unique_ptr<RawClient> raw;
  std::shared_ptr<TimedAccess> access;
};

class ModbusStationTest : public ModbusStation, public ::testing::WithParamInterface<Layout> {};

TEST_P(ModbusStationTest, RecordsAndStatusTravelThroughThePlcsRegisters) {
  const bool int32 = GetParam().type == RegisterType::kInt32;
  StartOn(GetParam());
  Init();
  ASSERT_TRUE(TickUntil([&] { return I().Schritt == 30 && I().AlleSenden == kFalsch; }));
  ASSERT_EQ(I().Zustand, 1);
  // The status code at the status variable's register.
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
  Init();
  ASSERT_TRUE(TickUntil([&] { return I().Schritt == 30 && I().AlleSenden == kFalsch; }));
  const std::vector<std::int32_t> erster = Record({0, 1, 11});
  Announce(erster);
  ASSERT_EQ(Raw().Read(kDatazs, 80), Registers(erster));
  raw.reset();

  // The PLC is gone: a record announced now cannot reach it, and the report says which
  // variable of which PLC failed.
  plc->Stop();
  const std::string prefix = "PLC " + plc->endpoint().Name() + ": ";
  Announce(Record({0, 2, 22}));
  EXPECT_TRUE(Reported(prefix + "reading " + kNamen.datazsauf))
      << ::testing::PrintToString(Reports());
  EXPECT_TRUE(Reported(prefix + "writing " + kNamen.datazs)) << ::testing::PrintToString(Reports());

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
  ASSERT_TRUE(TickUntil([&] { return I().Zustand == 1 && I().AlleSenden == kFalsch; }));
  Tick();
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

// A PLC that accepts the connection and never answers: every call of the station fails
// after the time-out, none holds the user-interface thread longer than the response
// time-out plus one connect time-out.
TEST_F(ModbusStation, ASilentPlcNeverHoldsTheStationLongerThanItsTimeOuts) {
  StartOn({"Int32", PlcKind::kLibmodbus, RegisterType::kInt32, WordOrder::kHighFirst},
          {.silent = true});
  Init();
  ASSERT_TRUE(TickUntil([&] { return I().Zustand == 5; }, 10));
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kDunkelrot);
  EXPECT_EQ(I().FehlerZeileText,
            "$$$@VantRel.Status.5$$$ DataKMXtoPLC read Data " + kItemFromPlc + " 39");
  EXPECT_TRUE(Reported("reading " + kNamen.zustand +
                       " (unit 1, register 1000): no answer "
                       "within 300 ms"))
      << ::testing::PrintToString(Reports());

  ASSERT_NE(access, nullptr);
  ASSERT_FALSE(access->calls.empty());
  for (const Clock::duration took : access->calls) {
    EXPECT_GE(took, kTimeout - 10ms);
    // A correctness bound with room for a loaded machine, not a measurement.
    EXPECT_LT(took, kTimeout + kTimeout + 100ms);
  }
}

TEST_F(ModbusStation, AVariableMissingFromTheSymbolFileIsReportedByName) {
  StartOn({"Int32", PlcKind::kLibmodbus, RegisterType::kInt32, WordOrder::kHighFirst});
  std::ofstream(dir / "symbols.ini") << "[" << kNamen.datazs << "]\naddress=1010\ntype=int32\n"
                                     << "count=40\n";
  Init();
  Tick(3);
  EXPECT_TRUE(
      Reported(kNamen.zustand + " is not in the symbol file " + (dir / "symbols.ini").string()))
      << ::testing::PrintToString(Reports());
}

}  // namespace
}  // namespace quorvel
