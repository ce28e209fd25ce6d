// The process's own metrics in the Prometheus text format, as Prometheus's client libraries
// name them, and the program's build.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::station {

// process_cpu_seconds_total, process_open_fds, process_max_fds, process_virtual_memory_bytes,
// process_resident_memory_bytes and process_start_time_seconds of this process, read from
// /proc (PROC, for the tests). A value that cannot be read is left out.
void AppendProcessMetrics(std::string& out, const std::string& proc = "/proc");

// quorvel_build_info{version="…",revision="…"} 1.
void AppendBuildInfo(std::string& out, std::string_view version, std::string_view revision);

}  // namespace quorvel::station
