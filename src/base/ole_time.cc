/*
 * Converts between civil dates and day-count stamps by way of days since 1970, and writes stamps
 * as text. OleDatum builds a stamp and OleZerlegen takes it apart, rounding to whole seconds.
 * ZeitText and LogDatumText set their digits directly, whereas the short date and long time go
 * through Formatieren and strftime and so follow the process's locale. StandardText picks from
 * those two.
 */
#include "base/ole_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvel {
namespace {

constexpr long kSekundenProTag = 86400;

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long TageSeit1970(int y, int m, int d) {
  // The year is taken to begin in March, which puts a leap day at its very end: January and
  // February count as months 10 and 11 of the year before.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days; 719468 days lie between 1 March of year 0 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

// The inverse of TageSeit1970. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is
// 1 January 1970.
void DatumAusTagen(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Comes to -25569, so the stamp 25569 is 1970-01-01.
const long kOleNullTag = TageSeit1970(1899, 12, 30);

std::string Formatieren(double datum, const char* format) {
  Zeitpunkt z = OleZerlegen(datum);
  std::tm tm{};
  tm.tm_year = z.jahr - 1900;
  tm.tm_mon = z.monat - 1;
  tm.tm_mday = z.tag;
  tm.tm_hour = z.stunde;
  tm.tm_min = z.minute;
  tm.tm_sec = z.sekunde;
  tm.tm_isdst = -1;
  char puffer[128];
  // strftime returns 0 when the result does not fit the buffer; the text is then empty.
  std::size_t n = std::strftime(puffer, sizeof puffer, format, &tm);
  return std::string(puffer, n);
}

}  // namespace

double OleDatum(const Zeitpunkt& z) {
  double tage = static_cast<double>(TageSeit1970(z.jahr, z.monat, z.tag) - kOleNullTag);
  double zeit = (z.stunde * 3600.0 + z.minute * 60.0 + z.sekunde) / kSekundenProTag;
  // Before the epoch the fraction still counts forward from midnight of that day.
  return tage >= 0 ? tage + zeit : tage - zeit;
}

Zeitpunkt OleZerlegen(double datum) {
  // The sign belongs to the day alone: -1.75 is day -1 and 0.75 of a day, 18:00 on 29 December
  // 1899.
  double tage = std::trunc(datum);
  double anteil = std::fabs(datum - tage);
  long sekunden = std::lround(anteil * kSekundenProTag);
  long tag = static_cast<long>(tage);
  if (sekunden >= kSekundenProTag) {
    sekunden -= kSekundenProTag;
    tag += datum >= 0 ? 1 : -1;
  }
  Zeitpunkt z;
  DatumAusTagen(tag + kOleNullTag, z.jahr, z.monat, z.tag);
  z.stunde = static_cast<int>(sekunden / 3600);
  z.minute = static_cast<int>(sekunden / 60 % 60);
  z.sekunde = static_cast<int>(sekunden % 60);
  return z;
}

double NurZeit(double datum) { return std::fabs(datum - std::trunc(datum)); }

// "aa:bb:cc" of three numbers of two digits, or of `jahr` four digits at the end; false
// when a number does not fit (snprintf then makes the text).
static bool Dreiteilig(std::string& out, int a, int b, int c, int letzte_stellen) {
  const int grenze = letzte_stellen == 4 ? 10000 : 100;
  if (a < 0 || a > 99 || b < 0 || b > 99 || c < 0 || c >= grenze) return false;
  // Filling with colons first leaves the separators at positions 2 and 5 once the digits are set.
  out.assign(letzte_stellen == 4 ? 10 : 8, ':');
  out[0] = static_cast<char>('0' + a / 10);
  out[1] = static_cast<char>('0' + a % 10);
  out[3] = static_cast<char>('0' + b / 10);
  out[4] = static_cast<char>('0' + b % 10);
  // Writes `c` from its last digit back to position 6, which also supplies leading zeros: 7
  // becomes "07" or "0007".
  for (std::size_t i = out.size(); i-- > 6; c /= 10) out[i] = static_cast<char>('0' + c % 10);
  return true;
}

std::string ZeitText(double datum) {
  // The time of day alone, as OleZerlegen finds it, without the date.
  long sekunden = std::lround(NurZeit(datum) * kSekundenProTag);
  // Less than half a second before midnight the rounding gives 86400, which must show as 00:00:00
  // and not as 24:00:00.
  if (sekunden >= kSekundenProTag) sekunden -= kSekundenProTag;
  Zeitpunkt z;
  z.stunde = static_cast<int>(sekunden / 3600);
  z.minute = static_cast<int>(sekunden / 60 % 60);
  z.sekunde = static_cast<int>(sekunden % 60);
  std::string text;
  if (Dreiteilig(text, z.stunde, z.minute, z.sekunde, 2)) return text;
  char puffer[16];
  std::snprintf(puffer, sizeof puffer, "%02d:%02d:%02d", z.stunde, z.minute, z.sekunde);
  return puffer;
}

std::string LogDatumText(double datum) {
  Zeitpunkt z = OleZerlegen(datum);
  std::string text;
  if (Dreiteilig(text, z.tag, z.monat, z.jahr, 4)) return text;
  char puffer[24];
  std::snprintf(puffer, sizeof puffer, "%02d:%02d:%04d", z.tag, z.monat, z.jahr);
  return puffer;
}

std::string KurzDatumText(double datum) { return Formatieren(datum, "%x"); }

std::string LangZeitText(double datum) { return Formatieren(datum, "%X"); }

std::string StandardText(double datum) {
  double tage = std::trunc(datum);
  bool hat_zeit = std::lround(NurZeit(datum) * kSekundenProTag) != 0;
  // Tested before the missing time, so stamp 0 shows midnight as a time and not the date 30
  // December 1899.
  if (tage == 0) return LangZeitText(datum);
  if (!hat_zeit) return KurzDatumText(datum);
  return KurzDatumText(datum) + " " + LangZeitText(datum);
}

}  // namespace quorvel
