/*
 * Reads and raises the process's limit of open files and derives the endpoint's connection limits
 * from it.
 */
#include "service/file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace quorvel::station {

std::size_t FileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  // No limit becomes the largest size_t, which EndpointConnectionLimit then cuts to 512.
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1)
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return FileLimit();
}

// 1024 files give 256 connections; 20 would give 5 and are lifted to 8.
unsigned EndpointConnectionLimit(std::size_t soft) {
  return static_cast<unsigned>(std::clamp<std::size_t>(soft / 4, 8, 512));
}

unsigned EndpointPerAddressLimit(unsigned total) { return std::max(1u, total / 2); }

}  // namespace quorvel::station
