// The PLC options of quorvel-station: read with the other options from one command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/command_line.h"

namespace quorvel::station {
namespace {

// One run of Parse: its verdict, message and what it filled in, kept together so a test can check
// each of them.
struct Result {
  bool ok;
  PlcOptions o;
  std::string error;
  Options all;  // the other options, read from the same command line
};

// Builds an argv as main would get it and runs Parse on it. The program name goes in first:
// inserting it after the pointers were taken would move the strings and leave the pointers
// dangling. `args` is taken by value, so the strings are writable and outlive the call.
Result Take(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel-station");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Ends the array as main's argv ends; the count passed to Parse leaves it out.
  argv.push_back(nullptr);
  Result e;
  e.ok = Parse(static_cast<int>(args.size()), argv.data(), e.all, e.error);
  e.o = e.all.plc;
  return e;
}

// The PLC options alternate with others, so a value left behind or taken by the wrong option shows
// up on one side or the other.
TEST(PlcOptions, ReadsItsOwnBesideTheOthers) {
  const Result e =
      Take({"--dir", "/d", "--plc", "modbus://10.0.0.5:1502", "--station", "1:1:M7", "--symbols",
            "plc.ini", "--plc-timeout", "250", "--plc-scan", "40", "--headless"});
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_EQ(e.o.plc, "modbus://10.0.0.5:1502");
  EXPECT_EQ(e.o.symbols, "plc.ini");
  EXPECT_EQ(e.o.timeout_ms, 250);
  EXPECT_EQ(e.o.scan_ms, 40);
  EXPECT_FALSE(e.o.print_symbols);
  EXPECT_EQ(e.all.dir, "/d");
  ASSERT_EQ(e.all.stations.size(), 1u);
  EXPECT_EQ(e.all.stations[0].mb, "M7");
  EXPECT_TRUE(e.all.headless);

  const Result p = Take({"--print-symbols", "--symbols-base", "4000", "--station", "1:1:M7"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.o.print_symbols);
  EXPECT_EQ(p.o.symbols_base, 4000);
  EXPECT_TRUE(p.o.plc.empty());
  ASSERT_EQ(p.all.stations.size(), 1u);
  EXPECT_EQ(p.all.stations[0].mb, "M7");

  // With no PLC option the defaults must stand, and AnyGiven is false because plc is empty and
  // print_symbols is unset.
  const Result none = Take({"--after", "3"});
  ASSERT_TRUE(none.ok);
  EXPECT_FALSE(none.o.AnyGiven());
  EXPECT_EQ(none.o.timeout_ms, 1000);
  EXPECT_EQ(none.o.scan_ms, 100);
  EXPECT_EQ(none.all.after, 3.0);
}

// Every option takes its value after an equals sign as well: --plc=modbus://... was once
// refused as an unknown argument.
TEST(PlcOptions, TakeTheirValuesAfterAnEqualsSign) {
  const Result e = Take({"--plc=modbus://10.0.0.5:1502", "--symbols=plc.ini", "--plc-timeout=250"});
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_EQ(e.o.plc, "modbus://10.0.0.5:1502");
  EXPECT_EQ(e.o.symbols, "plc.ini");
  EXPECT_EQ(e.o.timeout_ms, 250);
  const Result p = Take({"--station=1:1:M7", "--print-symbols", "--symbols-base=4000"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.o.symbols_base, 4000);
}

// Each --symbols-plc names one designation's PLC, in the order given.
TEST(PlcOptions, SymbolsPlcIsGivenOncePerDesignation) {
  // Both spellings occur here. In the second the first "=" ends the option's name, the next ends
  // the designation M8, and a later one, in "?pipeline=4", stays part of the address.
  const Result p = Take({"--print-symbols", "--symbols-plc", "M7=modbus://10.0.0.5:1502",
                         "--symbols-plc=M8=modbus://[::1]?pipeline=4"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.o.symbols_plcs,
            (std::vector<std::pair<std::string, std::string>>{
                {"M7", "modbus://10.0.0.5:1502"}, {"M8", "modbus://[::1]?pipeline=4"}}));
}

// One refused command line. A row that broke several rules would only show which is checked first,
// so keep each to one.
struct BadCase {
  // Becomes the test's name through the lambda at the end of the suite, so it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

class PlcOptionsRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(PlcOptionsRefusal, NamesWhatIsWrong) {
  const Result e = Take(GetParam().args);
  EXPECT_FALSE(e.ok);
  // The whole message is compared, so a change of wording in the parser needs the same change in
  // the rows.
  EXPECT_EQ(e.error, GetParam().error);
}

// The number rows sit just outside their limits: time-out 0 under 1, scan 9 under 10, base 65536
// over 65535. "1s" checks that trailing letters are refused rather than cut off. Rows about a
// missing partner, such as --symbols without --plc, have acceptable values, so only the rule
// between options can refuse them.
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
        BadCase{"ScanWithoutPlc", {"--plc-scan", "50"}, "--plc-scan belongs to --plc"},
        BadCase{"ScanTooShort",
                {"--plc", "modbus://h", "--symbols", "f", "--plc-scan", "9"},
                "--plc-scan 9: not a number of milliseconds from 10 to 60000"},
        BadCase{"BaseWithoutPrint",
                {"--symbols-base", "10"},
                "--symbols-base belongs to --print-symbols"},
        BadCase{
            "PrintSymbolsWithAValue", {"--print-symbols=yes"}, "--print-symbols takes no value"},
        BadCase{"ControllerFaultWithAPlc",
                {"--plc", "modbus://h", "--symbols", "f", "--fault", "1:write"},
                "--fault 1:write: the controller's fault (write) needs the simulated "
                "controller, not --plc"},
        BadCase{"SymbolsPlcWithoutPrint",
                {"--symbols-plc", "M7=modbus://h"},
                "--symbols-plc belongs to --print-symbols"},
        BadCase{"SymbolsPlcWithoutDesignation",
                {"--print-symbols", "--symbols-plc", "=modbus://h"},
                "--symbols-plc =modbus://h: not DESIGNATION=modbus://HOST[:PORT]"},
        BadCase{"SymbolsPlcWithoutPlc",
                {"--print-symbols", "--symbols-plc", "M7"},
                "--symbols-plc M7: not DESIGNATION=modbus://HOST[:PORT]"},
        BadCase{"BaseTooLarge",
                {"--print-symbols", "--symbols-base", "65536"},
                "--symbols-base 65536: not a register from 0 to 65535"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::station
