/*
 * Exercises the tagged value type through its public interface: scalar conversions, array bounds
 * and element types, copies, comparison, and the two paths that fill an array in bulk. A helper
 * turns a raised failure into its number, 0 for none, so that a table can hold results and
 * failures side by side. The bulk paths are checked against arrays filled one element at a time
 * with SetzeElement and compared by ==, which also tells types apart. The tests share no state, so
 * their order does not matter.
 */
#include "base/wert.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/fehler.h"

namespace quorvel {
namespace {

// The failure number a statement raises, or 0 when it runs through.
int FehlerVon(const std::function<void()>& f) {
  // Only Fehler becomes a number; an exception of another type leaves the helper and fails the
  // calling test, so it cannot pass for 0.
  try {
    f();
  } catch (const Fehler& e) {
    return static_cast<int>(e.Nummer());
  }
  return 0;
}

// One conversion with its outcome: `erwartet` counts only where `fehler` is 0, and the rows that
// raise carry a 0 there as a filler.
struct IntegerFall {
  const char* name;
  Wert wert;
  std::int16_t erwartet;
  int fehler;
};

TEST(WertTest, ConversionToInteger) {
  // The range is judged after rounding: 32767.4 becomes 32767 and fits, while 32767.5 lies
  // halfway, goes to the even 32768 and raises 6. Likewise 2.5 gives 2 and 3.5 gives 4, since
  // halves go to the even neighbour, not upwards.
  const IntegerFall faelle[] = {
      {"empty is 0", Wert(), 0, 0},
      {"flag true is -1", Wert::Flag(true), -1, 0},
      {"long in range", Wert::Long(-32768), -32768, 0},
      {"long above range", Wert::Long(32768), 0, kFehlerUeberlauf},
      {"long below range", Wert::Long(-32769), 0, kFehlerUeberlauf},
      {"half rounds to even down", Wert::Double(2.5), 2, 0},
      {"half rounds to even up", Wert::Double(3.5), 4, 0},
      {"negative half", Wert::Double(-2.5), -2, 0},
      {"rounding into range", Wert::Double(32767.4), 32767, 0},
      {"rounding out of range", Wert::Double(32767.5), 0, kFehlerUeberlauf},
      {"numeric text with blanks", Wert::Text(" 12 "), 12, 0},
      {"decimal text rounds", Wert::Text("7.5"), 8, 0},
      {"text that is no number", Wert::Text("12a"), 0, kFehlerTyp},
      {"leading plus sign", Wert::Text("+12"), 12, 0},
      {"infinity is no number", Wert::Text("inf"), 0, kFehlerTyp},
      {"nan is no number", Wert::Text("nan"), 0, kFehlerTyp},
      {"empty text", Wert::Text(""), 0, kFehlerTyp},
      {"array", Wert::Feld(Wert::ElementTyp::Integer, 2), 0, kFehlerTyp},
  };
  for (const IntegerFall& f : faelle) {
    std::int16_t ergebnis = 0;
    EXPECT_EQ(FehlerVon([&] { ergebnis = f.wert.AlsInteger(); }), f.fehler) << f.name;
    if (f.fehler == 0) {
      EXPECT_EQ(ergebnis, f.erwartet) << f.name;
    }
  }
}

TEST(WertTest, ConversionToLongAndText) {
  // Halfway between 65543 and 65544 the even one wins; the result also lies beyond 16 bits, so it
  // cannot have passed through an Integer.
  EXPECT_EQ(Wert::Double(65543.5).AlsLong(), 65544);
  // One above the largest Long, 2147483647.
  EXPECT_EQ(FehlerVon([] { (void)Wert::Double(2147483648.0).AlsLong(); }), kFehlerUeberlauf);
  EXPECT_EQ(Wert::Integer(-3).AlsText(), "-3");
  EXPECT_EQ(Wert::Double(-1.5).AlsText(), "-1.5");
  EXPECT_EQ(Wert::Double(2).AlsText(), "2");
  EXPECT_EQ(Wert::Flag(true).AlsText(), "True");
  EXPECT_EQ(Wert::Flag(false).AlsText(), "False");
  EXPECT_EQ(Wert().AlsText(), "");
  EXPECT_EQ(FehlerVon([] { (void)Wert::Feld(Wert::ElementTyp::Long, 1).AlsText(); }), kFehlerTyp);
}

TEST(WertTest, ArrayBoundsAndElementTypes) {
  Wert feld = Wert::Feld(Wert::ElementTyp::Integer, 40);
  EXPECT_EQ(feld.UBound(), 39);
  // New elements already have the array's element type: == would tell Integer 0 from an empty
  // value or a Long 0.
  EXPECT_EQ(feld.Element(39), Wert::Integer(0));
  EXPECT_EQ(FehlerVon([&] { (void)feld.Element(40); }), kFehlerIndex);
  EXPECT_EQ(FehlerVon([&] { (void)feld.Element(-1); }), kFehlerIndex);
  EXPECT_EQ(FehlerVon([] { (void)Wert::Integer(1).UBound(); }), kFehlerTyp);
  // An empty value is no array of zero elements, so asking for its bound raises 13 instead of
  // giving -1.
  EXPECT_EQ(FehlerVon([] { (void)Wert().UBound(); }), kFehlerTyp);

  // An Integer image takes a Long only within 16 bits; out of range the element keeps its value.
  feld.SetzeElement(1, Wert::Long(7));
  // The Long 7 was converted on the way in; had it kept its type, == would fail here.
  EXPECT_EQ(feld.Element(1), Wert::Integer(7));
  EXPECT_EQ(FehlerVon([&] { feld.SetzeElement(1, Wert::Long(70000)); }), kFehlerUeberlauf);
  EXPECT_EQ(feld.Element(1), Wert::Integer(7));
  // The value 1 would fit, so the failure can only come from the index, one past the bound of 39.
  EXPECT_EQ(FehlerVon([&] { feld.SetzeElement(40, Wert::Integer(1)); }), kFehlerIndex);

  // A variant array keeps the element's own type.
  Wert varianten = Wert::Feld(Wert::ElementTyp::Variant, {Wert::Integer(1), Wert::Long(7)});
  EXPECT_EQ(varianten.Element(1), Wert::Long(7));
  EXPECT_TRUE(varianten.Element(0) == Wert::Integer(1));
}

TEST(WertTest, CopiesAreIndependent) {
  Wert a = Wert::Feld(Wert::ElementTyp::Long, 3);
  // Both values share one set of elements until the write to `b`, which has to detach `b` first or
  // `a` would change with it.
  Wert b = a;
  b.SetzeElement(0, Wert::Long(5));
  EXPECT_EQ(a.Element(0), Wert::Long(0));
  EXPECT_EQ(b.Element(0), Wert::Long(5));
  EXPECT_FALSE(a == b);
}

TEST(WertTest, NumericComparison) {
  EXPECT_TRUE(NumerischGleich(Wert(), Wert::Integer(0)));
  EXPECT_TRUE(NumerischGleich(Wert::Integer(7), Wert::Long(7)));
  EXPECT_TRUE(NumerischGleich(Wert::Double(65543), Wert::Long(65543)));
  // 65543 is 65536 + 7, so a comparison that cut the Long down to 16 bits would wrongly find the
  // two equal.
  EXPECT_FALSE(NumerischGleich(Wert::Integer(7), Wert::Long(65543)));
  EXPECT_TRUE(NumerischGleich(Wert::Text("7"), Wert::Integer(7)));
  // The text has to be refused as no number; read as a floating-point NaN it would merely compare
  // unequal and raise nothing.
  EXPECT_EQ(FehlerVon([] { (void)NumerischGleich(Wert::Text("NaN"), Wert::Integer(0)); }),
            kFehlerTyp);
  EXPECT_TRUE(NumerischGleich(Wert::Flag(true), Wert::Integer(-1)));
  EXPECT_EQ(FehlerVon([] { (void)NumerischGleich(Wert::Text("x"), Wert::Integer(7)); }),
            kFehlerTyp);
  EXPECT_EQ(FehlerVon([] {
              (void)NumerischGleich(Wert::Feld(Wert::ElementTyp::Integer, 1), Wert::Integer(0));
            }),
            kFehlerTyp);
}

// The one-pass copy of a record's elements stores what SetzeElement stores one by one, and
// declines, changing nothing, wherever one element would need a conversion or fail.
struct UebernahmeFall {
  const char* name;
  Wert::ElementTyp ziel_typ;
  // At least 1, because the test writes a marker into the last element of the target.
  std::int32_t ziel_anzahl;
  Wert von;
  // Last index to copy, inclusive: 3 means four elements, and -1 means none, which is declined.
  std::int32_t bis;
  bool in_einem;
};

// Fills an array by the slow path, so each element is converted to `typ` as SetzeElement does it:
// a Long 4 given to an Integer array is held as Integer 4. A conversion that fails raises out of
// here.
Wert FeldAus(Wert::ElementTyp typ, const std::vector<Wert>& elemente) {
  Wert feld = Wert::Feld(typ, static_cast<std::int32_t>(elemente.size()));
  for (std::size_t j = 0; j < elemente.size(); ++j) {
    feld.SetzeElement(static_cast<std::int32_t>(j), elemente[j]);
  }
  return feld;
}

TEST(WertTest, ElementsTakenOverInOnePassAsOneByOne) {
  using T = Wert::ElementTyp;
  // The two Longs are the ends of the 16-bit range and must still be accepted for an Integer
  // target; the flag arrives there as -1.
  const Wert zahlen = FeldAus(
      T::Variant, {Wert::Integer(7), Wert::Long(-32768), Wert::Flag(true), Wert::Long(32767)});
  // Declining is not the same as failing: the text "12" or an empty element could be converted one
  // by one, yet the single pass leaves them to the caller. In the row with 40000 the first
  // element, 1, does fit, so a pass that stored while it was still checking would leave that 1
  // behind and be caught.
  const std::vector<UebernahmeFall> faelle = {
      {"integers, longs and flags into Integer", T::Integer, 6, zahlen, 3, true},
      {"into Long", T::Long, 4, zahlen, 3, true},
      {"a part of the elements", T::Integer, 6, zahlen, 1, true},
      {"a long beyond 16 bits", T::Integer, 4,
       FeldAus(T::Variant, {Wert::Integer(1), Wert::Long(40000)}), 1, false},
      {"a double", T::Integer, 4, FeldAus(T::Variant, {Wert::Double(1.5)}), 0, false},
      {"a text", T::Long, 4, FeldAus(T::Variant, {Wert::Text("12")}), 0, false},
      {"an empty element", T::Long, 4, FeldAus(T::Variant, {Wert()}), 0, false},
      {"into Double", T::Double, 4, zahlen, 3, false},
      {"into Text", T::Text, 4, zahlen, 3, false},
      {"more than the target holds", T::Integer, 3, zahlen, 3, false},
      {"more than the source holds", T::Integer, 8, zahlen, 4, false},
      {"no element", T::Integer, 4, zahlen, -1, false},
      {"from a scalar", T::Integer, 4, Wert::Integer(3), 0, false},
      {"a whole Integer array into Integer", T::Integer, 4,
       FeldAus(T::Integer, {Wert::Integer(1), Wert::Integer(-2), Wert::Integer(3), Wert::Long(4)}),
       3, true},
      {"a whole Long array into Long", T::Long, 2,
       FeldAus(T::Long, {Wert::Long(70000), Wert::Flag(true)}), 1, true},
      {"a whole Integer array into Long", T::Long, 3,
       FeldAus(T::Integer, {Wert::Integer(5), Wert::Integer(-6), Wert::Integer(7)}), 2, true},
      {"a whole Long array into Integer", T::Integer, 2,
       FeldAus(T::Long, {Wert::Long(8), Wert::Long(-9)}), 1, true},
      {"an Integer array of the same size, not all of it", T::Integer, 4,
       FeldAus(T::Integer,
               {Wert::Integer(1), Wert::Integer(2), Wert::Integer(3), Wert::Integer(4)}),
       2, true},
  };
  for (const UebernahmeFall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Builds a fresh target that shares nothing, with 9 in its last element so that untouched
    // elements show. Six Integers with `bis` 1 must end as 7, -32768, 0, 0, 0, 9.
    auto neu = [&] {
      Wert w = Wert::Feld(f.ziel_typ, f.ziel_anzahl);
      w.SetzeElement(f.ziel_anzahl - 1, Wert::Integer(9));
      return w;
    };
    const Wert vorher = neu();
    Wert ziel = vorher;  // shares the elements with `vorher`, which must stay as they are
    ASSERT_EQ(ziel.UebernimmElemente(f.von, f.bis), f.in_einem);
    // A copy written into the shared elements without detaching them would show up here.
    EXPECT_EQ(vorher, neu());
    if (!f.in_einem) {
      EXPECT_EQ(ziel, neu());
      continue;
    }
    Wert einzeln = neu();
    // Reached only by rows whose `bis` lies within both arrays and whose elements fit, so none of
    // these single steps raises.
    for (std::int32_t j = 0; j <= f.bis; ++j) einzeln.SetzeElement(j, f.von.Element(j));
    EXPECT_EQ(ziel, einzeln);
  }
}

// A record taken over whole into an image of its own type and size: afterwards the image and
// the record are values of their own, whichever of them, or of the image's earlier copies, is
// changed.
TEST(WertTest, AWholeRecordTakenOverStaysAValueOfItsOwn) {
  using T = Wert::ElementTyp;
  Wert satz = FeldAus(T::Integer, {Wert::Integer(1), Wert::Integer(2), Wert::Integer(3)});
  Wert bild = Wert::Feld(T::Integer, 3);
  // Taken before the copy, so it shares the old elements of `bild` and must still hold three zeros
  // afterwards.
  Wert gehalten = bild;  // the controller's copy of the image
  ASSERT_TRUE(bild.UebernimmElemente(satz, 2));
  EXPECT_EQ(bild, satz);
  EXPECT_EQ(gehalten, Wert::Feld(T::Integer, 3));
  Wert zweites = bild;  // the image written, and kept by the controller
  // Changes the source after the copy. If the pass let image and record share their elements, this
  // write must detach the record, or the 10 would appear in `bild` and `zweites`.
  satz.SetzeElement(0, Wert::Integer(10));
  EXPECT_EQ(bild.Element(0).AlsInteger(), 1);
  EXPECT_EQ(zweites.Element(0).AlsInteger(), 1);
  bild.SetzeElement(1, Wert::Integer(20));
  EXPECT_EQ(satz.Element(1).AlsInteger(), 2);
  EXPECT_EQ(zweites.Element(1).AlsInteger(), 2);
  // Repeats the copy over an image that was changed meanwhile: `bild` goes from 1, 20, 3 to 10, 2,
  // 3, while `zweites` keeps the 1, 2, 3 of the first copy.
  ASSERT_TRUE(bild.UebernimmElemente(satz, 2));
  EXPECT_EQ(bild, satz);
  EXPECT_EQ(zweites, FeldAus(T::Integer, {Wert::Integer(1), Wert::Integer(2), Wert::Integer(3)}));
}

TEST(FehlerTest, TableGivesTheRunTimeDescriptions) {
  EXPECT_STREQ(FehlerBeschreibung(6), "Overflow");
  EXPECT_STREQ(FehlerBeschreibung(9), "Subscript out of range");
  EXPECT_STREQ(FehlerBeschreibung(13), "Type mismatch");
  EXPECT_STREQ(FehlerBeschreibung(91), "Object variable or With block variable not set");
  // Numbers without an entry of their own share one general text, as 1 and 12345 show.
  EXPECT_STREQ(FehlerBeschreibung(1), "Application-defined or object-defined error");
  EXPECT_STREQ(FehlerBeschreibung(12345), "Application-defined or object-defined error");
  Fehler f(13);
  EXPECT_EQ(f.Quelle(), "OX_Quorvel");
}

// An array made of bare numbers is the array of Long made element by element: equal to it,
// with its bound and element type, and a value of its own once copied and changed.
TEST(WertTest, AnArrayOfBareNumbersIsTheArrayOfLongElementByElement) {
  // Holds both ends of the 32-bit range; the lower one is written as a subtraction because
  // 2147483648 by itself does not fit a 32-bit int.
  const std::vector<std::int32_t> zahlen = {7, -3, 65536, 2147483647, -2147483647 - 1, 0};
  Wert einzeln = Wert::Feld(Wert::ElementTyp::Long, static_cast<std::int32_t>(zahlen.size()));
  for (std::size_t j = 0; j < zahlen.size(); ++j)
    einzeln.SetzeElement(static_cast<std::int32_t>(j), Wert::Long(zahlen[j]));
  const Wert longs = Wert::Longs(zahlen);
  EXPECT_EQ(longs, einzeln);
  EXPECT_EQ(longs.element_typ(), Wert::ElementTyp::Long);
  EXPECT_EQ(longs.UBound(), 5);
  EXPECT_EQ(longs.Element(3), Wert::Long(2147483647));
  EXPECT_FALSE(longs == Wert::Feld(Wert::ElementTyp::Integer, 6)) << "another element type";
  Wert kopie = longs;
  kopie.SetzeElement(0, Wert::Long(8));
  EXPECT_EQ(longs.Element(0), Wert::Long(7)) << "the copy changed the original";
  // No numbers still make an array, with upper bound 0 - 1; an empty value would raise 13 here.
  EXPECT_EQ(Wert::Longs({}).UBound(), -1);
}

}  // namespace
}  // namespace quorvel
