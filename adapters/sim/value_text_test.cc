/*
 * Pins down the text form of values by running ParseWert and FormatWert against each other and by
 * checking the errors for bad input. The round-trip table gives each input its expected print and
 * then parses that print again, while the error table expects error 13 with the input quoted. The
 * nesting tests build chains of one-element variant arrays, up to the depth limit and past it. The
 * last test covers how a long text is shortened in a message.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/fehler.h"
#include "sim_world.h"

namespace quorvel::sim {
namespace {

// `name` becomes part of the test's name, so it has to be unique within the table and made of
// letters, digits and underscores, as GoogleTest demands.
struct RoundTrip {
  const char* name;
  const char* text;
  const char* output;  // what FormatWert prints for it
};

class ValueTextRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ValueTextRoundTrip, ParsesAndPrintsBack) {
  const RoundTrip& r = GetParam();
  const Wert w = ParseWert(r.text);
  EXPECT_EQ(FormatWert(w), r.output);
  // Parsing the print again shows that nothing was lost, even where the print differs from the
  // input, as with "7" and "i16:7".
  EXPECT_EQ(ParseWert(FormatWert(w)), w);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueTextRoundTrip,
    ::testing::Values(
        RoundTrip{"Empty", "empty", "empty"}, RoundTrip{"Integer", "i16:-5", "i16:-5"},
        RoundTrip{"BareNumberIsInteger", "7", "i16:7"}, RoundTrip{"Long", "i32:65543", "i32:65543"},
        RoundTrip{"Double", "f64:1.5", "f64:1.5"}, RoundTrip{"Text", "str:\"a b\"", "str:\"a b\""},
        RoundTrip{"TextWithQuote", "str:\"say \\\"hi\\\"\"", "str:\"say \\\"hi\\\"\""},
        // A backslash escapes only a quote or a backslash; any other stands for itself, as
        // in the server's item names.
        RoundTrip{"TextWithBackslash", "str:\"M7\\Data\"", "str:\"M7\\\\Data\""},
        RoundTrip{"TextWithEscapedBackslash", "str:\"a\\\\b\"", "str:\"a\\\\b\""},
        RoundTrip{"Flag", "bool:true", "bool:true"},
        RoundTrip{"ShortListFillsZeros", "i16[4]:1,2", "i16[4]:1,2,0,0"},
        RoundTrip{"EmptyArray", "i32[0]:", "i32[0]:"},
        RoundTrip{"DoubleArray", "f64[2]:0.25,-3", "f64[2]:0.25,-3"},
        RoundTrip{"TextArrayWithComma", "str[2]:\"a,b\",c", "str[2]:\"a,b\",\"c\""},
        RoundTrip{"VariantArray", "var[3]:i16:1,i32:7,str:\"x,y\"",
                  "var[3]:i16:1,i32:7,str:\"x,y\""},
        RoundTrip{"VariantArrayUnlistedEmpty", "var[2]:f64:2", "var[2]:f64:2,empty"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Malformed {
  const char* name;
  const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// output instead of the struct's bytes.
void PrintTo(const Malformed& m, std::ostream* out) { *out << m.name; }

class ValueTextErrors : public ::testing::TestWithParam<Malformed> {};

TEST_P(ValueTextErrors, MalformedTextIsATypeMismatchNamingTheText) {
  const std::string text = GetParam().text;
  try {
    ParseWert(text);
    // FAIL records the failure and returns from the test, so text that is wrongly accepted can't
    // pass unnoticed.
    FAIL() << "accepted " << text;
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer(), 13);
    // Finding the complete text works only because these inputs are no longer than the 60 bytes a
    // message quotes; a longer case would need its shortened form here.
    EXPECT_NE(f.Beschreibung().find(text), std::string::npos) << f.Beschreibung();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueTextErrors,
    ::testing::Values(Malformed{"IntegerOutOfRange", "i16:40000"},
                      Malformed{"IntegerNotANumber", "i16:x"}, Malformed{"DoubleEmpty", "f64:"},
                      Malformed{"FlagNotTrueOrFalse", "bool:yes"},
                      Malformed{"UnknownType", "x64:1"},
                      Malformed{"ArrayMoreElementsThanItsSize", "i16[2]:1,2,3"},
                      Malformed{"ArraySizeUnclosed", "i16[2:1"},
                      Malformed{"TextUnterminated", "str:\"open"},
                      Malformed{"ArrayElementOutOfRange", "i16[2]:1,70000"},
                      Malformed{"NoTypeAndNoNumber", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// `depth` arrays of one variant each around the Integer 5.
std::string Nested(int depth) {
  // Nested(2) gives "var[1]:var[1]:i16:5". With one element per level there are no commas, and the
  // text grows by 7 bytes a level.
  std::string text;
  for (int k = 0; k < depth; ++k) text += "var[1]:";
  return text + "i16:5";
}

TEST(ValueTextNesting, ArraysNestUpToTheLimit) {
  const std::string text = Nested(kMaxWertDepth);
  const Wert w = ParseWert(text);
  Wert inner = w;
  // Unwraps one array per round; UBound 0 means exactly one element. The ASSERTs stop the walk
  // before Element is called on something that isn't such an array.
  for (int k = 0; k < kMaxWertDepth; ++k) {
    ASSERT_EQ(inner.typ(), Wert::Typ::Feld) << "level " << k;
    ASSERT_EQ(inner.UBound(), 0);
    inner = inner.Element(0);
  }
  EXPECT_EQ(inner, Wert::Integer(5));
  EXPECT_EQ(FormatWert(w), text);
}

struct TooDeep {
  const char* name;
  int depth;
};

void PrintTo(const TooDeep& z, std::ostream* out) { *out << z.name; }

class ValueTextTooDeep : public ::testing::TestWithParam<TooDeep> {};

// Deeper values are refused with a short message, also those that would exhaust the stack
// or the memory of a reader without a limit.
TEST_P(ValueTextTooDeep, IsATypeMismatchNamingTheLimit) {
  const std::string text = Nested(GetParam().depth);
  try {
    ParseWert(text);
    FAIL() << "accepted " << GetParam().depth << " levels";
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer(), 13);
    // The message is checked at its start and its end, since the middle is a shortened quotation.
    // The literal 32 ties this test to kMaxWertDepth, so changing the limit means changing the
    // text here too.
    const std::string& message = f.Beschreibung();
    EXPECT_EQ(message.rfind("bad value \"var[1]:", 0), 0u) << message;
    const std::string final = "\": arrays nested deeper than 32";
    ASSERT_GE(message.size(), final.size());
    EXPECT_EQ(message.substr(message.size() - final.size()), final) << message;
    // With the quotation cut at 60 bytes the message comes to 11 + 60 + 3 + 31 = 105 bytes,
    // however deep the input; 120 leaves a little room.
    EXPECT_LE(message.size(), 120u) << message;
  }
}

// The first case sits right past the limit, where an off-by-one would show; the largest is a text
// of 700,005 bytes.
INSTANTIATE_TEST_SUITE_P(Levels, ValueTextTooDeep,
                         ::testing::Values(TooDeep{"OneTooMany", kMaxWertDepth + 1},
                                           TooDeep{"Twenty_thousand", 20000},
                                           TooDeep{"Hundred_thousand", 100000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValueTextErrorMessages, ALongTextIsNamedByItsStartWithoutSplittingACharacter) {
  // 59 characters, then an umlaut of two bytes across the cut at 60.
  const std::string text = "str:\"" + std::string(54, 'a') + "\xC3\xBC" + std::string(100, 'b');
  try {
    ParseWert(text);
    FAIL() << "accepted an unterminated text";
  } catch (const Fehler& f) {
    // The quotation ends after byte 59, before the umlaut: keeping 60 bytes would leave its first
    // byte alone and make the message invalid UTF-8.
    EXPECT_EQ(f.Beschreibung(),
              "bad value \"str:\"" + std::string(54, 'a') + "...\": unterminated text");
  }
}

}  // namespace
}  // namespace quorvel::sim
