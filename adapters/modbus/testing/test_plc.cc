// A Modbus TCP PLC for the tests, built on libmodbus's own server functions: holding
// registers 0 to N-1 (all 0 at the start), any unit, any number of clients. Prints
// "port P" once it listens. Options: --host H (default 127.0.0.1), --port P (default 0: a
// free port), --registers N (default 10000; requests beyond get "illegal data address"),
// --silent (accepts and reads requests but never answers), --delay-ms D (answers each
// request D ms after it came, in the order they came, as a PLC D ms away would: requests sent
// without waiting for their answers are answered D ms after each), --one-at-a-time (a request
// that comes while another of the client is unanswered is dropped unanswered, as PLCs do that
// serve one request at a time), --busy-while-answering (a request that comes while another of
// the client is unanswered is answered in its turn with the exception "server device busy",
// as gateways do that serve one request at a time), --wrong-transaction-id N (the first N
// answers carry a transaction id one above the request's), --queue N (a request that comes
// while N of the client are unanswered is dropped unanswered, as PLCs with a short queue do),
// --late-every K --late-ms L (every K-th request of the client is answered L ms later than
// the others, and those after it with it: a window's answers come in two bursts), --no-delay
// (TCP_NODELAY on the client's socket: each answer leaves at once, a segment of its own,
// instead of waiting for the acknowledgement of the one before, as Nagle's algorithm has it).
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

int Port(int listen_socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(listen_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string port = "0";
  int registers = 10000;
  bool silent = false;
  int delay_ms = 0;
  int wrong_ids = 0;
  bool one_at_a_time = false;
  bool busy = false;
  int queue_limit = 0;
  int late_every = 0;
  int late_ms = 0;
  bool no_delay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--host" && more) {
      host = argv[++i];
    } else if (arg == "--port" && more) {
      port = argv[++i];
    } else if (arg == "--registers" && more) {
      registers = std::atoi(argv[++i]);
    } else if (arg == "--delay-ms" && more) {
      delay_ms = std::atoi(argv[++i]);
    } else if (arg == "--wrong-transaction-id" && more) {
      wrong_ids = std::atoi(argv[++i]);
    } else if (arg == "--queue" && more) {
      queue_limit = std::atoi(argv[++i]);
    } else if (arg == "--late-every" && more) {
      late_every = std::atoi(argv[++i]);
    } else if (arg == "--late-ms" && more) {
      late_ms = std::atoi(argv[++i]);
    } else if (arg == "--no-delay") {
      no_delay = true;
    } else if (arg == "--one-at-a-time") {
      one_at_a_time = true;
    } else if (arg == "--busy-while-answering") {
      busy = true;
    } else if (arg == "--silent") {
      silent = true;
    } else {
      std::fprintf(stderr, "test_plc: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  modbus_t* ctx = modbus_new_tcp_pi(host.c_str(), port.c_str());
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, registers, 0);
  if (ctx == nullptr || mapping == nullptr) {
    std::fprintf(stderr, "test_plc: %s\n", modbus_strerror(errno));
    return 1;
  }
  const int listener = modbus_tcp_pi_listen(ctx, 16);
  if (listener < 0) {
    std::fprintf(stderr, "test_plc: cannot listen on %s:%s: %s\n", host.c_str(), port.c_str(),
                 modbus_strerror(errno));
    return 1;
  }
  std::printf("port %d\n", Port(listener));
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  struct Request {
    Clock::time_point due;
    std::vector<std::uint8_t> query;
    bool busy = false;  // answered with the exception "server device busy"
  };
  std::map<int, std::deque<Request>> clients;  // each client's requests not yet answered
  std::map<int, long> received;                // each client's requests so far
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    int highest = listener;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [c, queue] : clients) {
      FD_SET(c, &ready);
      highest = std::max(highest, c);
      if (!queue.empty()) first = std::min(first, queue.front().due);
    }
    timeval wait{};
    if (first != Clock::time_point::max()) {
      const auto us = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::microseconds>(first - Clock::now()).count());
      wait.tv_sec = static_cast<time_t>(us / 1000000);
      wait.tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    if (select(highest + 1, &ready, nullptr, nullptr,
               first == Clock::time_point::max() ? nullptr : &wait) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (FD_ISSET(listener, &ready)) {
      const int c = accept(listener, nullptr, nullptr);
      if (c >= 0) {
        clients[c];
        received[c] = 0;
        const int on = 1;
        if (no_delay) setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
    }
    for (auto it = clients.begin(); it != clients.end();) {
      const int c = it->first;
      std::deque<Request>& queue = it->second;
      if (FD_ISSET(c, &ready)) {
        modbus_set_socket(ctx, c);
        const int length = modbus_receive(ctx, query);
        if (length < 0) {
          close(c);
          received.erase(c);
          it = clients.erase(it);
          continue;
        }
        const bool full =
            (one_at_a_time && !queue.empty()) ||
            (queue_limit > 0 && queue.size() >= static_cast<std::size_t>(queue_limit));
        if (length > 0 && !silent && !full) {
          const long n = ++received[c];
          const int late = late_every > 0 && n % late_every == 0 ? late_ms : 0;
          // Answers go in order: one after a late one waits for it.
          Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay_ms + late);
          if (!queue.empty()) due = std::max(due, queue.back().due);
          queue.push_back(
              {due, std::vector<std::uint8_t>(query, query + length), busy && !queue.empty()});
        }
      }
      // The answers that are due, in the order their requests came.
      while (!queue.empty() && queue.front().due <= Clock::now()) {
        std::vector<std::uint8_t>& q = queue.front().query;
        // The answer takes its transaction id from the request's first two bytes.
        if (wrong_ids > 0) {
          --wrong_ids;
          const int id = ((q[0] << 8) | q[1]) + 1;
          q[0] = static_cast<std::uint8_t>(id >> 8);
          q[1] = static_cast<std::uint8_t>(id);
        }
        modbus_set_socket(ctx, c);
        if (queue.front().busy) {
          modbus_reply_exception(ctx, q.data(), MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
        } else {
          modbus_reply(ctx, q.data(), static_cast<int>(q.size()), mapping);
        }
        queue.pop_front();
      }
      ++it;
    }
  }
}
