#include "connection.h"

#include <modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <map>

#include "base/fehler.h"
#include "modbus_errors.h"

namespace quorvel::modbus {
namespace {

constexpr const char* kScheme = "modbus://";

[[noreturn]] void BadUrl(const std::string& url, const std::string& why) {
  throw Fehler(kFehlerUngueltigerAufruf,
               "PLC address \"" + url + "\": " + why + " (expected modbus://HOST[:PORT])", kSource);
}

// libmodbus takes its time-outs as seconds and microseconds, at least one microsecond.
void SetResponseTimeout(modbus_t* ctx, std::chrono::steady_clock::duration left) {
  const auto us = std::max<std::int64_t>(
      1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
  modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(us / 1000000),
                              static_cast<std::uint32_t>(us % 1000000));
}

// libmodbus sets no-delay on IPv4 sockets only; requests are single small segments that
// must leave at once, whatever the address family.
bool SetNoDelay(int socket) {
  const int on = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

std::string Ms(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// Requests of at most `limit` registers, each a whole number of groups.
std::size_t Step(int limit, int group) {
  group = std::clamp(group, 1, limit);
  return static_cast<std::size_t>(limit / group * group);
}

}  // namespace

std::string Endpoint::Name() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

Endpoint ParseEndpoint(const std::string& url) {
  if (url.rfind(kScheme, 0) != 0) BadUrl(url, "it does not start with modbus://");
  const std::string rest = url.substr(std::char_traits<char>::length(kScheme));
  Endpoint e;
  std::string port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) BadUrl(url, "the IPv6 address has no closing ]");
    e.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') BadUrl(url, "text after the address");
    if (!after.empty()) port = after.substr(1);
    if (!after.empty() && port.empty()) BadUrl(url, "the port is empty");
  } else {
    const std::size_t colon = rest.find(':');
    e.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.find(':') != std::string::npos) BadUrl(url, "an IPv6 address needs brackets");
      if (port.empty()) BadUrl(url, "the port is empty");
    }
  }
  if (e.host.empty()) BadUrl(url, "the host is empty");
  for (char c : e.host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '[' || c == ']' ||
        c == '@') {
      BadUrl(url, "the host is not a name or an address");
    }
  }
  if (!port.empty()) {
    const char* end = port.data() + port.size();
    const auto [p, ec] = std::from_chars(port.data(), end, e.port);
    if (ec != std::errc() || p != end || e.port < 1 || e.port > 65535) {
      BadUrl(url, "the port is not a number from 1 to 65535");
    }
  }
  return e;
}

Connection::Connection(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

Connection::~Connection() { Close(); }

int Connection::Socket() const { return ctx_ ? modbus_get_socket(ctx_) : -1; }

void Connection::Close() {
  if (!ctx_) return;
  if (observer_) observer_(-1);
  modbus_close(ctx_);
  modbus_free(ctx_);
  ctx_ = nullptr;
}

void Connection::Connect(std::chrono::milliseconds budget, const std::string& what) {
  const auto deadline = Clock::now() + budget;
  const std::string port = std::to_string(endpoint_.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(endpoint_.host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    throw Fehler(kControllerFailure,
                 CutDescription("PLC " + endpoint_.Name() + ": " + what +
                                ": the host cannot be resolved: " + gai_strerror(rc)),
                 kSource);
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(list, freeaddrinfo);

  // Each address gets what is left of the one connect time-out.
  std::string error = "no address";
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char numeric[NI_MAXHOST];
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
      continue;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      error = "no connection within " + Ms(budget);
      break;
    }
    modbus_t* ctx = modbus_new_tcp_pi(numeric, port.c_str());
    if (ctx == nullptr) {
      error = modbus_strerror(errno);
      continue;
    }
    SetResponseTimeout(ctx, left);
    // No byte time-out: the response time-out bounds the whole answer.
    modbus_set_byte_timeout(ctx, 0, 0);
    if (modbus_connect(ctx) == 0) {
      if (SetNoDelay(modbus_get_socket(ctx))) {
        ctx_ = ctx;
        if (observer_) observer_(modbus_get_socket(ctx));
        return;
      }
      error = std::string("no-delay cannot be set: ") + modbus_strerror(errno);
      modbus_close(ctx);
    } else {
      error = Clock::now() >= deadline ? "no connection within " + Ms(budget)
                                       : std::string(modbus_strerror(errno));
    }
    modbus_free(ctx);
  }
  throw Fehler(
      kControllerFailure,
      CutDescription("PLC " + endpoint_.Name() + ": " + what + ": no connection: " + error),
      kSource);
}

void Connection::Prepare(int unit, Clock::time_point deadline, const Timeouts& timeouts,
                         const std::string& what) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) Fail(what, ETIMEDOUT, timeouts);
  SetResponseTimeout(ctx_, left);
  if (modbus_set_slave(ctx_, unit) != 0) Fail(what, errno, timeouts);
}

void Connection::Fail(const std::string& what, int error, const Timeouts& timeouts) {
  // An exception response is the PLC's answer: the connection itself is sound.
  const bool answered = error >= EMBXILFUN && error <= EMBXGTAR;
  // libmodbus's "Invalid data" is an answer of another transaction, function, unit or length.
  const std::string text = error == ETIMEDOUT    ? "no answer within " + Ms(timeouts.response)
                           : error == EMBBADDATA ? "an answer that does not match the request"
                           : answered ? std::string(modbus_strerror(error)) + " (exception " +
                                            std::to_string(error - MODBUS_ENOBASE) + ")"
                                      : std::string(modbus_strerror(error));
  if (!answered) Close();
  throw Fehler(kControllerFailure,
               CutDescription("PLC " + endpoint_.Name() + ": " + what + ": " + text), kSource);
}

void Connection::Requests(std::size_t registers, int limit, int unit, int group,
                          const Timeouts& timeouts, const std::string& what,
                          const std::function<int(int offset, int n)>& request) {
  if (!ctx_) Connect(timeouts.connect, what);
  const auto deadline = Clock::now() + timeouts.response;
  const std::size_t step = Step(limit, group);
  for (std::size_t done = 0; done < registers; done += step) {
    const int n = static_cast<int>(std::min(step, registers - done));
    Prepare(unit, deadline, timeouts, what);
    if (request(static_cast<int>(done), n) != n) Fail(what, errno, timeouts);
  }
}

void Connection::Read(int unit, int address, std::span<std::uint16_t> out, int group,
                      const Timeouts& timeouts, const std::string& what) {
  Requests(out.size(), MODBUS_MAX_READ_REGISTERS, unit, group, timeouts, what,
           [&](int offset, int n) {
             return modbus_read_registers(ctx_, address + offset, n, out.data() + offset);
           });
}

void Connection::Write(int unit, int address, std::span<const std::uint16_t> values, int group,
                       const Timeouts& timeouts, const std::string& what) {
  Requests(values.size(), MODBUS_MAX_WRITE_REGISTERS, unit, group, timeouts, what,
           [&](int offset, int n) {
             return modbus_write_registers(ctx_, address + offset, n, values.data() + offset);
           });
}

std::shared_ptr<Connection> SharedConnection(const Endpoint& endpoint) {
  static std::map<std::string, std::weak_ptr<Connection>> connections;
  std::string key = endpoint.Name();
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::shared_ptr<Connection> c = connections[key].lock();
  if (!c) {
    std::erase_if(connections, [](const auto& entry) { return entry.second.expired(); });
    c = std::make_shared<Connection>(endpoint);
    connections[key] = c;
  }
  return c;
}

}  // namespace quorvel::modbus
