#include "host/tick_pump.h"

namespace quorvel::station {

void TickPump::TickBegins() {
  ++depth_;
  inner_->TickBegins();
}

void TickPump::TickEnds() {
  inner_->TickEnds();
  if (--depth_ > 0) return;
  try {
    end_();
  } catch (...) {
  }
}

}  // namespace quorvel::station
