#include "base/wert.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/fehler.h"

namespace quorvel {

struct Wert::Daten {
  ElementTyp typ;
  std::vector<Wert> elemente;
};

namespace {

// Text as a number: a sign, digits with a point and an exponent, blanks around it, nothing
// else ("inf" and "nan" are no numbers).
double TextAlsZahl(const std::string& text) {
  std::size_t anfang = text.find_first_not_of(" \t");
  std::size_t ende = text.find_last_not_of(" \t");
  if (anfang == std::string::npos) Raise(kFehlerTyp);
  std::string zahl = text.substr(anfang, ende - anfang + 1);
  const bool plus = zahl.front() == '+';
  if (plus) zahl.erase(0, 1);
  const std::size_t ziffer = !plus && zahl.front() == '-' ? 1 : 0;
  if (ziffer >= zahl.size() ||
      !(std::isdigit(static_cast<unsigned char>(zahl[ziffer])) || zahl[ziffer] == '.')) {
    Raise(kFehlerTyp);
  }
  double wert = 0;
  auto [ptr, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), wert);
  if (ec == std::errc::result_out_of_range) Raise(kFehlerUeberlauf);
  if (ec != std::errc() || ptr != zahl.data() + zahl.size()) Raise(kFehlerTyp);
  return wert;
}

// Rounds half to even and checks the range of the target type.
std::int32_t Runden(double wert, double min, double max) {
  if (std::isnan(wert)) Raise(kFehlerUeberlauf);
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
  w.ganz_ = v ? -1 : 0;
  return w;
}

Wert Wert::Feld(ElementTyp typ, std::int32_t anzahl) {
  if (anzahl < 0) Raise(kFehlerIndex);
  Wert w;
  w.typ_ = Typ::Feld;
  w.feld_ = std::make_shared<Daten>(
      Daten{typ, std::vector<Wert>(static_cast<std::size_t>(anzahl), NullWert(typ))});
  return w;
}

Wert Wert::Feld(ElementTyp typ, const std::vector<Wert>& elemente) {
  Daten daten{typ, {}};
  daten.elemente.reserve(elemente.size());
  for (const Wert& e : elemente) daten.elemente.push_back(Umwandeln(typ, e));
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
      auto [ptr, ec] = std::to_chars(puffer, puffer + sizeof puffer, zahl_);
      return ec == std::errc() ? std::string(puffer, ptr) : std::string("0");
    }
    case Typ::Feld:
      break;
  }
  Raise(kFehlerTyp);
}

bool Wert::AlsFlag() const { return AlsDouble() != 0; }

std::int32_t Wert::UBound() const {
  if (typ_ != Typ::Feld) Raise(kFehlerTyp);
  return static_cast<std::int32_t>(feld_->elemente.size()) - 1;
}

const Wert& Wert::Element(std::int32_t j) const {
  if (j < 0 || j > UBound()) Raise(kFehlerIndex);
  return feld_->elemente[static_cast<std::size_t>(j)];
}

void Wert::SetzeElement(std::int32_t j, const Wert& v) {
  if (j < 0 || j > UBound()) Raise(kFehlerIndex);
  const ElementTyp typ = feld_->typ;
  if (typ == ElementTyp::Integer || typ == ElementTyp::Long) {
    // A number goes straight into the element, which of these types holds no text and no
    // array: the same as assigning the converted value, without building one.
    const std::int32_t zahl = typ == ElementTyp::Integer ? v.AlsInteger() : v.AlsLong();
    if (feld_.use_count() > 1) feld_ = std::make_shared<Daten>(*feld_);
    Wert& element = feld_->elemente[static_cast<std::size_t>(j)];
    element.typ_ = typ == ElementTyp::Integer ? Typ::Integer : Typ::Long;
    element.ganz_ = zahl;
    element.zahl_ = 0;
    element.text_.clear();
    element.feld_.reset();
    return;
  }
  Wert neu = Umwandeln(typ, v);
  if (feld_.use_count() > 1) feld_ = std::make_shared<Daten>(*feld_);
  feld_->elemente[static_cast<std::size_t>(j)] = std::move(neu);
}

bool Wert::SchonGespeichert(const Daten& daten, Typ element_typ) noexcept {
  for (const Wert& e : daten.elemente) {
    if (e.typ_ != element_typ || e.zahl_ != 0 || !e.text_.empty() || e.feld_) return false;
    if (element_typ == Typ::Integer && (e.ganz_ < INT16_MIN || e.ganz_ > INT16_MAX)) return false;
  }
  return true;
}

bool Wert::UebernimmElemente(const Wert& von, std::int32_t bis) noexcept {
  if (typ_ != Typ::Feld || von.typ_ != Typ::Feld || bis < 0) return false;
  const auto anzahl = static_cast<std::size_t>(bis) + 1;
  if (anzahl > feld_->elemente.size() || anzahl > von.feld_->elemente.size()) return false;
  const ElementTyp typ = feld_->typ;
  if (typ != ElementTyp::Integer && typ != ElementTyp::Long) return false;
  // First whether every element converts without failing, as AlsInteger or AlsLong would.
  for (std::size_t j = 0; j < anzahl; ++j) {
    const Wert& e = von.feld_->elemente[j];
    if (e.typ_ != Typ::Integer && e.typ_ != Typ::Long && e.typ_ != Typ::Flag) return false;
    if (typ == ElementTyp::Integer && e.typ_ == Typ::Long && (e.ganz_ < -32768 || e.ganz_ > 32767))
      return false;
  }
  const Typ element_typ = typ == ElementTyp::Integer ? Typ::Integer : Typ::Long;
  // Sets the number of element j in `ziel`.
  auto setze = [&](Wert& ziel, std::size_t j) {
    const std::int32_t ganz = von.feld_->elemente[j].ganz_;
    ziel.typ_ = element_typ;
    ziel.ganz_ = typ == ElementTyp::Integer ? static_cast<std::int16_t>(ganz) : ganz;
    ziel.zahl_ = 0;
  };
  if (feld_.use_count() > 1) {
    // Shared, and every element is taken over from an array of this element type that
    // already stores each of them as this array would: the result is that array, which is
    // then shared too (a record copied into an image of its own type and size).
    if (anzahl == feld_->elemente.size() && anzahl == von.feld_->elemente.size() &&
        von.feld_->typ == typ && SchonGespeichert(*von.feld_, element_typ)) {
      feld_ = von.feld_;
      return true;
    }
    // Otherwise a new array of the new elements and the rest of the old ones, instead of a
    // copy of all that is then overwritten.
    try {
      auto neu = std::make_shared<Daten>();
      neu->typ = typ;
      neu->elemente.reserve(feld_->elemente.size());
      for (std::size_t j = 0; j < anzahl; ++j) setze(neu->elemente.emplace_back(), j);
      neu->elemente.insert(neu->elemente.end(), feld_->elemente.begin() + anzahl,
                           feld_->elemente.end());
      feld_ = std::move(neu);
    } catch (...) {
      return false;
    }
    return true;
  }
  for (std::size_t j = 0; j < anzahl; ++j) {
    Wert& element = feld_->elemente[j];
    setze(element, j);
    element.text_.clear();
    element.feld_.reset();
  }
  return true;
}

bool operator==(const Wert& a, const Wert& b) {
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
      return a.feld_ == b.feld_ ||
             (a.feld_->typ == b.feld_->typ && a.feld_->elemente == b.feld_->elemente);
  }
  return false;
}

bool NumerischGleich(const Wert& a, const Wert& b) {
  if (a.IstFeld() || b.IstFeld()) Raise(kFehlerTyp);
  if (a.typ() == Wert::Typ::Text && b.typ() == Wert::Typ::Text) return a.AlsText() == b.AlsText();
  return a.AlsDouble() == b.AlsDouble();
}

}  // namespace quorvel
