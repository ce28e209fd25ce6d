#include "host/counting_label.h"

namespace quorvel::station {

void CountingLabel::SetTextOff(const std::string& text) {
  ++*written_;
  inner_->SetTextOff(text);
}

void CountingLabel::SetText(const std::string& text) {
  ++*written_;
  inner_->SetText(text);
}

Panel Counted(Panel p, const std::shared_ptr<std::uint64_t>& written) {
  p.Überschrift = std::make_shared<CountingLabel>(p.Überschrift, written);
  p.KommText = std::make_shared<CountingLabel>(p.KommText, written);
  p.FehlerText = std::make_shared<CountingLabel>(p.FehlerText, written);
  return p;
}

}  // namespace quorvel::station
