/*
 * Turns number arrays into the JSON text {"type":...,"values":[...]} and back, and reads a status
 * integer from plain text. On the way out the array itself decides which of three wire types is
 * used, and its elements are converted to that type; on the way in the text's own type field
 * decides, and a value that does not fit refuses the whole payload. Both directions share one
 * constant table of types, and no state is kept between calls. Input refused here ends in a thrown
 * Fehler whose text has gone through CutDescription.
 */
#include "payload.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include "base/fehler.h"
#include <nlohmann/json.hpp>

namespace quorvel::mqtt {
namespace {

using Json = nlohmann::json;

// Failure texts may echo a payload: they are cut to kMaxDescription characters (never
// inside a UTF-8 sequence), control characters shown as ?.
[[noreturn]] void Fail(int number, const std::string& text) {
  throw Fehler(number, CutDescription(text), kSource);
}

struct Type {
  const char* name;
  Wert::ElementTyp element;
  double lowest, highest;  // integer types only
};

// VariantType compares these by address, so each wire type must stay a single object that is
// passed by reference or pointer, not copied.
constexpr Type kI16{"i16", Wert::ElementTyp::Integer, -32768.0, 32767.0};
constexpr Type kI32{"i32", Wert::ElementTyp::Long, -2147483648.0, 2147483647.0};
// The zero bounds are not read: ElementValue returns for Double before it compares with them.
constexpr Type kF64{"f64", Wert::ElementTyp::Double, 0, 0};

// The narrowest type that holds every element of an array of variants.
const Type& VariantType(const Wert& array) {
  // The type only widens, whatever the order of the elements: Integer, Double, Long ends as f64,
  // because a Long raises the type only from i16. Empty and Flag elements leave it as it is.
  const Type* type = &kI16;
  for (std::int32_t j = 0; j <= array.UBound(); ++j) {
    const Wert& e = array.Element(j);
    switch (e.typ()) {
      case Wert::Typ::Leer:
      case Wert::Typ::Integer:
      case Wert::Typ::Flag:
        break;
      case Wert::Typ::Long:
        if (type == &kI16) type = &kI32;
        break;
      case Wert::Typ::Double:
        type = &kF64;
        break;
      default:
        Fail(kFehlerTyp, "element " + std::to_string(j) + " is no number");
    }
  }
  return *type;
}

const Type& ArrayType(const Wert& array) {
  if (!array.IstFeld()) Fail(kFehlerTyp, "the value is no array");
  switch (array.element_typ()) {
    case Wert::ElementTyp::Integer:
      return kI16;
    case Wert::ElementTyp::Long:
      return kI32;
    case Wert::ElementTyp::Double:
      return kF64;
    case Wert::ElementTyp::Variant:
      return VariantType(array);
    case Wert::ElementTyp::Text:
      break;
  }
  // Stands after the switch so that an element type with no case is refused too. Fail does not
  // return, hence no return value.
  Fail(kFehlerTyp, "an array of texts cannot be sent");
}

// The match is exact, so "I16" gives nullptr, which the caller must test before use.
const Type* TypeNamed(const std::string& name) {
  for (const Type* t : {&kI16, &kI32, &kF64}) {
    if (name == t->name) return t;
  }
  return nullptr;
}

// A value as a description shows it: scalars as they stand, arrays and objects by their kind
// only (printing a deeply nested one would recurse as deep).
std::string Show(const Json& value) {
  if (value.is_primitive()) return value.dump();
  return std::string("an ") + value.type_name();
}

Wert ElementValue(const Json& value, const Type& type, std::size_t j) {
  const std::string where = "element " + std::to_string(j) + " of the values";
  if (!value.is_number()) Fail(kFehlerTyp, where + " is no number: " + Show(value));
  if (type.element == Wert::ElementTyp::Double) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) Fail(kFehlerUeberlauf, where + " is out of range for f64");
    return Wert::Double(d);
  }
  // JSON numbers with a fraction or exponent are refused for i16 and i32 even when their value is
  // whole: 1.0 fails, 1 passes.
  if (!value.is_number_integer()) {
    Fail(kFehlerTyp, where + " is no integer for " + type.name + ": " + value.dump());
  }
  // The parser stores non-negative integers as unsigned. They are compared unsigned because one
  // above the signed 64-bit range could turn negative in get<std::int64_t>() and slip under the
  // upper bound. For i16, 40000 > 32767 is refused here.
  const bool too_big = value.is_number_unsigned()
                           ? value.get<std::uint64_t>() > static_cast<std::uint64_t>(type.highest)
                           : static_cast<double>(value.get<std::int64_t>()) > type.highest;
  const bool too_small =
      !value.is_number_unsigned() && static_cast<double>(value.get<std::int64_t>()) < type.lowest;
  if (too_big || too_small) {
    Fail(kFehlerUeberlauf, where + " is out of range for " + type.name + ": " + value.dump());
  }
  // The range check above is what makes this read and the narrowing casts below lossless.
  const auto whole = value.get<std::int64_t>();
  if (type.element == Wert::ElementTyp::Integer)
    return Wert::Integer(static_cast<std::int16_t>(whole));
  return Wert::Long(static_cast<std::int32_t>(whole));
}

}  // namespace

std::string CutDescription(const std::string& text) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence: 0xC3 >> 5 is 6, so 2 bytes. A stray
    // continuation byte falls through to 1 and becomes ? below.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // Tested only when another character follows, so a text of exactly kMaxDescription characters
    // gets no dots. The three dots come on top of the limit.
    if (characters == kMaxDescription) return out + "...";
    bool whole = i + n <= text.size();
    for (std::size_t k = 1; whole && k < n; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    ++characters;
    if (n == 1 && (c < 0x20 || c == 0x7f || c >= 0x80)) {
      out += '?';  // a control character, or a byte that starts no sequence
    } else if (!whole) {
      out += '?';
      // Steps over the lead byte alone, so the bytes after a broken sequence are looked at afresh
      // and a readable character among them is kept.
      n = 1;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

// One type serves the whole array: variants holding Integer 1 and Long 40000 give
// {"type":"i32","values":[1,40000]}.
std::string ItemText(const Wert& array) {
  const Type& type = ArrayType(array);
  Json values = Json::array();
  for (std::int32_t j = 0; j <= array.UBound(); ++j) {
    const Wert& e = array.Element(j);
    try {
      switch (type.element) {
        case Wert::ElementTyp::Integer:
          values.push_back(e.AlsInteger());
          break;
        case Wert::ElementTyp::Long:
          values.push_back(e.AlsLong());
          break;
        default: {
          const double d = e.AlsDouble();
          // The library would write NaN or infinity as null, which ItemValue refuses as no number.
          // Raised inside the try so that the message gains the element's index.
          if (!std::isfinite(d)) Raise(kFehlerUeberlauf);
          values.push_back(d);
        }
      }
    } catch (const Fehler& f) {
      Fail(static_cast<int>(f.Nummer()), "element " + std::to_string(j) + " (" + f.Beschreibung() +
                                             ") cannot be sent as " + type.name);
    }
  }
  Json text = {{"type", type.name}, {"values", std::move(values)}};
  return text.dump();
}

Wert ItemValue(const std::string& text, std::size_t length) {
  // Judged by the length passed in, not by text.size(), and before any parsing is spent on the
  // payload.
  if (length > kMaxPayload) {
    Fail(kFehlerTyp, "the payload of " + std::to_string(length) +
                         " bytes is larger than the limit of " + std::to_string(kMaxPayload) +
                         " bytes");
  }
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library's own words after its tag: what it expected and what it read last.
    std::string why = e.what();
    // The text after " - " is the useful part; without it only the bracketed tag is dropped. For a
    // 26-byte text that breaks off, the byte reported is 27, one past the end.
    const std::size_t dash = why.find(" - ");
    const std::size_t tag = why.find("] ");
    why = dash != std::string::npos  ? why.substr(dash + 3)
          : tag != std::string::npos ? why.substr(tag + 2)
                                     : why;
    Fail(kFehlerTyp, "the payload is no JSON (syntax error at byte " + std::to_string(e.byte) +
                         ": " + why + ")");
  } catch (const Json::exception&) {
    // Must follow the parse_error handler, which is derived from this class. A number such as
    // 1e999 ends here.
    Fail(kFehlerUeberlauf, "the payload holds a number beyond any type's range");
  }
  if (!json.is_object()) Fail(kFehlerTyp, "the payload is no JSON object");
  auto type_field = json.find("type");
  if (type_field == json.end() || !type_field->is_string()) {
    Fail(kFehlerTyp, "the payload has no \"type\" text");
  }
  const Type* type = TypeNamed(type_field->get<std::string>());
  if (type == nullptr) {
    Fail(kFehlerTyp, "the payload's type " + Show(*type_field) + " is none of i16, i32, f64");
  }
  auto values = json.find("values");
  if (values == json.end() || !values->is_array()) {
    Fail(kFehlerTyp, "the payload has no \"values\" array");
  }
  std::vector<Wert> elements;
  elements.reserve(values->size());
  for (std::size_t j = 0; j < values->size(); ++j)
    elements.push_back(ElementValue((*values)[j], *type, j));
  // The number of elements is not checked here; a caller that needs a fixed size must compare it
  // itself.
  return Wert::Feld(type->element, elements);
}

// Accepts one optional sign and decimal digits with blanks around them: " -7 " gives -7, while "",
// "+" and "1 2" are refused.
std::int32_t StatusValue(const std::string& text) {
  const auto invalid = [&]() -> std::int32_t {
    std::string shown = text.substr(0, 40);
    for (char& c : shown) {
      if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
    }
    Fail(kFehlerTyp,
         "the status \"" + shown + (text.size() > 40 ? "..." : "") + "\" is no integer");
  };
  std::size_t i = 0;
  const auto blank = [&](std::size_t k) {
    return k < text.size() && std::isspace(static_cast<unsigned char>(text[k]));
  };
  while (blank(i)) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  std::int64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    // Stops before the 64-bit value can overflow, yet already beyond the 32-bit range. With twenty
    // nines it stops at 9999999999; the loop below skips the other digits, so the text is reported
    // as out of range, not as no integer.
    if (value > std::int64_t{1} << 32) break;
  }
  if (i == digits_start) return invalid();
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  while (blank(i)) ++i;
  if (i != text.size()) return invalid();
  // The sign is applied before the range check, so -2147483648 passes and 2147483648 does not.
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    Fail(kFehlerUeberlauf, "the status \"" + text.substr(0, 40) + "\" is out of range");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace quorvel::mqtt
