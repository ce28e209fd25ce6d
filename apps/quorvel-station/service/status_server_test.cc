// The texts of the status endpoint, rendered from a snapshot, and the answers to requests.
#include "service/status_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "dashboard/resources.h"
#include <nlohmann/json.hpp>

namespace quorvel::station {
namespace {

// Builds the fixture that nearly all tests below start from. Every call makes new views, so a test
// may change its own snapshot freely. The links are left unset, so controller_plc and
// server_broker are empty and StatusJson takes the short branch of Link for both stations.
Snapshot BuildView() {
  Snapshot snapshot;
  // The tests expect this figure back from MetricsText as quorvel_event_pump_nesting_depth_max.
  snapshot.deepest_nesting = 2;
  // /healthz compares this with the steady clock, so a snapshot published right after this call
  // counts as fresh; a test that needs a stale one moves the time back itself.
  snapshot.published_at = std::chrono::steady_clock::now();
  StationView a;
  a.instance = "M7_Quorvel_1";
  a.designation = "M7";
  a.number = 1;
  a.step = 30;
  a.state = 1;
  a.status = 3;
  a.lamp = "green";
  a.comm_line = "Connected";
  a.records_to_controller = 4;
  a.records_to_server = 5;
  a.failures_reported = 6;
  a.connection_attempts = 7;
  a.log_file = "/var/lib/quorvel/Quorvel-M7_1.log";
  // The second station is a copy, so each figure not overwritten below is equal in both. A test
  // that has to tell the stations apart must look at the name, the error line or the ticks.
  StationView b = a;
  // Holds a non-ASCII letter, quotes, a backslash and a line feed. In JSON this leaves the
  // one-piece path of AppendJsonString for the byte-by-byte one, and in the metrics it needs every
  // escape a label value has.
  b.instance = "Süd \"2\"\\\nx";
  b.error_line = "10:00:01 #20: Server status could not be read";
  // Only this station has an error time. The first keeps an empty one, which TextOrNull writes as
  // null, while an empty error_line is written by Text and stays an empty string.
  b.error_time = "10:00:01";
  // Ticks belong to stations by index, so both lists must keep the same order and be extended
  // together.
  snapshot.stations = {std::make_shared<StationView>(a), std::make_shared<StationView>(b)};
  // The first has ticked three times, the second not yet.
  snapshot.ticks = {{3, 1700000000.25, 1.75, 1}, {}};
  // The three durations fall far apart on purpose of the bucket checks: 0.0005 lies under the
  // 0.001 bound, 0.003 between 0.0025 and 0.005, and 2.0 above 1, so it shows only in +Inf. Their
  // sum is 2.0035.
  snapshot.tick_duration.Observe(0.0005);
  snapshot.tick_duration.Observe(0.003);
  snapshot.tick_duration.Observe(2.0);
  return snapshot;
}

// The value of the sample line that begins with `start` (name and labels), or -1.
double Wert(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The added blank makes the match cover the whole name and label set, so asking for
    // quorvel_stations cannot hit a longer name. rfind from position 0 tests the prefix only, and
    // the number starts one character after it, behind the blank.
    if (line.rfind(start + " ", 0) == 0) return std::stod(line.substr(start.size() + 1));
  }
  // The figures checked here are zero or more, so -1 can only mean that the line is absent, and
  // the comparison then fails instead of throwing.
  return -1;
}

TEST(StatusJson, HoldsEveryStationWithItsFigures) {
  const nlohmann::json j = nlohmann::json::parse(StatusJson(BuildView()));
  ASSERT_EQ(j.at("stations").size(), 2u);
  const nlohmann::json& a = j["stations"][0];
  EXPECT_EQ(a["instance"], "M7_Quorvel_1");
  EXPECT_EQ(a["designation"], "M7");
  EXPECT_EQ(a["number"], 1);
  EXPECT_EQ(a["step"], 30);
  EXPECT_EQ(a["state"], 1);
  EXPECT_EQ(a["status"], 3);
  EXPECT_EQ(a["lamp"], "green");
  EXPECT_EQ(a["communication_line"], "Connected");
  // An empty error line is an empty string, but its empty time is null: the two fields go through
  // Text and TextOrNull.
  EXPECT_EQ(a["error_line"], "");
  EXPECT_TRUE(a["error_line_time"].is_null());
  EXPECT_EQ(a["records_to_controller"], 4);
  EXPECT_EQ(a["records_to_server"], 5);
  EXPECT_EQ(a["failures_reported"], 6);
  EXPECT_EQ(a["connection_attempts"], 7);
  EXPECT_EQ(a["ticks"], 3);
  // 1700000000 seconds are 19675 whole days and 80000 seconds, which is 22:13:20. The fraction .25
  // is exact in binary, so cutting to milliseconds gives 250.
  EXPECT_EQ(a["last_tick"], "2023-11-14T22:13:20.250Z");
  EXPECT_EQ(a["log_file"], "/var/lib/quorvel/Quorvel-M7_1.log");
  EXPECT_EQ(j["stations"][1]["error_line_time"], "10:00:01");
  EXPECT_EQ(j["stations"][1]["instance"], "Süd \"2\"\\\nx");
  EXPECT_EQ(j["stations"][1]["ticks"], 0);
  // The second station's tick figures are value-initialized, and TimeOrNull writes a time only
  // when it is above zero, so a station that has not ticked shows null and not 1970.
  EXPECT_TRUE(j["stations"][1]["last_tick"].is_null());
}

// The text written by hand is the document a JSON library writes of the same stations, key
// for key and in the same order, whatever the stations' texts hold.
TEST(StatusJson, IsTheDocumentAJsonLibraryWritesOfTheSameStations) {
  Snapshot snapshot = BuildView();
  // Starts from the station with the odd name, so the third object carries both links and all the
  // awkward texts at once.
  StationView c = *snapshot.stations[1];
  // The length is passed because the text holds a NUL byte; built from the pointer alone, the
  // string would end right after "nul". The control characters must come out escaped, while the
  // three-byte ellipsis and the markup characters stay as they are.
  c.comm_line = std::string("tab\tcr\rnul\0bell\x07 \xe2\x80\xa6 <b>&amp;</b>", 31);
  c.last_failure = "PLC 10.0.0.5:502: \"down\"";
  c.controller_plc = "10.0.0.5:502";
  c.controller_up = false;
  c.controller_since = 1766660000.5;
  c.controller_error = "no answer within 1000 ms";
  c.records_superseded = 12;
  // DEL is 0x7f, just outside the range AppendJsonString takes as plain, yet the library writes it
  // unescaped. The slow path must therefore keep it as it is and escape only the quotes and the
  // backslash.
  c.error_line = "del\x7f, a back\\slash and a \"quote\" in a line of plain ASCII";
  c.server_broker = "127.0.0.1:1883";
  c.server_connected = false;
  c.server_since = 1766660001.25;
  c.server_error = "broker 127.0.0.1:1883: the connection was refused";
  snapshot.stations.push_back(std::make_shared<StationView>(c));
  // The tick count is 2^53 + 1, which a double cannot hold: passed through one it would come out
  // as 9007199254740992. So the count must stay an integer all the way to the text.
  snapshot.ticks.push_back({9007199254740993, 1766670000.999, 0, 0});
  // Mirrors TextOrNull. Both branches name the JSON type because a conditional expression needs
  // one common type.
  const auto text_or_null = [](const std::string& t) {
    return t.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(t);
  };
  // ordered_json keeps keys in the order of insertion. The plain json type would sort them, and
  // the byte comparison at the end would fail.
  nlohmann::ordered_json stations = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < snapshot.stations.size(); ++i) {
    const StationView& s = *snapshot.stations[i];
    const TickFigures& t = snapshot.TicksOf(i);
    // Mirrors Link: without an address there are just two keys, and the link counts as up whatever
    // the view says. The time is written without a check for zero, so a station given an address
    // here also needs a time above zero, or StatusJson would write null where this writes 1970.
    nlohmann::ordered_json controller =
        s.controller_plc.empty()
            ? nlohmann::ordered_json{{"plc", nullptr}, {"up", true}}
            : nlohmann::ordered_json{{"plc", s.controller_plc},
                                     {"up", s.controller_up},
                                     {"since", UtcText(s.controller_since)},
                                     {"last_error", text_or_null(s.controller_error)}};
    nlohmann::ordered_json server =
        s.server_broker.empty()
            ? nlohmann::ordered_json{{"broker", nullptr}, {"connected", true}}
            : nlohmann::ordered_json{{"broker", s.server_broker},
                                     {"connected", s.server_connected},
                                     {"since", UtcText(s.server_since)},
                                     {"last_error", text_or_null(s.server_error)}};
    // The library reads a list of pairs that each begin with a string as an object. The pairs must
    // stand in the order in which AppendStation writes its fields, so a new field there needs its
    // pair at the same place here.
    stations.push_back({{"instance", s.instance},
                        {"designation", s.designation},
                        {"number", s.number},
                        {"step", s.step},
                        {"state", s.state},
                        {"status", s.status},
                        {"lamp", s.lamp},
                        {"communication_line", s.comm_line},
                        {"error_line", s.error_line},
                        {"error_line_time", text_or_null(s.error_time)},
                        {"records_to_controller", s.records_to_controller},
                        {"records_to_server", s.records_to_server},
                        {"failures_reported", s.failures_reported},
                        {"connection_attempts", s.connection_attempts},
                        {"ticks", t.ticks},
                        {"last_tick", t.last_tick > 0 ? nlohmann::ordered_json(UtcText(t.last_tick))
                                                      : nlohmann::ordered_json(nullptr)},
                        {"log_file", s.log_file},
                        {"controller", controller},
                        {"server", server},
                        {"last_failure", text_or_null(s.last_failure)},
                        {"records_superseded", s.records_superseded}});
  }
  const nlohmann::ordered_json expected = {{"stations", stations}};
  const std::string text = StatusJson(snapshot);
  // Compares the parsed documents first, which shows a wrong value or key apart from mere layout;
  // the next check then compares the bytes. dump ends at the closing brace, so the final line feed
  // of StatusJson is added by hand.
  EXPECT_EQ(nlohmann::ordered_json::parse(text), expected);
  // Byte for byte as the library lays it out, control characters and all.
  EXPECT_EQ(text, expected.dump(2) + "\n");
  // Without stations StatusJson takes a branch of its own: the library writes an empty array as []
  // on one line, which the loop's opening and closing pieces would not give.
  EXPECT_EQ(StatusJson(Snapshot{}),
            nlohmann::ordered_json({{"stations", nlohmann::ordered_json::array()}}).dump(2) + "\n");
}

// These rows stay on the hand-written path of AppendUtcText, up to the last second of year 9999.
// The leap day is the tightest case for CivilDate: 951782400 seconds are day 11016, shifted by
// 719468 to 730484, which is era 4 and the era's last day, 146096. That gives year 399 of the era
// and day 365 of a year counted from March, hence February 29, and the year goes up by one to
// 2000.
TEST(StatusJson, UtcTextOfTimesAcrossTheCalendar) {
  const struct {
    double unix_seconds;
    const char* text;
  } rows[] = {
      {0.0, "1970-01-01T00:00:00.000Z"},
      {951782400.5, "2000-02-29T00:00:00.500Z"},    // a leap day of a year divisible by 400
      {4107542399.75, "2100-02-28T23:59:59.750Z"},  // 2100 is no leap year
      {1766670000.25, "2025-12-25T13:40:00.250Z"},
      {253402300799.0, "9999-12-31T23:59:59.000Z"},
  };
  for (const auto& row : rows) EXPECT_EQ(UtcText(row.unix_seconds), row.text) << row.text;
}

// A changed station is a new view, and its tick figures are the snapshot's at every answer:
// each answer shows what the snapshot holds now, nothing of an answer before.
TEST(StatusJson, AChangedStationAndNewTicksShowInTheNextAnswer) {
  Snapshot snapshot = BuildView();
  (void)StatusJson(snapshot);
  (void)MetricsText(snapshot);
  // The view is replaced through a copy and a new pointer, not changed in place, because snapshots
  // share their views by pointer.
  auto changed = std::make_shared<StationView>(*snapshot.stations[0]);
  changed->comm_line = "Testing the connection";
  changed->step = 40;
  snapshot.stations[0] = changed;
  // Only the tick figures change here; the second station's view stays the same object. Output
  // kept per view would still show 0 ticks and no last tick.
  snapshot.ticks[1] = {1, 1700000001.5, 0, 0};
  const nlohmann::json j = nlohmann::json::parse(StatusJson(snapshot));
  EXPECT_EQ(j["stations"][0]["communication_line"], "Testing the connection");
  EXPECT_EQ(j["stations"][1]["ticks"], 1);
  EXPECT_EQ(j["stations"][1]["last_tick"], "2023-11-14T22:13:21.500Z");
  const std::string text = MetricsText(snapshot);
  EXPECT_EQ(Wert(text, "quorvel_station_step{station=\"M7_Quorvel_1\"}"), 40);
  // In the text the name reads with a backslash before each quote, two backslashes, and a
  // backslash with an n for the line feed. Were the line feed written raw, the sample would break
  // in two and Wert would not find it.
  EXPECT_EQ(Wert(text, "quorvel_ticks_total{station=\"Süd \\\"2\\\"\\\\\\nx\"}"), 1);
}

// A byte 0xff occurs nowhere in UTF-8. It is not plain ASCII, so it goes to the byte-by-byte
// writer, which puts U+FFFD (EF BF BD) in its place. One odd path must not cost the answer for all
// other stations, and the parse below would itself reject invalid UTF-8.
TEST(StatusJson, TextThatIsNotUtf8IsReplacedNotFatal) {
  Snapshot snapshot = BuildView();
  StationView a = *snapshot.stations[0];
  a.log_file = "/tmp/\xff.log";
  snapshot.stations[0] = std::make_shared<StationView>(a);
  std::string text;
  ASSERT_NO_THROW(text = StatusJson(snapshot));
  EXPECT_EQ(nlohmann::json::parse(text)["stations"][0]["log_file"], "/tmp/\xEF\xBF\xBD.log");
}

// /metrics of many stations is megabytes: a sent answer's room serves the next, which is
// written whole again into it.
TEST(MetricsText, TheRoomOfASentAnswerServesTheNext) {
  // Respond needs no open port, so these tests call it directly without Listen.
  StatusServer server;
  server.Publish(std::make_shared<Snapshot>(BuildView()));
  StatusServer::Response a = server.Respond("GET", "/metrics");
  // A copy, taken before the text is moved away, since the first answer is compared again further
  // down.
  const std::string text = a.text;
  const char* room = a.text.data();
  server.GiveBack(std::move(a.text));
  const StatusServer::Response b = server.Respond("GET", "/metrics");
  // Equal addresses prove the reuse: the text is far too long for a string's internal buffer, so
  // each move hands over the same heap block, and clear in TakeBuffer keeps its capacity.
  EXPECT_EQ(b.text.data(), room);
  // The stations' part as MetricsText writes it, then the build and the process's figures
  // (whose CPU time and memory move between two answers).
  const std::string stations = MetricsText(BuildView());
  // The build information is the first thing appended after MetricsText, so its HELP line marks
  // where the part that can be compared exactly ends.
  const std::size_t build = b.text.find("# HELP quorvel_build_info ");
  ASSERT_NE(build, std::string::npos);
  EXPECT_EQ(b.text.substr(0, build), stations);
  EXPECT_EQ(text.substr(0, build), stations);
  for (const char* family : {"quorvel_build_info gauge", "process_cpu_seconds_total counter",
                             "process_resident_memory_bytes gauge", "process_open_fds gauge",
                             "process_start_time_seconds gauge"}) {
    EXPECT_NE(b.text.find(std::string("\n# TYPE ") + family + "\n"), std::string::npos) << family;
  }
  EXPECT_NE(b.text.find("quorvel_build_info{version=\"" QUORVEL_VERSION "\",revision=\""),
            std::string::npos);
}

// The answers of both texts share the room of sent answers, of either: each is written whole
// into it, nothing of the text it held before left over, and a small answer's room does not
// push out a large one's.
TEST(StatusServerAnswers, StatusAndMetricsShareTheRoomOfSentAnswers) {
  StatusServer server;
  const Snapshot view = BuildView();
  server.Publish(std::make_shared<Snapshot>(view));
  const std::string status = StatusJson(view);
  const std::string stations = MetricsText(view);
  // Cuts off the build and process figures, which may differ between two answers.
  const auto metrics_part = [](const std::string& text) {
    return text.substr(0, text.find("# HELP quorvel_build_info "));
  };
  StatusServer::Response a = server.Respond("GET", "/metrics");
  // Taken before the move, which leaves the string without its room.
  const std::size_t large = a.text.capacity();
  server.GiveBack(std::move(a.text));
  // Now two rooms are held, one large and one of a few bytes. TakeBuffer must pick by capacity:
  // the large one came first, and taking simply the last one would hand out the small one.
  server.GiveBack(std::string("not found\n"));
  // The order puts a /status after a /metrics and the reverse, so a text left uncleared from the
  // other kind would show in the comparison.
  for (const char* path : {"/status", "/metrics", "/status", "/status", "/metrics"}) {
    StatusServer::Response r = server.Respond("GET", path);
    EXPECT_GE(r.text.capacity(), large) << path;
    if (std::string(path) == "/status") {
      EXPECT_EQ(r.text, status);
    } else {
      EXPECT_EQ(metrics_part(r.text), stations);
    }
    // Each round returns the room it took; otherwise the next would find only the small one.
    server.GiveBack(std::move(r.text));
  }
}

// Many stations, each with figures of its own: every line and every object is its station's,
// in the order of the stations. One has a name of some eighty characters.
TEST(StatusServerAnswers, EachOfManyStationsShowsItsOwnFigures) {
  // Station 7 gets 70 letters and an 11-character ending, 81 in all, so a fixed-size buffer for a
  // line's start would have to cope with it.
  const auto StationName = [](int i) {
    return (i == 7 ? std::string(70, 'L') : std::string("M")) + std::to_string(i) + "_Quorvel_1";
  };
  Snapshot snapshot;
  // With 40 stations both prefetch conditions in StatusJson are met and later fail: views are
  // fetched ahead up to index 31 (31 + 8 = 39) and texts up to index 35. The two stations of
  // BuildView never reach either.
  constexpr int kStations = 40;
  for (int i = 0; i < kStations; ++i) {
    StationView v;
    v.instance = StationName(i);
    v.designation = "M" + std::to_string(i);
    v.number = 1;
    v.step = 10 + i;
    v.state = i % 3;
    v.lamp = i % 2 == 0 ? "green" : "red";
    // Every fifth line has quotes, so plain and escaped texts alternate within one answer.
    v.comm_line = "Line of station " + std::to_string(i) + (i % 5 == 0 ? " \"quoted\"" : "");
    // Each figure has its own thousand, so a value taken from the wrong field or the wrong station
    // cannot match by chance.
    v.records_to_controller = 1000 + i;
    v.records_to_server = 2000 + i;
    v.connection_attempts = 3000 + i;
    v.log_file = "/var/lib/quorvel/Quorvel-M" + std::to_string(i) + "_1.log";
    snapshot.stations.push_back(std::make_shared<StationView>(v));
    snapshot.ticks.push_back({4000 + i, 1700000000.0 + i, 0, i});
  }
  const nlohmann::json j = nlohmann::json::parse(StatusJson(snapshot));
  ASSERT_EQ(j.at("stations").size(), static_cast<std::size_t>(kStations));
  const std::string metrics = MetricsText(snapshot);
  for (int i = 0; i < kStations; ++i) {
    const nlohmann::json& s = j["stations"][static_cast<std::size_t>(i)];
    const std::string name = StationName(i);
    EXPECT_EQ(s["instance"], name);
    EXPECT_EQ(s["step"], 10 + i);
    EXPECT_EQ(s["communication_line"], snapshot.stations[static_cast<std::size_t>(i)]->comm_line);
    EXPECT_EQ(s["records_to_server"], 2000 + i);
    EXPECT_EQ(s["ticks"], 4000 + i);
    const std::string l = "station=\"" + name + "\"";
    EXPECT_EQ(Wert(metrics, "quorvel_station_step{" + l + "}"), 10 + i) << name;
    EXPECT_EQ(Wert(metrics, "quorvel_station_state{" + l + "}"), i % 3) << name;
    EXPECT_EQ(Wert(metrics, "quorvel_records_total{" + l + ",direction=\"to_controller\"}"),
              1000 + i)
        << name;
    EXPECT_EQ(Wert(metrics, "quorvel_records_total{" + l + ",direction=\"to_server\"}"), 2000 + i)
        << name;
    EXPECT_EQ(Wert(metrics, "quorvel_connection_attempts_total{" + l + "}"), 3000 + i) << name;
    EXPECT_EQ(Wert(metrics, "quorvel_ticks_total{" + l + "}"), 4000 + i) << name;
    EXPECT_EQ(Wert(metrics, "quorvel_ticks_late_total{" + l + "}"), i) << name;
  }
  // A family's lines stand together, in the stations' order.
  const std::size_t first = metrics.find("quorvel_station_step{station=\"M0_Quorvel_1\"}");
  const std::size_t last = metrics.find("quorvel_station_step{station=\"M39_Quorvel_1\"}");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  // Counts line ends from the start of station 0's line to the start of station 39's. That is 39
  // if the lines stand together; a line of another family in between would raise it.
  EXPECT_EQ(std::count(metrics.begin() + static_cast<std::ptrdiff_t>(first),
                       metrics.begin() + static_cast<std::ptrdiff_t>(last), '\n'),
            kStations - 1);
}

TEST(MetricsText, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  // Read without the C++ escapes, the input is a, backslash, b, quote, c, line feed, d. Each of
  // the three special characters becomes two: a backslash and then a backslash, a quote or the
  // letter n.
  EXPECT_EQ(LabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  EXPECT_EQ(LabelValue("Süd 2"), "Süd 2");
}

TEST(MetricsText, EveryFamilyHasHelpAndTypeAndTheHistogramIsCumulative) {
  const std::string text = MetricsText(BuildView());
  for (const char* family :
       {"quorvel_stations gauge", "quorvel_event_pump_nesting_depth_max gauge",
        "quorvel_station_step gauge", "quorvel_station_state gauge", "quorvel_station_status gauge",
        "quorvel_records_total counter", "quorvel_failures_reported_total counter",
        "quorvel_connection_attempts_total counter", "quorvel_ticks_total counter",
        "quorvel_last_tick_timestamp_seconds gauge", "quorvel_tick_interval_max_seconds gauge",
        "quorvel_ticks_late_total counter", "quorvel_controller_up gauge",
        "quorvel_server_connected gauge", "quorvel_records_superseded_total counter",
        "quorvel_tick_duration_seconds histogram"}) {
    // The line feed in front ties the match to the start of a line, and the one behind it to the
    // full type, so a family whose name merely begins the same does not pass.
    EXPECT_NE(text.find(std::string("\n# TYPE ") + family + "\n"), std::string::npos) << family;
  }
  EXPECT_EQ(Wert(text, "quorvel_stations"), 2);
  EXPECT_EQ(Wert(text, "quorvel_event_pump_nesting_depth_max"), 2);
  const std::string s = "station=\"M7_Quorvel_1\"";
  EXPECT_EQ(Wert(text, "quorvel_station_step{" + s + "}"), 30);
  EXPECT_EQ(Wert(text, "quorvel_records_total{" + s + ",direction=\"to_controller\"}"), 4);
  EXPECT_EQ(Wert(text, "quorvel_records_total{" + s + ",direction=\"to_server\"}"), 5);
  EXPECT_EQ(Wert(text, "quorvel_failures_reported_total{" + s + "}"), 6);
  EXPECT_EQ(Wert(text, "quorvel_connection_attempts_total{" + s + "}"), 7);
  EXPECT_EQ(Wert(text, "quorvel_ticks_total{" + s + "}"), 3);
  // The value has twelve significant digits; a writer that keeps only six would round the time off
  // by minutes or more.
  EXPECT_DOUBLE_EQ(Wert(text, "quorvel_last_tick_timestamp_seconds{" + s + "}"), 1700000000.25);
  EXPECT_DOUBLE_EQ(Wert(text, "quorvel_tick_interval_max_seconds{" + s + "}"), 1.75);
  EXPECT_EQ(Wert(text, "quorvel_ticks_late_total{" + s + "}"), 1);
  EXPECT_EQ(Wert(text, "quorvel_controller_up{" + s + "}"), 1);
  // The tick durations of the host, one histogram for all stations.
  const std::string h = "quorvel_tick_duration_seconds";
  // Each bucket counts all durations up to its bound: 0.0005 alone up to 0.0025, 0.003 as well
  // from 0.005 on, and 2.0 only in +Inf, which must equal the count.
  EXPECT_EQ(Wert(text, h + "_bucket{le=\"0.001\"}"), 1);
  EXPECT_EQ(Wert(text, h + "_bucket{le=\"0.0025\"}"), 1);
  EXPECT_EQ(Wert(text, h + "_bucket{le=\"0.005\"}"), 2);
  EXPECT_EQ(Wert(text, h + "_bucket{le=\"1\"}"), 2);
  EXPECT_EQ(Wert(text, h + "_bucket{le=\"+Inf\"}"), 3);
  EXPECT_EQ(Wert(text, h + "_count"), 3);
  EXPECT_DOUBLE_EQ(Wert(text, h + "_sum"), 2.0035);
  EXPECT_EQ(text.find(h + "_bucket{station="), std::string::npos);
  // The second station's odd name, escaped.
  EXPECT_EQ(Wert(text, "quorvel_station_step{station=\"Süd \\\"2\\\"\\\\\\nx\"}"), 30);
  EXPECT_EQ(text.back(), '\n');
}

TEST(StatusServerAnswers, ReadOnlyKnownPathsAndHealthFromTheSnapshotsAge) {
  StatusServer server;
  EXPECT_EQ(server.Respond("GET", "/healthz").code, 503u);  // nothing published yet
  EXPECT_EQ(server.Respond("GET", "/status").code, 503u);
  server.Publish(std::make_shared<Snapshot>(BuildView()));
  // The rows fix the order of checks in Respond: the path comes before the method, so POST /x is
  // 404 and not 405, and the method comes before the health check, so DELETE /healthz is 405.
  // Paths match exactly, which makes /status/ unknown.
  const struct {
    const char* method;
    const char* path;
    unsigned code;
  } cases[] = {
      {"GET", "/status", 200},     {"HEAD", "/status", 200}, {"GET", "/metrics", 200},
      {"GET", "/healthz", 200},    {"POST", "/status", 405}, {"PUT", "/metrics", 405},
      {"DELETE", "/healthz", 405}, {"GET", "/", 200},        {"GET", "/status/", 404},
      {"POST", "/x", 404},         {"POST", "/", 405},       {"GET", "/index.html", 404},
  };
  for (const auto& f : cases) {
    EXPECT_EQ(server.Respond(f.method, f.path).code, f.code) << f.method << " " << f.path;
  }
  EXPECT_EQ(server.Respond("GET", "/status").type, "application/json");
  Snapshot old = BuildView();
  // Six seconds is past the default limit of five. Only /healthz looks at the age; /status goes on
  // answering from the old snapshot.
  old.published_at -= std::chrono::seconds(6);
  server.Publish(std::make_shared<Snapshot>(old));
  EXPECT_EQ(server.Respond("GET", "/healthz").code, 503u);
  EXPECT_EQ(server.Respond("GET", "/status").code, 200u);  // the last snapshot stays
}

dashboard::Request Get(const std::string& path, const char* authorization = nullptr) {
  dashboard::Request r;
  r.method = "GET";
  r.path = path;
  // Takes the whole header value, scheme included. Without one the field stays unset, as for a
  // client that sends no header.
  if (authorization != nullptr) r.authorization = authorization;
  return r;
}

TEST(StatusServerAnswers, TheTokenGuardsAllButHealthAndThePagesOwnFiles) {
  StatusServer server;
  server.Dashboard().SetToken("t0k3n");
  server.Publish(std::make_shared<Snapshot>(BuildView()));
  for (const char* path : {"/status", "/metrics", "/texts", "/log/M7_Quorvel_1"}) {
    EXPECT_EQ(server.Respond(Get(path)).code, 401u) << path;
    EXPECT_EQ(server.Respond(Get(path, "Bearer wrong")).code, 401u) << path;
    // Checks only that the token lets the request through; what the path then answers is not the
    // matter here.
    EXPECT_NE(server.Respond(Get(path, "Bearer t0k3n")).code, 401u) << path;
  }
  dashboard::Request delta = Get("/status");
  // A request for changes is refused as well, since Respond asks for the token before it lets the
  // dashboard answer.
  delta.since = "0";
  EXPECT_EQ(server.Respond(delta).code, 401u);
  EXPECT_EQ(server.Respond(Get("/healthz")).code, 200u);
  EXPECT_EQ(server.Respond(Get("/")).code, 200u);
  EXPECT_EQ(server.Respond(Get("/dashboard.js")).code, 200u);
  // An unknown path is turned away before the token is looked at, so it gives 404 even without
  // one.
  EXPECT_EQ(server.Respond(Get("/nothing")).code, 404u);
}

TEST(StatusServerAnswers, StatusHasOneTagPerSnapshotAndAnswers304ForIt) {
  StatusServer server;
  server.Publish(std::make_shared<Snapshot>(BuildView()));
  const StatusServer::Response first = server.Respond(Get("/status"));
  ASSERT_EQ(first.code, 200u);
  ASSERT_FALSE(first.etag.empty());
  dashboard::Request again = Get("/status");
  again.if_none_match = first.etag;
  const StatusServer::Response same = server.Respond(again);
  EXPECT_EQ(same.code, 304u);
  EXPECT_EQ(same.text, "");
  // The header may list several tags, and a weak mark before ours must not prevent the match.
  again.if_none_match = "W/" + first.etag + ", \"other\"";
  EXPECT_EQ(server.Respond(again).code, 304u);
  // The content is the same, but the tag comes from the count of published snapshots, so every
  // Publish makes a new one and the client's old tag no longer matches.
  server.Publish(std::make_shared<Snapshot>(BuildView()));
  const StatusServer::Response next = server.Respond(again);
  EXPECT_EQ(next.code, 200u);
  EXPECT_NE(next.etag, first.etag);
  EXPECT_FALSE(next.text.empty());
}

TEST(Healthy, ATickWithinFiveSeconds) {
  const auto now = std::chrono::steady_clock::now();
  Snapshot snapshot;
  EXPECT_FALSE(Healthy(nullptr, now));
  // The time is passed in, so both sides of the limit are tested with fixed distances, without
  // waiting.
  snapshot.published_at = now - std::chrono::milliseconds(4900);
  EXPECT_TRUE(Healthy(&snapshot, now));
  snapshot.published_at = now - std::chrono::milliseconds(5100);
  EXPECT_FALSE(Healthy(&snapshot, now));
}

}  // namespace
}  // namespace quorvel::station

namespace quorvel::station {
namespace {

// A station on a PLC whose link is down, beside one on the simulated controller.
Snapshot WithPlcs() {
  Snapshot snapshot = BuildView();
  // Only the first station is moved to the PLC. The second keeps its empty address and so serves
  // as the simulated one in the tests that use this snapshot.
  auto on_plc = std::make_shared<StationView>(*snapshot.stations[0]);
  on_plc->controller_plc = "10.0.0.5:502";
  on_plc->controller_up = false;
  on_plc->controller_since = 1700000000.5;
  on_plc->controller_error = "PLC 10.0.0.5:502: scanning unit 1, registers 0-124: no answer";
  on_plc->last_failure = "PLC 10.0.0.5:502: reading V (unit 1, register 0): the PLC is down";
  snapshot.stations[0] = on_plc;
  PlcScans scans;
  scans.plc = "10.0.0.5:502";
  // One scan lies under the 0.005 bound and one well above it, so that bucket must show 1 and +Inf
  // 2.
  scans.scan_seconds.Observe(0.003);
  scans.scan_seconds.Observe(0.2);
  snapshot.plcs = {scans};
  return snapshot;
}

TEST(StatusJson, NamesEachStationsControllerAndLastFailure) {
  const nlohmann::json j = nlohmann::json::parse(StatusJson(WithPlcs()));
  const nlohmann::json& a = j["stations"][0]["controller"];
  EXPECT_EQ(a["plc"], "10.0.0.5:502");
  EXPECT_EQ(a["up"], false);
  EXPECT_EQ(a["since"], "2023-11-14T22:13:20.500Z");
  EXPECT_EQ(a["last_error"], "PLC 10.0.0.5:502: scanning unit 1, registers 0-124: no answer");
  EXPECT_EQ(j["stations"][0]["last_failure"],
            "PLC 10.0.0.5:502: reading V (unit 1, register 0): the PLC is down");
  const nlohmann::json& b = j["stations"][1];
  EXPECT_TRUE(b["controller"]["plc"].is_null());
  // Up is true because Link writes it so for a station without an address.
  EXPECT_EQ(b["controller"]["up"], true);
  EXPECT_TRUE(b["last_failure"].is_null());
}

TEST(StatusJson, NamesEachStationsServerSession) {
  const struct {
    const char* name;
    std::string broker;
    bool connected;
    double since;
    std::string error;
    nlohmann::json expected;
  } rows[] = {
      {"simulated", "", true, 0, "", {{"broker", nullptr}, {"connected", true}}},
      {"connected",
       "127.0.0.1:1883",
       true,
       1700000000.5,
       "",
       {{"broker", "127.0.0.1:1883"},
        {"connected", true},
        {"since", "2023-11-14T22:13:20.500Z"},
        {"last_error", nullptr}}},
      {"down with the cause of the last attempt",
       "127.0.0.1:1883",
       false,
       1700000001,
       "broker 127.0.0.1:1883: the connection was refused",
       {{"broker", "127.0.0.1:1883"},
        {"connected", false},
        {"since", "2023-11-14T22:13:21.000Z"},
        {"last_error", "broker 127.0.0.1:1883: the connection was refused"}}},
      {"not looked at yet",
       "127.0.0.1:1883",
       false,
       0,
       "",
       {{"broker", "127.0.0.1:1883"},
        {"connected", false},
        {"since", nullptr},
        {"last_error", nullptr}}},
  };
  for (const auto& row : rows) {
    Snapshot snapshot = BuildView();
    auto s = std::make_shared<StationView>(*snapshot.stations[0]);
    s->server_broker = row.broker;
    s->server_connected = row.connected;
    s->server_since = row.since;
    s->server_error = row.error;
    snapshot.stations[0] = s;
    const nlohmann::json j = nlohmann::json::parse(StatusJson(snapshot));
    // Compares the whole object, so the simulated row also proves that since and last_error are
    // absent, not null. In the last row the time is 0, which TimeOrNull turns into null. Key order
    // does not count in this JSON type; the byte comparison above covers it.
    EXPECT_EQ(j["stations"][0]["server"], row.expected) << row.name;
  }
}

// Each station's server session, 1 while connected; the simulated server is always
// connected.
TEST(MetricsText, ShowsEachStationsServerSessionConnected) {
  Snapshot snapshot = BuildView();
  auto down = std::make_shared<StationView>(*snapshot.stations[0]);
  down->server_broker = "127.0.0.1:1883";
  down->server_connected = false;
  down->server_error = "broker 127.0.0.1:1883: the connection was refused";
  snapshot.stations[0] = down;
  const std::string text = MetricsText(snapshot);
  EXPECT_EQ(Wert(text, "quorvel_server_connected{station=\"M7_Quorvel_1\"}"), 0);
  EXPECT_EQ(Wert(text, "quorvel_server_connected{station=\"Süd \\\"2\\\"\\\\\\nx\"}"), 1);
}

TEST(MetricsText, ShowsEachControllerUpAndThePlcsScans) {
  const std::string text = MetricsText(WithPlcs());
  // The first station's link is down and the second has none; a station without a PLC must count
  // as up, or every simulated one would raise an alarm.
  EXPECT_EQ(Wert(text, "quorvel_controller_up{station=\"M7_Quorvel_1\"}"), 0);
  EXPECT_EQ(Wert(text, "quorvel_controller_up{station=\"Süd \\\"2\\\"\\\\\\nx\"}"), 1);
  EXPECT_EQ(Wert(text, "quorvel_controller_scan_seconds_bucket{plc=\"10.0.0.5:502\",le=\"0.005\"}"),
            1);
  EXPECT_EQ(Wert(text, "quorvel_controller_scan_seconds_bucket{plc=\"10.0.0.5:502\",le=\"+Inf\"}"),
            2);
  EXPECT_EQ(Wert(text, "quorvel_controller_scan_seconds_count{plc=\"10.0.0.5:502\"}"), 2);
  // Without PLCs there is no scan family.
  EXPECT_EQ(MetricsText(BuildView()).find("quorvel_controller_scan_seconds"), std::string::npos);
}

TEST(Readyz, OnlyWhileEveryStationIsConnectedAndItsControllerUp) {
  struct Row {
    const char* name;
    int state;
    bool up;
    bool session;  // the server session connected
    unsigned code;
    std::string why;
  };
  // Ready checks the controller, then the session, then the state, and reports the first that
  // fails. So the last row, with the session down and state 3, must name the session and not the
  // state.
  const Row rows[] = {
      {"ConnectedAndUp", 1, true, true, 200, "ready\n"},
      {"ControllerDown", 1, false, true, 503,
       "M7_Quorvel_1: its controller 10.0.0.5:502 is down\n"},
      {"NotConnected", 5, true, true, 503, "M7_Quorvel_1 is not connected (state 5)\n"},
      // The session has gone before the station's next test step has noticed it.
      {"SessionDown", 1, true, false, 503,
       "M7_Quorvel_1: its server session with 127.0.0.1:1883 is down\n"},
      {"SessionDownAndNotConnected", 3, true, false, 503,
       "M7_Quorvel_1: its server session with 127.0.0.1:1883 is down\n"},
  };
  for (const Row& row : rows) {
    Snapshot snapshot = WithPlcs();
    auto a = std::make_shared<StationView>(*snapshot.stations[0]);
    a->state = row.state;
    // WithPlcs leaves the controller down, so each row sets it anew; the address stays and appears
    // in the message.
    a->controller_up = row.up;
    a->server_broker = "127.0.0.1:1883";
    a->server_connected = row.session;
    snapshot.stations[0] = a;
    StatusServer server;
    server.Publish(std::make_shared<const Snapshot>(snapshot));
    const StatusServer::Response r = server.Respond("GET", "/readyz");
    EXPECT_EQ(r.code, row.code) << row.name;
    EXPECT_EQ(r.text, row.why) << row.name;
  }
  StatusServer starting;
  // Without a snapshot Ready returns false with the reason "starting", so a program that has not
  // ticked yet is not ready.
  EXPECT_EQ(starting.Respond("GET", "/readyz").code, 503u);
}

}  // namespace
}  // namespace quorvel::station
