// The panel's design: positions and sizes in twips, captions, colours, fonts.
#pragma once

#include <cstdint>

#include "model/widgets.h"

namespace quorvel::design {

// Twips, as are kBreite and kHoehe; links and oben give the upper left corner within the panel.
struct Rechteck {
  int links, oben, breite, hoehe;
};

inline constexpr Farbe kHintergrund = kHellgrau;
inline constexpr int kBreite = 11235;
inline constexpr int kHoehe = 1140;

// The right-hand controls end at 11190, leaving a margin of 45 to kBreite: 45 + 11145, 9975 +
// 1215, 3465 + 7725 and 10890 + 300. Move one of these edges and the others must follow.
inline constexpr Rechteck kUeberschrift{45, 45, 11145, 390};
inline constexpr Rechteck kCommandReset{9975, 60, 1215, 390};
inline constexpr Rechteck kKommBeschriftung{330, 435, 3075, 330};
inline constexpr Rechteck kKommText{3465, 435, 7725, 330};
// Centred in its 330 high row: 435 + 30 = 465, and 30 + 270 + 30 = 330.
inline constexpr Rechteck kShapeKomm{45, 465, 270, 270};
// The second row starts where the first ends, 435 + 330 = 765.
inline constexpr Rechteck kFehlerBeschriftung{330, 765, 3075, 330};
inline constexpr Rechteck kFehlerText{3465, 765, 7725, 330};
inline constexpr Rechteck kCommandLogFile{9975, 675, 855, 390};
inline constexpr Rechteck kCommandLevel{10890, 675, 300, 390};

inline constexpr const char* kFont = "Lucida Sans Unicode";
inline constexpr double kUeberschriftPunkte = 14.25;
inline constexpr double kZeilenPunkte = 9.75;

inline constexpr const char* kCaptionReset = "Reset";
inline constexpr const char* kCaptionLogFile = "Log file";
inline constexpr const char* kCaptionLevel = "Command2";
inline constexpr const char* kKeyKommBeschriftung = "@Vantrel.System.1";
inline constexpr const char* kKeyFehlerBeschriftung = "@Vantrel.System.2";

inline constexpr std::int32_t kTimerIntervall = 1000;

}  // namespace quorvel::design
