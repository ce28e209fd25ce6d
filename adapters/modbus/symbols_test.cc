/*
 * Parses ini text into tables of Modbus variables and checks the defaults, register counts,
 * exact-name lookup and wording of refusals. Most tests hand text straight to Parse with a file
 * name that turns up again in the messages; the last two go through Load and the file system. A
 * refusal arrives as a Fehler whose description is compared as text, so rewording a message means
 * changing the expectations here.
 */
#include "symbols.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/fehler.h"

namespace quorvel::modbus {
namespace {

const std::string kStatus = "Ch1.M7_T_qvl<.mM7_qvl_zustand>";

// The first section leaves out unit, count and word_order to show the defaults; the third has no
// blanks around its equals signs, which must parse alike.
TEST(SymbolTableTest, ReadsEveryKeyAndItsDefaults) {
  const SymbolTable t = SymbolTable::Parse(
      "; a comment\n"
      "[" +
          kStatus +
          "]\naddress = 100\ntype = int16\n"
          "[Ch1.M7_T_qvl<.mM7_qvl_datazsauf>]\nunit = 3\naddress = 101\ntype = int32\n"
          "word_order = low-first\n"
          "[Ch1.M7_T_qvl<.mM7_qvl_datazs>]\naddress=200\ntype=int32\ncount=40\n",
      "symbols.ini");
  ASSERT_EQ(t.size(), 3u);

  const Symbol* status = t.Find(kStatus);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->unit, 1);
  EXPECT_EQ(status->address, 100);
  EXPECT_EQ(status->type, RegisterType::kInt16);
  // A missing count stays unset instead of turning into 1, yet Registers() still reckons with one
  // element.
  EXPECT_FALSE(status->count.has_value());
  EXPECT_EQ(status->Registers(), 1);

  const Symbol* counter = t.Find("Ch1.M7_T_qvl<.mM7_qvl_datazsauf>");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->unit, 3);
  EXPECT_EQ(counter->word_order, WordOrder::kLowFirst);
  EXPECT_EQ(counter->Registers(), 2);

  const Symbol* array = t.Find("Ch1.M7_T_qvl<.mM7_qvl_datazs>");
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->count, 40);
  EXPECT_EQ(array->word_order, WordOrder::kHighFirst);
  // 40 elements of int32 at two registers each make 80.
  EXPECT_EQ(array->Registers(), 80);

  // Names are the component's, byte for byte.
  EXPECT_EQ(t.Find("ch1.m7_t_qvl<.mm7_qvl_zustand>"), nullptr);
}

struct BadEntry {
  // Becomes the last part of the gtest name, so it must be unique and made of letters and digits.
  const char* name;
  std::string text;
  std::string expected;  // part of the description, after "[section] "
};

class SymbolTableBadEntryTest : public ::testing::TestWithParam<BadEntry> {};

// The message must blame [V] in each row, so where two variables clash it names the later one
// first.
TEST_P(SymbolTableBadEntryTest, FailsNamingTheVariableAndWhatIsWrong) {
  try {
    SymbolTable::Parse(GetParam().text, "plc.ini");
    FAIL() << "no failure";
  } catch (const Fehler& f) {
    EXPECT_NE(f.Beschreibung().find("symbol file plc.ini: [V] " + GetParam().expected),
              std::string::npos)
        << f.Beschreibung();
    EXPECT_EQ(f.Quelle(), "quorvel-modbus");
  }
}

// The second [V] of RepeatedSection continues the first, so its address counts as a repeat. An
// int32 at 65535 would also need 65536, and 40 int16 from 65500 would end at 65539. In Overlap,
// [A] takes 2 * 2 registers, 10 to 13, and [V] sits on the last. OverlapOnOnePlc holds because
// host names compare without case and a missing port means 502.
INSTANTIATE_TEST_SUITE_P(
    Rows, SymbolTableBadEntryTest,
    ::testing::Values(
        BadEntry{"UnknownKey", "[V]\naddress=1\ntype=int16\nadress=2\n", "unknown key adress"},
        BadEntry{"RepeatedKey", "[V]\naddress=1\ntype=int16\naddress=2\n", "address given twice"},
        BadEntry{"RepeatedSection", "[V]\naddress=1\ntype=int16\n[V]\naddress=5\n",
                 "address given twice"},
        BadEntry{"NoAddress", "[V]\ntype=int16\n", "has no address"},
        BadEntry{"NoType", "[V]\naddress=1\n", "has no type"},
        BadEntry{"UnknownType", "[V]\naddress=1\ntype=float\n", "type = \"float\" is neither"},
        BadEntry{"AddressNotANumber", "[V]\naddress=0x10\ntype=int16\n",
                 "address = \"0x10\" is not a whole number from 0 to 65535"},
        BadEntry{"AddressTooLarge", "[V]\naddress=65536\ntype=int16\n",
                 "address = \"65536\" is not a whole number"},
        BadEntry{"NegativeAddress", "[V]\naddress=-1\ntype=int16\n",
                 "address = \"-1\" is not a whole number"},
        BadEntry{"CountZero", "[V]\naddress=1\ntype=int16\ncount=0\n",
                 "count = \"0\" is not a whole number from 1"},
        BadEntry{"UnitOutOfRange", "[V]\nunit=250\naddress=1\ntype=int16\n",
                 "unit must be 0 to 247 or 255"},
        BadEntry{"WordOrderOfInt16", "[V]\naddress=1\ntype=int16\nword_order=low-first\n",
                 "word_order applies to int32 only"},
        BadEntry{"UnknownWordOrder", "[V]\naddress=1\ntype=int32\nword_order=big\n",
                 "word_order = \"big\" is neither"},
        BadEntry{"BeyondTheLastRegister", "[V]\naddress=65535\ntype=int32\n",
                 "reaches beyond register 65535"},
        BadEntry{"ArrayBeyondTheLastRegister", "[V]\naddress=65500\ntype=int16\ncount=40\n",
                 "reaches beyond register 65535"},
        BadEntry{"BadPlc", "[V]\naddress=1\ntype=int16\nplc=tcp://10.0.0.5\n",
                 "plc: PLC address \"tcp://10.0.0.5\": it does not start with modbus://"},
        BadEntry{"OverlapOnOnePlc",
                 "[A]\nplc=modbus://PLC-2\naddress=10\ntype=int16\n"
                 "[V]\nplc=modbus://plc-2:502\naddress=10\ntype=int16\n",
                 "overlaps [A]"},
        BadEntry{"Overlap", "[A]\naddress=10\ntype=int32\ncount=2\n[V]\naddress=13\ntype=int16\n",
                 "overlaps [A] (unit 1, registers 10-13)"}),
    [](const auto& info) { return std::string(info.param.name); });

// [A] fills registers 10 and 11, so [C] at 12 in the same unit just misses it, while [B] repeats
// the range in unit 2.
TEST(SymbolTableTest, VariablesOfDifferentUnitsMayShareAddresses) {
  const SymbolTable t = SymbolTable::Parse(
      "[A]\nunit=1\naddress=10\ntype=int32\n[B]\nunit=2\naddress=10\ntype=int32\n"
      "[C]\nunit=1\naddress=12\ntype=int16\n",
      "plc.ini");
  EXPECT_EQ(t.size(), 3u);
}

// Each PLC has registers of its own: variables of different PLCs may share addresses.
TEST(SymbolTableTest, AVariableNamesItsPlcAndPlcsMayShareAddresses) {
  const SymbolTable t = SymbolTable::Parse(
      "[A]\naddress=10\ntype=int16\n[B]\nplc=modbus://10.0.0.6\naddress=10\ntype=int16\n"
      "[C]\nplc = modbus://[::1]:5020\naddress=10\ntype=int16\n",
      "plc.ini");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_FALSE(t.Find("A")->plc.has_value());
  ASSERT_TRUE(t.Find("B")->plc.has_value());
  EXPECT_EQ(t.Find("B")->plc->Name(), "10.0.0.6:502");
  EXPECT_EQ(t.Find("C")->plc->Name(), "[::1]:5020");
}

// A file that holds no variable (empty, comments only, or bytes that are no text) is no
// symbol file: the host refuses it before any station starts.
TEST(SymbolTableTest, AFileWithoutVariablesOrWithNulBytesIsRefused) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The literal is split before "ELF" because E would be read as another digit of the hex escape,
  // and the NUL bytes are added by count because a plain literal would be cut at the first one.
  const Row rows[] = {
      {"Empty", "", "symbol file plc.ini holds no variable"},
      {"CommentsOnly", "; nothing here\n\n", "symbol file plc.ini holds no variable"},
      {"Binary",
       std::string("\x7f"
                   "ELF\x02\x01") +
           std::string(2, '\0') + "[V]\naddress=1\ntype=int16\n",
       "symbol file plc.ini is no ini text (it holds a NUL byte)"},
  };
  for (const Row& row : rows) {
    try {
      SymbolTable::Parse(row.text, "plc.ini");
      // ADD_FAILURE() lets the loop go on to the remaining rows, where FAIL() would leave the
      // test.
      ADD_FAILURE() << row.name << ": no failure";
    } catch (const Fehler& f) {
      EXPECT_EQ(f.Beschreibung(), row.expected) << row.name;
    }
  }
}

TEST(SymbolTableTest, NamesTheVariablesItLacks) {
  const SymbolTable t =
      SymbolTable::Parse("[A]\naddress=1\ntype=int16\n[B]\naddress=2\ntype=int16\n", "p.ini");
  // X is asked for twice but reported once; A and B are in the table and drop out.
  EXPECT_EQ(t.Missing({"A", "X", "B", "Y", "X"}), (std::vector<std::string>{"X", "Y"}));
  EXPECT_TRUE(t.Missing({"B", "A"}).empty());
}

TEST(SymbolTableTest, AFileThatCannotBeReadFailsNamingIt) {
  const auto missing = std::filesystem::temp_directory_path() / "quorvel-no-such-symbols.ini";
  try {
    SymbolTable::Load(missing);
    FAIL() << "no failure";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer(), kFehlerDateiZugriff);
    EXPECT_EQ(f.Beschreibung(), "symbol file " + missing.string() + " cannot be read");
  }
  // Linux lets a directory be opened for reading and fails the read itself, so checking the open
  // alone would not be enough.
  EXPECT_THROW(SymbolTable::Load(std::filesystem::temp_directory_path()), Fehler);
}

TEST(SymbolTableTest, LoadsAFile) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("quorvel-symbols-" + std::to_string(::getpid()) + ".ini");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load reads it.
  std::ofstream(file) << "[" << kStatus << "]\naddress=7\ntype=int16\n";
  const SymbolTable t = SymbolTable::Load(file);
  // Removed before the assertions, so that a failing one leaves no file behind; the table no
  // longer needs it.
  std::filesystem::remove(file);
  ASSERT_NE(t.Find(kStatus), nullptr);
  EXPECT_EQ(t.Find(kStatus)->address, 7);
  EXPECT_EQ(t.origin(), file.string());
}

}  // namespace
}  // namespace quorvel::modbus
