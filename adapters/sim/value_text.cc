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
std::string Zitat(const std::string& text) {
  constexpr std::size_t kLaenge = 60;
  if (text.size() <= kLaenge) return text;
  return text.substr(0, ZeichenGrenze(text, kLaenge)) + "...";
}

[[noreturn]] void Falsch(const std::string& text, const std::string& warum) {
  throw Fehler(13, "bad value \"" + Zitat(text) + "\": " + warum, "quorvel-sim");
}

std::string ZahlText(double d) {
  char puffer[64];
  auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, d);
  if (ec != std::errc()) return "nan";
  return std::string(puffer, ende);
}

std::string TextForm(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const char* ElementName(Wert::ElementTyp typ) {
  switch (typ) {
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
std::string ElementForm(const Wert& w, Wert::ElementTyp typ) {
  switch (typ) {
    case Wert::ElementTyp::Integer:
    case Wert::ElementTyp::Long:
      return std::to_string(w.AlsLong());
    case Wert::ElementTyp::Double:
      return ZahlText(w.AlsDouble());
    case Wert::ElementTyp::Text:
      return TextForm(w.AlsText());
    case Wert::ElementTyp::Variant:
      break;
  }
  return FormatWert(w);
}

std::int64_t Ganzzahl(const std::string& ganz, const std::string& teil, std::int64_t min,
                      std::int64_t max) {
  std::int64_t v = 0;
  const char* anfang = teil.data();
  const char* ende = teil.data() + teil.size();
  if (!teil.empty() && *anfang == '+') ++anfang;
  auto [p, ec] = std::from_chars(anfang, ende, v);
  if (teil.empty() || ec != std::errc() || p != ende) Falsch(ganz, "not a whole number");
  if (v < min || v > max) Falsch(ganz, "out of range");
  return v;
}

double Kommazahl(const std::string& ganz, const std::string& teil) {
  double v = 0;
  const char* anfang = teil.data();
  const char* ende = teil.data() + teil.size();
  if (!teil.empty() && *anfang == '+') ++anfang;
  auto [p, ec] = std::from_chars(anfang, ende, v);
  if (teil.empty() || ec != std::errc() || p != ende) Falsch(ganz, "not a number");
  return v;
}

// A quoted text with \" and \\ escapes (any other backslash stands for itself); a text
// without quotes stands for itself.
std::string TextWert(const std::string& ganz, const std::string& teil) {
  if (teil.empty() || teil.front() != '"') return teil;
  if (teil.size() < 2 || teil.back() != '"') Falsch(ganz, "unterminated text");
  std::string out;
  for (std::size_t i = 1; i + 1 < teil.size(); ++i) {
    char c = teil[i];
    if (c == '\\' && i + 2 < teil.size() && (teil[i + 1] == '"' || teil[i + 1] == '\\'))
      c = teil[++i];
    out += c;
  }
  return out;
}

// Splits an element list at the commas that stand outside quotes.
std::vector<std::string> Elemente(const std::string& ganz, const std::string& liste) {
  std::vector<std::string> teile;
  if (liste.empty()) return teile;
  std::string aktuell;
  bool in_text = false;
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const char c = liste[i];
    if (in_text && c == '\\' && i + 1 < liste.size()) {
      aktuell += c;
      aktuell += liste[++i];
      continue;
    }
    if (c == '"') in_text = !in_text;
    if (c == ',' && !in_text) {
      teile.push_back(aktuell);
      aktuell.clear();
      continue;
    }
    aktuell += c;
  }
  if (in_text) Falsch(ganz, "unterminated text");
  teile.push_back(aktuell);
  return teile;
}

Wert Skalar(const std::string& ganz, const std::string& typ, const std::string& teil) {
  if (typ == "i16")
    return Wert::Integer(static_cast<std::int16_t>(Ganzzahl(ganz, teil, INT16_MIN, INT16_MAX)));
  if (typ == "i32")
    return Wert::Long(static_cast<std::int32_t>(Ganzzahl(ganz, teil, INT32_MIN, INT32_MAX)));
  if (typ == "f64") return Wert::Double(Kommazahl(ganz, teil));
  if (typ == "str") return Wert::Text(TextWert(ganz, teil));
  if (typ == "bool") {
    if (teil == "true") return Wert::Flag(true);
    if (teil == "false") return Wert::Flag(false);
    Falsch(ganz, "bool is true or false");
  }
  Falsch(ganz, "unknown type \"" + typ + "\"");
}

// The value of `text`, which stands inside `tiefe` arrays.
Wert Lesen(const std::string& text, int tiefe) {
  if (text == "empty") return Wert();
  const std::size_t doppelpunkt = text.find(':');
  if (doppelpunkt == std::string::npos) {
    // A bare whole number is an Integer.
    return Wert::Integer(static_cast<std::int16_t>(Ganzzahl(text, text, INT16_MIN, INT16_MAX)));
  }
  const std::string kopf = text.substr(0, doppelpunkt);
  const std::string rest = text.substr(doppelpunkt + 1);
  const std::size_t klammer = kopf.find('[');
  if (klammer == std::string::npos) return Skalar(text, kopf, rest);

  if (kopf.back() != ']') Falsch(text, "array size not closed by ]");
  if (tiefe >= kWertTiefeMax)
    Falsch(text, "arrays nested deeper than " + std::to_string(kWertTiefeMax));
  const std::string typ = kopf.substr(0, klammer);
  const std::string groesse = kopf.substr(klammer + 1, kopf.size() - klammer - 2);
  const auto anzahl = static_cast<std::int32_t>(Ganzzahl(text, groesse, 0, 1000000));
  Wert::ElementTyp et;
  if (typ == "i16") {
    et = Wert::ElementTyp::Integer;
  } else if (typ == "i32") {
    et = Wert::ElementTyp::Long;
  } else if (typ == "f64") {
    et = Wert::ElementTyp::Double;
  } else if (typ == "str") {
    et = Wert::ElementTyp::Text;
  } else if (typ == "var") {
    et = Wert::ElementTyp::Variant;
  } else {
    Falsch(text, "unknown array type \"" + typ + "\"");
  }
  const std::vector<std::string> teile = Elemente(text, rest);
  if (static_cast<std::int32_t>(teile.size()) > anzahl) Falsch(text, "more values than elements");
  Wert feld = Wert::Feld(et, anzahl);
  for (std::size_t j = 0; j < teile.size(); ++j) {
    const Wert element = et == Wert::ElementTyp::Variant ? Lesen(teile[j], tiefe + 1)
                         : et == Wert::ElementTyp::Text  ? Wert::Text(TextWert(text, teile[j]))
                                                         : Skalar(text, typ, teile[j]);
    feld.SetzeElement(static_cast<std::int32_t>(j), element);
  }
  return feld;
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
      return "f64:" + ZahlText(w.AlsDouble());
    case Wert::Typ::Text:
      return "str:" + TextForm(w.AlsText());
    case Wert::Typ::Flag:
      return std::string("bool:") + (w.AlsFlag() ? "true" : "false");
    case Wert::Typ::Feld:
      break;
  }
  const Wert::ElementTyp typ = w.element_typ();
  const std::int32_t anzahl = w.UBound() + 1;
  std::string out = std::string(ElementName(typ)) + "[" + std::to_string(anzahl) + "]:";
  for (std::int32_t j = 0; j < anzahl; ++j) {
    if (j > 0) out += ",";
    out += ElementForm(w.Element(j), typ);
  }
  return out;
}

Wert ParseWert(const std::string& text) { return Lesen(text, 0); }

}  // namespace quorvel::sim
