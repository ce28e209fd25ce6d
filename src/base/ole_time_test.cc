#include "base/ole_time.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quorvel {
namespace {

TEST(OleTimeTest, KnownDates) {
  EXPECT_DOUBLE_EQ(OleDatum({1899, 12, 30, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(OleDatum({1900, 1, 1, 0, 0, 0}), 2.0);
  EXPECT_DOUBLE_EQ(OleDatum({2024, 3, 5, 12, 0, 0}), 45356.5);
}

TEST(OleTimeTest, RoundTripAndTexts) {
  double d = OleDatum({2024, 3, 5, 7, 4, 9});
  Zeitpunkt z = OleZerlegen(d);
  EXPECT_EQ(z.jahr, 2024);
  EXPECT_EQ(z.monat, 3);
  EXPECT_EQ(z.tag, 5);
  EXPECT_EQ(z.stunde, 7);
  EXPECT_EQ(z.minute, 4);
  EXPECT_EQ(z.sekunde, 9);
  EXPECT_EQ(ZeitText(d), "07:04:09");
  EXPECT_EQ(LogDatumText(d), "05:03:2024");
  // A time just below a whole second rounds up across midnight into the next day.
  Zeitpunkt mitternacht = OleZerlegen(OleDatum({2024, 3, 5, 0, 0, 0}) - 0.1 / 86400);
  EXPECT_EQ(mitternacht.tag, 5);
  EXPECT_EQ(mitternacht.stunde, 0);
}

// The texts of the time and of the log's date agree with the parts OleZerlegen finds, also
// at midnight's rounding, before 1899 and at the largest year of four digits.
TEST(OleTimeTest, TimeAndLogDateTextsAgreeWithTheParts) {
  const double vor_mitternacht = OleDatum({2024, 3, 5, 0, 0, 0}) - 0.1 / 86400;
  const double werte[] = {0.0,
                          0.25,
                          vor_mitternacht,
                          -vor_mitternacht,
                          -1.75,
                          OleDatum({2024, 12, 31, 23, 59, 59}) + 0.6 / 86400,
                          OleDatum({9999, 12, 31, 23, 59, 59}),
                          OleDatum({1, 1, 1, 0, 0, 1})};
  for (const double d : werte) {
    SCOPED_TRACE(d);
    const Zeitpunkt z = OleZerlegen(d);
    char zeit[16];
    std::snprintf(zeit, sizeof zeit, "%02d:%02d:%02d", z.stunde, z.minute, z.sekunde);
    char datum[24];
    std::snprintf(datum, sizeof datum, "%02d:%02d:%04d", z.tag, z.monat, z.jahr);
    EXPECT_EQ(ZeitText(d), zeit);
    EXPECT_EQ(LogDatumText(d), datum);
  }
}

TEST(OleTimeTest, DefaultFormShowsAPureTimeAlone) {
  // The process runs in the C locale here: %X is hh:mm:ss, %x mm/dd/yy.
  double zeit = NurZeit(OleDatum({2024, 3, 5, 7, 4, 9}));
  EXPECT_EQ(StandardText(zeit), "07:04:09");
  EXPECT_EQ(StandardText(OleDatum({2024, 3, 5, 0, 0, 0})), "03/05/24");
  EXPECT_EQ(StandardText(OleDatum({2024, 3, 5, 7, 4, 9})), "03/05/24 07:04:09");
}

}  // namespace
}  // namespace quorvel
