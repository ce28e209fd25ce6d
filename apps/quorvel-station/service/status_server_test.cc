// The texts of the status endpoint, rendered from a snapshot, and the answers to requests.
#include "service/status_server.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dashboard/resources.h"
#include <nlohmann/json.hpp>

namespace quorvel::station {
namespace {

Snapshot BuildView() {
  Snapshot snapshot;
  snapshot.deepest_nesting = 2;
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
  a.ticks = 3;
  a.last_tick = 1700000000.25;
  a.log_file = "/var/lib/quorvel/Quorvel-M7_1.log";
  a.tick_duration.Observe(0.0005);
  a.tick_duration.Observe(0.003);
  a.tick_duration.Observe(2.0);
  StationView b = a;
  b.instance = "Süd \"2\"\\\nx";
  b.error_line = "10:00:01 #20: Server status could not be read";
  b.error_time = "10:00:01";
  b.tick_duration = {};
  snapshot.stations = {std::make_shared<StationView>(a), std::make_shared<StationView>(b)};
  return snapshot;
}

// The value of the sample line that begins with `start` (name and labels), or -1.
double Wert(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(start + " ", 0) == 0) return std::stod(line.substr(start.size() + 1));
  }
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
  EXPECT_EQ(a["error_line"], "");
  EXPECT_TRUE(a["error_line_time"].is_null());
  EXPECT_EQ(a["records_to_controller"], 4);
  EXPECT_EQ(a["records_to_server"], 5);
  EXPECT_EQ(a["failures_reported"], 6);
  EXPECT_EQ(a["connection_attempts"], 7);
  EXPECT_EQ(a["last_tick"], "2023-11-14T22:13:20.250Z");
  EXPECT_EQ(a["log_file"], "/var/lib/quorvel/Quorvel-M7_1.log");
  EXPECT_EQ(j["stations"][1]["error_line_time"], "10:00:01");
  EXPECT_EQ(j["stations"][1]["instance"], "Süd \"2\"\\\nx");
}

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
  StatusServer server;
  server.Publish(std::make_shared<Snapshot>(BuildView()));
  StatusServer::Response a = server.Respond("GET", "/metrics");
  const std::string text = a.text;
  const char* room = a.text.data();
  server.GiveBack(std::move(a.text));
  const StatusServer::Response b = server.Respond("GET", "/metrics");
  EXPECT_EQ(b.text.data(), room);
  // The stations' part as MetricsText writes it, then the build and the process's figures
  // (whose CPU time and memory move between two answers).
  const std::string stations = MetricsText(BuildView());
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

TEST(MetricsText, LabelValuesEscapeBackslashQuoteAndLineFeed) {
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
        "quorvel_tick_duration_seconds histogram"}) {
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
  const std::string h = "quorvel_tick_duration_seconds";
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
  EXPECT_EQ(server.Respond("GET", "/healthz").code, 503u);  // nothing published yet
  EXPECT_EQ(server.Respond("GET", "/status").code, 503u);
  server.Publish(std::make_shared<Snapshot>(BuildView()));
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
  old.published_at -= std::chrono::seconds(6);
  server.Publish(std::make_shared<Snapshot>(old));
  EXPECT_EQ(server.Respond("GET", "/healthz").code, 503u);
  EXPECT_EQ(server.Respond("GET", "/status").code, 200u);  // the last snapshot stays
}

dashboard::Request Get(const std::string& path, const char* authorization = nullptr) {
  dashboard::Request r;
  r.method = "GET";
  r.path = path;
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
    EXPECT_NE(server.Respond(Get(path, "Bearer t0k3n")).code, 401u) << path;
  }
  dashboard::Request delta = Get("/status");
  delta.since = "0";
  EXPECT_EQ(server.Respond(delta).code, 401u);
  EXPECT_EQ(server.Respond(Get("/healthz")).code, 200u);
  EXPECT_EQ(server.Respond(Get("/")).code, 200u);
  EXPECT_EQ(server.Respond(Get("/dashboard.js")).code, 200u);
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
  again.if_none_match = "W/" + first.etag + ", \"other\"";
  EXPECT_EQ(server.Respond(again).code, 304u);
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
  auto on_plc = std::make_shared<StationView>(*snapshot.stations[0]);
  on_plc->controller_plc = "10.0.0.5:502";
  on_plc->controller_up = false;
  on_plc->controller_since = 1700000000.5;
  on_plc->controller_error = "PLC 10.0.0.5:502: scanning unit 1, registers 0-124: no answer";
  on_plc->last_failure = "PLC 10.0.0.5:502: reading V (unit 1, register 0): the PLC is down";
  snapshot.stations[0] = on_plc;
  PlcScans scans;
  scans.plc = "10.0.0.5:502";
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
    EXPECT_EQ(j["stations"][0]["server"], row.expected) << row.name;
  }
}

TEST(MetricsText, ShowsEachControllerUpAndThePlcsScans) {
  const std::string text = MetricsText(WithPlcs());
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
    unsigned code;
    std::string why;
  };
  const Row rows[] = {
      {"ConnectedAndUp", 1, true, 200, "ready\n"},
      {"ControllerDown", 1, false, 503, "M7_Quorvel_1: its controller 10.0.0.5:502 is down\n"},
      {"NotConnected", 5, true, 503, "M7_Quorvel_1 is not connected (state 5)\n"},
  };
  for (const Row& row : rows) {
    Snapshot snapshot = WithPlcs();
    auto a = std::make_shared<StationView>(*snapshot.stations[0]);
    a->state = row.state;
    a->controller_up = row.up;
    snapshot.stations[0] = a;
    StatusServer server;
    server.Publish(std::make_shared<const Snapshot>(snapshot));
    const StatusServer::Response r = server.Respond("GET", "/readyz");
    EXPECT_EQ(r.code, row.code) << row.name;
    EXPECT_EQ(r.text, row.why) << row.name;
  }
  StatusServer starting;
  EXPECT_EQ(starting.Respond("GET", "/readyz").code, 503u);
}

}  // namespace
}  // namespace quorvel::station
