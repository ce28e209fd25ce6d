// The PLC options of quorvel-station: taken out of the command line, the rest left to Parse.
#include "plc_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::station {
namespace {

// What one call leaves behind: the verdict, the options, the message and the arguments that were
// not taken, without the program name.
struct Ergebnis {
  bool ok;
  PlcOptionen o;
  std::string fehler;
  std::vector<std::string> rest;
};

// Builds a command line as main would get it. The program name is inserted before the pointers are
// collected, because growing args afterwards could move the strings that argv points into.
Ergebnis Take(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Not counted in argc, but needed: TakePlcOptions writes a null entry at argv[argc] even when it
  // takes nothing out.
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  Ergebnis e;
  e.ok = TakePlcOptions(argc, argv.data(), e.o, e.fehler);
  // Copied into strings, since argv points into args, which ends with this function.
  for (int i = 1; i < argc; ++i) e.rest.push_back(argv[i]);
  return e;
}

TEST(PlcOptions, TakesItsOwnAndLeavesTheRestInOrder) {
  const Ergebnis e = Take({"--dir", "/d", "--plc", "modbus://10.0.0.5:1502", "--station", "1:1:M7",
                           "--symbols", "plc.ini", "--plc-timeout", "250", "--headless"});
  ASSERT_TRUE(e.ok) << e.fehler;
  EXPECT_EQ(e.o.plc, "modbus://10.0.0.5:1502");
  EXPECT_EQ(e.o.symbols, "plc.ini");
  EXPECT_EQ(e.o.timeout_ms, 250);
  EXPECT_FALSE(e.o.print_symbols);
  // The foreign options surround the PLC ones on purpose: "/d" and "1:1:M7" must stay directly
  // behind the options they belong to.
  EXPECT_EQ(e.rest, (std::vector<std::string>{"--dir", "/d", "--station", "1:1:M7", "--headless"}));

  const Ergebnis p = Take({"--print-symbols", "--symbols-base", "4000", "--station", "1:1:M7"});
  ASSERT_TRUE(p.ok) << p.fehler;
  EXPECT_TRUE(p.o.print_symbols);
  EXPECT_EQ(p.o.symbols_base, 4000);
  // Printing symbols works without --plc, and a base is accepted because --print-symbols is there
  // too.
  EXPECT_TRUE(p.o.plc.empty());
  EXPECT_EQ(p.rest, (std::vector<std::string>{"--station", "1:1:M7"}));

  const Ergebnis keine = Take({"--after", "3"});
  ASSERT_TRUE(keine.ok);
  EXPECT_FALSE(keine.o.Gesetzt());
  // With no PLC option given, the timeout keeps the default that PlcOptionen starts with.
  EXPECT_EQ(keine.o.timeout_ms, 1000);
  EXPECT_EQ(keine.rest, (std::vector<std::string>{"--after", "3"}));
}

// One refused command line and the exact message expected for it. name becomes part of the test's
// name, so it must be unique among the rows and consist of characters GoogleTest allows there.
struct Falsch {
  const char* name;
  std::vector<std::string> args;
  std::string fehler;
};

class PlcOptionsRefusal : public ::testing::TestWithParam<Falsch> {};

TEST_P(PlcOptionsRefusal, NamesWhatIsWrong) {
  const Ergebnis e = Take(GetParam().args);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.fehler, GetParam().fehler);
}

// The rows cover both stages of refusal. A missing value, 0, "1s" and 65536 fail inside the loop,
// the last being one above the highest register. The others have acceptable values and fail only
// in the checks of combinations: a timeout of 5 is in range but has no --plc to belong to.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlcOptionsRefusal,
    ::testing::Values(
        Falsch{"PlcWithoutValue", {"--plc"}, "--plc needs a value"},
        Falsch{"PlcWithoutSymbols", {"--plc", "modbus://h"}, "--plc needs --symbols FILE"},
        Falsch{
            "SymbolsWithoutPlc", {"--symbols", "f"}, "--symbols and --plc-timeout belong to --plc"},
        Falsch{"TimeoutWithoutPlc",
               {"--plc-timeout", "5"},
               "--symbols and --plc-timeout belong to --plc"},
        Falsch{"TimeoutZero",
               {"--plc", "modbus://h", "--symbols", "f", "--plc-timeout", "0"},
               "--plc-timeout 0: not a number of milliseconds from 1 to 60000"},
        Falsch{"TimeoutNotANumber",
               {"--plc", "modbus://h", "--symbols", "f", "--plc-timeout", "1s"},
               "--plc-timeout 1s: not a number of milliseconds from 1 to 60000"},
        Falsch{"BaseWithoutPrint",
               {"--symbols-base", "10"},
               "--symbols-base belongs to --print-symbols"},
        Falsch{"BaseTooLarge",
               {"--print-symbols", "--symbols-base", "65536"},
               "--symbols-base 65536: not a register from 0 to 65535"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::station
