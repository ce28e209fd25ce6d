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

// The most requests a link may have unanswered at once.
inline constexpr int kLongestPipeline = 255;

// A PLC's address: host (name, IPv4 or IPv6 address) and TCP port, and how many requests it
// takes unanswered at once (0: not said, which means one at a time).
struct Endpoint {
  std::string host;
  int port = 502;
  int pipeline = 0;
  // "host:port", an IPv6 address in brackets.
  std::string Name() const;
};

// Reads "modbus://HOST[:PORT][?pipeline=N]" (an IPv6 address in brackets, port 502 when none
// is given, N from 1 to kLongestPipeline); raises Fehler for anything else.
Endpoint ParseEndpoint(const std::string& url);

// How long one call may wait: `response` for all the requests of the call together, and
// `connect` more when the call has to connect first.
struct Timeouts {
  std::chrono::milliseconds response{1000};
  std::chrono::milliseconds connect{1000};
};

// A TCP connection to one PLC, opened by the first request and again by the first request
// after a failed one. libmodbus makes the connection; the requests and answers are framed
// here, each request sent in one send and as many answers taken in one receive as have come.
// Every call blocks the calling thread for at most its time-outs. Not thread-safe: a PLC's
// link calls it from the link's own thread only.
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

  // One read request of ReadEach: out.size() registers (1 to 125) from `address` of `unit`.
  struct ReadRequest {
    int unit = 1;
    int address = 0;
    std::span<std::uint16_t> out;
  };
  // Reads every request with at most `depth` of them unanswered at a time, each answer due
  // within the response time-out from its request's sending, and in the order sent. Calls
  // `answered(i, refusal)` as the answer of request i comes: refusal empty when the registers
  // are in its `out`, else the PLC's exception ("Illegal data address (exception 2)"). A
  // time-out, a broken connection or an answer that does not match the request unanswered
  // longest raise Fehler with `what(i)` of that request and close the connection.
  void ReadEach(std::span<const ReadRequest> requests, int depth, const Timeouts& timeouts,
                const std::function<std::string(std::size_t)>& what,
                const std::function<void(std::size_t, const std::string& refusal)>& answered);

  // One write request of WriteEach: values.size() registers (1 to 123) from `address` of
  // `unit`.
  struct WriteRequest {
    int unit = 1;
    int address = 0;
    std::span<const std::uint16_t> values;
  };
  // Writes every request as ReadEach reads: at most `depth` unanswered at a time, in the
  // order given (so that the PLC carries them out in that order), `answered(i, refusal)` as
  // the PLC confirms request i or refuses it, the same failures.
  void WriteEach(std::span<const WriteRequest> requests, int depth, const Timeouts& timeouts,
                 const std::function<std::string(std::size_t)>& what,
                 const std::function<void(std::size_t, const std::string& refusal)>& answered);

  bool Connected() const { return ctx_ != nullptr; }
  // How many requests were unanswered when the last call failed (0 after one that went
  // through, or failed before anything was sent).
  std::size_t Unanswered() const { return unanswered_; }
  // How many answers the last call took before it ended, and whether it failed for want of
  // an answer in time.
  std::size_t Answered() const { return answered_; }
  bool TimedOut() const { return timed_out_; }
  // The exception's number of the refusal being handed to a call's `answered` (valid while
  // it runs).
  int Exception() const { return exception_; }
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

  // A request on the wire: its MBAP header and PDU as sent, for matching its answer.
  struct Sent {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::uint8_t function = 0;
    std::uint16_t address = 0;
    std::uint16_t count = 0;
    Clock::time_point due{};
  };
  // What the caller does with the answers of Exchange.
  struct Requests {
    std::size_t count = 0;
    int depth = 1;
    // Every answer due by the first request's time-out (one call), else each by its own.
    bool one_deadline = true;
    // Appends request i's frame to the buffer and returns what is needed to match its answer.
    std::function<Sent(std::size_t i, std::vector<std::uint8_t>& frame)> frame;
    // The PDU of request i's answer, its function code matched; returns the exception's
    // number (0 for none), or -1 when the answer does not fit the request.
    std::function<int(std::size_t i, const std::uint8_t* pdu, std::size_t length)> take;
    std::function<std::string(std::size_t i)> what;
  };

  void Connect(std::chrono::milliseconds budget, const std::string& what);
  // Sends the requests and takes their answers, connecting first when needed; raises on an
  // exception answer unless `refused` takes it.
  void Exchange(const Requests& requests, const Timeouts& timeouts,
                const std::function<void(std::size_t, const std::string&)>& refused);
  // Sends the frame; a failure names request i of `r`.
  void SendAll(const std::vector<std::uint8_t>& frame, const Requests& r, std::size_t i,
               const Timeouts& timeouts);
  // Sets the socket's low-water mark for receiving: a wait for answers ends only once `bytes`
  // have come (or the wait's time is up).
  void SetMark(int bytes);
  void Close();
  [[noreturn]] void Fail(const std::string& what, int error, const Timeouts& timeouts);
  std::string Refusal(int exception) const;

  Endpoint endpoint_;
  _modbus* ctx_ = nullptr;
  int socket_ = -1;
  std::uint16_t transaction_ = 0;
  std::size_t unanswered_ = 0;
  std::size_t answered_ = 0;
  bool timed_out_ = false;
  int exception_ = 0;
  std::vector<std::uint8_t> out_;  // requests being sent
  std::vector<std::uint8_t> in_;   // answers received, not yet taken
  // The requests sent and not yet answered, oldest first: each with its index in the call.
  std::vector<std::pair<std::size_t, Sent>> pending_;
  std::size_t in_start_ = 0, in_end_ = 0;
  int mark_ = 1;                   // the socket's low-water mark as set
  std::size_t window_cap_ = 4096;  // the most answer bytes one window may await
  std::function<void(int socket)> observer_;
};

// The process's connection to `endpoint`, made at the first request for it and shared while
// anyone holds it (the host name is compared without regard to case).
std::shared_ptr<Connection> SharedConnection(const Endpoint& endpoint);

}  // namespace quorvel::modbus
