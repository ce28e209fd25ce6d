// One Modbus TCP connection per PLC endpoint, shared by every user in the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct _modbus;  // libmodbus's context (modbus_t)

namespace quorvel::modbus {

// A PLC's address: host (name, IPv4 or IPv6 address) and TCP port.
struct Endpoint {
  std::string host;
  int port = 502;
  // "host:port", an IPv6 address in brackets.
  std::string Name() const;
};

// Reads "modbus://HOST[:PORT]" (an IPv6 address in brackets, port 502 when none is given);
// raises Fehler for anything else.
Endpoint ParseEndpoint(const std::string& url);

// How long one call may wait: `response` for all the requests of the call together, and
// `connect` more when the call has to connect first.
struct Timeouts {
  std::chrono::milliseconds response{1000};
  std::chrono::milliseconds connect{1000};
};

// A TCP connection to one PLC, opened by the first request and again by the first request
// after a failed one. Every call blocks the calling thread for at most its time-outs. Not
// thread-safe: a PLC's link calls it from the link's own thread only.
class Connection {
 public:
  explicit Connection(Endpoint endpoint);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads out.size() holding registers from `address` of `unit`, in requests of at most 125
  // registers, each a whole number of `group` registers (so that no int32 is split). Raises
  // Fehler with `what` in its description when a request fails: a time-out or a broken
  // connection closes the connection; an exception response (such as an illegal data
  // address) leaves it open, and its description gives the exception's name and number.
  void Read(int unit, int address, std::span<std::uint16_t> out, int group,
            const Timeouts& timeouts, const std::string& what);
  // Writes the registers in requests of at most 123, with the same rules.
  void Write(int unit, int address, std::span<const std::uint16_t> values, int group,
             const Timeouts& timeouts, const std::string& what);

  bool Connected() const { return ctx_ != nullptr; }
  // Called with the socket once it is connected and with -1 before it is closed, on the
  // thread that uses the connection: so that another thread may shut a socket down (and so
  // end a request waiting for its answer) while it is open.
  void SetSocketObserver(std::function<void(int socket)> observer) {
    observer_ = std::move(observer);
  }
  // The connection's socket, -1 when not connected.
  int Socket() const;
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Connect(std::chrono::milliseconds budget, const std::string& what);
  // Runs `request(offset, n)` for each piece of a call on `registers` registers (connecting
  // first when needed); a request must return n.
  void Requests(std::size_t registers, int limit, int unit, int group, const Timeouts& timeouts,
                const std::string& what, const std::function<int(int offset, int n)>& request);
  // Ready for the next request of a call that must end by `deadline`.
  void Prepare(int unit, Clock::time_point deadline, const Timeouts& timeouts,
               const std::string& what);
  void Close();
  [[noreturn]] void Fail(const std::string& what, int error, const Timeouts& timeouts);

  Endpoint endpoint_;
  _modbus* ctx_ = nullptr;
  std::function<void(int socket)> observer_;
};

// The process's connection to `endpoint`, made at the first request for it and shared while
// anyone holds it (the host name is compared without regard to case).
std::shared_ptr<Connection> SharedConnection(const Endpoint& endpoint);

}  // namespace quorvel::modbus
