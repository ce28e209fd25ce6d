/*
 * Drives the two line setters and HoleIndexText against a simulated world and checks what they
 * leave in the instance record, the log, the error reports and on the panel. The fixture fills the
 * language kit with known texts and offers short calls that pass the shared record, time and tag.
 * The kit's lookup counter makes the per-line key cache observable: a composed text alone would
 * not show whether the kit was asked again. Table-driven cases share one world, so state that
 * would carry over is reset or measured as a difference.
 */
#include "display/status_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ole_time.h"
#include "settings/m_global.h"
#include "station.h"

namespace quorvel::Ox_Modul {
namespace {

// Prefix of the expected report tags: the setter's name and ".HoleIndexText" are appended to it on
// the way down.
constexpr const char* kTick = "Quorvel.Timer_Timer";

class StatusLinesTest : public testing::WorldTest {
 protected:
  // The base set-up has to run first, since the kit filled below belongs to the world. Only
  // "@Vantrel.System.11" has a text in both languages, so it is the key that can show a language
  // change.
  void SetUp() override {
    WorldTest::SetUp();
    PrepareInstanz();
    world->kit->AddText("English", "@Vantrel.System.11", "Start");
    world->kit->AddText("English", "@Vantrel.System.12", "Connecting");
    world->kit->AddText("English", "@Vantrel.Status.4", "Fault");
    world->kit->AddText("English", "@VantRel.Status.5", "Data error");
    world->kit->AddText("English", "@k1", "Eins");
    world->kit->AddText("English", "@k2", "Zwei");
    world->kit->AddText("Deutsch", "@Vantrel.System.11", "Anfang");
  }

  LanguageSelect* kit() const { return world->kit.get(); }
  // The default level -1 keeps the log out of tests that don't ask for it, because a negative
  // threshold is never logged.
  void Komm(const std::string& text, std::int16_t level = -1, Flag erzwingen = kFalsch) {
    SetzeKommZeile(text, zeit, level, erzwingen, instanz, kTick, kit());
  }
  void Fehler(const std::string& text, std::int16_t nr, std::int16_t level = -1,
              Flag erzwingen = kFalsch) {
    SetzeFehlerZeile(text, zeit, nr, level, erzwingen, instanz, kTick, kit());
  }
  const std::vector<sim::SimErrorService::Report>& Reports() const {
    return world->errors->reports;
  }

  // Day zero of the OLE date count, so the value is just the time of day: 25449 of 86400 seconds,
  // about 0.2945.
  double zeit = OleDatum({1899, 12, 30, 7, 4, 9});
};

struct ZeilenFall {
  const char* name;
  std::string text;
  std::string anzeige;
  std::string index;  // the key found (the stored key when none is)
  // Expected increase of the kit's counter, not its total.
  int lookups;
};

TEST_F(StatusLinesTest, CommunicationLineComposesTheFirstEmbeddedKey) {
  // In "two keys" the markers of the first pair stand at 1 and 7, so the key is the three
  // characters from 4, and everything from 10 on is copied unchanged, the second pair included. In
  // "$$$$" the second search starts at 3, where one character is left, so the overlapping match at
  // 1 does not count. The empty key equals the empty cached key of a fresh record and therefore
  // causes no lookup.
  const std::vector<ZeilenFall> faelle = {
      {"key alone", "$$$@Vantrel.System.11$$$", "Start", "@Vantrel.System.11", 1},
      {"key and countdown", "$$$@Vantrel.System.11$$$ : 00:02", "Start : 00:02",
       "@Vantrel.System.11", 1},
      {"two keys: only the first pair", "A$$$@k1$$$B$$$@k2$$$C", "AEinsB$$$@k2$$$C", "@k1", 1},
      {"key without @ is shown as it is", "$$$Ready$$$", "Ready", "Ready", 0},
      {"single marker", "Wait $$$ here", "Wait $$$ here", "", 0},
      {"second marker searched after the first", "$$$$", "$$$$", "", 0},
      {"empty key", "x$$$$$$y", "xy", "", 0},
      {"no marker (a data transfer's line)", "07:04:09 Data read", "07:04:09 Data read", "", 0},
      {"unknown key shows the kit's answer", "$$$@Nope.1$$$", "@Nope.1", "@Nope.1", 1},
      {"characters beyond ASCII around the key", "Ä$$$@k2$$$ü", "ÄZweiü", "@k2", 1},
      {"empty line", "", "", "", 0},
  };
  for (const ZeilenFall& f : faelle) {
    SCOPED_TRACE(f.name);
    // A fresh record empties the cache. Otherwise "key and countdown" would find its key cached by
    // the case before it and count 0 lookups instead of 1. The reset also drops the world pointer,
    // which is set again.
    instanz = InstanzDaten{};
    instanz.Welt = &platform;
    const int vorher = world->kit->Lookups();
    Komm(f.text);
    EXPECT_EQ(instanz.KommZeileAnzeige, f.anzeige);
    EXPECT_EQ(instanz.KommZeileText, f.text);
    EXPECT_EQ(instanz.KommZeileIndex, f.index);
    EXPECT_EQ(instanz.KommZeileZeit, zeit);
    EXPECT_EQ(world->kit->Lookups() - vorher, f.lookups);
    // The error line is untouched.
    EXPECT_EQ(instanz.FehlerZeileAnzeige, "");
  }
  // An unknown key is no failure: the kit answers with the key itself and nothing is reported.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(StatusLinesTest, ErrorLineCarriesItsNumberInFront) {
  struct Fall {
    const char* name;
    std::string text;
    std::int16_t nr;
    std::string anzeige;
  };
  const std::vector<Fall> faelle = {
      {"key", "$$$@Vantrel.Status.4$$$", 4, "#4: Fault"},
      {"negative number, no key", "Lost", -1, "#-1: Lost"},
      {"data transfer: key and detail", "$$$@VantRel.Status.5$$$ Write failed", 5,
       "#5: Data error Write failed"},
      {"number 0 is composed too", "$$$@Vantrel.Status.4$$$", 0, "#0: Fault"},
      {"largest number", "x", 32767, "#32767: x"},
      {"empty line", "", 50, "#50: "},
  };
  // The record is not reset here, as each call overwrites the four error line fields compared. The
  // communication line staying empty shows that the two lines don't mix.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Fehler(f.text, f.nr);
    EXPECT_EQ(instanz.FehlerZeileAnzeige, f.anzeige);
    EXPECT_EQ(instanz.FehlerZeileText, f.text);
    EXPECT_EQ(instanz.FehlerZeileNummer, f.nr);
    EXPECT_EQ(instanz.FehlerZeileZeit, zeit);
    EXPECT_EQ(instanz.KommZeileAnzeige, "");
  }
}

TEST_F(StatusLinesTest, KeyIsLookedUpOncePerLineUntilItChangesOrIsForced) {
  // The countdown runs from 00:05 to 00:01 with the key unchanged: the text is composed anew on
  // each call, from the one text looked up at the first.
  for (int tick = 0; tick < 5; ++tick) {
    Komm("$$$@Vantrel.System.11$$$ : 00:0" + std::to_string(5 - tick));
  }
  EXPECT_EQ(world->kit->Lookups(), 1);
  EXPECT_EQ(instanz.KommZeileAnzeige, "Start : 00:01");

  // A line without a key keeps the cached key: coming back to it needs no lookup.
  Komm("07:04:10 Data read");
  Komm("$$$@Vantrel.System.11$$$");
  EXPECT_EQ(world->kit->Lookups(), 1);

  // The comparison is exact: a key in other case is a new key.
  Komm("$$$@vantrel.system.11$$$");
  EXPECT_EQ(world->kit->Lookups(), 2);
  // The cache holds a single key per line, so returning to the earlier spelling costs a lookup
  // again.
  Komm("$$$@Vantrel.System.11$$$");
  EXPECT_EQ(world->kit->Lookups(), 3);

  // Each line has its own cache.
  Fehler("$$$@Vantrel.System.11$$$", 4);
  EXPECT_EQ(world->kit->Lookups(), 4);

  // A language change forces one more lookup, in the new language.
  world->kit->SetLanguage("Deutsch", *world->pump);
  // The cache compares keys, not languages, so without forcing the old text stays.
  Komm("$$$@Vantrel.System.11$$$");
  EXPECT_EQ(instanz.KommZeileAnzeige, "Start");
  // Passes the record's own text field as the argument, which the setter also writes to. This
  // covers the copy it takes first.
  Komm(instanz.KommZeileText, -1, kWahr);
  EXPECT_EQ(instanz.KommZeileAnzeige, "Anfang");
  Komm("$$$@Vantrel.System.11$$$");
  EXPECT_EQ(world->kit->Lookups(), 5);
  EXPECT_EQ(instanz.KommZeileIndexAlt, "@Vantrel.System.11");
  EXPECT_EQ(instanz.KommZeileIndexText, "Anfang");
}

TEST_F(StatusLinesTest, ThresholdsDecideWhatReachesTheLog) {
  struct Fall {
    const char* name;
    bool fehlerzeile;
    std::int16_t level;
    std::int16_t logfile_level;
    bool geschrieben;
  };
  const std::vector<Fall> faelle = {
      {"comm -1 never, not even at level 3", false, -1, 3, false},
      {"comm 2 below log level 2", false, 2, 1, false},
      {"comm 2 at log level 2", false, 2, 2, true},
      {"comm 2 at log level 3", false, 2, 3, true},
      {"comm 0 at log level 0: the writer's own level 1 stops it", false, 0, 0, false},
      {"comm 0 at log level 1", false, 0, 1, true},
      {"error 0 at log level 0", true, 0, 0, true},
      {"error 0 at log level 3", true, 0, 3, true},
      {"error -1 never", true, -1, 3, false},
      {"error 2 at log level 1", true, 2, 1, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Removes the lines of the previous case, so that the count below belongs to this one.
    std::filesystem::remove(instanz.LogfileName);
    instanz.LogfileLevel = f.logfile_level;
    if (f.fehlerzeile) {
      Fehler("$$$@Vantrel.Status.4$$$", 4, f.level);
    } else {
      Komm("$$$@Vantrel.System.11$$$", f.level);
    }
    const std::vector<std::string> lines = LogLines();
    if (!f.geschrieben) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Has to stop the test on a mismatch, because the first line is read next. Only its beginning
    // and end are compared.
    ASSERT_EQ(lines.size(), 1u);
    const std::string art = f.fehlerzeile ? "E; " : "K; ";
    const std::string text = f.fehlerzeile ? "; #4: Fault" : "; Start";
    EXPECT_EQ(lines[0].substr(0, 3), art);
    EXPECT_EQ(lines[0].substr(lines[0].size() - text.size()), text);
  }
}

// The same line is set twice. With level -1 it is not logged and the button keeps its colour; with
// level 0 at log level 0 it is written and the button turns red.
TEST_F(StatusLinesTest, LoggedErrorLineMarksTheLogButton) {
  instanz.LogfileLevel = 0;
  Fehler("$$$@Vantrel.Status.4$$$", 4, -1);
  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kHellgrau);
  Fehler("$$$@Vantrel.Status.4$$$", 4, 0);
  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kRot);
}

TEST_F(StatusLinesTest, FailedLookupIsReportedGivesEmptyTextAndCountsAsLookedUp) {
  struct Fall {
    const char* name;
    bool ohne_kit;
    bool fehlerzeile;
    double nummer;
    std::string tag;
    std::string anzeige;
  };
  // HoleIndexText traps the failure itself and returns an empty text, so the tag ends in its name,
  // the setter reports nothing further, and "A" and "B" close up to "AB".
  const std::vector<Fall> faelle = {
      {"no language control, comm line", true, false, 91,
       "Quorvel.Timer_Timer.SetzeKommZeile.HoleIndexText", "AB"},
      {"kit fails, comm line", false, false, 1, "Quorvel.Timer_Timer.SetzeKommZeile.HoleIndexText",
       "AB"},
      {"kit fails, error line", false, true, 1,
       "Quorvel.Timer_Timer.SetzeFehlerZeile.HoleIndexText", "#4: AB"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Without the reset the second case would find "@k1" cached by the first and never reach the
    // failing lookup.
    instanz = InstanzDaten{};
    instanz.Welt = &platform;
    world->errors->reports.clear();
    world->faults.Fail(sim::Operation::kLookup, "@k1");
    LanguageSelect* sprache = f.ohne_kit ? nullptr : kit();
    auto setze = [&](Flag erzwingen) {
      if (f.fehlerzeile) {
        SetzeFehlerZeile("A$$$@k1$$$B", zeit, 4, -1, erzwingen, instanz, kTick, sprache);
      } else {
        SetzeKommZeile("A$$$@k1$$$B", zeit, -1, erzwingen, instanz, kTick, sprache);
      }
    };
    setze(kFalsch);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].nummer, f.nummer);
    EXPECT_EQ(Reports()[0].text, MGlobal::Meldungstext(f.tag));
    EXPECT_EQ(f.fehlerzeile ? instanz.FehlerZeileAnzeige : instanz.KommZeileAnzeige, f.anzeige);
    // The key is stored as cached even though its lookup failed, which keeps a broken key from
    // being reported again on each tick.
    EXPECT_EQ(f.fehlerzeile ? instanz.FehlerZeileIndexAlt : instanz.KommZeileIndexAlt, "@k1");

    // Counted as looked up: the kit, healed, is not asked again until forced.
    world->faults.Heal(sim::Operation::kLookup, "@k1");
    const int vorher = world->kit->Lookups();
    setze(kFalsch);
    EXPECT_EQ(world->kit->Lookups(), vorher);
    EXPECT_EQ(Reports().size(), 1u);
    // Without a kit a forced call would only fail again, so recovery is checked just where the
    // healed kit can answer "Eins".
    if (!f.ohne_kit) {
      setze(kWahr);
      EXPECT_EQ(f.fehlerzeile ? instanz.FehlerZeileAnzeige : instanz.KommZeileAnzeige,
                f.fehlerzeile ? "#4: AEinsB" : "AEinsB");
    }
  }
}

TEST_F(StatusLinesTest, HoleIndexTextAsksTheKitOnlyForTextsWithAnAt) {
  // Without an "@" the control is not touched, so a null pointer does no harm here.
  EXPECT_EQ(HoleIndexText("Ready", "P", nullptr), "Ready");
  EXPECT_EQ(HoleIndexText("", "P", nullptr), "");
  EXPECT_EQ(world->kit->Lookups(), 0);
  EXPECT_TRUE(Reports().empty());
  // The "@" counts anywhere in the key, not just at its start.
  world->kit->AddText("English", "mail@host", "found");
  EXPECT_EQ(HoleIndexText("mail@host", "P", kit()), "found");
  EXPECT_EQ(world->kit->Lookups(), 1);
  EXPECT_EQ(HoleIndexText("@k1", "P", nullptr), "");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, MGlobal::Meldungstext("P.HoleIndexText"));
}

}  // namespace
}  // namespace quorvel::Ox_Modul
