// The item and status payloads: what is sent for each kind of array, and what a payload from
// an order system may and may not hold.
#include "payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fehler.h"
#include "sim_world.h"

namespace quorvel::mqtt {
namespace {

using sim::FormatWert;
using sim::ParseWert;

// Serves both directions: the ItemText test expects `json` exactly, byte for byte, while the
// ItemValue test feeds `json` in and expects `value`, so there it may hold blanks, other keys or
// another key order.
struct TextCase {
  const char* name;
  const char* value;  // quorvel-sim's text form
  const char* json;
};

// Variants are typed by their widest element: 70000 is above 32767 and makes the whole array i32,
// one 0.5 makes it f64 and turns the 1 beside it into 1.0, and an empty variant goes out as 0. A
// whole double keeps its fraction, 2.0.
TEST(ItemTextTest, EachArrayTypeIsSentWithItsTypeAndValues) {
  const TextCase cases[] = {
      {"integer", "i16[3]:1,-2,32767", R"({"type":"i16","values":[1,-2,32767]})"},
      {"long", "i32[2]:65543,-2147483648", R"({"type":"i32","values":[65543,-2147483648]})"},
      {"double", "f64[2]:1.5,-0.25", R"({"type":"f64","values":[1.5,-0.25]})"},
      {"double whole", "f64[1]:2", R"({"type":"f64","values":[2.0]})"},
      {"variants of integers", "var[2]:i16:1,empty", R"({"type":"i16","values":[1,0]})"},
      {"variants with a long", "var[2]:i16:1,i32:70000", R"({"type":"i32","values":[1,70000]})"},
      {"variants with a double", "var[2]:i32:1,f64:0.5", R"({"type":"f64","values":[1.0,0.5]})"},
      {"empty array", "i16[0]:", R"({"type":"i16","values":[]})"},
  };
  for (const TextCase& f : cases) {
    EXPECT_EQ(ItemText(ParseWert(f.value)), f.json) << f.name;
  }
}

struct ErrorCase {
  const char* name;
  // A built value rather than its text form, so a case can be put together directly with Wert's
  // own functions.
  Wert value;
  int number;
  const char* in_text;
};

TEST(ItemTextTest, WhatCannotBeSentFailsWithTheReason) {
  // Element 0 stays as created and only element 1 is set, so the expected "element 1" shows that
  // the index named is that of the offending element.
  Wert infinite = Wert::Feld(Wert::ElementTyp::Double, 2);
  infinite.SetzeElement(1, Wert::Double(1.0 / 0.0));
  const ErrorCase cases[] = {
      {"a number", Wert::Integer(3), kFehlerTyp, "no array"},
      {"an empty value", Wert(), kFehlerTyp, "no array"},
      {"texts", ParseWert("var[1]:str:\"x\""), kFehlerTyp, "element 0 is no number"},
      {"a text array", Wert::Feld(Wert::ElementTyp::Text, 1), kFehlerTyp, "texts"},
      {"infinity", infinite, kFehlerUeberlauf, "element 1"},
  };
  for (const ErrorCase& f : cases) {
    try {
      ItemText(f.value);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << f.name << ": sent";
    } catch (const Fehler& e) {
      EXPECT_EQ(e.Nummer(), f.number) << f.name;
      EXPECT_NE(e.Beschreibung().find(f.in_text), std::string::npos)
          << f.name << ": " << e.Beschreibung();
      EXPECT_EQ(e.Quelle(), kSource) << f.name;
    }
  }
}

// Both ends of the i16 and i32 ranges must be accepted. A JSON integer is a valid f64 element,
// keys may come in either order, and an unknown key such as "order" is ignored.
TEST(ItemValueTest, PayloadsOfEachTypeGiveTypedArrays) {
  const TextCase cases[] = {
      {"i16", "i16[3]:1,-32768,32767", R"({"type":"i16","values":[1,-32768,32767]})"},
      {"i32", "i32[2]:-2147483648,2147483647",
       R"({"type":"i32","values":[-2147483648,2147483647]})"},
      {"f64 with integers", "f64[2]:1,2.5", R"({"type":"f64","values":[1,2.5]})"},
      {"blanks and other keys", "i16[1]:7",
       " { \"order\" : 3, \"values\":[ 7 ],\"type\":\"i16\"}\n"},
      {"empty values", "i16[0]:", R"({"type":"i16","values":[]})"},
  };
  for (const TextCase& f : cases) {
    // The text form names the element type and the count as well as the values, so an array with
    // the right numbers but the wrong type fails here too.
    EXPECT_EQ(FormatWert(ItemValue(f.json, std::string(f.json).size())), f.value) << f.name;
  }
}

// The expected side also goes through ParseWert and FormatWert, because "i16[40]:1,2,3" lists
// three values for forty elements. 0.1 has no exact binary form, so the sent text must carry
// enough digits to give the same double again.
TEST(ItemValueTest, AnArrayComesBackAsItWasSent) {
  for (const char* value : {"i16[40]:1,2,3", "i32[4]:65536,7", "f64[2]:0.1,1e300"}) {
    const std::string text = ItemText(ParseWert(value));
    EXPECT_EQ(FormatWert(ItemValue(text, text.size())), FormatWert(ParseWert(value))) << value;
  }
}

struct ReadCase {
  const char* name;
  std::string json;
  int number;
  const char* in_text;
};

// An element of the wrong kind is a type error, one of the right kind but too large is an
// overflow: 1.5 for i16 is refused rather than rounded, 32768 is one past the i16 limit.
// 18446744073709551615 would become -1 as a signed 64-bit number and then fit i32, so its range
// has to be checked before any such conversion.
TEST(ItemValueTest, MalformedPayloadsFailWithTheReason) {
  const ReadCase cases[] = {
      {"not JSON", "hello", kFehlerTyp,
       "no JSON (syntax error at byte 1: invalid literal; last read: 'h')"},
      {"cut off", R"({"type":"i16","values":[1,)", kFehlerTyp, "no JSON"},
      {"empty", "", kFehlerTyp, "no JSON"},
      {"an array", "[1,2]", kFehlerTyp, "no JSON object"},
      {"no type", R"({"values":[1]})", kFehlerTyp, "no \"type\""},
      {"type no text", R"({"type":16,"values":[1]})", kFehlerTyp, "no \"type\""},
      {"unknown type", R"({"type":"u8","values":[1]})", kFehlerTyp, "\"u8\" is none of"},
      {"no values", R"({"type":"i16"})", kFehlerTyp, "no \"values\" array"},
      {"values no array", R"({"type":"i16","values":5})", kFehlerTyp, "no \"values\" array"},
      {"a text element", R"({"type":"i16","values":[1,"2"]})", kFehlerTyp,
       "element 1 of the values is no number: \"2\""},
      {"a null element", R"({"type":"f64","values":[null]})", kFehlerTyp, "element 0"},
      {"a fraction for i16", R"({"type":"i16","values":[1.5]})", kFehlerTyp,
       "no integer for i16: 1.5"},
      {"i16 too large", R"({"type":"i16","values":[0,32768]})", kFehlerUeberlauf,
       "element 1 of the values is out of range for i16: 32768"},
      {"i16 too small", R"({"type":"i16","values":[-32769]})", kFehlerUeberlauf, "out of range"},
      {"i32 too large", R"({"type":"i32","values":[2147483648]})", kFehlerUeberlauf,
       "out of range for i32"},
      {"beyond 64 bits", R"({"type":"i32","values":[18446744073709551615]})", kFehlerUeberlauf,
       "out of range"},
      {"f64 beyond double", R"({"type":"f64","values":[1e400]})", kFehlerUeberlauf,
       "beyond any type's range"},
      {"a nested array", R"({"type":"i16","values":[[1]]})", kFehlerTyp,
       "element 0 of the values is no number: an array"},
  };
  for (const ReadCase& f : cases) {
    try {
      ItemValue(f.json, f.json.size());
      ADD_FAILURE() << f.name << ": read";
    } catch (const Fehler& e) {
      EXPECT_EQ(e.Nummer(), f.number) << f.name;
      EXPECT_NE(e.Beschreibung().find(f.in_text), std::string::npos)
          << f.name << ": " << e.Beschreibung();
    }
  }
}

TEST(ItemValueTest, ADescriptionThatEchoesThePayloadIsCutAndReadable) {
  // 100000 characters stay well below kMaxPayload (1048576), so the payload is parsed and the
  // failure comes from the element, not from the size limit.
  const std::string long_text =
      R"({"type":"i16","values":[")" + std::string(100000, 'y') + R"("]})";
  // 0xC3 opens a two-byte UTF-8 sequence, but no continuation byte ever follows, so none of these
  // 300 bytes forms a character.
  const std::string umlauts = R"({"type":")" + std::string(300, '\xc3') + R"("})";
  const std::pair<const char*, std::string> cases[] = {
      {"a long text element", long_text},
      {"a type of broken UTF-8", umlauts},
      {"a type of line breaks", R"({"type":"a\nb\u0007c","values":[]})"},
      {"JSON cut in a long text", R"({"type":"i16","values":[")" + std::string(5000, 'z')},
  };
  for (const auto& [name, json] : cases) {
    try {
      ItemValue(json, json.size());
      ADD_FAILURE() << name << ": read";
    } catch (const Fehler& e) {
      const std::string& text = e.Beschreibung();
      std::size_t characters = 0;
      // Unsigned, because with a signed char every byte from 0x80 up would be negative and count
      // as a control character below.
      for (unsigned char c : text) {
        // Counts characters, not bytes: continuation bytes have the form 10xxxxxx and are skipped,
        // so 0xC3 0xA4 counts once.
        characters += (c & 0xc0) != 0x80;
        EXPECT_GE(c, 0x20) << name << ": a control character in " << text;
      }
      EXPECT_LE(characters, kMaxDescription + 3) << name;
      // Cutting twice must change nothing. A broken sequence or control character left in the text
      // would turn into ? here, and a text already cut to 200 characters plus "..." is cut at the
      // same place again.
      EXPECT_EQ(CutDescription(text), text) << name << ": not valid, readable UTF-8";
    }
  }
  // A valid two-byte character survives the cut whole. The expected literal is split because the a
  // after \xa4 would otherwise be read as another hex digit.
  EXPECT_EQ(CutDescription("\xc3\xa4" + std::string(300, 'a')).substr(0, 3),
            "\xc3\xa4"
            "a");
  EXPECT_EQ(CutDescription(std::string(250, 'a')), std::string(200, 'a') + "...");
}

TEST(ItemValueTest, HostilePayloadsFailWithoutExhaustingTheStack) {
  // 400000 bytes in all, still under kMaxPayload, so the size check does not stop it and the
  // nesting depth itself has to end in a Fehler.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_THROW(ItemValue(deep, deep.size()), Fehler);
  // The same depth inside an otherwise well-formed object, where the nesting begins only within
  // "values".
  const std::string deep_object = R"({"type":"i16","values":[)" + deep + "]}";
  EXPECT_THROW(ItemValue(deep_object, deep_object.size()), Fehler);
  try {
    // The text is empty while the length is one past the limit, so the length must be judged
    // first; parsing first would report "no JSON" instead.
    ItemValue("", kMaxPayload + 1);
    ADD_FAILURE() << "an oversized payload was read";
  } catch (const Fehler& e) {
    EXPECT_NE(e.Beschreibung().find("larger than the limit"), std::string::npos);
  }
}

struct StatusCase {
  const char* text;
  std::int32_t value;
};

// Blanks on either side, a plus sign and leading zeros are accepted, and the largest 32-bit value
// still passes.
TEST(StatusValueTest, DecimalTextGivesTheStatus) {
  const StatusCase cases[] = {{"1", 1},
                              {"0", 0},
                              {"52", 52},
                              {"-3", -3},
                              {" 2\n", 2},
                              {"+7", 7},
                              {"2147483647", 2147483647},
                              {"0007", 7}};
  for (const StatusCase& f : cases) EXPECT_EQ(StatusValue(f.text), f.value) << f.text;
}

TEST(StatusValueTest, AnythingElseFailsNamingTheText) {
  // "1.0", "1 2" and "0x1" begin with a valid digit, so the whole text has to be consumed, not
  // just a leading number; a sign without digits is refused as well.
  for (const char* text : {"", " ", "one", "1.0", "1 2", "0x1", "-", "{\"status\":1}"}) {
    try {
      StatusValue(text);
      ADD_FAILURE() << "\"" << text << "\" read";
    } catch (const Fehler& e) {
      EXPECT_EQ(e.Nummer(), kFehlerTyp) << text;
      EXPECT_NE(e.Beschreibung().find("is no integer"), std::string::npos) << e.Beschreibung();
    }
  }
  // The first two lie one past each 32-bit limit. The last does not fit 64 bits either, and must
  // still count as an overflow rather than as text that is no integer.
  for (const char* text : {"2147483648", "-2147483649", "99999999999999999999"}) {
    try {
      StatusValue(text);
      ADD_FAILURE() << text << " read";
    } catch (const Fehler& e) {
      EXPECT_EQ(e.Nummer(), kFehlerUeberlauf) << text;
    }
  }
}

}  // namespace
}  // namespace quorvel::mqtt
