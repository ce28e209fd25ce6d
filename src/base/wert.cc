/*
 * Implements a tagged value that is empty, a number, a flag, a text or an array, and converts
 * between these forms on request. A conversion that is impossible raises kFehlerTyp, one that
 * leaves the target's range kFehlerUeberlauf. Arrays live in a Daten block behind a shared_ptr
 * that several values may share, so a writer takes a block of its own when the use count is above
 * one. Writers keep one order: convert or check first, then detach, then store, so that a failure
 * leaves the array as it was.
 */
#include "base/wert.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/fehler.h"

namespace quorvel {

// An array's elements. An array of Integer or Long keeps its elements as bare numbers (a
// record of 40 elements in 160 bytes rather than 40 variants of 64); the others keep values.
struct Wert::Daten {
  // Decides which of the two vectors is in use; the other stays empty. Code that reads `zahlen` or
  // `elemente` must ask Ganz first.
  ElementTyp typ;
  std::vector<Wert> elemente;        // Double, Text and Variant arrays
  std::vector<std::int32_t> zahlen;  // Integer and Long arrays
  static bool Ganz(ElementTyp t) { return t == ElementTyp::Integer || t == ElementTyp::Long; }
  std::size_t Anzahl() const { return Ganz(typ) ? zahlen.size() : elemente.size(); }
};

namespace {

// Text as a number: a sign, digits with a point and an exponent, blanks around it, nothing
// else ("inf" and "nan" are no numbers).
double TextAlsZahl(const std::string& text) {
  std::size_t anfang = text.find_first_not_of(" \t");
  std::size_t ende = text.find_last_not_of(" \t");
  if (anfang == std::string::npos) Raise(kFehlerTyp);
  std::string zahl = text.substr(anfang, ende - anfang + 1);
  // from_chars takes a leading minus but no plus, so the plus is removed here. After it no second
  // sign is accepted: "+-5" fails at the digit test.
  const bool plus = zahl.front() == '+';
  if (plus) zahl.erase(0, 1);
  const std::size_t ziffer = !plus && zahl.front() == '-' ? 1 : 0;
  // Catches a sign standing alone, and keeps out "inf" and "nan", which from_chars would accept.
  if (ziffer >= zahl.size() ||
      !(std::isdigit(static_cast<unsigned char>(zahl[ziffer])) || zahl[ziffer] == '.')) {
    Raise(kFehlerTyp);
  }
  double wert = 0;
  auto [ptr, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), wert);
  // A number too large for a double, such as "1e999", is an overflow, while trailing characters as
  // in "12x" are a type failure.
  if (ec == std::errc::result_out_of_range) Raise(kFehlerUeberlauf);
  if (ec != std::errc() || ptr != zahl.data() + zahl.size()) Raise(kFehlerTyp);
  return wert;
}

// Rounds half to even and checks the range of the target type.
std::int32_t Runden(double wert, double min, double max) {
  // NaN compares false with both bounds and would pass the range test below, and its cast to an
  // integer is undefined.
  if (std::isnan(wert)) Raise(kFehlerUeberlauf);
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The range is tested after rounding:
  // for an Integer 32767.4 still fits, 32767.5 becomes 32768 and overflows.
  double gerundet = std::nearbyint(wert);
  if (gerundet < min || gerundet > max) Raise(kFehlerUeberlauf);
  return static_cast<std::int32_t>(gerundet);
}

Wert NullWert(Wert::ElementTyp typ) {
  switch (typ) {
    case Wert::ElementTyp::Integer:
      return Wert::Integer(0);
    case Wert::ElementTyp::Long:
      return Wert::Long(0);
    case Wert::ElementTyp::Double:
      return Wert::Double(0);
    case Wert::ElementTyp::Text:
      return Wert::Text("");
    case Wert::ElementTyp::Variant:
      return Wert();
  }
  return Wert();
}

// Brings a value to an array's element type through the As... conversions and so fails where they
// fail; a Variant element keeps the value's own type.
Wert Umwandeln(Wert::ElementTyp typ, const Wert& v) {
  switch (typ) {
    case Wert::ElementTyp::Integer:
      return Wert::Integer(v.AlsInteger());
    case Wert::ElementTyp::Long:
      return Wert::Long(v.AlsLong());
    case Wert::ElementTyp::Double:
      return Wert::Double(v.AlsDouble());
    case Wert::ElementTyp::Text:
      return Wert::Text(v.AlsText());
    case Wert::ElementTyp::Variant:
      return v;
  }
  return v;
}

}  // namespace

Wert Wert::Integer(std::int16_t v) {
  Wert w;
  w.typ_ = Typ::Integer;
  w.ganz_ = v;
  return w;
}

Wert Wert::Long(std::int32_t v) {
  Wert w;
  w.typ_ = Typ::Long;
  w.ganz_ = v;
  return w;
}

Wert Wert::Double(double v) {
  Wert w;
  w.typ_ = Typ::Double;
  w.zahl_ = v;
  return w;
}

Wert Wert::Text(std::string v) {
  Wert w;
  w.typ_ = Typ::Text;
  w.text_ = std::move(v);
  return w;
}

Wert Wert::Flag(bool v) {
  Wert w;
  w.typ_ = Typ::Flag;
  // True is stored as -1, which is what the numeric conversions of a flag then return.
  w.ganz_ = v ? -1 : 0;
  return w;
}

Wert Wert::Feld(ElementTyp typ, std::int32_t anzahl) {
  // Zero is allowed and gives an empty array, whose UBound is -1.
  if (anzahl < 0) Raise(kFehlerIndex);
  Wert w;
  w.typ_ = Typ::Feld;
  const auto n = static_cast<std::size_t>(anzahl);
  if (Daten::Ganz(typ)) {
    w.feld_ = std::make_shared<Daten>(Daten{typ, {}, std::vector<std::int32_t>(n, 0)});
  } else {
    w.feld_ = std::make_shared<Daten>(Daten{typ, std::vector<Wert>(n, NullWert(typ)), {}});
  }
  return w;
}

Wert Wert::Longs(std::vector<std::int32_t> zahlen) {
  Wert w;
  w.typ_ = Typ::Feld;
  // The numbers are moved in as they are, without a conversion for each element.
  w.feld_ = std::make_shared<Daten>(Daten{ElementTyp::Long, {}, std::move(zahlen)});
  return w;
}

Wert Wert::Feld(ElementTyp typ, const std::vector<Wert>& elemente) {
  // The block is filled before a Wert refers to it, so an element that does not convert leaves no
  // half-built array behind.
  Daten daten{typ, {}, {}};
  if (Daten::Ganz(typ)) {
    daten.zahlen.reserve(elemente.size());
    for (const Wert& e : elemente)
      daten.zahlen.push_back(typ == ElementTyp::Integer ? e.AlsInteger() : e.AlsLong());
  } else {
    daten.elemente.reserve(elemente.size());
    for (const Wert& e : elemente) daten.elemente.push_back(Umwandeln(typ, e));
  }
  Wert w;
  w.typ_ = Typ::Feld;
  w.feld_ = std::make_shared<Daten>(std::move(daten));
  return w;
}

Wert::ElementTyp Wert::element_typ() const {
  if (typ_ != Typ::Feld) Raise(kFehlerTyp);
  return feld_->typ;
}

bool Wert::IstZahl() const {
  return typ_ == Typ::Integer || typ_ == Typ::Long || typ_ == Typ::Double || typ_ == Typ::Flag;
}

double Wert::AlsDouble() const {
  switch (typ_) {
    case Typ::Leer:
      return 0;
    case Typ::Integer:
    case Typ::Long:
    case Typ::Flag:
      // A double holds every 32-bit integer exactly, so nothing is lost on this way.
      return ganz_;
    case Typ::Double:
      return zahl_;
    case Typ::Text:
      return TextAlsZahl(text_);
    case Typ::Feld:
      break;
  }
  Raise(kFehlerTyp);
}

std::int16_t Wert::AlsInteger() const {
  // These two already fit 16 bits. A Long does not have to and takes the checked way below: 40000
  // raises the overflow failure.
  if (typ_ == Typ::Integer || typ_ == Typ::Flag) return static_cast<std::int16_t>(ganz_);
  return static_cast<std::int16_t>(Runden(AlsDouble(), -32768.0, 32767.0));
}

std::int32_t Wert::AlsLong() const {
  if (typ_ == Typ::Integer || typ_ == Typ::Long || typ_ == Typ::Flag) return ganz_;
  return Runden(AlsDouble(), -2147483648.0, 2147483647.0);
}

std::string Wert::AlsText() const {
  switch (typ_) {
    case Typ::Leer:
      return "";
    case Typ::Integer:
    case Typ::Long:
      return std::to_string(ganz_);
    case Typ::Flag:
      return ganz_ != 0 ? "True" : "False";
    case Typ::Text:
      return text_;
    case Typ::Double: {
      char puffer[32];
      // Gives the shortest text that reads back as the same double, with a point whatever the
      // locale: 0.1 becomes "0.1".
      auto [ptr, ec] = std::to_chars(puffer, puffer + sizeof puffer, zahl_);
      return ec == std::errc() ? std::string(puffer, ptr) : std::string("0");
    }
    case Typ::Feld:
      break;
  }
  Raise(kFehlerTyp);
}

// Goes by the number, so a text must be numeric: "0" is false, "-1" is true, and "True" raises the
// type failure.
bool Wert::AlsFlag() const { return AlsDouble() != 0; }

std::int32_t Wert::UBound() const {
  if (typ_ != Typ::Feld) Raise(kFehlerTyp);
  return static_cast<std::int32_t>(feld_->Anzahl()) - 1;
}

Wert Wert::Element(std::int32_t j) const {
  // UBound also rejects a value that is no array, but it is asked only for j >= 0; a negative
  // index raises kFehlerIndex whatever the value is.
  if (j < 0 || j > UBound()) Raise(kFehlerIndex);
  const auto i = static_cast<std::size_t>(j);
  switch (feld_->typ) {
    case ElementTyp::Integer:
      return Integer(static_cast<std::int16_t>(feld_->zahlen[i]));
    case ElementTyp::Long:
      return Long(feld_->zahlen[i]);
    default:
      return feld_->elemente[i];
  }
}

void Wert::SetzeElement(std::int32_t j, const Wert& v) {
  if (j < 0 || j > UBound()) Raise(kFehlerIndex);
  const ElementTyp typ = feld_->typ;
  if (Daten::Ganz(typ)) {
    // Converted before the block is touched or copied: if this raises, the array is unchanged and
    // still shared.
    const std::int32_t zahl = typ == ElementTyp::Integer ? v.AlsInteger() : v.AlsLong();
    if (feld_.use_count() > 1) feld_ = std::make_shared<Daten>(*feld_);
    feld_->zahlen[static_cast<std::size_t>(j)] = zahl;
    return;
  }
  Wert neu = Umwandeln(typ, v);
  // Counted after the conversion, so that a `neu` which itself refers to this block counts as
  // another user and forces the copy.
  if (feld_.use_count() > 1) feld_ = std::make_shared<Daten>(*feld_);
  feld_->elemente[static_cast<std::size_t>(j)] = std::move(neu);
}

// Takes over elements 0 to `bis` in one go, without raising. False means that nothing was changed,
// whatever the reason: no array, too few elements on either side, a target of other elements than
// Integer or Long, or a value that might not convert.
bool Wert::UebernimmElemente(const Wert& von, std::int32_t bis) noexcept {
  if (typ_ != Typ::Feld || von.typ_ != Typ::Feld || bis < 0) return false;
  // Widened before the 1 is added, so the largest `bis` does not overflow.
  const auto anzahl = static_cast<std::size_t>(bis) + 1;
  if (anzahl > feld_->Anzahl() || anzahl > von.feld_->Anzahl()) return false;
  const ElementTyp typ = feld_->typ;
  if (!Daten::Ganz(typ)) return false;
  const Daten& quelle = *von.feld_;
  // First whether every element converts without failing, as AlsInteger or AlsLong would: an
  // array of Integer or Long holds numbers only; of the others each element is asked.
  if (!Daten::Ganz(quelle.typ)) {
    for (std::size_t j = 0; j < anzahl; ++j) {
      const Wert& e = quelle.elemente[j];
      // Double, Text and empty elements are turned down even where AlsLong would succeed, because
      // `zahl` below reads ganz_ directly.
      if (e.typ_ != Typ::Integer && e.typ_ != Typ::Long && e.typ_ != Typ::Flag) return false;
    }
  }
  const auto zahl = [&](std::size_t j) {
    return Daten::Ganz(quelle.typ) ? quelle.zahlen[j] : quelle.elemente[j].ganz_;
  };
  // Only narrowing needs the range test. It covers the whole stretch before the first write: a
  // 40000 at the end must not leave the earlier elements replaced.
  if (typ == ElementTyp::Integer && quelle.typ != ElementTyp::Integer) {
    for (std::size_t j = 0; j < anzahl; ++j) {
      if (zahl(j) < INT16_MIN || zahl(j) > INT16_MAX) return false;
    }
  }
  if (feld_.use_count() > 1) {
    // Shared, and every element is taken over from an array of this element type and size:
    // the result is that array, which is then shared too (a record copied into an image of
    // its own type and size).
    if (anzahl == feld_->zahlen.size() && anzahl == quelle.zahlen.size() && quelle.typ == typ) {
      feld_ = von.feld_;
      return true;
    }
    // Otherwise a new array of the new elements and the rest of the old ones, instead of a
    // copy of all that is then overwritten.
    try {
      auto neu = std::make_shared<Daten>();
      neu->typ = typ;
      neu->zahlen.reserve(feld_->zahlen.size());
      for (std::size_t j = 0; j < anzahl; ++j) neu->zahlen.push_back(zahl(j));
      // With ten old elements and `bis` 3, four new numbers are followed by the old ones from
      // index 4 on.
      neu->zahlen.insert(neu->zahlen.end(), feld_->zahlen.begin() + static_cast<long>(anzahl),
                         feld_->zahlen.end());
      // Replaced only when complete; if memory runs out before this, the old block is still in
      // place and the result is false.
      feld_ = std::move(neu);
    } catch (...) {
      return false;
    }
    return true;
  }
  // No other value shares the block here, so it is written in place without an allocation.
  for (std::size_t j = 0; j < anzahl; ++j) feld_->zahlen[j] = zahl(j);
  return true;
}

bool operator==(const Wert& a, const Wert& b) {
  // Strict about the type: Integer 1 and Long 1 are not equal here, though NumerischGleich finds
  // them so.
  if (a.typ_ != b.typ_) return false;
  switch (a.typ_) {
    case Wert::Typ::Leer:
      return true;
    case Wert::Typ::Integer:
    case Wert::Typ::Long:
    case Wert::Typ::Flag:
      return a.ganz_ == b.ganz_;
    case Wert::Typ::Double:
      return a.zahl_ == b.zahl_;
    case Wert::Typ::Text:
      return a.text_ == b.text_;
    case Wert::Typ::Feld:
      // One shared block is equal without a look at its elements. This also holds for an array
      // with a NaN in it, which as two separate blocks would compare unequal.
      return a.feld_ == b.feld_ ||
             (a.feld_->typ == b.feld_->typ && a.feld_->elemente == b.feld_->elemente &&
              a.feld_->zahlen == b.feld_->zahlen);
  }
  return false;
}

bool NumerischGleich(const Wert& a, const Wert& b) {
  if (a.IstFeld() || b.IstFeld()) Raise(kFehlerTyp);
  // Two texts are compared as text, so "1" and "1.0" differ, while the text "1.0" equals the
  // number 1. An empty value counts as 0; against a blank text it raises the type failure, as that
  // is no number.
  if (a.typ() == Wert::Typ::Text && b.typ() == Wert::Typ::Text) return a.AlsText() == b.AlsText();
  return a.AlsDouble() == b.AlsDouble();
}

}  // namespace quorvel
