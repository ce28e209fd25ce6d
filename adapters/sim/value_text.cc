// The text form of values used by quorvel-sim's scripts and output.
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/fehler.h"
#include "base/text.h"
#include "sim_world.h"

namespace quorvel::sim {
namespace {

// The text as a message quotes it: a long one only by its start, never split inside a
// UTF-8 sequence.
std::string Quotation(const std::string& text) {
  // The limit counts bytes, not characters, and the three dots come on top of it. A text of
  // exactly 60 bytes is still quoted whole.
  constexpr std::size_t kLength = 60;
  if (text.size() <= kLength) return text;
  return text.substr(0, ZeichenGrenze(text, kLength)) + "...";
}

// Every refusal in this reader ends here, as error 13 with the text quoted and the reason after
// it. Being [[noreturn]], it lets callers go on without a return value: Scalar may end on it, and
// Read's `et` is set on each path that gets past the type check.
[[noreturn]] void Malformed(const std::string& text, const std::string& why) {
  throw Fehler(13, "bad value \"" + Quotation(text) + "\": " + why, "quorvel-sim");
}

// to_chars without a format or precision writes the shortest digits that from_chars reads back to
// the same double, whatever the locale: 1.5 gives "1.5" and -3.0 gives "-3". It adds no
// terminating zero, so the string is built from the range up to `end`.
std::string NumberText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  if (ec != std::errc()) return "nan";
  return std::string(buffer, end);
}

// Escapes just the two characters that TextWert unescapes, so M7\Data is written as "M7\\Data" and
// reads back unchanged.
std::string TextForm(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// These names must stay the ones Read compares the array type with, or printed arrays could not be
// read again.
const char* ElementName(Wert::ElementTyp type) {
  switch (type) {
    case Wert::ElementTyp::Integer:
      return "i16";
    case Wert::ElementTyp::Long:
      return "i32";
    case Wert::ElementTyp::Double:
      return "f64";
    case Wert::ElementTyp::Text:
      return "str";
    case Wert::ElementTyp::Variant:
      break;
  }
  return "var";
}

// An element of a typed array, without its type prefix.
std::string ElementForm(const Wert& w, Wert::ElementTyp type) {
  switch (type) {
    case Wert::ElementTyp::Integer:
    case Wert::ElementTyp::Long:
      return std::to_string(w.AlsLong());
    case Wert::ElementTyp::Double:
      return NumberText(w.AlsDouble());
    case Wert::ElementTyp::Text:
      return TextForm(w.AlsText());
    case Wert::ElementTyp::Variant:
      break;
  }
  // A variant's elements may differ in type, so each is written with its own prefix, and an array
  // among them recurses through FormatWert.
  return FormatWert(w);
}

// Parses in 64 bits and checks the range afterwards, so i16:40000 is refused as out of range
// instead of wrapping in the caller's cast. A number too big even for 64 bits fails in from_chars
// and is reported as not a whole number. `whole` serves only the message.
std::int64_t ParseWhole(const std::string& whole, const std::string& part, std::int64_t min,
                        std::int64_t max) {
  std::int64_t v = 0;
  const char* start = part.data();
  const char* end = part.data() + part.size();
  // from_chars accepts a minus sign but no plus, so a leading plus is skipped by hand.
  if (!part.empty() && *start == '+') ++start;
  auto [p, ec] = std::from_chars(start, end, v);
  // from_chars stops at the first character that doesn't fit and still reports success; comparing
  // `p` with `end` is what refuses "12x".
  if (part.empty() || ec != std::errc() || p != end) Malformed(whole, "not a whole number");
  if (v < min || v > max) Malformed(whole, "out of range");
  return v;
}

double DecimalNumber(const std::string& whole, const std::string& part) {
  double v = 0;
  const char* start = part.data();
  const char* end = part.data() + part.size();
  if (!part.empty() && *start == '+') ++start;
  auto [p, ec] = std::from_chars(start, end, v);
  if (part.empty() || ec != std::errc() || p != end) Malformed(whole, "not a number");
  return v;
}

// A quoted text with \" and \\ escapes (any other backslash stands for itself); a text
// without quotes stands for itself.
std::string TextWert(const std::string& whole, const std::string& part) {
  if (part.empty() || part.front() != '"') return part;
  // The size test catches a lone quote, which would otherwise count as both the opening and the
  // closing one.
  if (part.size() < 2 || part.back() != '"') Malformed(whole, "unterminated text");
  std::string out;
  for (std::size_t i = 1; i + 1 < part.size(); ++i) {
    char c = part[i];
    // The bound i + 2 keeps the closing quote from being taken as escaped, so a backslash right
    // before it stands for itself. In "a\\b" the first backslash is dropped and the second kept,
    // giving a\b.
    if (c == '\\' && i + 2 < part.size() && (part[i + 1] == '"' || part[i + 1] == '\\'))
      c = part[++i];
    out += c;
  }
  return out;
}

// Splits an element list at the commas that stand outside quotes.
std::vector<std::string> Elements(const std::string& whole, const std::string& list) {
  std::vector<std::string> parts;
  // Without this, an empty list would yield one empty part, and "i32[0]:" would be refused for
  // having more values than elements.
  if (list.empty()) return parts;
  std::string current;
  bool in_text = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    // Copies the backslash and its successor together, so an escaped quote doesn't end the text.
    // Both stay in the part, because TextWert undoes the escapes later.
    if (in_text && c == '\\' && i + 1 < list.size()) {
      current += c;
      current += list[++i];
      continue;
    }
    if (c == '"') in_text = !in_text;
    if (c == ',' && !in_text) {
      parts.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (in_text) Malformed(whole, "unterminated text");
  parts.push_back(current);
  return parts;
}

// The narrowing casts lose nothing, since ParseWhole has already held the number to the target
// type's range.
Wert Scalar(const std::string& whole, const std::string& type, const std::string& part) {
  if (type == "i16")
    return Wert::Integer(static_cast<std::int16_t>(ParseWhole(whole, part, INT16_MIN, INT16_MAX)));
  if (type == "i32")
    return Wert::Long(static_cast<std::int32_t>(ParseWhole(whole, part, INT32_MIN, INT32_MAX)));
  if (type == "f64") return Wert::Double(DecimalNumber(whole, part));
  if (type == "str") return Wert::Text(TextWert(whole, part));
  if (type == "bool") {
    if (part == "true") return Wert::Flag(true);
    if (part == "false") return Wert::Flag(false);
    Malformed(whole, "bool is true or false");
  }
  Malformed(whole, "unknown type \"" + type + "\"");
}

// The value of `text`, which stands inside `depth` arrays.
Wert Read(const std::string& text, int depth) {
  if (text == "empty") return Wert();
  // The first colon ends the type, so later ones belong to the value: str:"a:b" splits into str
  // and "a:b". The bracket is likewise sought only in the head, and one inside a text doesn't make
  // an array.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    // A bare whole number is an Integer.
    return Wert::Integer(static_cast<std::int16_t>(ParseWhole(text, text, INT16_MIN, INT16_MAX)));
  }
  const std::string head = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  const std::size_t bracket = head.find('[');
  if (bracket == std::string::npos) return Scalar(text, head, rest);

  if (head.back() != ']') Malformed(text, "array size not closed by ]");
  // Checked before the elements are split and read, which bounds the recursion. The outermost
  // array has depth 0, so exactly kMaxWertDepth nested arrays pass.
  if (depth >= kMaxWertDepth)
    Malformed(text, "arrays nested deeper than " + std::to_string(kMaxWertDepth));
  const std::string type = head.substr(0, bracket);
  // Takes what stands between the brackets: for "i16[4]" the bracket is at 3 and the length 6 - 3
  // - 2 = 1, giving "4". The upper limit on the count applies before the array is created.
  const std::string size = head.substr(bracket + 1, head.size() - bracket - 2);
  const auto count = static_cast<std::int32_t>(ParseWhole(text, size, 0, 1000000));
  Wert::ElementTyp et;
  if (type == "i16") {
    et = Wert::ElementTyp::Integer;
  } else if (type == "i32") {
    et = Wert::ElementTyp::Long;
  } else if (type == "f64") {
    et = Wert::ElementTyp::Double;
  } else if (type == "str") {
    et = Wert::ElementTyp::Text;
  } else if (type == "var") {
    et = Wert::ElementTyp::Variant;
  } else {
    Malformed(text, "unknown array type \"" + type + "\"");
  }
  const std::vector<std::string> parts = Elements(text, rest);
  // Fewer values than elements are allowed; the rest keep what Feld put there, so i16[4]:1,2
  // prints as i16[4]:1,2,0,0.
  if (static_cast<std::int32_t>(parts.size()) > count) Malformed(text, "more values than elements");
  Wert array = Wert::Feld(et, count);
  for (std::size_t j = 0; j < parts.size(); ++j) {
    // Variant elements bring their own type prefix and go back through Read one level deeper; the
    // others take the array's type. Errors in those name the whole array text, not just the
    // element.
    const Wert element = et == Wert::ElementTyp::Variant ? Read(parts[j], depth + 1)
                         : et == Wert::ElementTyp::Text  ? Wert::Text(TextWert(text, parts[j]))
                                                         : Scalar(text, type, parts[j]);
    array.SetzeElement(static_cast<std::int32_t>(j), element);
  }
  return array;
}

}  // namespace

std::string FormatWert(const Wert& w) {
  switch (w.typ()) {
    case Wert::Typ::Leer:
      return "empty";
    case Wert::Typ::Integer:
      return "i16:" + std::to_string(w.AlsInteger());
    case Wert::Typ::Long:
      return "i32:" + std::to_string(w.AlsLong());
    case Wert::Typ::Double:
      return "f64:" + NumberText(w.AlsDouble());
    case Wert::Typ::Text:
      return "str:" + TextForm(w.AlsText());
    case Wert::Typ::Flag:
      return std::string("bool:") + (w.AlsFlag() ? "true" : "false");
    case Wert::Typ::Feld:
      break;
  }
  const Wert::ElementTyp type = w.element_typ();
  // UBound is the last index, -1 for an array without elements, hence the + 1. All elements are
  // printed, including those the parsed text left out.
  const std::int32_t count = w.UBound() + 1;
  std::string out = std::string(ElementName(type)) + "[" + std::to_string(count) + "]:";
  for (std::int32_t j = 0; j < count; ++j) {
    if (j > 0) out += ",";
    out += ElementForm(w.Element(j), type);
  }
  return out;
}

Wert ParseWert(const std::string& text) { return Read(text, 0); }

}  // namespace quorvel::sim
