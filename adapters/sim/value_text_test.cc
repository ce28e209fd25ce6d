#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/fehler.h"
#include "sim_world.h"

namespace quorvel::sim {
namespace {

struct RundReise {
  const char* name;
  const char* text;
  const char* ausgabe;  // what FormatWert prints for it
};

class ValueTextRoundTrip : public ::testing::TestWithParam<RundReise> {};

TEST_P(ValueTextRoundTrip, ParsesAndPrintsBack) {
  const RundReise& r = GetParam();
  const Wert w = ParseWert(r.text);
  EXPECT_EQ(FormatWert(w), r.ausgabe);
  EXPECT_EQ(ParseWert(FormatWert(w)), w);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueTextRoundTrip,
    ::testing::Values(
        RundReise{"Empty", "empty", "empty"}, RundReise{"Integer", "i16:-5", "i16:-5"},
        RundReise{"BareNumberIsInteger", "7", "i16:7"}, RundReise{"Long", "i32:65543", "i32:65543"},
        RundReise{"Double", "f64:1.5", "f64:1.5"}, RundReise{"Text", "str:\"a b\"", "str:\"a b\""},
        RundReise{"TextWithQuote", "str:\"say \\\"hi\\\"\"", "str:\"say \\\"hi\\\"\""},
        // A backslash escapes only a quote or a backslash; any other stands for itself, as
        // in the server's item names.
        RundReise{"TextWithBackslash", "str:\"M7\\Data\"", "str:\"M7\\\\Data\""},
        RundReise{"TextWithEscapedBackslash", "str:\"a\\\\b\"", "str:\"a\\\\b\""},
        RundReise{"Flag", "bool:true", "bool:true"},
        RundReise{"ShortListFillsZeros", "i16[4]:1,2", "i16[4]:1,2,0,0"},
        RundReise{"EmptyArray", "i32[0]:", "i32[0]:"},
        RundReise{"DoubleArray", "f64[2]:0.25,-3", "f64[2]:0.25,-3"},
        RundReise{"TextArrayWithComma", "str[2]:\"a,b\",c", "str[2]:\"a,b\",\"c\""},
        RundReise{"VariantArray", "var[3]:i16:1,i32:7,str:\"x,y\"",
                  "var[3]:i16:1,i32:7,str:\"x,y\""},
        RundReise{"VariantArrayUnlistedEmpty", "var[2]:f64:2", "var[2]:f64:2,empty"}),
    [](const auto& info) { return std::string(info.param.name); });

class ValueTextErrors : public ::testing::TestWithParam<const char*> {};

TEST_P(ValueTextErrors, MalformedTextIsATypeMismatchNamingTheText) {
  const std::string text = GetParam();
  try {
    ParseWert(text);
    FAIL() << "accepted " << text;
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer(), 13);
    EXPECT_NE(f.Beschreibung().find(text), std::string::npos) << f.Beschreibung();
  }
}

INSTANTIATE_TEST_SUITE_P(Values, ValueTextErrors,
                         ::testing::Values("i16:40000", "i16:x", "f64:", "bool:yes", "x64:1",
                                           "i16[2]:1,2,3", "i16[2:1", "str:\"open",
                                           "i16[2]:1,70000", "abc"));

// `tiefe` arrays of one variant each around the Integer 5.
std::string Verschachtelt(int tiefe) {
  std::string text;
  for (int k = 0; k < tiefe; ++k) text += "var[1]:";
  return text + "i16:5";
}

TEST(ValueTextNesting, ArraysNestUpToTheLimit) {
  const std::string text = Verschachtelt(kWertTiefeMax);
  const Wert w = ParseWert(text);
  Wert innen = w;
  for (int k = 0; k < kWertTiefeMax; ++k) {
    ASSERT_EQ(innen.typ(), Wert::Typ::Feld) << "level " << k;
    ASSERT_EQ(innen.UBound(), 0);
    innen = innen.Element(0);
  }
  EXPECT_EQ(innen, Wert::Integer(5));
  EXPECT_EQ(FormatWert(w), text);
}

struct ZuTief {
  const char* name;
  int tiefe;
};

void PrintTo(const ZuTief& z, std::ostream* out) { *out << z.name; }

class ValueTextTooDeep : public ::testing::TestWithParam<ZuTief> {};

// Deeper values are refused with a short message, also those that would exhaust the stack
// or the memory of a reader without a limit.
TEST_P(ValueTextTooDeep, IsATypeMismatchNamingTheLimit) {
  const std::string text = Verschachtelt(GetParam().tiefe);
  try {
    ParseWert(text);
    FAIL() << "accepted " << GetParam().tiefe << " levels";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer(), 13);
    const std::string& meldung = f.Beschreibung();
    EXPECT_EQ(meldung.rfind("bad value \"var[1]:", 0), 0u) << meldung;
    const std::string schluss = "\": arrays nested deeper than 32";
    ASSERT_GE(meldung.size(), schluss.size());
    EXPECT_EQ(meldung.substr(meldung.size() - schluss.size()), schluss) << meldung;
    EXPECT_LE(meldung.size(), 120u) << meldung;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ValueTextTooDeep,
                         ::testing::Values(ZuTief{"OneTooMany", kWertTiefeMax + 1},
                                           ZuTief{"Twenty_thousand", 20000},
                                           ZuTief{"Hundred_thousand", 100000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValueTextErrorMessages, ALongTextIsNamedByItsStartWithoutSplittingACharacter) {
  // 59 characters, then an umlaut of two bytes across the cut at 60.
  const std::string text = "str:\"" + std::string(54, 'a') + "\xC3\xBC" + std::string(100, 'b');
  try {
    ParseWert(text);
    FAIL() << "accepted an unterminated text";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Beschreibung(),
              "bad value \"str:\"" + std::string(54, 'a') + "...\": unterminated text");
  }
}

}  // namespace
}  // namespace quorvel::sim
