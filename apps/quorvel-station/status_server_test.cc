// The texts of the status endpoint, rendered from a snapshot, and the answers to requests.
#include "status_server.h"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

namespace quorvel::station {
namespace {

// Builds the snapshot the tests below share: two stations, the second a copy of the first with
// only its name, error line and histogram changed, so a figure such as step 30 is expected of
// both. It is stamped with the current time, so a server given it counts as healthy until five
// seconds have passed.
Momentaufnahme Bild() {
  Momentaufnahme bild;
  bild.tiefste_verschachtelung = 2;
  bild.zeitpunkt = std::chrono::steady_clock::now();
  StationsBild a;
  a.instanz = "M7_Quorvel_1";
  a.bezeichnung = "M7";
  a.nummer = 1;
  a.schritt = 30;
  a.zustand = 1;
  a.status = 3;
  a.lampe = "green";
  a.komm_zeile = "Connected";
  a.saetze_zur_steuerung = 4;
  a.saetze_zum_server = 5;
  a.fehlermeldungen = 6;
  a.verbindungsversuche = 7;
  a.takte = 3;
  a.letzter_takt = 1700000000.25;
  a.logdatei = "/var/lib/quorvel/Quorvel-M7_1.log";
  // The three durations are chosen by bucket: 0.0005 lies under the lowest bound, 0.003 between
  // 0.0025 and 0.005, and 2.0 above the highest bound of 1.0, so that it shows only in the count,
  // the sum and +Inf.
  a.takt_dauer.Beobachten(0.0005);
  a.takt_dauer.Beobachten(0.003);
  a.takt_dauer.Beobachten(2.0);
  StationsBild b = a;
  // Holds each character that a label value must escape, and a non-ASCII letter that must pass
  // unchanged.
  b.instanz = "Süd \"2\"\\\nx";
  b.fehler_zeile = "10:00:01 #20: Server status could not be read";
  b.fehler_zeit = "10:00:01";
  b.takt_dauer = {};
  bild.stationen = {std::make_shared<StationsBild>(a), std::make_shared<StationsBild>(b)};
  return bild;
}

// The value of the sample line that begins with `anfang` (name and labels), or -1.
double Wert(const std::string& text, const std::string& anfang) {
  std::istringstream in(text);
  std::string zeile;
  while (std::getline(in, zeile)) {
    // The match must start at column 0, which passes over the # HELP and # TYPE lines, and the
    // added blank demands the whole name with its labels: a search for "x" does not find "x_sum"
    // or "x{...}". The expected values are never negative, so -1 can only mean that the line is
    // absent.
    if (zeile.rfind(anfang + " ", 0) == 0) return std::stod(zeile.substr(anfang.size() + 1));
  }
  return -1;
}

TEST(StatusJson, HoldsEveryStationWithItsFigures) {
  const nlohmann::json j = nlohmann::json::parse(StatusJson(Bild()));
  // An ASSERT, because the indexing below needs both elements to exist.
  ASSERT_EQ(j.at("stations").size(), 2u);
  const nlohmann::json& a = j["stations"][0];
  EXPECT_EQ(a["instance"], "M7_Quorvel_1");
  EXPECT_EQ(a["designation"], "M7");
  EXPECT_EQ(a["number"], 1);
  EXPECT_EQ(a["Schritt"], 30);
  EXPECT_EQ(a["Zustand"], 1);
  EXPECT_EQ(a["Status"], 3);
  EXPECT_EQ(a["lamp"], "green");
  EXPECT_EQ(a["communication_line"], "Connected");
  EXPECT_EQ(a["error_line"], "");
  // An empty time becomes null, while the empty error line above stays an empty string.
  EXPECT_TRUE(a["error_line_time"].is_null());
  EXPECT_EQ(a["records_to_controller"], 4);
  EXPECT_EQ(a["records_to_server"], 5);
  EXPECT_EQ(a["failures_reported"], 6);
  EXPECT_EQ(a["connection_attempts"], 7);
  // The quarter second of 1700000000.25 comes out as .250, in UTC and with milliseconds.
  EXPECT_EQ(a["last_tick"], "2023-11-14T22:13:20.250Z");
  EXPECT_EQ(a["log_file"], "/var/lib/quorvel/Quorvel-M7_1.log");
  EXPECT_EQ(j["stations"][1]["error_line_time"], "10:00:01");
  EXPECT_EQ(j["stations"][1]["instance"], "Süd \"2\"\\\nx");
}

TEST(StatusJson, TextThatIsNotUtf8IsReplacedNotFatal) {
  Momentaufnahme bild = Bild();
  // The snapshot holds its stations as pointers to const, so a change means copying the station
  // and putting a new pointer in its place.
  StationsBild a = *bild.stationen[0];
  // The byte 0xff occurs nowhere in valid UTF-8, and nlohmann's dump throws on it unless told
  // otherwise. The test expects U+FFFD in its place, the bytes EF BF BD, with the rest of the path
  // kept.
  a.logdatei = "/tmp/\xff.log";
  bild.stationen[0] = std::make_shared<StationsBild>(a);
  std::string text;
  ASSERT_NO_THROW(text = StatusJson(bild));
  EXPECT_EQ(nlohmann::json::parse(text)["stations"][0]["log_file"], "/tmp/\xEF\xBF\xBD.log");
}

// /metrics of many stations is megabytes: a sent answer's room serves the next, which is
// written whole again into it.
TEST(MetrikText, TheRoomOfASentAnswerServesTheNext) {
  StatusServer server;
  server.Veroeffentlichen(std::make_shared<Momentaufnahme>(Bild()));
  StatusServer::Antwort a = server.Beantworten("GET", "/metrics");
  // Copied before the text is moved away, so the second answer has something to be compared with.
  const std::string text = a.text;
  // Comparing addresses shows reuse because the text is far too long for a string's internal
  // buffer: moving it hands over the heap block itself. The second text has the same length, so it
  // needs no larger block.
  const char* raum = a.text.data();
  server.Zurueckgeben(std::move(a.text));
  const StatusServer::Antwort b = server.Beantworten("GET", "/metrics");
  EXPECT_EQ(b.text, text);
  EXPECT_EQ(b.text.data(), raum);
  // Bild() is called afresh here and differs only in its publishing time, which therefore must not
  // appear in the text.
  EXPECT_EQ(b.text, MetrikText(Bild()));
}

TEST(MetrikText, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  // Without the C++ escapes, the line feed must leave as the two characters backslash and n, since
  // a real one would end the sample line.
  EXPECT_EQ(LabelWert("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  EXPECT_EQ(LabelWert("Süd 2"), "Süd 2");
}

TEST(MetrikText, EveryFamilyHasHelpAndTypeAndTheHistogramIsCumulative) {
  const std::string text = MetrikText(Bild());
  for (const char* familie :
       {"quorvel_stations gauge", "quorvel_event_pump_nesting_depth_max gauge",
        "quorvel_station_step gauge", "quorvel_station_state gauge", "quorvel_station_status gauge",
        "quorvel_records_total counter", "quorvel_failures_reported_total counter",
        "quorvel_connection_attempts_total counter", "quorvel_ticks_total counter",
        "quorvel_tick_duration_seconds histogram"}) {
    // The line feeds on both sides pin the whole line: the type must match to its end, and the
    // line cannot be the first of the text.
    EXPECT_NE(text.find(std::string("\n# TYPE ") + familie + "\n"), std::string::npos) << familie;
  }
  EXPECT_EQ(Wert(text, "quorvel_stations"), 2);
  EXPECT_EQ(Wert(text, "quorvel_event_pump_nesting_depth_max"), 2);
  const std::string s = "station=\"M7_Quorvel_1\"";
  EXPECT_EQ(Wert(text, "quorvel_station_step{" + s + "}"), 30);
  EXPECT_EQ(Wert(text, "quorvel_records_total{" + s + ",direction=\"to_controller\"}"), 4);
  EXPECT_EQ(Wert(text, "quorvel_records_total{" + s + ",direction=\"to_server\"}"), 5);
  EXPECT_EQ(Wert(text, "quorvel_failures_reported_total{" + s + "}"), 6);
  EXPECT_EQ(Wert(text, "quorvel_connection_attempts_total{" + s + "}"), 7);
  const std::string h = "quorvel_tick_duration_seconds";
  // Each bucket includes all those below it: 0.0005 alone gives 1 up to 0.0025, 0.003 makes it 2
  // from 0.005 on, and 2.0 is added only at +Inf, which must equal the count of 3.
  EXPECT_EQ(Wert(text, h + "_bucket{" + s + ",le=\"0.001\"}"), 1);
  EXPECT_EQ(Wert(text, h + "_bucket{" + s + ",le=\"0.0025\"}"), 1);
  EXPECT_EQ(Wert(text, h + "_bucket{" + s + ",le=\"0.005\"}"), 2);
  EXPECT_EQ(Wert(text, h + "_bucket{" + s + ",le=\"1\"}"), 2);
  EXPECT_EQ(Wert(text, h + "_bucket{" + s + ",le=\"+Inf\"}"), 3);
  EXPECT_EQ(Wert(text, h + "_count{" + s + "}"), 3);
  EXPECT_DOUBLE_EQ(Wert(text, h + "_sum{" + s + "}"), 2.0035);
  // The second station's odd name, escaped.
  EXPECT_EQ(Wert(text, "quorvel_station_step{station=\"Süd \\\"2\\\"\\\\\\nx\"}"), 30);
  EXPECT_EQ(text.back(), '\n');
}

TEST(StatusServerAnswers, ReadOnlyKnownPathsAndHealthFromTheSnapshotsAge) {
  StatusServer server;
  EXPECT_EQ(server.Beantworten("GET", "/healthz").code, 503u);  // nothing published yet
  EXPECT_EQ(server.Beantworten("GET", "/status").code, 503u);
  server.Veroeffentlichen(std::make_shared<Momentaufnahme>(Bild()));
  // A known path with a method other than GET or HEAD gives 405, but an unknown path gives 404
  // even for POST, so the path decides first. "/status/" is not "/status".
  const struct {
    const char* methode;
    const char* pfad;
    unsigned code;
  } faelle[] = {
      {"GET", "/status", 200},     {"HEAD", "/status", 200}, {"GET", "/metrics", 200},
      {"GET", "/healthz", 200},    {"POST", "/status", 405}, {"PUT", "/metrics", 405},
      {"DELETE", "/healthz", 405}, {"GET", "/", 404},        {"GET", "/status/", 404},
      {"POST", "/x", 404},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(server.Beantworten(f.methode, f.pfad).code, f.code) << f.methode << " " << f.pfad;
  }
  EXPECT_EQ(server.Beantworten("GET", "/status").typ, "application/json");
  Momentaufnahme alt = Bild();
  // Six seconds is past the five-second limit, so health fails, while /status has no age limit and
  // goes on answering from the same snapshot.
  alt.zeitpunkt -= std::chrono::seconds(6);
  server.Veroeffentlichen(std::make_shared<Momentaufnahme>(alt));
  EXPECT_EQ(server.Beantworten("GET", "/healthz").code, 503u);
  EXPECT_EQ(server.Beantworten("GET", "/status").code, 200u);  // the last snapshot stays
}

TEST(Gesund, ATickWithinFiveSeconds) {
  const auto jetzt = std::chrono::steady_clock::now();
  Momentaufnahme bild;
  EXPECT_FALSE(Gesund(nullptr, jetzt));
  // 4.9 and 5.1 seconds lie on either side of the default limit. The present is passed in as an
  // argument, so the test does not have to wait.
  bild.zeitpunkt = jetzt - std::chrono::milliseconds(4900);
  EXPECT_TRUE(Gesund(&bild, jetzt));
  bild.zeitpunkt = jetzt - std::chrono::milliseconds(5100);
  EXPECT_FALSE(Gesund(&bild, jetzt));
}

}  // namespace
}  // namespace quorvel::station
