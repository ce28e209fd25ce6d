// Label ports that count their control's writes, so that a snapshot for the status endpoint
// reads a station's lines again only after one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/platform.h"
#include "model/widgets.h"

namespace quorvel::station {

class CountingLabel : public Label {
 public:
  CountingLabel(std::shared_ptr<Label> inner, std::shared_ptr<std::uint64_t> written)
      : inner_(std::move(inner)), written_(std::move(written)) {}
  std::string TextOff() const override { return inner_->TextOff(); }
  void SetTextOff(const std::string& text) override;
  void SetText(const std::string& text) override;

 private:
  std::shared_ptr<Label> inner_;
  std::shared_ptr<std::uint64_t> written_;
};

// The ports of a panel with its communication and error lines counted in `written`.
Panel Counted(Panel p, const std::shared_ptr<std::uint64_t>& written);

}  // namespace quorvel::station
