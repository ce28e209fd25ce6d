// Wert: the tagged value that travels between the component, the server and the controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// A value that is empty, a scalar (Integer 16-bit, Long 32-bit, Double, text, flag) or an
// array indexed from 0 to its upper bound. An array either has one element type, to which
// every element written into it is converted, or holds variants of any type.
// Copies are values: changing a copy never changes the original.
class Wert {
 public:
  enum class Typ : std::uint8_t { Leer, Integer, Long, Double, Text, Flag, Feld };
  enum class ElementTyp : std::uint8_t { Integer, Long, Double, Text, Variant };

  Wert() = default;
  static Wert Integer(std::int16_t v);
  static Wert Long(std::int32_t v);
  static Wert Double(double v);
  static Wert Text(std::string v);
  static Wert Flag(bool v);
  // An array of `anzahl` elements (upper bound anzahl - 1), each 0, empty text or empty.
  static Wert Feld(ElementTyp typ, std::int32_t anzahl);
  // An array from the given elements, each converted to `typ` (may raise 6 or 13).
  static Wert Feld(ElementTyp typ, const std::vector<Wert>& elemente);
  // An array of Long holding `zahlen` (upper bound their count - 1), as Feld would make it of
  // them one by one, without a conversion of each.
  static Wert Longs(std::vector<std::int32_t> zahlen);

  Typ typ() const { return typ_; }
  // Element type of an array; raises 13 for a value that is not an array.
  ElementTyp element_typ() const;
  bool IstLeer() const { return typ_ == Typ::Leer; }
  bool IstFeld() const { return typ_ == Typ::Feld; }
  bool IstZahl() const;  // Integer, Long, Double or flag

  // Conversions by the run-time's rules: empty is 0 (or empty text); a flag is -1 or 0;
  // Integer and Long round half to even and raise 6 out of range; text must be a number
  // (blanks around it allowed) or the conversion raises 13; an array raises 13.
  std::int16_t AlsInteger() const;
  std::int32_t AlsLong() const;
  double AlsDouble() const;
  // Text form: numbers without blanks with a point as decimal separator, flags "True" or
  // "False", empty as empty text; an array raises 13.
  std::string AlsText() const;
  // The flag value of a scalar: non-zero is true.
  bool AlsFlag() const;

  // Upper bound of an array; raises 13 when the value is not an array.
  std::int32_t UBound() const;
  // Element j; raises 13 for a non-array and 9 outside 0 to UBound.
  Wert Element(std::int32_t j) const;
  // Stores `v` as element j, converted to the element type; raises 13, 9, 6 as above.
  void SetzeElement(std::int32_t j, const Wert& v);
  // Elements 0 to `bis` of the array `von` stored as SetzeElement would store them one by one,
  // in one pass, when this is an array of Integer or Long and every one of them is a whole
  // number that fits. Otherwise (and for `bis` below 0) it changes nothing and returns false,
  // so that the caller goes element by element. Never raises.
  bool UebernimmElemente(const Wert& von, std::int32_t bis) noexcept;

  // Same type and same contents (element types included); for tests and change detection.
  friend bool operator==(const Wert& a, const Wert& b);

 private:
  struct Daten;

  Typ typ_ = Typ::Leer;
  std::int32_t ganz_ = 0;        // Integer, Long, flag
  double zahl_ = 0;              // Double
  std::string text_;             // Text
  std::shared_ptr<Daten> feld_;  // array, shared until written (copy on write)
};

// Numeric comparison of two scalars as the run-time's "=": empty counts as 0, a flag as -1 or
// 0, text against a number is converted (13 when it is no number), text against text
// compares the texts; an array on either side raises 13.
bool NumerischGleich(const Wert& a, const Wert& b);

}  // namespace quorvel
