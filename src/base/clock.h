// Clock port: the current date and time, the component's only source of time.
#pragma once

namespace quorvel {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // The current local date and time as an OLE time stamp, to the second (no time zone:
  // what the clock shows). Never fails.
  virtual double Now() = 0;
};

}  // namespace quorvel
