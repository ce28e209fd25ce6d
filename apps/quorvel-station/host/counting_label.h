// Ports of a station's panel that count and tell their control's writes, so that a snapshot
// for the status endpoint looks at a station again only after one, and reads its lines
// again only after one changed them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/platform.h"
#include "model/widgets.h"

namespace quorvel::station {

// Told of every write to a station's shown ports.
using PanelWritten = std::function<void()>;

class CountingLabel : public Label {
 public:
  CountingLabel(std::shared_ptr<Label> inner, std::shared_ptr<std::uint64_t> written,
                PanelWritten told = {})
      : inner_(std::move(inner)),
        written_(std::move(written)),
        told_(std::move(told)),
        last_(inner_->TextOff()) {}
  // The text last written, as the label holds it, without asking the label.
  std::string TextOff() const override { return last_; }
  void SetTextOff(const std::string& text) override;
  void SetText(const std::string& text) override;

 private:
  // Counts a write that changes the text.
  void Count(const std::string& text);
  std::shared_ptr<Label> inner_;
  std::shared_ptr<std::uint64_t> written_;
  PanelWritten told_;
  std::string last_;  // the text last written: a write of the same counts nothing
};

// The writes that changed a panel's lines, each line's apart.
struct LineWrites {
  std::uint64_t heading = 0;
  std::uint64_t comm = 0;
  std::uint64_t error = 0;
  bool operator==(const LineWrites&) const = default;
};

// The ports of a panel with its heading, communication and error lines counted in `written`
// (each write that changes one, in its line's count) and every write of a shown port (those
// lines, the lamp, the buttons) told to `told`.
Panel Counted(Panel p, const std::shared_ptr<LineWrites>& written, PanelWritten told = {});

}  // namespace quorvel::station
