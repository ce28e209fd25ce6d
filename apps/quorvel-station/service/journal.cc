#include "service/journal.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <iostream>

namespace quorvel::station {

namespace {

std::atomic<LogFormat> format_now{LogFormat::Text};

bool Unsigned(std::string_view text, unsigned long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool IsJournalStream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const std::size_t colon = text.find(':');
  unsigned long long device = 0, inode = 0;
  if (colon == std::string_view::npos || !Unsigned(text.substr(0, colon), device) ||
      !Unsigned(text.substr(colon + 1), inode)) {
    return false;
  }
  struct stat st {};
  return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

bool ParseLogFormat(std::string_view text, LogFormat& format) {
  if (text == "text") {
    format = LogFormat::Text;
  } else if (text == "journal") {
    format = LogFormat::Journal;
  } else {
    return false;
  }
  return true;
}

bool ParseStatusLines(std::string_view text, StatusLines& lines) {
  if (text == "every-second") {
    lines = StatusLines::EverySecond;
  } else if (text == "changes") {
    lines = StatusLines::Changes;
  } else if (text == "off") {
    lines = StatusLines::Off;
  } else {
    return false;
  }
  return true;
}

std::string Formatted(LogFormat format, Priority priority, std::string_view text) {
  if (format == LogFormat::Text) return std::string(text);
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string out;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = text.find('\n', begin);
    const std::string_view line =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (end == std::string_view::npos && line.empty() && begin > 0) break;  // a final newline
    out.append(prefix).append(line);
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    begin = end + 1;
  }
  return out;
}

void SetLogFormat(LogFormat format) { format_now = format; }
LogFormat CurrentLogFormat() { return format_now; }

void Say(Priority priority, std::string_view text) {
  std::string line = "quorvel-station: ";
  line.append(text);
  std::cerr << Formatted(format_now, priority, line) << std::endl;
}

bool StatusLineGate::Due(const std::string& station, std::string_view lamp,
                         std::string_view error_line) {
  switch (lines_) {
    case StatusLines::EverySecond:
      return true;
    case StatusLines::Off:
      return false;
    case StatusLines::Changes:
      break;
  }
  std::string now(lamp);
  now.push_back('\0');
  now.append(error_line);
  const auto it = last_.find(station);
  if (it != last_.end() && it->second == now) return false;
  last_[station] = std::move(now);
  return true;
}

}  // namespace quorvel::station
