#include "connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "base/fehler.h"
#include "plc_process.h"

namespace quorvel::modbus {
namespace {

using namespace std::chrono_literals;
using testing::Description;
using testing::PlcKind;
using testing::PlcOptions;
using testing::PlcProcess;
using testing::RawClient;
using Clock = std::chrono::steady_clock;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --- the address of a PLC ------------------------------------------------------------------

struct UrlRow {
  const char* name;
  std::string url;
  std::string host;  // empty: the URL is refused
  int port = 502;
  int pipeline = 0;
};

class EndpointTest : public ::testing::TestWithParam<UrlRow> {};

TEST_P(EndpointTest, ReadsHostAndPortOrRefusesTheUrl) {
  const UrlRow& row = GetParam();
  if (row.host.empty()) {
    EXPECT_THROW(ParseEndpoint(row.url), Fehler);
    return;
  }
  const Endpoint e = ParseEndpoint(row.url);
  EXPECT_EQ(e.host, row.host);
  EXPECT_EQ(e.port, row.port);
  EXPECT_EQ(e.pipeline, row.pipeline);
  EXPECT_EQ(e.Name(), (Endpoint{row.host, row.port}.Name()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndpointTest,
    ::testing::Values(UrlRow{"DefaultPort", "modbus://10.0.0.5", "10.0.0.5"},
                      UrlRow{"Port", "modbus://plc-3.local:1502", "plc-3.local", 1502},
                      UrlRow{"IPv6", "modbus://[::1]:5020", "::1", 5020},
                      UrlRow{"IPv6DefaultPort", "modbus://[fe80::1]", "fe80::1"},
                      UrlRow{"OtherScheme", "tcp://10.0.0.5", ""},
                      UrlRow{"NoHost", "modbus://:502", ""},
                      UrlRow{"EmptyPort", "modbus://10.0.0.5:", ""},
                      UrlRow{"PortZero", "modbus://10.0.0.5:0", ""},
                      UrlRow{"PortTooLarge", "modbus://10.0.0.5:65536", ""},
                      UrlRow{"PortNotANumber", "modbus://10.0.0.5:50a", ""},
                      UrlRow{"IPv6WithoutBrackets", "modbus://::1:502", ""},
                      UrlRow{"Path", "modbus://10.0.0.5/plc", ""},
                      UrlRow{"UnclosedBracket", "modbus://[::1:502", ""},
                      UrlRow{"Pipeline", "modbus://10.0.0.5:1502?pipeline=16", "10.0.0.5", 1502,
                             16},
                      UrlRow{"PipelineDefaultPort", "modbus://[::1]?pipeline=1", "::1", 502, 1},
                      UrlRow{"PipelineLongest", "modbus://h?pipeline=255", "h", 502, 255},
                      UrlRow{"PipelineZero", "modbus://10.0.0.5?pipeline=0", ""},
                      UrlRow{"PipelineTooDeep", "modbus://10.0.0.5?pipeline=256", ""},
                      UrlRow{"PipelineEmpty", "modbus://10.0.0.5?pipeline=", ""},
                      UrlRow{"PipelineNotANumber", "modbus://10.0.0.5?pipeline=8x", ""},
                      UrlRow{"OtherParameter", "modbus://10.0.0.5?depth=8", ""},
                      UrlRow{"QueryWithoutHost", "modbus://?pipeline=2", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointNameTest, BracketsAnIPv6Address) {
  EXPECT_EQ((Endpoint{"::1", 5020}.Name()), "[::1]:5020");
  EXPECT_EQ((Endpoint{"10.0.0.5", 502}.Name()), "10.0.0.5:502");
}

// --- a connection to a real PLC ------------------------------------------------------------

constexpr Timeouts kTimeouts{300ms, 300ms};

TEST(ConnectionTest, RequestsLeaveWithoutDelayOverIPv4AndIPv6) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    PlcProcess plc({.host = host});
    Connection c(plc.endpoint());
    std::vector<std::uint16_t> r(1);
    c.Read(1, 0, r, 1, kTimeouts, "reading");
    ASSERT_TRUE(c.Connected()) << host;
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(c.Socket(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0) << host;
    EXPECT_NE(on, 0) << host;
  }
}

TEST(ConnectionTest, ASilentPlcFailsTheCallAfterTheResponseTimeOut) {
  PlcProcess plc({.silent = true});
  Connection c(plc.endpoint());
  std::vector<std::uint16_t> r(10);
  const auto start = Clock::now();
  const std::string d = Description([&] { c.Read(1, 0, r, 1, kTimeouts, "reading X"); });
  const auto took = Clock::now() - start;
  EXPECT_EQ(d, "PLC " + plc.endpoint().Name() + ": reading X: no answer within 300 ms");
  EXPECT_GE(took, 290ms);
  // The connect was immediate; the bound is one response and one connect time-out.
  EXPECT_LT(took, kTimeouts.response + kTimeouts.connect);
  EXPECT_FALSE(c.Connected());
}

TEST(ConnectionTest, TheRequestsOfOneCallShareOneResponseTimeOut) {
  // Each answer comes after 280 ms; 500 registers take four requests. The third starts 40 ms
  // before the call's time-out and may wait no longer than that.
  PlcProcess plc({.delay_ms = 280});
  Connection c(plc.endpoint());
  const Timeouts t{600ms, 50ms};
  std::vector<std::uint16_t> r(500);
  const auto start = Clock::now();
  const std::string d = Description([&] { c.Read(1, 0, r, 1, t, "reading X"); });
  const auto took = Clock::now() - start;
  EXPECT_TRUE(Contains(d, "no answer within 600 ms")) << d;
  EXPECT_LT(took, t.response + t.connect + 100ms);

  // Within its time-out a call of four requests succeeds.
  const std::string ok = Description([&] {
    c.Read(1, 0, r, 1, Timeouts{2000ms, 100ms}, "reading X");
  });
  EXPECT_EQ(ok, "(no failure)");
}

TEST(ConnectionTest, AFailedRequestClosesAndTheNextCallConnectsAgain) {
  PlcProcess plc({});
  Connection c(plc.endpoint());
  std::vector<std::uint16_t> r(2);
  c.Read(1, 0, r, 1, kTimeouts, "reading X");
  ASSERT_TRUE(c.Connected());

  plc.Stop();
  EXPECT_TRUE(Contains(Description([&] { c.Read(1, 0, r, 1, kTimeouts, "reading X"); }),
                       "PLC " + plc.endpoint().Name() + ": reading X: "));
  EXPECT_FALSE(c.Connected());
  EXPECT_TRUE(Contains(Description([&] { c.Read(1, 0, r, 1, kTimeouts, "reading X"); }),
                       "reading X: no connection: Connection refused"));

  plc.Restart();
  RawClient(plc.endpoint()).Write(0, {7, 8});
  c.Read(1, 0, r, 1, kTimeouts, "reading X");
  EXPECT_EQ(r, (std::vector<std::uint16_t>{7, 8}));
}

TEST(ConnectionTest, AnUnreachableHostCostsOneConnectTimeOut) {
  // 192.0.2.0/24 is reserved for documentation: nothing answers there, or the network says
  // at once that it cannot be reached.
  Connection c(Endpoint{"192.0.2.1", 502});
  std::vector<std::uint16_t> r(1);
  const auto start = Clock::now();
  const std::string d = Description([&] {
    c.Read(1, 0, r, 1, Timeouts{300ms, 200ms}, "reading X");
  });
  const auto took = Clock::now() - start;
  EXPECT_TRUE(Contains(d, "PLC 192.0.2.1:502: reading X: no connection: ")) << d;
  EXPECT_LT(took, 200ms + 50ms);
}

TEST(ConnectionTest, AnExceptionResponseFailsWithItsDescriptionAndKeepsTheConnection) {
  PlcProcess plc({.registers = 100});
  Connection c(plc.endpoint());
  std::vector<std::uint16_t> r(10);
  c.Read(1, 0, r, 1, kTimeouts, "reading X");
  const int socket = c.Socket();
  EXPECT_EQ(Description([&] { c.Read(1, 95, r, 1, kTimeouts, "reading X"); }),
            "PLC " + plc.endpoint().Name() + ": reading X: Illegal data address (exception 2)");
  EXPECT_EQ(Description([&] { c.Write(1, 99, r, 1, kTimeouts, "writing X"); }),
            "PLC " + plc.endpoint().Name() + ": writing X: Illegal data address (exception 2)");
  EXPECT_EQ(c.Socket(), socket);
  c.Read(1, 90, r, 1, kTimeouts, "reading X");
}

// An answer that does not belong to the request (another transaction id) fails the call,
// reads or writes alike, and closes the connection, so that no late answer is taken for the
// next request; the next call connects again and gets the right registers.
TEST(ConnectionTest, AnAnswerWithAWrongTransactionIdFailsTheCallAndTheNextConnectsAgain) {
  PlcProcess plc({.wrong_transaction_ids = 2});
  Connection c(plc.endpoint());
  std::vector<std::uint16_t> r(2);
  EXPECT_EQ(
      Description([&] { c.Read(1, 0, r, 1, kTimeouts, "reading X"); }),
      "PLC " + plc.endpoint().Name() + ": reading X: an answer that does not match the request");
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(
      Description([&] { c.Write(1, 0, r, 1, kTimeouts, "writing X"); }),
      "PLC " + plc.endpoint().Name() + ": writing X: an answer that does not match the request");
  EXPECT_FALSE(c.Connected());
  RawClient(plc.endpoint()).Write(0, {7, 8});
  c.Read(1, 0, r, 1, kTimeouts, "reading X");
  EXPECT_EQ(r, (std::vector<std::uint16_t>{7, 8}));
  EXPECT_TRUE(c.Connected());
}

TEST(ConnectionTest, LongBlocksAreSplitIntoRequestsTheProtocolAllows) {
  for (PlcKind kind : {PlcKind::kLibmodbus, PlcKind::kPymodbus}) {
    PlcProcess plc({.kind = kind});
    std::vector<std::uint16_t> pattern(601);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint16_t>(i * 3);
    Connection c(plc.endpoint());
    // Groups of two registers: requests of 124 and 122 registers.
    c.Write(1, 1000, std::span<const std::uint16_t>(pattern).first(600), 2, kTimeouts, "w");
    c.Write(1, 1600, std::span<const std::uint16_t>(pattern).subspan(600), 1, kTimeouts, "w");
    EXPECT_EQ(RawClient(plc.endpoint()).Read(1000, 601), pattern);
    std::vector<std::uint16_t> back(601);
    c.Read(1, 1000, back, 1, kTimeouts, "r");
    EXPECT_EQ(back, pattern);
  }
}

// Ten reads of a hundred registers each, four at a time on the wire: each answer lands in its
// own request's registers, in the order sent, and a refused request in the middle is named
// on its own while the others read on over the same connection.
TEST(ConnectionTest, PipelinedReadsTakeEachAnswerForItsRequest) {
  for (PlcKind kind : {PlcKind::kLibmodbus, PlcKind::kPymodbus}) {
    PlcProcess plc({.kind = kind, .delay_ms = 5});
    std::vector<std::uint16_t> pattern(1000);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      pattern[i] = static_cast<std::uint16_t>(i * 7 + 1);
    }
    Connection c(plc.endpoint());
    c.Write(1, 0, pattern, 1, kTimeouts, "w");
    const int socket = c.Socket();

    std::vector<std::vector<std::uint16_t>> out(10, std::vector<std::uint16_t>(100));
    std::vector<Connection::ReadRequest> requests;
    for (int i = 0; i < 10; ++i) requests.push_back({1, i * 100, out[static_cast<std::size_t>(i)]});
    requests[6].address = 9950;  // 9950-10049: beyond the PLC's registers
    std::vector<std::size_t> order;
    std::string refusal;
    c.ReadEach(
        requests, 4, kTimeouts, [](std::size_t i) { return "block " + std::to_string(i); },
        [&](std::size_t i, const std::string& r) {
          order.push_back(i);
          if (!r.empty()) refusal = r;
        });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}))
        << ::testing::PrintToString(kind);
    EXPECT_EQ(refusal,
              "PLC " + plc.endpoint().Name() + ": block 6: Illegal data address (exception 2)")
        << ::testing::PrintToString(kind);
    for (std::size_t i = 0; i < 10; ++i) {
      if (i == 6) continue;
      EXPECT_TRUE(std::equal(out[i].begin(), out[i].end(), pattern.begin() + i * 100))
          << ::testing::PrintToString(kind) << " block " << i;
    }
    EXPECT_EQ(c.Socket(), socket) << ::testing::PrintToString(kind);
  }
}

// Ten writes, four at a time on the wire: the PLC confirms each in the order sent, a refused
// one in the middle is named on its own, and the others land in their registers over the
// same connection, a later write of a register after an earlier one.
TEST(ConnectionTest, PipelinedWritesAreConfirmedEachInTheOrderSent) {
  for (PlcKind kind : {PlcKind::kLibmodbus, PlcKind::kPymodbus}) {
    PlcProcess plc({.kind = kind, .delay_ms = 5});
    Connection c(plc.endpoint());
    std::vector<std::vector<std::uint16_t>> values(10, std::vector<std::uint16_t>(100));
    values[9].resize(50);
    std::vector<Connection::WriteRequest> requests;
    for (int i = 0; i < 10; ++i) {
      auto& v = values[static_cast<std::size_t>(i)];
      for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<std::uint16_t>(i * 1000 + k);
      requests.push_back({1, i * 100, v});
    }
    requests[6].address = 9950;  // 9950-10049: beyond the PLC's registers
    // The last (50 registers) overwrites the first's registers 50-99: it must come after it.
    requests[9].address = 50;
    std::vector<std::size_t> order;
    std::string refusal;
    c.WriteEach(
        requests, 4, kTimeouts, [](std::size_t i) { return "write " + std::to_string(i); },
        [&](std::size_t i, const std::string& r) {
          order.push_back(i);
          if (!r.empty()) refusal = r;
        });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}))
        << ::testing::PrintToString(kind);
    EXPECT_EQ(refusal,
              "PLC " + plc.endpoint().Name() + ": write 6: Illegal data address (exception 2)")
        << ::testing::PrintToString(kind);
    RawClient raw(plc.endpoint());
    const std::vector<std::uint16_t> back = raw.Read(0, 900);
    for (std::size_t i = 0; i < 9; ++i) {
      if (i == 6) continue;
      const std::size_t from = i == 0 ? 0 : i * 100;
      const std::vector<std::uint16_t>& expected = values[i];
      const std::size_t n = i == 0 ? 50 : 100;  // the first's second half is the last's
      EXPECT_TRUE(std::equal(back.begin() + static_cast<std::ptrdiff_t>(from),
                             back.begin() + static_cast<std::ptrdiff_t>(from + n),
                             expected.begin()))
          << ::testing::PrintToString(kind) << " write " << i;
    }
    EXPECT_TRUE(std::equal(back.begin() + 50, back.begin() + 100, values[9].begin()))
        << ::testing::PrintToString(kind);
  }
}

// A PLC that serves one request at a time drops what comes while it answers: the requests
// beyond the first of a pipeline get no answer, the call fails after the time-out with the
// request waiting longest named, and one at a time the same reads go through.
TEST(ConnectionTest, APipelineOnAPlcThatServesOneAtATimeTimesOut) {
  PlcProcess plc({.delay_ms = 20, .one_at_a_time = true});
  RawClient(plc.endpoint()).Write(0, {1, 2, 3, 4});
  Connection c(plc.endpoint());
  std::vector<std::uint16_t> out(4);
  std::vector<Connection::ReadRequest> requests;
  for (int i = 0; i < 4; ++i) requests.push_back({1, i, std::span(out).subspan(i, 1)});
  const auto what = [](std::size_t i) { return "register " + std::to_string(i); };
  EXPECT_EQ(Description([&] { c.ReadEach(requests, 4, kTimeouts, what, [](auto, auto&) {}); }),
            "PLC " + plc.endpoint().Name() + ": register 1: no answer within 300 ms");
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(c.Unanswered(), 3u);

  std::vector<std::string> refusals;
  c.ReadEach(requests, 1, kTimeouts, what,
             [&](std::size_t, const std::string& r) { refusals.push_back(r); });
  EXPECT_EQ(refusals, std::vector<std::string>(4));
  EXPECT_EQ(out, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(c.Unanswered(), 0u);
}

// One window of 24 reads, two of them beyond the PLC's registers (exception answers, shorter
// than the registers asked for), on PLCs whose answers arrive differently: held until the
// first is acknowledged (Nagle's algorithm), each in a segment of its own, in two bursts 60 ms
// apart. The link sleeps until the bytes of the window's rest are in, so each shape must
// still deliver every answer to its request, in order, and name both exceptions, well
// within the time-out and on the same connection.
TEST(ConnectionTest, AWindowsAnswersAreTakenWhateverShapeTheyArriveIn) {
  struct Row {
    const char* name;
    PlcOptions plc;
  };
  for (const Row& row : {
           Row{"held until the first is acknowledged", {.delay_ms = 5}},
           Row{"each a segment of its own", {.delay_ms = 5, .no_delay = true}},
           Row{"in two bursts", {.delay_ms = 5, .late_every = 12, .late_ms = 60}},
           Row{"in two bursts, each answer a segment",
               {.delay_ms = 5, .late_every = 12, .late_ms = 60, .no_delay = true}},
       }) {
    PlcProcess plc(row.plc);
    std::vector<std::uint16_t> pattern(2400);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      pattern[i] = static_cast<std::uint16_t>(i * 3 + 5);
    }
    // Time-outs far beyond the late burst: a link that waits for bytes that never come
    // fails the call.
    const Timeouts timeouts{5000ms, 5000ms};
    Connection c(plc.endpoint());
    c.Write(1, 0, pattern, 1, timeouts, "w");
    const int socket = c.Socket();
    for (int pass = 0; pass < 3; ++pass) {  // the later passes know the round trip
      std::vector<std::vector<std::uint16_t>> out(24, std::vector<std::uint16_t>(100));
      std::vector<Connection::ReadRequest> requests;
      for (int i = 0; i < 24; ++i) {
        requests.push_back({1, i * 100, out[static_cast<std::size_t>(i)]});
      }
      requests[9].address = 9950;  // beyond the PLC's registers
      requests[17].address = 9990;
      std::vector<std::size_t> order;
      std::map<std::size_t, std::string> refusals;
      c.ReadEach(
          requests, kLongestPipeline, timeouts,
          [](std::size_t i) { return "block " + std::to_string(i); },
          [&](std::size_t i, const std::string& r) {
            order.push_back(i);
            if (!r.empty()) refusals[i] = r;
          });
      std::vector<std::size_t> all(24);
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      EXPECT_EQ(order, all) << row.name << " pass " << pass;
      const std::string prefix = "PLC " + plc.endpoint().Name() + ": block ";
      EXPECT_EQ(refusals, (std::map<std::size_t, std::string>{
                              {9, prefix + "9: Illegal data address (exception 2)"},
                              {17, prefix + "17: Illegal data address (exception 2)"}}))
          << row.name << " pass " << pass;
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (i == 9 || i == 17) continue;
        EXPECT_TRUE(std::equal(out[i].begin(), out[i].end(), pattern.begin() + i * 100))
            << row.name << " pass " << pass << " block " << i;
      }
      EXPECT_EQ(c.Socket(), socket) << row.name << " pass " << pass;
    }
  }
}

// A PLC that takes four requests at once and drops what comes beyond: the window's first four
// answers are handed over, and the call fails naming the fifth request after the time-out,
// not later, as a request without an answer always does.
TEST(ConnectionTest, APlcThatAnswersFewerRequestsThanTheWindowFailsAfterOneTimeOut) {
  for (const bool no_delay : {false, true}) {
    PlcProcess plc({.delay_ms = 5, .queue = 4, .no_delay = no_delay});
    Connection c(plc.endpoint());
    std::vector<std::uint16_t> out(10);
    std::vector<Connection::ReadRequest> requests;
    for (int i = 0; i < 10; ++i) requests.push_back({1, i, std::span(out).subspan(i, 1)});
    std::vector<std::size_t> answered;
    const auto start = Clock::now();
    EXPECT_EQ(Description([&] {
                c.ReadEach(
                    requests, 10, kTimeouts,
                    [](std::size_t i) { return "register " + std::to_string(i); },
                    [&](std::size_t i, const std::string&) { answered.push_back(i); });
              }),
              "PLC " + plc.endpoint().Name() + ": register 4: no answer within 300 ms")
        << no_delay;
    const auto took = Clock::now() - start;
    EXPECT_EQ(answered, (std::vector<std::size_t>{0, 1, 2, 3})) << no_delay;
    EXPECT_EQ(c.Answered(), 4u) << no_delay;
    EXPECT_EQ(c.Unanswered(), 6u) << no_delay;
    EXPECT_TRUE(c.TimedOut()) << no_delay;
    EXPECT_GE(took, 300ms) << no_delay;
    // One time-out, not one per request unanswered (1.8 s).
    EXPECT_LT(took, 1500ms) << no_delay;
  }
}

TEST(SharedConnectionTest, OneConnectionPerEndpointWhileAnyoneHoldsIt) {
  PlcProcess plc({});
  const Endpoint e = plc.endpoint();
  std::shared_ptr<Connection> a = SharedConnection(Endpoint{"localhost", e.port});
  std::shared_ptr<Connection> b = SharedConnection(Endpoint{"LocalHost", e.port});
  EXPECT_EQ(a, b);
  PlcProcess other({});
  EXPECT_NE(SharedConnection(other.endpoint()), a);

  std::vector<std::uint16_t> r(1);
  a->Read(1, 0, r, 1, kTimeouts, "r");
  b->Read(1, 0, r, 1, kTimeouts, "r");
  EXPECT_EQ(a->Socket(), b->Socket());

  // Released by everyone, the connection is closed; the next user gets a new one.
  a.reset();
  b.reset();
  EXPECT_FALSE(SharedConnection(Endpoint{"localhost", e.port})->Connected());
}

}  // namespace
}  // namespace quorvel::modbus
