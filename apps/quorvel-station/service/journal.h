// The host's messages and status lines for a terminal or for systemd's journal. Under systemd
// (standard error is the stream JOURNAL_STREAM names, or --log-format journal) every line
// starts with its syslog priority, <3> errors, <4> warnings, <5> notices, <6> information, so
// that the journal keeps them apart; the status lines then come only when a station's lamp or
// error line changes, not every second.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::station {

enum class LogFormat { Text, Journal };
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };
enum class StatusLines { EverySecond, Changes, Off };

// True when JOURNAL_STREAM (its value `journal_stream`, "DEVICE:INODE"; nullptr when not set)
// names the file that descriptor `fd` is open on: systemd connected it to the journal.
bool IsJournalStream(const char* journal_stream, int fd);

// "text" and "journal" of --log-format; "every-second", "changes" and "off" of --status-lines.
bool ParseLogFormat(std::string_view text, LogFormat& format);
bool ParseStatusLines(std::string_view text, StatusLines& lines);

// `text` as written in `format`: for the journal each of its lines starts with "<N>".
std::string Formatted(LogFormat format, Priority priority, std::string_view text);

// The process's way of writing, chosen once at the start. For the journal, standard output
// and standard error then give each line that does not carry a priority of its own the
// stream's: <6> on standard output, <4> on standard error.
void SetLogFormat(LogFormat format);
LogFormat CurrentLogFormat();
// "quorvel-station: text" on standard error, with its priority for the journal.
void Say(Priority priority, std::string_view text);
// The priority's "<N>" for the journal, to write in front of a line; empty for text.
const char* Tag(Priority priority);

// Which status lines go out: every one, or those whose lamp or error line differs from the last
// one that went out (at first from the start's: `start_lamp`, no error), or none.
class StatusLineGate {
 public:
  explicit StatusLineGate(StatusLines lines, std::string start_lamp = "black")
      : lines_(lines), start_(std::move(start_lamp) + '\0') {}
  bool Due(const std::string& station, std::string_view lamp, std::string_view error_line);
  // A station that is gone (reload): a station of that name later starts afresh.
  void Forget(const std::string& station) { last_.erase(station); }
  StatusLines lines() const { return lines_; }

 private:
  StatusLines lines_;
  std::string start_;                                     // lamp, NUL, no error line
  std::map<std::string, std::string, std::less<>> last_;  // lamp, NUL, error line
};

}  // namespace quorvel::station
