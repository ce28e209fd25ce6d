/*
 * Runs the Modbus variable access against PLC processes started for the tests and uses a separate
 * register client to set and inspect what the PLC holds, so the access is not checked only against
 * itself. Writes are handed to a link's thread and reads answer from the last scan, so a test has
 * to wait for a scan between a change on one side and a check on the other. The parameterized
 * fixture repeats its tests on both PLC kinds. The remaining tests build their own accesses for
 * several PLCs, pipeline depths, a silent PLC and the factory. AwaitFirstScans and LinkHolding
 * cover the live links of the whole process, so an access that outlived its test would affect
 * them.
 */
#include "modbus_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/fehler.h"
#include "plc_process.h"

namespace quorvel::modbus {
namespace {

using namespace std::chrono_literals;
using testing::Int16Register;
using testing::Int32Registers;
using testing::PlcKind;
using testing::PlcProcess;
using testing::RawClient;

// The address ranges do not overlap: A32 takes two registers per element, so its 40 elements fill
// 200 to 279, A32L fills 300 to 379 and BIG 1000 to 1299. OUTSIDE is a valid entry whose address
// the test PLC answers with exception 2.
constexpr const char* kSymbols =
    "[S16]\naddress = 10\ntype = int16\n"
    "[S32]\naddress = 20\ntype = int32\n"
    "[S32L]\naddress = 30\ntype = int32\nword_order = low-first\n"
    "[A16]\naddress = 100\ntype = int16\ncount = 40\n"
    "[A32]\naddress = 200\ntype = int32\ncount = 40\n"
    "[A32L]\naddress = 300\ntype = int32\ncount = 40\nword_order = low-first\n"
    "[BIG]\naddress = 1000\ntype = int32\ncount = 150\n"
    "[OUTSIDE]\naddress = 20000\ntype = int16\n";

// `n` alone sets the array's length. Values beyond it are dropped and elements without a value
// keep what Feld gave them, so {5, 6} with n = 40 sets only elements 0 and 1. This lets the
// refusal test make arrays of 39 and 41 elements from 40 values.
Wert ArrayOf(Wert::ElementTyp typ, const std::vector<std::int32_t>& v, int n = 40) {
  Wert f = Wert::Feld(typ, n);
  for (int j = 0; j < n && j < static_cast<int>(v.size()); ++j) f.SetzeElement(j, Wert::Long(v[j]));
  return f;
}

std::vector<std::uint16_t> Concat(const std::vector<std::vector<std::uint16_t>>& parts) {
  std::vector<std::uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The access on a real PLC, run on both PLCs.
class ModbusAccessTest : public ::testing::TestWithParam<PlcKind> {
 protected:
  // The PLC has to run first because the client and the access both take its endpoint. The
  // settings name no variables, so every entry of kSymbols is scanned, OUTSIDE included. Settle
  // comes last: if it fails here, GoogleTest skips the test body.
  void SetUp() override {
    plc = std::make_unique<PlcProcess>(testing::PlcOptions{.kind = GetParam()});
    raw = std::make_unique<RawClient>(plc->endpoint());
    access = std::make_unique<ModbusVariableAccess>(
        std::make_shared<const SymbolTable>(SymbolTable::Parse(kSymbols, "plc.ini")),
        Settings{plc->endpoint(), "plc.ini", Timeouts{500ms, 500ms}, 20ms});
    Settle();
  }
  // Until a scan that began now has ended: the writes handed over have been carried out,
  // and what the PLC holds now is in the table.
  void Settle() { ASSERT_TRUE(access->AwaitScan(std::chrono::steady_clock::now() + 5s)); }

  // Members are destroyed in reverse order, so the access and its link end before the PLC process
  // they talk to.
  std::unique_ptr<PlcProcess> plc;
  std::unique_ptr<RawClient> raw;
  std::unique_ptr<ModbusVariableAccess> access;
};

// Each variable written by the access lands in the PLC's registers as the symbol file says,
// and a value the PLC holds reads back with the component's types.
TEST_P(ModbusAccessTest, ValuesLandInTheRegistersOfTheSymbolFile) {
  struct Row {
    const char* name;
    Wert value;
    int address;
    std::vector<std::uint16_t> registers;
  };
  std::vector<std::int32_t> big(40);
  // Apart from the 0 at j = 0, every value needs more than 16 bits, so a lost or swapped word
  // shows: j = 2 gives -200000 (0xFFFCF2C0) and j = 3 gives 70003.
  for (int j = 0; j < 40; ++j) big[j] = j % 2 == 0 ? -100000 * j : 70000 + j;
  std::vector<std::vector<std::uint16_t>> high, low, small;
  std::vector<std::int32_t> small_values(40);
  for (int j = 0; j < 40; ++j) {
    high.push_back(Int32Registers(big[j], true));
    low.push_back(Int32Registers(big[j], false));
    // Runs from -20000 to 19000, which covers both signs and stays within int16.
    small_values[j] = j * 1000 - 20000;
    small.push_back({Int16Register(static_cast<std::int16_t>(small_values[j]))});
  }
  // The expected words are written out by hand: 70000 is 0x00011170, high word first for S32, and
  // -100000 is 0xFFFE7960, low word first for S32L.
  const Row rows[] = {
      {"S16", Wert::Integer(-2), 10, {0xFFFE}},
      {"S32", Wert::Long(70000), 20, {0x0001, 0x1170}},
      {"S32L", Wert::Long(-100000), 30, {0x7960, 0xFFFE}},
      {"A16", ArrayOf(Wert::ElementTyp::Integer, small_values), 100, Concat(small)},
      {"A32", ArrayOf(Wert::ElementTyp::Long, big), 200, Concat(high)},
      {"A32L", ArrayOf(Wert::ElementTyp::Long, big), 300, Concat(low)},
  };
  for (const Row& row : rows) {
    access->WriteVariable(row.name, row.value);
    Settle();
    EXPECT_EQ(raw->Read(row.address, static_cast<int>(row.registers.size())), row.registers)
        << row.name;
    // Written by the PLC, read by the access: the same value with the component's types.
    raw->Write(row.address, std::vector<std::uint16_t>(row.registers.size(), 0));
    Settle();
    // With the registers zeroed, the read must differ from the value written. This proves that
    // reads follow the PLC and do not echo the last write, and that the equality below comes from
    // the raw write.
    EXPECT_NE(access->ReadVariable(row.name), row.value) << row.name;
    raw->Write(row.address, row.registers);
    Settle();
    EXPECT_EQ(access->ReadVariable(row.name), row.value) << row.name;
  }
}

TEST_P(ModbusAccessTest, AnythingThatConvertsByTheRunTimesRulesIsWritten) {
  access->WriteVariable("S16", Wert::Text(" 12 "));
  access->WriteVariable("S32", Wert::Double(2.5));  // rounds half to even
  // Only elements 0 and 1 are set. The other 38 stay as a new Variant array has them and must
  // still convert, which the 0 expected in the third register checks.
  access->WriteVariable("A16", ArrayOf(Wert::ElementTyp::Variant, {5, 6}));
  Settle();
  EXPECT_EQ(raw->Read(10, 1), (std::vector<std::uint16_t>{12}));
  EXPECT_EQ(raw->Read(20, 2), (std::vector<std::uint16_t>{0, 2}));
  EXPECT_EQ(raw->Read(100, 3), (std::vector<std::uint16_t>{5, 6, 0}));
}

// 150 int32 elements take 300 registers, while Modbus allows at most 125 in a read request and 123
// in a write, so each direction needs at least three requests.
TEST_P(ModbusAccessTest, AValueOfMoreRegistersThanOneRequestCarriesGoesInPieces) {
  std::vector<std::int32_t> v(150);
  // Each element is distinct, so a piece that is dropped, repeated or put at the wrong offset
  // shows. The largest, 149 * 100001 = 14900149, still fits int32.
  for (int j = 0; j < 150; ++j) v[j] = j * 100001;
  const Wert value = ArrayOf(Wert::ElementTyp::Long, v, 150);
  access->WriteVariable("BIG", value);
  Settle();
  EXPECT_EQ(access->ReadVariable("BIG"), value);
  std::vector<std::vector<std::uint16_t>> r;
  for (std::int32_t x : v) r.push_back(Int32Registers(x));
  EXPECT_EQ(raw->Read(1000, 300), Concat(r));
}

// One refused write: `name` only labels a failed check, while `number` and `description` must
// match the raised Fehler exactly.
struct Refusal {
  const char* name;
  std::string variable;
  Wert value;
  int number;
  std::string description;
};

// A value that cannot be written is refused whole: the PLC's registers keep what they held.
TEST_P(ModbusAccessTest, ABadWriteFailsNamingTheVariableAndWritesNothing) {
  std::vector<std::int32_t> fits(40, 1);
  std::vector<std::int32_t> too_big = fits;
  // The five elements before the bad one fit, so this row also shows that a partly converted array
  // is not sent.
  too_big[5] = 70000;
  const Refusal rows[] = {
      {"UnknownVariable", "Ch1.M9_T_qvl<.mM9_qvl_zustand>", Wert::Integer(3),
       kFehlerUngueltigerAufruf,
       "Ch1.M9_T_qvl<.mM9_qvl_zustand> is not in the symbol file plc.ini"},
      {"ShortArray", "A16", ArrayOf(Wert::ElementTyp::Integer, fits, 39), kFehlerIndex,
       "A16: 40 int16 elements expected, 39 given"},
      {"LongArray", "A32", ArrayOf(Wert::ElementTyp::Long, fits, 41), kFehlerIndex,
       "A32: 40 int32 elements expected, 41 given"},
      {"ScalarForArray", "A16", Wert::Integer(1), kFehlerTyp,
       "A16: 40 int16 elements expected, not a single value"},
      {"ArrayForScalar", "S16", ArrayOf(Wert::ElementTyp::Integer, fits), kFehlerTyp,
       "S16: an array cannot be written to a single int16"},
      {"TooLargeForInt16", "S16", Wert::Long(70000), kFehlerUeberlauf,
       "S16: 70000 does not fit int16"},
      {"TooLargeForInt32", "S32", Wert::Double(2147483648.0), kFehlerUeberlauf,
       "S32: 2147483648 does not fit int32"},
      {"ElementTooLarge", "A16", ArrayOf(Wert::ElementTyp::Long, too_big), kFehlerUeberlauf,
       "A16: element 5 70000 does not fit int16"},
      {"NoNumber", "S32", Wert::Text("abc"), kFehlerTyp, "S32: \"abc\" is no number for int32"},
  };
  // Registers 0 to 399 cover every known variable the rows write to, up to A32's last register
  // 279, and no row's value encodes to 0x5A5A.
  const std::vector<std::uint16_t> pattern(400, 0x5A5A);
  raw->Write(0, pattern);
  for (const Refusal& row : rows) {
    try {
      access->WriteVariable(row.variable, row.value);
      ADD_FAILURE() << row.name << ": no failure";
    } catch (const Fehler& f) {
      EXPECT_EQ(f.Nummer(), row.number) << row.name;
      EXPECT_EQ(f.Beschreibung(), row.description) << row.name;
      EXPECT_EQ(f.Quelle(), "quorvel-modbus") << row.name;
    }
  }
  // A write handed over in spite of its refusal would land during this wait. Without it, the
  // comparison could pass merely by running too early.
  Settle();
  EXPECT_EQ(raw->Read(0, 400), pattern);
  EXPECT_THROW(access->ReadVariable("Ch1.unknown"), Fehler);
}

// OUTSIDE is scanned along with the other variables, so its failure is already recorded when
// ReadVariable asks. The test checks that it surfaces for this variable alone.
TEST_P(ModbusAccessTest, AnExceptionResponseFailsWithItsDescription) {
  try {
    access->ReadVariable("OUTSIDE");
    FAIL() << "no failure";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Beschreibung(), "PLC " + plc->endpoint().Name() +
                                    ": reading OUTSIDE (unit 1, register 20000): "
                                    "Illegal data address (exception 2)");
    EXPECT_EQ(f.Quelle(), "quorvel-modbus");
  }
  // The PLC answered: the link stays up, names the refusal as its last error, and the other
  // variables read and write on.
  const LinkState state = access->links().front()->State();
  EXPECT_TRUE(state.up);
  EXPECT_NE(state.last_error.find("Illegal data address (exception 2)"), std::string::npos);
  access->WriteVariable("S16", Wert::Integer(4));
  Settle();
  EXPECT_EQ(access->ReadVariable("S16"), Wert::Integer(4));
  EXPECT_EQ(raw->Read(10, 1), (std::vector<std::uint16_t>{4}));
}

INSTANTIATE_TEST_SUITE_P(Plc, ModbusAccessTest,
                         ::testing::Values(PlcKind::kLibmodbus, PlcKind::kPymodbus),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name, where GoogleTest
                           // accepts only letters, digits and underscores.
                           return info.param == PlcKind::kLibmodbus ? "Libmodbus" : "Pymodbus";
                         });

// The host names its stations' variables: only these are scanned, the others of the file
// cost its PLCs nothing; variables naming a PLC of their own are scanned by that PLC's link.
TEST(ModbusAccessPlcsTest, EachPlcScansTheStationsVariablesItHolds) {
  PlcProcess first({});
  PlcProcess second({.kind = PlcKind::kPymodbus});
  // Both PLCs use register 10 but hold different values, so a variable routed to the wrong link
  // reads the other's number.
  RawClient(first.endpoint()).Write(10, {1});
  RawClient(second.endpoint()).Write(10, {2});
  const std::string symbols =
      "[A]\naddress=10\ntype=int16\n[B]\nplc=modbus://127.0.0.1:" + std::to_string(second.port()) +
      "\naddress=10\ntype=int16\n[C]\naddress=11\ntype=int16\n";
  // B names the second PLC in its section, while A and C fall back to the first. C is left out of
  // the variable list, so it has no link although the symbol file holds it.
  ModbusVariableAccess access(
      std::make_shared<const SymbolTable>(SymbolTable::Parse(symbols, "p")),
      Settings{first.endpoint(), "p", Timeouts{500ms, 500ms}, 20ms, {"A", "B"}});
  ASSERT_TRUE(AwaitFirstScans(std::chrono::steady_clock::now() + 5s));
  ASSERT_EQ(access.links().size(), 2u);
  EXPECT_EQ(LinkHolding("B").get(), access.LinkOf("B"));
  EXPECT_EQ(LinkHolding("C"), nullptr);
  EXPECT_EQ(access.LinkOf("A")->endpoint().Name(), first.endpoint().Name());
  EXPECT_EQ(access.LinkOf("B")->endpoint().Name(), second.endpoint().Name());
  EXPECT_EQ(access.LinkOf("C"), nullptr);
  EXPECT_EQ(access.ReadVariable("A"), Wert::Integer(1));
  EXPECT_EQ(access.ReadVariable("B"), Wert::Integer(2));
  try {
    access.ReadVariable("C");
    ADD_FAILURE() << "no failure";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Beschreibung(), "C is not among the stations' variables scanned");
  }
  access.WriteVariable("B", Wert::Integer(7));
  ASSERT_TRUE(access.AwaitScan(std::chrono::steady_clock::now() + 5s));
  EXPECT_EQ(RawClient(second.endpoint()).Read(10, 1), (std::vector<std::uint16_t>{7}));
  EXPECT_EQ(RawClient(first.endpoint()).Read(10, 1), (std::vector<std::uint16_t>{1}));
}

// A PLC's pipeline depth is the smallest its addresses name (the host's --plc and the
// sections' plc lines alike); a PLC whose addresses name none is tried kTriedPipeline deep.
TEST(ModbusAccessPlcsTest, APlcsDepthIsTheSmallestItsAddressesName) {
  PlcProcess first({});
  PlcProcess second({});
  const std::string on_first = "plc=modbus://127.0.0.1:" + std::to_string(first.port());
  const std::string on_second = "plc=modbus://127.0.0.1:" + std::to_string(second.port());
  const std::string symbols =
      "[A]\naddress=10\ntype=int16\n"
      "[B]\n" +
      on_first +
      "?pipeline=4\naddress=11\ntype=int16\n"
      "[C]\n" +
      on_second +
      "\naddress=10\ntype=int16\n"
      "[D]\n" +
      on_second + "?pipeline=16\naddress=11\ntype=int16\n";
  Endpoint fallback = first.endpoint();
  // The first PLC is named with depth 8 here and 4 in B's section, so 4 is expected. The second is
  // named without a depth by C and with 16 by D: an address without a depth does not count, which
  // leaves 16. Differing depths do not split a PLC into two links, hence the count of two.
  fallback.pipeline = 8;
  ModbusVariableAccess access(std::make_shared<const SymbolTable>(SymbolTable::Parse(symbols, "p")),
                              Settings{fallback, "p", Timeouts{500ms, 500ms}, 20ms});
  ASSERT_EQ(access.links().size(), 2u);
  EXPECT_EQ(access.LinkOf("A")->State().pipeline, 4);
  EXPECT_EQ(access.LinkOf("B"), access.LinkOf("A"));
  EXPECT_EQ(access.LinkOf("C")->State().pipeline, 16);

  // The endpoint is taken afresh from the PLC, without the depth of 8 set on `fallback`, so no
  // address here names one.
  ModbusVariableAccess plain(
      std::make_shared<const SymbolTable>(SymbolTable::Parse("[A]\naddress=10\ntype=int16\n", "p")),
      Settings{first.endpoint(), "p", Timeouts{500ms, 500ms}, 20ms});
  EXPECT_EQ(plain.LinkOf("A")->State().pipeline, kTriedPipeline);
}

// The host's wait for the first scans ends at its deadline, and its end (the access
// released) within a second or so, whatever a PLC does: a request that waits for a silent
// PLC's answer is cut off.
TEST(ModbusAccessPlcsTest, TheWaitForTheFirstScansAndTheEndAreBoundedOnASilentPlc) {
  // The 20 s timeouts lie far above the limits checked below, so neither the wait nor the release
  // can pass by a request simply timing out.
  PlcProcess silent({.silent = true});
  auto access = std::make_unique<ModbusVariableAccess>(
      std::make_shared<const SymbolTable>(SymbolTable::Parse("[A]\naddress=1\ntype=int16\n", "p")),
      Settings{silent.endpoint(), "p", Timeouts{20000ms, 20000ms}, 20ms});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AwaitFirstScans(start + 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  start = std::chrono::steady_clock::now();
  access.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ModbusAccessFactoryTest, ABadSymbolFileFailsEveryCreationNamingTheEntry) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("quorvel-factory-" + std::to_string(::getpid()) + ".ini");
  std::ofstream(file) << "[V]\naddress=1\ntype=real\n";
  // Making the factory succeeds even with the bad file, since the file is read at each call. The
  // loop calls twice to show that the failure repeats, and the mended file then works through the
  // same factory. No PLC is started here, so creation must not depend on a connection.
  const VariableAccessFactory factory =
      MakeVariableAccessFactory({Endpoint{"127.0.0.1", 1}, file, Timeouts{}});
  for (int i = 0; i < 2; ++i) {
    try {
      factory();
      ADD_FAILURE() << "no failure";
    } catch (const Fehler& f) {
      EXPECT_EQ(f.Beschreibung(), "symbol file " + file.string() +
                                      ": [V] type = \"real\" is neither int16 nor int32");
    }
  }
  // Opening the stream truncates the old text, and the temporary closes at the end of the
  // statement, so the whole new entry is on disk before the factory reads it.
  std::ofstream(file) << "[V]\naddress=1\ntype=int16\n";
  EXPECT_NE(factory(), nullptr);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace quorvel::modbus
