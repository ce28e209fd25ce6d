// The instance's log file: the line writer, the cut at the size limit, countdown texts.
#pragma once

#include <string>
#include <vector>

#include "model/records.h"

namespace quorvel::Ox_Modul {

// Writes one line "Art; dd:mm:yyyy; hh:mm:ss; Text" if the instance's level admits `Level`;
// an "E" line marks the log-file button red first. Never raises, reports nothing.
void SchreibeLogZeile(const std::string& Text, const std::string& Art, std::int16_t Level,
                      InstanzDaten& Instanz, const std::string& Prozedur);

// Writes the lines of `Texte` as SchreibeLogZeile writes each in turn, leaving the log as
// those calls leave it, byte for byte, with one append for all of them (or, where a line takes
// the log over its limit, one up to that line and the cut after it, then the rest). Never
// raises, reports nothing.
void SchreibeLogZeilen(const std::vector<std::string>& Texte, const std::string& Art,
                       std::int16_t Level, InstanzDaten& Instanz, const std::string& Prozedur);

// Cuts a tenth of the size limit off the head of the log, keeping the log whole on failure.
void KuerzeLogDatei(InstanzDaten& Instanz, const std::string& Datei);

// Seconds as "mm:ss" (at least two digits each). Never raises.
std::string ZeitString(double Sekunden, const std::string& Prozedur);

}  // namespace quorvel::Ox_Modul
