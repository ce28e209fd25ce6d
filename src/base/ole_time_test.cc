#include "base/ole_time.h"

#include <gtest/gtest.h>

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

TEST(OleTimeTest, DefaultFormShowsAPureTimeAlone) {
  // The process runs in the C locale here: %X is hh:mm:ss, %x mm/dd/yy.
  double zeit = NurZeit(OleDatum({2024, 3, 5, 7, 4, 9}));
  EXPECT_EQ(StandardText(zeit), "07:04:09");
  EXPECT_EQ(StandardText(OleDatum({2024, 3, 5, 0, 0, 0})), "03/05/24");
  EXPECT_EQ(StandardText(OleDatum({2024, 3, 5, 7, 4, 9})), "03/05/24 07:04:09");
}

}  // namespace
}  // namespace quorvel
