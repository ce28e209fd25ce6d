// The value conversions on fuzzed input. The first byte chooses: text to number (the rest
// as text), or number to text and back (the next 8 bytes as a double). Conversions raise
// only 13 or 6; Integer and Long round half to even, agree with each other, and a finite
// double's text reads back as the same double.
#include <cmath>
#include <cstring>
#include <string>

#include "base/wert.h"
#include "fuzz_target.h"

namespace {

using quorvel::Wert;

// Round half to even, by hand (no rounding mode involved).
double HalbGerade(double d) {
  const double unten = std::floor(d);
  const double rest = d - unten;
  if (rest < 0.5) return unten;
  if (rest > 0.5) return unten + 1;
  return std::fmod(unten, 2.0) == 0 ? unten : unten + 1;
}

// The conversions of one value, checked against each other.
void Wandle(const Wert& w) {
  using quorvel::fuzz::Pruefe;
  using quorvel::fuzz::Versuche;
  double d = 0;
  const bool zahl = Versuche([&] { d = w.AlsDouble(); }, {13, 6});
  std::int32_t l = 0;
  const bool lang = Versuche([&] { l = w.AlsLong(); }, {13, 6});
  std::int16_t i = 0;
  const bool kurz = Versuche([&] { i = w.AlsInteger(); }, {13, 6});
  Versuche([&] { (void)w.AlsFlag(); }, {13, 6});
  Versuche([&] { (void)w.AlsText(); }, {13});
  if (!zahl) {
    Pruefe(!lang && !kurz, "a value with no number converts to an integer");
    return;
  }
  Pruefe(!std::isnan(d) || !lang, "NaN converts to a Long");
  if (std::isfinite(d)) {
    const double g = HalbGerade(d);
    const bool in_long = g >= -2147483648.0 && g <= 2147483647.0;
    const bool in_integer = g >= -32768.0 && g <= 32767.0;
    Pruefe(lang == in_long, "AlsLong refuses a value in range, or takes one out of it");
    Pruefe(kurz == in_integer, "AlsInteger refuses a value in range, or takes one out of it");
    if (lang) Pruefe(l == static_cast<std::int32_t>(g), "AlsLong does not round half to even");
    if (kurz) Pruefe(i == static_cast<std::int16_t>(g), "AlsInteger does not round half to even");
  } else {
    Pruefe(!lang && !kurz, "an infinite value converts to an integer");
  }
}

}  // namespace

QUORVEL_FUZZ_TARGET(wert) {
  using namespace quorvel;
  if (size < 1) return 0;
  const std::uint8_t wahl = data[0];
  if (wahl & 1) {
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Wandle(Wert::Text(text));
    // A text against a number compares as the number, or is refused with 13.
    fuzz::Versuche([&] { (void)NumerischGleich(Wert::Text(text), Wert::Integer(1)); }, {13, 6});
    return 0;
  }
  double d = 0;
  std::memcpy(&d, data + 1, std::min<std::size_t>(sizeof d, size - 1));
  const Wert w = Wert::Double(d);
  Wandle(w);
  if (std::isfinite(d)) {
    const std::string text = w.AlsText();
    double zurueck = 0;
    fuzz::Pruefe(fuzz::Versuche([&] { zurueck = Wert::Text(text).AlsDouble(); }, {}),
                 "the text of a double does not read as a number: " + text);
    fuzz::Pruefe(zurueck == d, "the text of a double reads back as another: " + text);
  }
  // Into typed arrays: an element is converted as the scalar is.
  for (Wert::ElementTyp typ : {Wert::ElementTyp::Integer, Wert::ElementTyp::Long,
                               Wert::ElementTyp::Double, Wert::ElementTyp::Text}) {
    Wert feld = Wert::Feld(typ, 1);
    if (fuzz::Versuche([&] { feld.SetzeElement(0, w); }, {13, 6}) &&
        typ == Wert::ElementTyp::Double) {
      fuzz::Pruefe(feld.Element(0).AlsDouble() == d || std::isnan(d),
                   "a double changed in a Double array");
    }
  }
  return 0;
}
