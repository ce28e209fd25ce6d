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

[[noreturn]] void Fehlschlag(int nummer, const std::string& text) {
  throw Fehler(nummer, text, kQuelle);
}

struct Typ {
  const char* name;
  Wert::ElementTyp element;
  double kleinster, groesster;  // integer types only
};

constexpr Typ kI16{"i16", Wert::ElementTyp::Integer, -32768.0, 32767.0};
constexpr Typ kI32{"i32", Wert::ElementTyp::Long, -2147483648.0, 2147483647.0};
constexpr Typ kF64{"f64", Wert::ElementTyp::Double, 0, 0};

// The narrowest type that holds every element of an array of variants.
const Typ& VariantTyp(const Wert& feld) {
  const Typ* typ = &kI16;
  for (std::int32_t j = 0; j <= feld.UBound(); ++j) {
    const Wert& e = feld.Element(j);
    switch (e.typ()) {
      case Wert::Typ::Leer:
      case Wert::Typ::Integer:
      case Wert::Typ::Flag:
        break;
      case Wert::Typ::Long:
        if (typ == &kI16) typ = &kI32;
        break;
      case Wert::Typ::Double:
        typ = &kF64;
        break;
      default:
        Fehlschlag(kFehlerTyp, "element " + std::to_string(j) + " is no number");
    }
  }
  return *typ;
}

const Typ& FeldTyp(const Wert& feld) {
  if (!feld.IstFeld()) Fehlschlag(kFehlerTyp, "the value is no array");
  switch (feld.element_typ()) {
    case Wert::ElementTyp::Integer:
      return kI16;
    case Wert::ElementTyp::Long:
      return kI32;
    case Wert::ElementTyp::Double:
      return kF64;
    case Wert::ElementTyp::Variant:
      return VariantTyp(feld);
    case Wert::ElementTyp::Text:
      break;
  }
  Fehlschlag(kFehlerTyp, "an array of texts cannot be sent");
}

const Typ* TypNamens(const std::string& name) {
  for (const Typ* t : {&kI16, &kI32, &kF64}) {
    if (name == t->name) return t;
  }
  return nullptr;
}

// A value as a description shows it: scalars as they stand, arrays and objects by their kind
// only (printing a deeply nested one would recurse as deep).
std::string Zeigen(const Json& wert) {
  if (wert.is_primitive()) return wert.dump();
  return std::string("an ") + wert.type_name();
}

Wert Element(const Json& wert, const Typ& typ, std::size_t j) {
  const std::string wo = "element " + std::to_string(j) + " of the values";
  if (!wert.is_number()) Fehlschlag(kFehlerTyp, wo + " is no number: " + Zeigen(wert));
  if (typ.element == Wert::ElementTyp::Double) {
    const double d = wert.get<double>();
    if (!std::isfinite(d)) Fehlschlag(kFehlerUeberlauf, wo + " is out of range for f64");
    return Wert::Double(d);
  }
  if (!wert.is_number_integer()) {
    Fehlschlag(kFehlerTyp, wo + " is no integer for " + typ.name + ": " + wert.dump());
  }
  const bool zu_gross = wert.is_number_unsigned()
                            ? wert.get<std::uint64_t>() > static_cast<std::uint64_t>(typ.groesster)
                            : static_cast<double>(wert.get<std::int64_t>()) > typ.groesster;
  const bool zu_klein =
      !wert.is_number_unsigned() && static_cast<double>(wert.get<std::int64_t>()) < typ.kleinster;
  if (zu_gross || zu_klein) {
    Fehlschlag(kFehlerUeberlauf, wo + " is out of range for " + typ.name + ": " + wert.dump());
  }
  const auto ganz = wert.get<std::int64_t>();
  if (typ.element == Wert::ElementTyp::Integer)
    return Wert::Integer(static_cast<std::int16_t>(ganz));
  return Wert::Long(static_cast<std::int32_t>(ganz));
}

}  // namespace

std::string ItemText(const Wert& feld) {
  const Typ& typ = FeldTyp(feld);
  Json werte = Json::array();
  for (std::int32_t j = 0; j <= feld.UBound(); ++j) {
    const Wert& e = feld.Element(j);
    try {
      switch (typ.element) {
        case Wert::ElementTyp::Integer:
          werte.push_back(e.AlsInteger());
          break;
        case Wert::ElementTyp::Long:
          werte.push_back(e.AlsLong());
          break;
        default: {
          const double d = e.AlsDouble();
          if (!std::isfinite(d)) Raise(kFehlerUeberlauf);
          werte.push_back(d);
        }
      }
    } catch (const Fehler& f) {
      Fehlschlag(static_cast<int>(f.Nummer()), "element " + std::to_string(j) + " (" +
                                                   f.Beschreibung() + ") cannot be sent as " +
                                                   typ.name);
    }
  }
  Json text = {{"type", typ.name}, {"values", std::move(werte)}};
  return text.dump();
}

Wert ItemWert(const std::string& text, std::size_t laenge) {
  if (laenge > kGroessteNutzlast) {
    Fehlschlag(kFehlerTyp, "the payload of " + std::to_string(laenge) +
                               " bytes is larger than the limit of " +
                               std::to_string(kGroessteNutzlast) + " bytes");
  }
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& e) {
    Fehlschlag(kFehlerTyp,
               "the payload is no JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::exception&) {
    Fehlschlag(kFehlerUeberlauf, "the payload holds a number beyond any type's range");
  }
  if (!json.is_object()) Fehlschlag(kFehlerTyp, "the payload is no JSON object");
  auto typ_feld = json.find("type");
  if (typ_feld == json.end() || !typ_feld->is_string()) {
    Fehlschlag(kFehlerTyp, "the payload has no \"type\" text");
  }
  const Typ* typ = TypNamens(typ_feld->get<std::string>());
  if (typ == nullptr) {
    Fehlschlag(kFehlerTyp, "the payload's type " + Zeigen(*typ_feld) + " is none of i16, i32, f64");
  }
  auto werte = json.find("values");
  if (werte == json.end() || !werte->is_array()) {
    Fehlschlag(kFehlerTyp, "the payload has no \"values\" array");
  }
  std::vector<Wert> elemente;
  elemente.reserve(werte->size());
  for (std::size_t j = 0; j < werte->size(); ++j) elemente.push_back(Element((*werte)[j], *typ, j));
  return Wert::Feld(typ->element, elemente);
}

std::int32_t StatusWert(const std::string& text) {
  const auto ungueltig = [&]() -> std::int32_t {
    std::string kurz = text.substr(0, 40);
    for (char& c : kurz) {
      if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
    }
    Fehlschlag(kFehlerTyp,
               "the status \"" + kurz + (text.size() > 40 ? "..." : "") + "\" is no integer");
  };
  std::size_t i = 0;
  const auto blank = [&](std::size_t k) {
    return k < text.size() && std::isspace(static_cast<unsigned char>(text[k]));
  };
  while (blank(i)) ++i;
  bool negativ = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negativ = text[i++] == '-';
  const std::size_t ziffern = i;
  std::int64_t wert = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    wert = wert * 10 + (text[i++] - '0');
    if (wert > std::int64_t{1} << 32) break;
  }
  if (i == ziffern) return ungueltig();
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  while (blank(i)) ++i;
  if (i != text.size()) return ungueltig();
  if (negativ) wert = -wert;
  if (wert < std::numeric_limits<std::int32_t>::min() ||
      wert > std::numeric_limits<std::int32_t>::max()) {
    Fehlschlag(kFehlerUeberlauf, "the status \"" + text.substr(0, 40) + "\" is out of range");
  }
  return static_cast<std::int32_t>(wert);
}

}  // namespace quorvel::mqtt
