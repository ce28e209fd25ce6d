/*
 * Checks the two upper-case forms and the steps through UTF-8 text. The folding tests run tables
 * of cases, with SCOPED_TRACE naming the row that fails; the position test follows one text whose
 * characters take one, two and three bytes.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(TextTest, AsciiFoldLeavesEveryOtherByteAsItStands) {
  struct Fall {
    const char* name;
    std::string a, b;
    bool gleich;
  };
  // The last row sets characters against each other that differ by 0x20, just as a letter's two
  // cases do, but lie right beside the letter ranges. A fold that merely flipped that bit would
  // call them equal.
  const std::vector<Fall> faelle = {
      {"letters of either case", "General", "gENERAL", true},
      {"digits and signs stay", "Timer_1-a", "TIMER_1-A", true},
      {"different letters", "General", "Generel", false},
      {"different lengths", "Level", "Levels", false},
      {"umlauts are not folded", "ä", "Ä", false},
      {"signs next to the letters are no letters", "@[`{", "`{@[", false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(GleichOhneFall(f.a, f.b), f.gleich);
    // Both functions must give the same verdict on a row, since each folds on its own.
    EXPECT_EQ(GrossAscii(f.a) == GrossAscii(f.b), f.gleich);
  }
  EXPECT_EQ(GrossAscii("a-z ä"), "A-Z ä");
}

TEST(TextTest, UpperCaseFormFoldsTwoByteLettersAndKeepsBrokenBytes) {
  struct Fall {
    const char* name;
    std::string text, gross;
  };
  // Some results change their lead byte (ÿ is C3 BF, Ÿ is C5 B8) or shrink from two bytes to one
  // (ı to I), so the output cannot be written over the input in place.
  const std::vector<Fall> faelle = {
      {"ASCII", "Data_ToPlc", "DATA_TOPLC"},
      {"Latin-1 and y with diaeresis", "äöüÿ", "ÄÖÜŸ"},
      {"division sign stays", "÷", "÷"},
      {"Latin Extended-A pairs in both runs", "łódźĺ", "ŁÓDŹĹ"},
      {"dotless i and long s become ASCII", "ıſ", "IS"},
      {"Greek final sigma and accents", "σςάώ", "ΣΣΆΏ"},
      {"Cyrillic", "ёж", "ЁЖ"},
      {"three-byte characters stay", "€", "€"},
      {"a lead byte without its continuation stays", "\xC3", "\xC3"},
      {"a stray continuation byte stays", "\xA4x", "\xA4X"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Gross(f.text), f.gross);
  }
}

TEST(TextTest, CharacterPositionsNeverSplitASequence) {
  const std::string text = "aä€b";  // bytes: a | C3 A4 | E2 82 AC | b
  EXPECT_EQ(ZeichenAnfang(text, 0), 0u);
  EXPECT_EQ(ZeichenAnfang(text, 1), 1u);
  EXPECT_EQ(ZeichenAnfang(text, 2), 3u);
  EXPECT_EQ(ZeichenAnfang(text, 3), 6u);
  // The text has four characters, so number 4 is past the end and gives the size.
  EXPECT_EQ(ZeichenAnfang(text, 4), text.size());
  EXPECT_EQ(ZeichenGrenze(text, 2), 1u);
  EXPECT_EQ(ZeichenGrenze(text, 5), 3u);
  EXPECT_EQ(ZeichenGrenze(text, 6), 6u);
  EXPECT_EQ(ZeichenGrenze(text, text.size()), text.size());
  // With no lead byte to be found, the step back ends at 0.
  EXPECT_EQ(ZeichenGrenze("\x82\x82", 1), 0u);
}

}  // namespace
}  // namespace quorvel
