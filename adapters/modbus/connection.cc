#include "connection.h"

#include <modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

// The MBAP header: transaction, protocol, length, unit.
constexpr std::size_t kHeader = 7;
// The longest PDU the protocol allows.
constexpr std::size_t kLongestPdu = 253;
constexpr std::size_t kReceiveChunk = 4096;
constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteMultiple = 0x10;

// Waits until the socket is ready for `events` or `due` has come; false at `due`.
bool Wait(int socket, short events, std::chrono::steady_clock::time_point due) {
  for (;;) {
    const auto left = due - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{socket, events, 0};
    const int rc = ::ppoll(&p, 1, &t, nullptr);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // the next send or receive names the error
  }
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

// The bytes of the answer to `sent` when the PLC carries it out: the MBAP header, the function
// and, for a read, the byte count and the registers, for a write the first register and the
// number written.
std::size_t AnswerBytes(std::uint8_t function, std::uint16_t count) {
  return function == kReadHolding ? kHeader + 2 + 2 * std::size_t{count} : kHeader + 5;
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
  std::string rest = url.substr(std::char_traits<char>::length(kScheme));
  Endpoint e;
  // "?pipeline=N": how many requests the PLC takes unanswered at once.
  const std::size_t query = rest.find('?');
  if (query != std::string::npos) {
    const std::string q = rest.substr(query + 1);
    rest.resize(query);
    constexpr std::string_view kPipeline = "pipeline=";
    const char* end = q.data() + q.size();
    const char* first = q.data() + std::min(q.size(), kPipeline.size());
    const auto [p, ec] = std::from_chars(first, end, e.pipeline);
    if (q.rfind(kPipeline, 0) != 0 || ec != std::errc() || p != end || e.pipeline < 1 ||
        e.pipeline > kLongestPipeline) {
      BadUrl(url, "after ? only pipeline=N, N from 1 to " + std::to_string(kLongestPipeline));
    }
  }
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

int Connection::Socket() const { return socket_; }

void Connection::Close() {
  if (!ctx_) return;
  if (observer_) observer_(-1);
  modbus_close(ctx_);
  modbus_free(ctx_);
  ctx_ = nullptr;
  socket_ = -1;
  // Whatever was received of the answers goes with the connection.
  in_start_ = in_end_ = 0;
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
        socket_ = modbus_get_socket(ctx);
        mark_ = 1;
        // Half the receive buffer holds data (the rest is the kernel's bookkeeping).
        int buffer = 0;
        socklen_t size = sizeof buffer;
        window_cap_ = getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, &size) == 0 && buffer > 0
                          ? static_cast<std::size_t>(buffer) / 2
                          : kReceiveChunk;
        if (observer_) observer_(socket_);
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

void Connection::Fail(const std::string& what, int error, const Timeouts& timeouts) {
  // An exception response is the PLC's answer: the connection itself is sound.
  const bool answered = error >= EMBXILFUN && error <= EMBXGTAR;
  // "Invalid data": an answer of another transaction, function, unit or length.
  const std::string text = error == ETIMEDOUT    ? "no answer within " + Ms(timeouts.response)
                           : error == EMBBADDATA ? "an answer that does not match the request"
                           : answered            ? Refusal(error - MODBUS_ENOBASE)
                                                 : std::string(modbus_strerror(error));
  if (!answered) Close();
  timed_out_ = error == ETIMEDOUT;
  throw Fehler(kControllerFailure,
               CutDescription("PLC " + endpoint_.Name() + ": " + what + ": " + text), kSource);
}

std::string Connection::Refusal(int exception) const {
  return std::string(modbus_strerror(MODBUS_ENOBASE + exception)) + " (exception " +
         std::to_string(exception) + ")";
}

void Connection::SetMark(int bytes) {
  if (bytes == mark_) return;
  // Should the kernel refuse, the thread wakes for every arrival as without a mark.
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) mark_ = bytes;
}

void Connection::SendAll(const std::vector<std::uint8_t>& frame, const Requests& r, std::size_t i,
                         const Timeouts& timeouts) {
  std::size_t done = 0;
  const auto due = Clock::now() + timeouts.response;
  while (done < frame.size()) {
    const ssize_t n =
        ::send(socket_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(r.what(i), errno, timeouts);
    // The socket's buffer is full: wait until it takes more, within the time-out.
    if (!Wait(socket_, POLLOUT, due)) Fail(r.what(i), ETIMEDOUT, timeouts);
  }
}

void Connection::Exchange(const Requests& r, const Timeouts& timeouts,
                          const std::function<void(std::size_t, const std::string&)>& refused) {
  unanswered_ = 0;
  answered_ = 0;
  timed_out_ = false;
  if (r.count == 0) return;
  if (!ctx_) Connect(timeouts.connect, r.what(0));
  const auto call_due = Clock::now() + timeouts.response;
  const std::size_t depth = static_cast<std::size_t>(std::clamp(r.depth, 1, kLongestPipeline));
  // The requests sent and not yet answered, oldest first: pending[head] to pending.back().
  // Kept between calls, so that a scan allocates nothing for them.
  std::vector<std::pair<std::size_t, Sent>>& pending = pending_;
  pending.clear();
  std::size_t head = 0;
  std::size_t next = 0;
  // Something came since the last wait for the answers.
  bool received = false;
  // The window under way: when it was sent, whether its first answer has come and how long
  // that took, and until when the rest is waited for as a whole.
  Clock::time_point window_sent{};
  bool window_answered = false;
  Clock::duration round_trip{};
  Clock::time_point rest_due = Clock::time_point::max();

  while (next < r.count || head < pending.size()) {
    // Once every request sent is answered, as many new ones as the depth allows, in one
    // send: a window at a time, so that its answers come together.
    if (next < r.count && head == pending.size()) {
      pending.clear();
      head = 0;
      out_.clear();
      const auto now = Clock::now();
      std::size_t window_bytes = 0;
      while (next < r.count && pending.size() - head < depth) {
        const std::size_t at = out_.size();
        out_.resize(at + kHeader);
        Sent sent = r.frame(next, out_);
        // A window's answers must fit what the socket's receive buffer holds.
        if (!pending.empty() &&
            window_bytes + AnswerBytes(sent.function, sent.count) > window_cap_) {
          out_.resize(at);
          break;
        }
        window_bytes += AnswerBytes(sent.function, sent.count);
        sent.transaction = ++transaction_;
        sent.due = r.one_deadline ? call_due : now + timeouts.response;
        const std::size_t length = out_.size() - at - kHeader + 1;  // the unit, then the PDU
        std::uint8_t* h = out_.data() + at;
        h[0] = static_cast<std::uint8_t>(sent.transaction >> 8);
        h[1] = static_cast<std::uint8_t>(sent.transaction);
        h[2] = 0;
        h[3] = 0;
        h[4] = static_cast<std::uint8_t>(length >> 8);
        h[5] = static_cast<std::uint8_t>(length);
        h[6] = sent.unit;
        pending.emplace_back(next, sent);
        ++next;
      }
      unanswered_ = pending.size() - head;
      SendAll(out_, r, pending[head].first, timeouts);
      received = false;
      window_sent = Clock::now();
      window_answered = false;
      rest_due = Clock::time_point::max();
    }

    // Every whole answer received so far, each for the request unanswered longest.
    bool took = false;
    while (head < pending.size() && in_end_ - in_start_ >= kHeader) {
      const std::uint8_t* h = in_.data() + in_start_;
      const auto& [i, sent] = pending[head];
      const std::size_t length = (std::size_t{h[4]} << 8) | h[5];
      if (length < 2 || length > kLongestPdu + 1) Fail(r.what(i), EMBBADDATA, timeouts);
      if (in_end_ - in_start_ < kHeader - 1 + length) break;
      const std::uint16_t transaction = static_cast<std::uint16_t>((h[0] << 8) | h[1]);
      if (transaction != sent.transaction || h[2] != 0 || h[3] != 0 || h[6] != sent.unit) {
        Fail(r.what(i), EMBBADDATA, timeouts);
      }
      const std::uint8_t* pdu = h + kHeader;
      const std::size_t pdu_length = length - 1;
      int exception = 0;
      if (pdu[0] == (sent.function | 0x80)) {
        if (pdu_length != 2) Fail(r.what(i), EMBBADDATA, timeouts);
        exception = pdu[1];
        if (exception < 1 || exception > EMBXGTAR - MODBUS_ENOBASE) {
          Fail(r.what(i), EMBBADEXC, timeouts);
        }
      } else if (pdu[0] != sent.function || r.take(i, pdu, pdu_length) != 0) {
        Fail(r.what(i), EMBBADDATA, timeouts);
      }
      in_start_ += kHeader - 1 + length;
      if (!window_answered) {
        // The first answer of the window: how long the PLC took, for the wait for the rest.
        window_answered = true;
        round_trip = Clock::now() - window_sent;
      }
      ++head;
      ++answered_;
      unanswered_ = pending.size() - head;
      took = true;
      if (exception != 0) {
        if (!refused) Fail(r.what(i), MODBUS_ENOBASE + exception, timeouts);
        exception_ = exception;
        refused(i, CutDescription("PLC " + endpoint_.Name() + ": " + r.what(i) + ": " +
                                  Refusal(exception)));
      }
    }
    if (in_start_ == in_end_) in_start_ = in_end_ = 0;
    if (took || head == pending.size()) continue;

    // Answers are still due after what came: acknowledge it now. A PLC that holds small
    // segments until its last one is acknowledged (Nagle's algorithm) sends the rest only
    // then, and the kernel would delay the acknowledgement by up to 40 ms. When what came
    // completed the window, nothing is sent: the next request carries the acknowledgement.
    if (received && pending.size() - head > 0) {
      const int on = 1;
      setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    received = false;

    // Wait for more of the answers, until the oldest request's time is up. Once the window's
    // first answer is in, the rest of it comes together (the PLC answers a window at once, or
    // holds the rest until what it sent is acknowledged): the socket's low-water mark is set
    // to the bytes still due, so that the thread wakes once for them and takes them in one
    // receive. An answer may be shorter than its request's full answer (an exception answer),
    // and a PLC may hold answers again until the next acknowledgement, and so the mark is held
    // for a short while only, a quarter of the time the first answer took (at least 200 us); then
    // what came is taken (and acknowledged), and the mark set again for what is still due.
    // A short wait in which nothing came ends that: the rest is waited for as it comes.
    const std::size_t i = pending[head].first;
    auto due = pending[head].second.due;
    int mark = 1;
    if (window_answered && pending.size() - head > 1) {
      const auto now = Clock::now();
      if (rest_due == Clock::time_point::max()) {
        rest_due = now + std::max<Clock::duration>(round_trip / 4, std::chrono::microseconds(200));
      }
      if (now < rest_due) {
        std::size_t still = 0;
        for (std::size_t k = head; k < pending.size(); ++k) {
          still += AnswerBytes(pending[k].second.function, pending[k].second.count);
        }
        const std::size_t buffered = in_end_ - in_start_;
        if (still > buffered + 1) {
          mark = static_cast<int>(std::min<std::size_t>(still - buffered, window_cap_));
          due = std::min(due, rest_due);
        }
      }
    }
    SetMark(mark);
    bool short_wait_over = false;
    if (!Wait(socket_, POLLIN, due)) {
      if (due == pending[head].second.due) Fail(r.what(i), ETIMEDOUT, timeouts);
      short_wait_over = true;
    }
    // Room for what the mark waits for, so that one receive takes it.
    const std::size_t room = std::max<std::size_t>(kReceiveChunk, static_cast<std::size_t>(mark));
    if (in_.size() - in_end_ < room) {
      std::copy(in_.begin() + static_cast<std::ptrdiff_t>(in_start_),
                in_.begin() + static_cast<std::ptrdiff_t>(in_end_), in_.begin());
      in_end_ -= in_start_;
      in_start_ = 0;
      if (in_.size() - in_end_ < room) in_.resize(in_end_ + std::max(16 * kReceiveChunk, room));
    }
    const ssize_t n = ::recv(socket_, in_.data() + in_end_, in_.size() - in_end_, MSG_DONTWAIT);
    if (short_wait_over) {
      // Something came: the mark again for the rest; nothing: as it comes from now on.
      rest_due = n > 0 ? Clock::time_point::max() : Clock::time_point{};
    }
    if (n > 0) {
      in_end_ += static_cast<std::size_t>(n);
      received = true;
    } else if (n == 0) {
      Fail(r.what(i), ECONNRESET, timeouts);  // the PLC closed the connection
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail(r.what(i), errno, timeouts);
    }
  }
}

namespace {

void Put16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// A read of `count` holding registers from `address`, its PDU appended to `frame`.
void PutRead(std::vector<std::uint8_t>& frame, int address, std::size_t count) {
  frame.push_back(kReadHolding);
  Put16(frame, address);
  Put16(frame, static_cast<int>(count));
}

// The registers of a read's answer into `out`; false when the answer does not carry exactly
// as many as `out` holds.
bool TakeRead(const std::uint8_t* pdu, std::size_t length, std::span<std::uint16_t> out) {
  if (length != 2 + 2 * out.size() || pdu[1] != 2 * out.size()) return false;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = Get16(pdu + 2 + 2 * k);
  return true;
}

// A write of `values` from `address`, its PDU appended to `frame`.
void PutWrite(std::vector<std::uint8_t>& frame, int address,
              std::span<const std::uint16_t> values) {
  frame.push_back(kWriteMultiple);
  Put16(frame, address);
  Put16(frame, static_cast<int>(values.size()));
  frame.push_back(static_cast<std::uint8_t>(2 * values.size()));
  for (const std::uint16_t v : values) Put16(frame, v);
}

// Whether a write's answer confirms it: the answer repeats the first register and the number
// written.
bool TookWrite(const std::uint8_t* pdu, std::size_t length, std::uint16_t address,
               std::uint16_t count) {
  return length == 5 && Get16(pdu + 1) == address && Get16(pdu + 3) == count;
}

}  // namespace

void Connection::Read(int unit, int address, std::span<std::uint16_t> out, int group,
                      const Timeouts& timeouts, const std::string& what) {
  const std::size_t step = Step(MODBUS_MAX_READ_REGISTERS, group);
  Requests r;
  r.count = (out.size() + step - 1) / step;
  // Request i's first register and registers.
  const auto at = [&](std::size_t i) { return address + static_cast<int>(i * step); };
  const auto part = [&](std::size_t i) {
    return out.subspan(i * step, std::min(step, out.size() - i * step));
  };
  r.frame = [&](std::size_t i, std::vector<std::uint8_t>& frame) {
    PutRead(frame, at(i), part(i).size());
    return Sent{0, static_cast<std::uint8_t>(unit), kReadHolding, static_cast<std::uint16_t>(at(i)),
                static_cast<std::uint16_t>(part(i).size())};
  };
  r.take = [&](std::size_t i, const std::uint8_t* pdu, std::size_t length) {
    return TakeRead(pdu, length, part(i)) ? 0 : -1;
  };
  r.what = [&](std::size_t) { return what; };
  Exchange(r, timeouts, nullptr);
}

void Connection::Write(int unit, int address, std::span<const std::uint16_t> values, int group,
                       const Timeouts& timeouts, const std::string& what) {
  const std::size_t step = Step(MODBUS_MAX_WRITE_REGISTERS, group);
  Requests r;
  r.count = (values.size() + step - 1) / step;
  // Request i's first register and values.
  const auto at = [&](std::size_t i) { return address + static_cast<int>(i * step); };
  const auto part = [&](std::size_t i) {
    return values.subspan(i * step, std::min(step, values.size() - i * step));
  };
  r.frame = [&](std::size_t i, std::vector<std::uint8_t>& frame) {
    PutWrite(frame, at(i), part(i));
    return Sent{0, static_cast<std::uint8_t>(unit), kWriteMultiple,
                static_cast<std::uint16_t>(at(i)), static_cast<std::uint16_t>(part(i).size())};
  };
  r.take = [&](std::size_t i, const std::uint8_t* pdu, std::size_t length) {
    return TookWrite(pdu, length, static_cast<std::uint16_t>(at(i)),
                     static_cast<std::uint16_t>(part(i).size()))
               ? 0
               : -1;
  };
  r.what = [&](std::size_t) { return what; };
  Exchange(r, timeouts, nullptr);
}

void Connection::ReadEach(
    std::span<const ReadRequest> requests, int depth, const Timeouts& timeouts,
    const std::function<std::string(std::size_t)>& what,
    const std::function<void(std::size_t, const std::string& refusal)>& answered) {
  Requests r;
  r.count = requests.size();
  r.depth = depth;
  r.one_deadline = false;
  r.frame = [&](std::size_t i, std::vector<std::uint8_t>& frame) {
    const ReadRequest& q = requests[i];
    PutRead(frame, q.address, q.out.size());
    return Sent{0, static_cast<std::uint8_t>(q.unit), kReadHolding,
                static_cast<std::uint16_t>(q.address), static_cast<std::uint16_t>(q.out.size())};
  };
  r.take = [&](std::size_t i, const std::uint8_t* pdu, std::size_t length) {
    if (!TakeRead(pdu, length, requests[i].out)) return -1;
    answered(i, std::string());
    return 0;
  };
  r.what = what;
  Exchange(r, timeouts, answered);
}

void Connection::WriteEach(
    std::span<const WriteRequest> requests, int depth, const Timeouts& timeouts,
    const std::function<std::string(std::size_t)>& what,
    const std::function<void(std::size_t, const std::string& refusal)>& answered) {
  Requests r;
  r.count = requests.size();
  r.depth = depth;
  r.one_deadline = false;
  r.frame = [&](std::size_t i, std::vector<std::uint8_t>& frame) {
    const WriteRequest& q = requests[i];
    PutWrite(frame, q.address, q.values);
    return Sent{0, static_cast<std::uint8_t>(q.unit), kWriteMultiple,
                static_cast<std::uint16_t>(q.address), static_cast<std::uint16_t>(q.values.size())};
  };
  r.take = [&](std::size_t i, const std::uint8_t* pdu, std::size_t length) {
    const WriteRequest& q = requests[i];
    if (!TookWrite(pdu, length, static_cast<std::uint16_t>(q.address),
                   static_cast<std::uint16_t>(q.values.size()))) {
      return -1;
    }
    answered(i, std::string());
    return 0;
  };
  r.what = what;
  Exchange(r, timeouts, answered);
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
