/*
 * Appends the process's figures and a build line to a text in the Prometheus format.
 * AppendProcessMetrics reads the /proc files whole, picks out the figures and writes a metric only
 * when its inputs were read. CPU time, memory and start time all hang on one reading of self/stat,
 * while descriptors and their limit stand on their own. Nothing is kept between calls.
 */
#include "service/process_metrics.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvel::station {

namespace {

// The value is written by to_chars as the shortest text that reads back the same, whatever the
// locale.
void Metric(std::string& out, const char* name, const char* type, const char* help, double value) {
  char number[64];
  const auto [end, ec] = std::to_chars(number, number + sizeof number, value);
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  out.append(name).append(" ").append(number, ec == std::errc() ? end : number).append("\n");
}

// A file that cannot be opened gives an empty string, in which the callers find no fields or
// lines.
std::string Whole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of /proc/PID/stat after the command's name (which may hold blanks and
// parentheses, so the fields start after its last ")"): field 3 (state) is [0].
std::vector<std::string> StatFields(const std::string& stat) {
  std::vector<std::string> fields;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// Takes unsigned decimal digits and nothing else: "4096" gives 4096, while "unlimited", "-1" and
// "12x" return false and leave `value` untouched.
bool Number(const std::string& text, double& value) {
  unsigned long long whole = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = static_cast<double>(whole);
  return true;
}

}  // namespace

void AppendProcessMetrics(std::string& out, const std::string& proc) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  const std::vector<std::string> f = StatFields(Whole(proc + "/self/stat"));
  // utime 14, stime 15, starttime 22, vsize 23, rss 24 (man 5 proc), here from field 3 on.
  double utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
  // Field n is at [n - 3], so field 24 is [21] and at least 22 entries are needed. One field that
  // fails to parse holds back every metric that uses this file.
  const bool stat_read = f.size() > 21 && Number(f[11], utime) && Number(f[12], stime) &&
                         Number(f[19], start) && Number(f[20], vsize) && Number(f[21], rss);
  if (stat_read) {
    Metric(out, "process_cpu_seconds_total", "counter",
           "Total user and system CPU time spent in seconds.", (utime + stime) / ticks);
  }
  std::error_code ec;
  double fds = 0;
  // The error_code overloads keep a missing directory from throwing. An error also ends the loop,
  // so `ec` is looked at again afterwards: a broken count is not written.
  for (std::filesystem::directory_iterator it(proc + "/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++fds;
  }
  if (!ec) Metric(out, "process_open_fds", "gauge", "Number of open file descriptors.", fds);
  std::istringstream limits(Whole(proc + "/self/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    // 14 is the length of "Max open files"; the first word after it is the soft limit.
    std::istringstream words(line.substr(14));
    std::string soft;
    double value = 0;
    if (words >> soft && Number(soft, value)) {
      Metric(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.", value);
    }
  }
  if (stat_read) {
    Metric(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", vsize);
    Metric(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
           rss * page);
  }
  std::istringstream system(Whole(proc + "/stat"));
  for (std::string line; std::getline(system, line);) {
    double boot = 0;
    // btime is the boot in Unix seconds and starttime counts ticks since then: 1766620000 and 5000
    // ticks at 100 a second give 1766620050.
    if (line.rfind("btime ", 0) == 0 && Number(line.substr(6), boot) && stat_read) {
      Metric(out, "process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.", boot + start / ticks);
    }
  }
}

// Both texts go into the labels as given, so the caller must pass them without quotes, backslashes
// or line feeds.
void AppendBuildInfo(std::string& out, std::string_view version, std::string_view revision) {
  out.append("# HELP quorvel_build_info The program's version and source revision.\n");
  out.append("# TYPE quorvel_build_info gauge\n");
  out.append("quorvel_build_info{version=\"").append(version);
  out.append("\",revision=\"").append(revision).append("\"} 1\n");
}

}  // namespace quorvel::station
