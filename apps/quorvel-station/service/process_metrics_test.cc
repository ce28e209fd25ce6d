/*
 * Runs AppendProcessMetrics on a made-up proc tree, on the real /proc and on a path that does not
 * exist, and AppendBuildInfo on fixed strings. Samples turns the text into a map from name to
 * value for the tests to look up, and checks the TYPE lines on the way. The made-up figures are
 * scaled by the machine's own tick rate and page size, so the expected values do not depend on
 * them.
 */
#include "service/process_metrics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace quorvel::station {
namespace {

namespace fs = std::filesystem;

// The samples of a Prometheus text: name (with labels) to value; every sample must follow its
// own # TYPE line.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream in(text);
  std::string typed;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      // 7 is the length of "# TYPE "; the name ends at the next blank.
      typed = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind("# HELP ", 0) == 0) continue;
    // The value follows the last blank, as label values may hold blanks themselves.
    const std::size_t blank = line.rfind(' ');
    const std::string name = line.substr(0, blank);
    // Labels are cut off for the comparison; without a brace, find gives npos and the whole name
    // is compared.
    EXPECT_EQ(name.substr(0, name.find('{')), typed) << line;
    samples[name] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

TEST(ProcessMetrics, ReadsAProcessWhoseNameHoldsBlanksAndParentheses) {
  // The process id keeps runs side by side apart, and remove_all clears what an earlier run may
  // have left.
  const fs::path proc = fs::temp_directory_path() / ("quorvel-proc-" + std::to_string(getpid()));
  fs::remove_all(proc);
  fs::create_directories(proc / "self" / "fd");
  // Only the number of entries counts, so empty files do: four of them give 4.
  for (const char* fd : {"0", "1", "2", "7"}) std::ofstream(proc / "self" / "fd" / fd);
  // The stat line below uses these: 3 s of user and 1 s of system time make 4, and a start 50 s
  // after btime gives 1766620050.
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  // Fields 14/15 utime/stime, 22 starttime, 23 vsize, 24 rss (in pages).
  std::ofstream(proc / "self" / "stat")
      << "4242 (quorvel (a) b) S 1 4242 4242 0 -1 4194560 100 0 0 0 " << 3 * ticks << " " << ticks
      << " 0 0 20 0 5 0 " << 50 * ticks << " 123456789 1000 18446744073709551615\n";
  std::ofstream(proc / "self" / "limits")
      << "Limit                     Soft Limit           Hard Limit           Units     \n"
      << "Max open files            4096                 524288               files     \n";
  std::ofstream(proc / "stat") << "cpu  1 2 3\nbtime 1766620000\nprocesses 5\n";
  std::string out;
  AppendProcessMetrics(out, proc.string());
  // Removed before the lookups, because at() throws on a missing name and would skip the removal.
  fs::remove_all(proc);
  const auto s = Samples(out);
  EXPECT_DOUBLE_EQ(s.at("process_cpu_seconds_total"), 4);
  EXPECT_DOUBLE_EQ(s.at("process_open_fds"), 4);
  EXPECT_DOUBLE_EQ(s.at("process_max_fds"), 4096);
  EXPECT_DOUBLE_EQ(s.at("process_virtual_memory_bytes"), 123456789);
  EXPECT_DOUBLE_EQ(s.at("process_resident_memory_bytes"), 1000.0 * page);
  EXPECT_DOUBLE_EQ(s.at("process_start_time_seconds"), 1766620050);
}

TEST(ProcessMetrics, ThisProcessHasThemAll) {
  std::string out;
  AppendProcessMetrics(out);
  const auto s = Samples(out);
  for (const char* name : {"process_cpu_seconds_total", "process_open_fds", "process_max_fds",
                           "process_virtual_memory_bytes", "process_resident_memory_bytes",
                           "process_start_time_seconds"}) {
    EXPECT_TRUE(s.count(name)) << name << " missing in\n" << out;
  }
  EXPECT_GE(s.at("process_open_fds"), 3);
  EXPECT_GT(s.at("process_resident_memory_bytes"), 0);
  // A start time counted from boot instead of from the epoch would be far below this bound.
  EXPECT_GT(s.at("process_start_time_seconds"), 1.7e9);
}

TEST(ProcessMetrics, MissingFilesLeaveTheirMetricsOut) {
  std::string out;
  AppendProcessMetrics(out, "/nonexistent");
  // Not even HELP or TYPE lines may be left behind without their sample.
  EXPECT_EQ(out, "");
}

TEST(BuildInfo, NamesVersionAndRevision) {
  std::string out;
  AppendBuildInfo(out, "0.1.0", "f746ce7");
  EXPECT_EQ(Samples(out).at("quorvel_build_info{version=\"0.1.0\",revision=\"f746ce7\"}"), 1);
}

}  // namespace
}  // namespace quorvel::station
