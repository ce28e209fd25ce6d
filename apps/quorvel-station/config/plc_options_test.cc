// The PLC options of quorvel-station: taken out of the command line, the rest left to Parse.
#include "config/plc_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::station {
namespace {

struct Result {
  bool ok;
  PlcOptions o;
  std::string error;
  std::vector<std::string> rest;
};

Result Take(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  Result e;
  e.ok = TakePlcOptions(argc, argv.data(), e.o, e.error);
  for (int i = 1; i < argc; ++i) e.rest.push_back(argv[i]);
  return e;
}

TEST(PlcOptions, TakesItsOwnAndLeavesTheRestInOrder) {
  const Result e = Take({"--dir", "/d", "--plc", "modbus://10.0.0.5:1502", "--station", "1:1:M7",
                         "--symbols", "plc.ini", "--plc-timeout", "250", "--headless"});
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_EQ(e.o.plc, "modbus://10.0.0.5:1502");
  EXPECT_EQ(e.o.symbols, "plc.ini");
  EXPECT_EQ(e.o.timeout_ms, 250);
  EXPECT_FALSE(e.o.print_symbols);
  EXPECT_EQ(e.rest, (std::vector<std::string>{"--dir", "/d", "--station", "1:1:M7", "--headless"}));

  const Result p = Take({"--print-symbols", "--symbols-base", "4000", "--station", "1:1:M7"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.o.print_symbols);
  EXPECT_EQ(p.o.symbols_base, 4000);
  EXPECT_TRUE(p.o.plc.empty());
  EXPECT_EQ(p.rest, (std::vector<std::string>{"--station", "1:1:M7"}));

  const Result none = Take({"--after", "3"});
  ASSERT_TRUE(none.ok);
  EXPECT_FALSE(none.o.AnyGiven());
  EXPECT_EQ(none.o.timeout_ms, 1000);
  EXPECT_EQ(none.rest, (std::vector<std::string>{"--after", "3"}));
}

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

class PlcOptionsRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(PlcOptionsRefusal, NamesWhatIsWrong) {
  const Result e = Take(GetParam().args);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlcOptionsRefusal,
    ::testing::Values(
        BadCase{"PlcWithoutValue", {"--plc"}, "--plc needs a value"},
        BadCase{"PlcWithoutSymbols", {"--plc", "modbus://h"}, "--plc needs --symbols FILE"},
        BadCase{
            "SymbolsWithoutPlc", {"--symbols", "f"}, "--symbols and --plc-timeout belong to --plc"},
        BadCase{"TimeoutWithoutPlc",
                {"--plc-timeout", "5"},
                "--symbols and --plc-timeout belong to --plc"},
        BadCase{"TimeoutZero",
                {"--plc", "modbus://h", "--symbols", "f", "--plc-timeout", "0"},
                "--plc-timeout 0: not a number of milliseconds from 1 to 60000"},
        BadCase{"TimeoutNotANumber",
                {"--plc", "modbus://h", "--symbols", "f", "--plc-timeout", "1s"},
                "--plc-timeout 1s: not a number of milliseconds from 1 to 60000"},
        BadCase{"BaseWithoutPrint",
                {"--symbols-base", "10"},
                "--symbols-base belongs to --print-symbols"},
        BadCase{"BaseTooLarge",
                {"--print-symbols", "--symbols-base", "65536"},
                "--symbols-base 65536: not a register from 0 to 65535"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::station
