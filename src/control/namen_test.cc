/*
 * Checks the names derived from a station's designation and number, and that a channel takes them
 * over. Two tables run through NamenDerStation: the first compares the full set of names, the
 * second looks at the length limit of the log's file name. The last test passes the derived names
 * to Einrichten and checks that the channel's data survive.
 */
#include "control/namen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;

// Every name of a station, in one list, so that a row shows each name it expects.
std::vector<std::string> Alle(const StationsNamen& n) {
  // The rows of the first table list their names in this order, so a change here must be made in
  // every row as well.
  return {n.InstanzName,     n.Kanal.Name,         n.Kanal.ItemFromPlc,
          n.Kanal.ItemToPlc, n.Kanal.VarDatazs,    n.Kanal.VarDatazsauf,
          n.Kanal.VarDatavs, n.Kanal.VarDatavsauf, n.VarZustand,
          n.LogDatei};
}

TEST(NamenTest, EveryNameFromDesignationAndNumber) {
  struct Fall {
    const char* name;
    // A std::string and not a char pointer, because one designation holds a NUL, at which a C
    // string would end.
    std::string mb;
    std::int16_t nummer;
    std::vector<std::string> namen;  // in the order of Alle
  };
  // The s suffix on the rows with \0 keeps the whole literal; without it the string would stop at
  // the NUL. The row with -32768 uses the lowest number an int16 can hold, so the sign and five
  // digits appear in the names.
  const std::vector<Fall> faelle = {
      {"station 3 of M7",
       "M7",
       3,
       {"M7_Quorvel_3", "Data", "M7_Quorvel_3\\Data_FromPlc", "M7_Quorvel_3\\Data_ToPlc",
        "Ch1.M7_T_qvl<.mM7_qvl_datazs>", "Ch1.M7_T_qvl<.mM7_qvl_datazsauf>",
        "Ch1.M7_T_qvl<.mM7_qvl_datavs>", "Ch1.M7_T_qvl<.mM7_qvl_datavsauf>",
        "Ch1.M7_T_qvl<.mM7_qvl_zustand>", "Quorvel-M7_3.log"}},
      {"a negative number keeps its sign",
       "A",
       -32768,
       {"A_Quorvel_-32768", "Data", "A_Quorvel_-32768\\Data_FromPlc",
        "A_Quorvel_-32768\\Data_ToPlc", "Ch1.A_T_qvl<.mA_qvl_datazs>",
        "Ch1.A_T_qvl<.mA_qvl_datazsauf>", "Ch1.A_T_qvl<.mA_qvl_datavs>",
        "Ch1.A_T_qvl<.mA_qvl_datavsauf>", "Ch1.A_T_qvl<.mA_qvl_zustand>", "Quorvel-A_-32768.log"}},
      {"an empty designation",
       "",
       0,
       {"_Quorvel_0", "Data", "_Quorvel_0\\Data_FromPlc", "_Quorvel_0\\Data_ToPlc",
        "Ch1._T_qvl<.m_qvl_datazs>", "Ch1._T_qvl<.m_qvl_datazsauf>", "Ch1._T_qvl<.m_qvl_datavs>",
        "Ch1._T_qvl<.m_qvl_datavsauf>", "Ch1._T_qvl<.m_qvl_zustand>", "Quorvel-_0.log"}},
      {"slash and NUL are replaced in the log's file name only",
       "L1/L\0B"s,
       12,
       {"L1/L\0B_Quorvel_12"s, "Data", "L1/L\0B_Quorvel_12\\Data_FromPlc"s,
        "L1/L\0B_Quorvel_12\\Data_ToPlc"s, "Ch1.L1/L\0B_T_qvl<.mL1/L\0B_qvl_datazs>"s,
        "Ch1.L1/L\0B_T_qvl<.mL1/L\0B_qvl_datazsauf>"s, "Ch1.L1/L\0B_T_qvl<.mL1/L\0B_qvl_datavs>"s,
        "Ch1.L1/L\0B_T_qvl<.mL1/L\0B_qvl_datavsauf>"s, "Ch1.L1/L\0B_T_qvl<.mL1/L\0B_qvl_zustand>"s,
        "Quorvel-L1_L_B_12.log"}},
      {"a backslash and letters beyond ASCII stay everywhere",
       "Prüf\\stand",
       7,
       {"Prüf\\stand_Quorvel_7", "Data", "Prüf\\stand_Quorvel_7\\Data_FromPlc",
        "Prüf\\stand_Quorvel_7\\Data_ToPlc", "Ch1.Prüf\\stand_T_qvl<.mPrüf\\stand_qvl_datazs>",
        "Ch1.Prüf\\stand_T_qvl<.mPrüf\\stand_qvl_datazsauf>",
        "Ch1.Prüf\\stand_T_qvl<.mPrüf\\stand_qvl_datavs>",
        "Ch1.Prüf\\stand_T_qvl<.mPrüf\\stand_qvl_datavsauf>",
        "Ch1.Prüf\\stand_T_qvl<.mPrüf\\stand_qvl_zustand>", "Quorvel-Prüf\\stand_7.log"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Alle(NamenDerStation(f.mb, f.nummer)), f.namen);
  }
}

// The log's name, with its temporary file's ".tmp", fits a file name of 255 bytes; the
// designation is cut at a letter's start, and only in the log's name.
TEST(NamenTest, ADesignationTooLongForAFileNameIsCutInTheLogNameOnly) {
  struct Fall {
    const char* name;
    std::string mb;
    std::int16_t nummer;
    std::string log;
  };
  // Repeats s n times; std::string's own repeat constructor takes only a single char, not a letter
  // of several bytes.
  auto mal = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  // Written as bytes so that the lengths can be counted: smile takes four in UTF-8, kanji three.
  const std::string smile = "\xF0\x9F\x98\x80", kanji = "\xE8\xA9\xA6";
  // For number 5 the fixed parts take 8 ("Quorvel-") + 6 ("_5.log") + 4 (".tmp") = 18 bytes, which
  // leaves 237. Byte 237 of the smiles lies inside a letter, so the cut steps back to 236, or 59
  // letters. With "ab" in front it steps back to 234, which is 2 + 58 * 4. For -32768 the ending
  // has 11 bytes and 232 are left, exactly 58 letters, so no step back is needed.
  const std::vector<Fall> faelle = {
      {"64 letters of three bytes fit", mal(kanji, 64), 1, "Quorvel-" + mal(kanji, 64) + "_1.log"},
      {"64 letters of four bytes are cut to 59", mal(smile, 64), 5,
       "Quorvel-" + mal(smile, 59) + "_5.log"},
      {"the cut never splits a letter", "ab" + mal(smile, 63), 5,
       "Quorvel-ab" + mal(smile, 58) + "_5.log"},
      {"a longer number leaves less room", mal(smile, 64), -32768,
       "Quorvel-" + mal(smile, 58) + "_-32768.log"},
      {"237 bytes of ASCII fit exactly", std::string(237, 'x'), 5,
       "Quorvel-" + std::string(237, 'x') + "_5.log"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const StationsNamen n = NamenDerStation(f.mb, f.nummer);
    EXPECT_EQ(n.LogDatei, f.log);
    // The 4 stands for ".tmp"; the row with 237 letters x reaches 251 + 4 = 255, the limit itself.
    EXPECT_LE(n.LogDatei.size() + 4, 255u);
    // The instance name keeps the whole designation, even where the log's name was cut.
    EXPECT_EQ(n.InstanzName, f.mb + "_Quorvel_" + std::to_string(f.nummer));
  }
}

TEST(NamenTest, SettingUpAChannelKeepsItsData) {
  DatenKanal kanal;
  // Filled before Einrichten runs, so that the checks at the end would notice if it reset the
  // data.
  kanal.DatenZs = Wert::Integer(5);
  kanal.DatenFromPlc = Wert::Feld(Wert::ElementTyp::Integer, 40);
  const StationsNamen n = NamenDerStation("M7", 3);
  Einrichten(kanal, n.Kanal);
  EXPECT_EQ(kanal.Name, "Data");
  EXPECT_EQ(kanal.Dimension, 39);
  EXPECT_EQ(kanal.ItemFromPlc, n.Kanal.ItemFromPlc);
  EXPECT_EQ(kanal.ItemToPlc, n.Kanal.ItemToPlc);
  EXPECT_EQ(kanal.VarDatazs, n.Kanal.VarDatazs);
  EXPECT_EQ(kanal.VarDatazsauf, n.Kanal.VarDatazsauf);
  EXPECT_EQ(kanal.VarDatavs, n.Kanal.VarDatavs);
  EXPECT_EQ(kanal.VarDatavsauf, n.Kanal.VarDatavsauf);
  EXPECT_EQ(kanal.DatenZs, Wert::Integer(5));
  EXPECT_EQ(kanal.DatenFromPlc, Wert::Feld(Wert::ElementTyp::Integer, 40));
  // Never set in this test, so it must still be empty after the call.
  EXPECT_TRUE(kanal.DatenToPlc.IstLeer());
}

}  // namespace
}  // namespace quorvel
