#include "plc_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fehler.h"
#include "layout.h"
#include "plc_process.h"
#include "symbols.h"

namespace quorvel::modbus {
namespace {

using namespace std::chrono_literals;
using testing::Description;
using testing::PlcOptions;
using testing::PlcProcess;
using testing::RawClient;
using Clock = std::chrono::steady_clock;

std::vector<ScannedVariable> Variables(const std::string& symbol_file) {
  std::vector<ScannedVariable> out;
  const SymbolTable table = SymbolTable::Parse(symbol_file, "plc.ini");
  for (const auto& [name, symbol] : table.symbols()) {
    out.push_back({name, symbol});
  }
  return out;
}

// The default layout's symbol file for `designations` machines of one station each.
std::string DefaultLayout(int designations) {
  std::vector<StationVariables> stations;
  for (int i = 0; i < designations; ++i) {
    const std::string b = "Ch1.M" + std::to_string(i) + "_T_qvl<.mM" + std::to_string(i);
    stations.push_back({b + "_qvl_zustand>", b + "_qvl_datazsauf>", b + "_qvl_datavsauf>",
                        b + "_qvl_datazs>", b + "_qvl_datavs>"});
  }
  return DefaultSymbolFile(stations, 0);
}

// Each variable's registers are read exactly once by the plan, no request is longer than
// the protocol allows, and none splits an int32.
void ExpectCoversEachRegisterOnce(const std::vector<ScannedVariable>& variables,
                                  const std::vector<Block>& blocks, const char* row) {
  for (std::size_t v = 0; v < variables.size(); ++v) {
    const Symbol& s = variables[v].symbol;
    int covered = 0;
    for (const Block& b : blocks) {
      if (b.unit != s.unit) continue;
      const int from = std::max(b.address, s.address);
      const int to = std::min(b.address + b.count, s.address + s.Registers());
      if (from >= to) continue;
      covered += to - from;
      EXPECT_EQ((from - s.address) % s.RegistersPerElement(), 0) << row << " " << variables[v].name;
      EXPECT_EQ((to - s.address) % s.RegistersPerElement(), 0) << row << " " << variables[v].name;
    }
    EXPECT_EQ(covered, s.Registers()) << row << " " << variables[v].name;
  }
  for (const Block& b : blocks) {
    EXPECT_GE(b.count, 1) << row;
    EXPECT_LE(b.count, 125) << row;
  }
}

TEST(PlanBlocksTest, ReadsEveryVariableInAsFewRequestsAsTheRegistersAllow) {
  struct Row {
    const char* name;
    std::string symbols;
    std::size_t requests;
  };
  const Row rows[] = {
      // 180 registers of one designation (status to the end of datavs): two requests.
      {"OneDesignation", DefaultLayout(1), 2},
      // 10 designations: registers 0 to 1979, the gaps read through: 16 requests.
      {"TenDesignations", DefaultLayout(10), 16},
      {"GapTooWideForOneRequest", "[A]\naddress=0\ntype=int16\n[B]\naddress=125\ntype=int16\n", 2},
      {"UnitsApart", "[A]\nunit=1\naddress=0\ntype=int16\n[B]\nunit=2\naddress=1\ntype=int16\n", 2},
      // 126 int32 elements: 252 registers, three requests of 124, 124 and 4.
      {"LongInt32Array", "[A]\naddress=0\ntype=int32\ncount=126\n", 3},
      // An int32 that would end one register beyond the first request goes to the next whole.
      {"Int32AtTheEdge", "[A]\naddress=0\ntype=int16\n[B]\naddress=124\ntype=int32\n", 2},
  };
  for (const Row& row : rows) {
    const std::vector<ScannedVariable> variables = Variables(row.symbols);
    const std::vector<Block> blocks = PlanBlocks(variables);
    EXPECT_EQ(blocks.size(), row.requests) << row.name;
    ExpectCoversEachRegisterOnce(variables, blocks, row.name);
  }
}

// Writes handed over together go out in the order handed over, each in as few requests as
// the protocol allows, a write that starts where the one before it ends joined to its
// request, and nothing joined over a gap or into another unit.
TEST(PlanWritesTest, JoinsAdjacentWritesInTheOrderHandedOver) {
  const std::vector<ScannedVariable> variables = Variables(
      "[A]\naddress=0\ntype=int16\ncount=3\n"      // 0-2
      "[B]\naddress=3\ntype=int32\n"               // 3-4
      "[C]\naddress=6\ntype=int16\n"               // 6, after a gap
      "[D]\nunit=2\naddress=7\ntype=int16\n"       // another unit
      "[E]\naddress=100\ntype=int16\ncount=100\n"  // 100-199
      "[F]\naddress=200\ntype=int16\ncount=30\n"   // 200-229
      "[G]\naddress=230\ntype=int32\ncount=100\n"  // 230-429
      "[H]\naddress=500\ntype=int16\ncount=122\n"  // 500-621
      "[I]\naddress=622\ntype=int32\n");           // 622-623
  const auto at = [&](const std::string& name) {
    for (std::size_t i = 0; i < variables.size(); ++i) {
      if (variables[i].name == name) return i;
    }
    ADD_FAILURE() << name;
    return std::size_t{0};
  };
  // A write of `name` whose registers count up from `first`.
  const auto write = [&](const std::string& name, std::uint16_t first) {
    const std::size_t v = at(name);
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(variables[v].symbol.Registers()));
    for (std::size_t k = 0; k < registers.size(); ++k) {
      registers[k] = static_cast<std::uint16_t>(first + k);
    }
    return HandedWrite{v, registers};
  };
  struct Expected {
    int unit;
    int address;
    std::size_t count;
    std::vector<std::size_t> writes;
  };
  struct Row {
    const char* name;
    std::vector<HandedWrite> writes;
    std::vector<Expected> blocks;
  };
  const Row rows[] = {
      {"Adjacent", {write("A", 1), write("B", 4)}, {{1, 0, 5, {0, 1}}}},
      {"AGapBetween", {write("B", 4), write("C", 6)}, {{1, 3, 2, {0}}, {1, 6, 1, {1}}}},
      // B ends where C would start only in the other order: the order handed over holds.
      {"OrderHandedOver", {write("B", 4), write("A", 1)}, {{1, 3, 2, {0}}, {1, 0, 3, {1}}}},
      {"AnotherUnit", {write("C", 6), write("D", 7)}, {{1, 6, 1, {0}}, {2, 7, 1, {1}}}},
      // 100 and 30 registers: the first request full at 123, the rest of F in the next.
      {"FullRequest", {write("E", 1), write("F", 101)}, {{1, 100, 123, {0, 1}}, {1, 223, 7, {1}}}},
      // 200 registers of int32: 122 and 78, no element split.
      {"LongInt32", {write("G", 1)}, {{1, 230, 122, {0}}, {1, 352, 78, {0}}}},
      // One register left in the request: the int32 after it goes into a request of its own.
      {"Int32NotSplit", {write("H", 1), write("I", 123)}, {{1, 500, 122, {0}}, {1, 622, 2, {1}}}},
  };
  for (const Row& row : rows) {
    const std::vector<WriteBlock> blocks = PlanWrites(variables, row.writes);
    ASSERT_EQ(blocks.size(), row.blocks.size()) << row.name;
    // Every register handed over lands once, in its place, and no other is written.
    std::map<std::pair<int, int>, std::uint16_t> handed, planned;
    for (const HandedWrite& w : row.writes) {
      const Symbol& s = variables[w.variable].symbol;
      for (std::size_t k = 0; k < w.registers.size(); ++k) {
        handed[{s.unit, s.address + static_cast<int>(k)}] = w.registers[k];
      }
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const WriteBlock& block = blocks[b];
      const Expected& e = row.blocks[b];
      EXPECT_EQ(block.unit, e.unit) << row.name << " " << b;
      EXPECT_EQ(block.address, e.address) << row.name << " " << b;
      EXPECT_EQ(block.values.size(), e.count) << row.name << " " << b;
      EXPECT_EQ(block.writes, e.writes) << row.name << " " << b;
      for (std::size_t k = 0; k < block.values.size(); ++k) {
        EXPECT_TRUE(planned
                        .emplace(std::pair{block.unit, block.address + static_cast<int>(k)},
                                 block.values[k])
                        .second)
            << row.name << " register written twice";
      }
    }
    EXPECT_EQ(planned, handed) << row.name;
  }
}

// --- a link on a real PLC ------------------------------------------------------------------

constexpr const char* kSymbols =
    "[S]\naddress=10\ntype=int16\n"
    "[L]\naddress=12\ntype=int32\n"
    "[A]\naddress=20\ntype=int16\ncount=40\n";

std::unique_ptr<PlcLink> LinkTo(const PlcProcess& plc, const std::string& symbols = kSymbols,
                                std::chrono::milliseconds timeout = 300ms, int pipeline = 1) {
  return std::make_unique<PlcLink>(
      LinkOptions{plc.endpoint(), Timeouts{timeout, timeout}, 20ms, {}, pipeline},
      Variables(symbols));
}

bool Within(const std::function<bool()>& done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(5ms);
  return done();
}

// A PLC that answers each request 150 ms late: the calls answer from the table meanwhile, and
// a write shows in reads only once the PLC has confirmed it.
TEST(PlcLinkTest, CallsAnswerFromTheTableAndAWriteShowsOnceConfirmed) {
  PlcProcess plc({.delay_ms = 150});
  RawClient(plc.endpoint()).Write(10, {7});
  const auto link = LinkTo(plc, kSymbols, 2000ms);
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  EXPECT_EQ(link->Read("S"), Wert::Integer(7));

  // A hundred calls in less time than one answer of the PLC takes: none waited on it.
  const auto start = Clock::now();
  link->Write("S", Wert::Integer(9));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(link->Read("S"), Wert::Integer(7));
  EXPECT_LT(Clock::now() - start, 150ms);

  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  EXPECT_EQ(link->Read("S"), Wert::Integer(9));
  EXPECT_EQ(RawClient(plc.endpoint()).Read(10, 1), (std::vector<std::uint16_t>{9}));
}

// What the PLC's program changes shows in the next scan; a scan reads all three variables
// in one request.
TEST(PlcLinkTest, AChangeInThePlcShowsInTheNextScan) {
  PlcProcess plc({});
  const auto link = LinkTo(plc);
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  EXPECT_EQ(link->PlannedRequests(), 1u);
  EXPECT_EQ(link->State().requests, 1u);
  RawClient(plc.endpoint()).Write(12, {0x0001, 0x0002});
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  EXPECT_EQ(link->Read("L"), Wert::Long(65538));
}

// Stopped, the PLC is known to be down within a few scans and every call fails at once with
// the last error; back, it is up again and says so once.
TEST(PlcLinkTest, APlcThatGoesAwayIsDownAndComesBackUp) {
  PlcProcess plc({});
  const auto link = LinkTo(plc);
  ASSERT_TRUE(Within([&] { return link->State().up; }, 5s));
  EXPECT_TRUE(link->TakeCameUp());
  EXPECT_FALSE(link->TakeCameUp());
  const auto up_since = link->State().since;

  plc.Stop();
  ASSERT_TRUE(Within([&] { return !link->State().up; }, 2s));
  const LinkState down = link->State();
  EXPECT_GE(down.since, up_since);
  EXPECT_EQ(down.last_error.rfind("PLC " + plc.endpoint().Name() + ": ", 0), 0u) << down.last_error;
  const auto start = Clock::now();
  const std::string read = Description([&] { link->Read("S"); });
  const std::string write = Description([&] { link->Write("S", Wert::Integer(1)); });
  EXPECT_LT(Clock::now() - start, 50ms);
  const std::string cause = down.last_error.substr(down.last_error.rfind(": ") + 2);
  EXPECT_EQ(read, "PLC " + plc.endpoint().Name() +
                      ": reading S (unit 1, register 10): the PLC is down: " + cause);
  EXPECT_EQ(write, "PLC " + plc.endpoint().Name() +
                       ": writing S (unit 1, register 10): the PLC is down: " + cause);

  plc.Restart();
  RawClient(plc.endpoint()).Write(10, {5});
  ASSERT_TRUE(Within([&] { return link->State().up; }, 5s));
  EXPECT_TRUE(link->TakeCameUp());
  EXPECT_EQ(link->State().ups, 2u);
  EXPECT_GE(link->State().since, down.since);
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  EXPECT_EQ(link->Read("S"), Wert::Integer(5));
}

// A PLC without the registers of one variable refuses the block that carries it: from then on
// the block's variables are read one by one, the refused one fails naming itself with the
// exception's name and number, and the others read on.
TEST(PlcLinkTest, ARefusedBlockIsReadVariableByVariableAndTheRefusalNamesItsVariable) {
  PlcProcess plc({.registers = 50});
  RawClient(plc.endpoint()).Write(10, {4});
  const auto link = LinkTo(plc,
                           "[S]\naddress=10\ntype=int16\n"
                           "[FAR]\naddress=60\ntype=int16\ncount=4\n");
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  EXPECT_EQ(link->Read("S"), Wert::Integer(4));
  EXPECT_EQ(Description([&] { link->Read("FAR"); }),
            "PLC " + plc.endpoint().Name() +
                ": reading FAR (unit 1, registers 60-63): Illegal data address (exception 2)");
  EXPECT_EQ(link->PlannedRequests(), 2u);
  EXPECT_TRUE(link->State().up);

  // A write the PLC refuses fails the variable's next call.
  link->Write("FAR", Wert::Feld(Wert::ElementTyp::Integer, 4));
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  EXPECT_EQ(Description([&] { link->Write("FAR", Wert::Feld(Wert::ElementTyp::Integer, 4)); }),
            "PLC " + plc.endpoint().Name() +
                ": writing FAR (unit 1, registers 60-63): Illegal data address (exception 2)");
}

// Variables far apart take a request each. Pipelined, a scan of them goes through on a PLC
// that takes several requests at once and keeps its depth; on one that serves one request at
// a time (and drops the others) the first scan fails, and the link asks one at a time from
// then on and comes up with the same values. A refused request among pipelined ones still
// names its variable alone.
TEST(PlcLinkTest, APipelinedScanReadsWhatTheDepthOfThePlcAllows) {
  const std::string symbols =
      "[S]\naddress=10\ntype=int16\n"
      "[L]\naddress=500\ntype=int32\n"
      "[A]\naddress=1000\ntype=int16\ncount=40\n"
      "[FAR]\naddress=1990\ntype=int16\ncount=20\n";
  struct Row {
    const char* name;
    PlcOptions plc;
    int depth_after;
  };
  for (const Row& row :
       {Row{"takes several", {.delay_ms = 10, .registers = 2000}, 4},
        Row{"one at a time", {.delay_ms = 10, .one_at_a_time = true, .registers = 2000}, 1},
        Row{"busy while answering",
            {.delay_ms = 10, .busy_while_answering = true, .registers = 2000},
            1}}) {
    PlcProcess plc(row.plc);
    RawClient raw(plc.endpoint());
    raw.Write(10, {4});
    raw.Write(500, {0, 70000 - 65536});
    raw.Write(1039, {9});
    const auto link = LinkTo(plc, symbols, 300ms, 4);
    ASSERT_TRUE(Within([&] { return link->State().up; }, 5s)) << row.name;
    ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s)) << row.name;
    EXPECT_EQ(link->State().pipeline, row.depth_after) << row.name;
    EXPECT_EQ(link->State().requests, 4u) << row.name;
    EXPECT_EQ(link->Read("S"), Wert::Integer(4)) << row.name;
    EXPECT_EQ(link->Read("L"), Wert::Long(70000 - 65536)) << row.name;
    EXPECT_EQ(link->Read("A").Element(39), Wert::Integer(9)) << row.name;
    EXPECT_EQ(Description([&] { link->Read("FAR"); }),
              "PLC " + plc.endpoint().Name() +
                  ": reading FAR (unit 1, registers 1990-2009): Illegal data address (exception 2)")
        << row.name;
  }
}

// A link whose address names no depth tries a pipelined scan first. On a PLC that takes
// several requests at once it keeps that depth; on one that serves one at a time (and drops
// the others, or answers them "busy") it goes on one request at a time at once, without an
// outage: no failure is told, and the link is up with the PLC's values. Writes handed over together
// then reach either PLC, each of them, none dropped.
TEST(PlcLinkTest, ALinkFindsThePlcsDepthWithoutAnOutageAndLosesNoWrite) {
  const std::string symbols =
      "[S]\naddress=10\ntype=int16\n"
      "[L]\naddress=500\ntype=int32\n"
      "[A]\naddress=1000\ntype=int16\ncount=40\n"
      "[Z]\naddress=1990\ntype=int16\ncount=10\n";
  struct Row {
    const char* name;
    PlcOptions plc;
    int depth_after;
  };
  for (const Row& row :
       {Row{"takes several", {.delay_ms = 10, .registers = 2000}, kTriedPipeline},
        Row{"one at a time", {.delay_ms = 10, .one_at_a_time = true, .registers = 2000}, 1},
        Row{"busy while answering",
            {.delay_ms = 10, .busy_while_answering = true, .registers = 2000},
            1}}) {
    PlcProcess plc(row.plc);
    RawClient raw(plc.endpoint());
    raw.Write(10, {4});
    raw.Write(1039, {9});
    raw.Write(1999, {6});
    const auto link = LinkTo(plc, symbols, 300ms, 0);
    ASSERT_TRUE(Within([&] { return link->State().up; }, 5s)) << row.name;
    ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s)) << row.name;
    LinkState state = link->State();
    EXPECT_EQ(state.pipeline, row.depth_after) << row.name;
    EXPECT_EQ(state.last_error, "") << row.name;
    EXPECT_EQ(state.ups, 1u) << row.name;
    EXPECT_EQ(link->Read("S"), Wert::Integer(4)) << row.name;
    EXPECT_EQ(link->Read("A").Element(39), Wert::Integer(9)) << row.name;
    EXPECT_EQ(link->Read("Z").Element(9), Wert::Integer(6)) << row.name;

    Wert a = Wert::Feld(Wert::ElementTyp::Integer, 40);
    a.SetzeElement(0, Wert::Integer(-3));
    link->Write("S", Wert::Integer(21));
    link->Write("L", Wert::Long(70000));
    link->Write("A", a);
    ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s)) << row.name;
    state = link->State();
    EXPECT_TRUE(state.up) << row.name;
    EXPECT_EQ(state.last_error, "") << row.name;
    EXPECT_EQ(raw.Read(10, 1), (std::vector<std::uint16_t>{21})) << row.name;
    EXPECT_EQ(raw.Read(500, 2), (std::vector<std::uint16_t>{1, 70000 - 65536})) << row.name;
    EXPECT_EQ(raw.Read(1000, 1), (std::vector<std::uint16_t>{0xFFFD})) << row.name;
    EXPECT_EQ(link->Read("L"), Wert::Long(70000)) << row.name;
  }
}

// A scan of 40 requests (variables far apart) on a link that names no depth: tried in one
// window. A PLC that takes it keeps that depth; one with a queue of 32 (it drops what comes
// beyond) fails the try and is read 32 deep at once, one that serves one request at a time
// fails that too and is read one at a time; neither is down for it, and each is up with the
// PLC's values, every write handed over then reaching it.
TEST(PlcLinkTest, ALinkFallsBackToTheDepthThePlcTakes) {
  std::string symbols;
  for (int i = 0; i < 40; ++i) {
    symbols +=
        "[V" + std::to_string(i) + "]\naddress=" + std::to_string(i * 200) + "\ntype=int16\n";
  }
  struct Row {
    const char* name;
    PlcOptions plc;
    int depth_after;
  };
  for (const Row& row : {Row{"takes the scan", {.delay_ms = 5}, kTriedPipeline},
                         Row{"a queue of 32", {.delay_ms = 5, .queue = 32}, kFallbackPipeline},
                         Row{"one at a time", {.delay_ms = 5, .queue = 1}, 1}}) {
    PlcProcess plc(row.plc);
    RawClient raw(plc.endpoint());
    raw.Write(0, {3});
    raw.Write(39 * 200, {8});
    const auto link = LinkTo(plc, symbols, 300ms, 0);
    ASSERT_TRUE(Within([&] { return link->State().up; }, 10s)) << row.name;
    ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s)) << row.name;
    LinkState state = link->State();
    EXPECT_EQ(state.pipeline, row.depth_after) << row.name;
    EXPECT_EQ(state.requests, 40u) << row.name;
    EXPECT_EQ(state.ups, 1u) << row.name;
    EXPECT_EQ(state.last_error, "") << row.name;
    EXPECT_EQ(link->Read("V0"), Wert::Integer(3)) << row.name;
    EXPECT_EQ(link->Read("V39"), Wert::Integer(8)) << row.name;
    for (int i = 0; i < 40; ++i) link->Write("V" + std::to_string(i), Wert::Integer(100 + i));
    ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s)) << row.name;
    state = link->State();
    EXPECT_TRUE(state.up) << row.name;
    EXPECT_EQ(state.last_error, "") << row.name;
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(raw.Read(i * 200, 1),
                (std::vector<std::uint16_t>{static_cast<std::uint16_t>(100 + i)}))
          << row.name << " V" << i;
    }
  }
}

// A silent PLC is down after the try of the depth, as after any request without an answer:
// it is not asked again at once. Its next scan asks one request at a time (a PLC might drop
// every segment of several requests), the one after that tries the depth again.
TEST(PlcLinkTest, ASilentPlcIsDownAfterTheTryAndIsAskedEitherWayInTurn) {
  PlcProcess silent({.silent = true});
  const auto link =
      LinkTo(silent, "[S]\naddress=10\ntype=int16\n[F]\naddress=900\ntype=int16\n", 1000ms, 0);
  // The state as it is when the link is first known down (the next attempt takes a second).
  LinkState state;
  ASSERT_TRUE(Within(
      [&] {
        state = link->State();
        return state.tried;
      },
      10s));
  EXPECT_FALSE(state.up);
  EXPECT_EQ(state.pipeline, 1);
  EXPECT_NE(state.last_error.find("no answer within 1000 ms"), std::string::npos)
      << state.last_error;
  ASSERT_TRUE(Within([&] { return link->State().pipeline == kTriedPipeline; }, 10s));
  ASSERT_TRUE(Within([&] { return link->State().pipeline == 1; }, 10s));
  EXPECT_FALSE(link->State().up);
}

// The end of a link while it tries a depth on a silent PLC is bounded as any other: the
// request cut off at the end is no reason to try again one request at a time.
TEST(PlcLinkTest, TheEndWhileADepthIsTriedOnASilentPlcIsBounded) {
  PlcProcess silent({.silent = true});
  auto link =
      LinkTo(silent, "[S]\naddress=10\ntype=int16\n[F]\naddress=900\ntype=int16\n", 20000ms, 0);
  ASSERT_EQ(link->PlannedRequests(), 2u);
  EXPECT_EQ(link->State().pipeline, kTriedPipeline);
  // Time for the try's requests to leave, so that the end comes while they wait for their
  // answers (an end before that is bounded as well).
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  link.reset();
  EXPECT_LT(Clock::now() - start, 5s);
}

// A long failure text is cut to 200 characters, never inside a character.
TEST(PlcLinkTest, AFailureTextIsCutTo200Characters) {
  PlcProcess plc({.registers = 5});
  const std::string name = "Ch1.M" + std::string(60, 'x') + "ä" + std::string(100, 'y');
  const auto link = LinkTo(plc, "[" + name + "]\naddress=10\ntype=int16\n");
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  const std::string d = Description([&] { link->Read(name); });
  EXPECT_EQ(d.rfind("PLC " + plc.endpoint().Name() + ": reading Ch1.Mxxx", 0), 0u) << d;
  std::size_t characters = 0;
  for (unsigned char c : d) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 200u) << d;
}

// Writes handed over before the link ends are carried out before its thread ends.
TEST(PlcLinkTest, WritesHandedOverBeforeTheEndReachThePlc) {
  PlcProcess plc({.delay_ms = 20});
  auto link = LinkTo(plc);
  ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  link->Write("S", Wert::Integer(3));
  link->Write("L", Wert::Long(-2));
  link.reset();
  EXPECT_EQ(RawClient(plc.endpoint()).Read(10, 4),
            (std::vector<std::uint16_t>{3, 0, 0xFFFF, 0xFFFE}));
}

}  // namespace
}  // namespace quorvel::modbus
