// OLE time stamps (days since 30 December 1899, time of day as fraction) and their text forms.
#pragma once

#include <string>

namespace quorvel {

struct Zeitpunkt {
  int jahr = 1899, monat = 12, tag = 30;
  int stunde = 0, minute = 0, sekunde = 0;
};

// The time stamp of a civil date and time (no time zone: what the clock shows).
double OleDatum(const Zeitpunkt& z);
// The civil date and time of a time stamp, to the nearest second.
Zeitpunkt OleZerlegen(double datum);
// The time of day alone (the fraction), as the run-time's Time gives it.
double NurZeit(double datum);

// "hh:mm:ss", 24-hour clock: the run-time's text of a time of day.
std::string ZeitText(double datum);
// "dd:mm:yyyy": the log's fixed date form.
std::string LogDatumText(double datum);
// The system's default short date (strftime %x) and long time (%X) in the process's locale.
std::string KurzDatumText(double datum);
std::string LangZeitText(double datum);
// The run-time's default text of a time stamp: a pure time of day shows the long time alone,
// a pure date the short date alone, anything else both, separated by a blank.
std::string StandardText(double datum);

}  // namespace quorvel
