// The transports' table: each URL's scheme finds its transport, an unknown one is refused
// with the schemes there are.
#include "transports/transports.h"

#include <gtest/gtest.h>

namespace quorvel::station {
namespace {

// An empty URL means the simulation, while "mqtt" without "://" is refused. The scheme is what
// tells the mqtt and mqtts rows apart, as both share one open function.
TEST(Transports, EachSchemeFindsItsServer) {
  const struct {
    const char* url;
    const char* scheme;  // nullptr: refused
  } rows[] = {
      {"", "sim"},           {"sim", "sim"},   {"mqtt://h:1884", "mqtt"}, {"mqtts://h", "mqtts"},
      {"http://h", nullptr}, {"mqtt", nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    ServerOptions o;
    o.url = r.url;
    std::string error;
    const ServerTransport* t = ServerTransportFor(o, error);
    if (r.scheme == nullptr) {
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(error,
                std::string("--server ") + r.url + ": the scheme must be sim, mqtt:// or mqtts://");
    } else {
      // Ends the test here on a null t, which the next line would dereference.
      ASSERT_NE(t, nullptr) << error;
      EXPECT_STREQ(t->scheme, r.scheme);
    }
  }
}

TEST(Transports, EachSchemeFindsItsController) {
  const struct {
    const char* url;
    const char* scheme;
  } rows[] = {{"", "sim"},
              {"sim", "sim"},
              {"modbus://10.0.0.5:1502", "modbus"},
              {"tcp://h", nullptr},
              {"modbus:/h", nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    PlcOptions o;
    o.plc = r.url;
    std::string error;
    const ControllerTransport* t = ControllerTransportFor(o, error);
    if (r.scheme == nullptr) {
      EXPECT_EQ(t, nullptr);
      // rfind with position 0 can match only at the very start, so this is a starts-with check;
      // the rest of the message, about sim, is left open.
      EXPECT_EQ(
          error.rfind(
              std::string("PLC address \"") + r.url + "\": it does not start with modbus://", 0),
          0u)
          << error;
    } else {
      ASSERT_NE(t, nullptr) << error;
      EXPECT_STREQ(t->scheme, r.scheme);
    }
  }
}

TEST(Transports, TheSimulationsServerLeavesTheHostItsOwn) {
  Options o;
  std::string error;
  const ServerTransport* t = ServerTransportFor(o.server, error);
  ASSERT_NE(t, nullptr);
  ServerLink link;
  // Filled in beforehand so that the last check shows open emptying the link, not just leaving a
  // new one as it was.
  link.description = "left over";
  ASSERT_TRUE(t->open(o, link, error)) << error;
  EXPECT_EQ(link.server, nullptr);
  EXPECT_EQ(link.pump, nullptr);
  EXPECT_TRUE(link.description.empty());
}

}  // namespace
}  // namespace quorvel::station
