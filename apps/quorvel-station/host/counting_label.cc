#include "host/counting_label.h"

namespace quorvel::station {

namespace {

// The lamp's colour is read at every tick and by every status view: it is kept here as last
// written, so that a read does not reach the shape behind (another object to fetch from memory
// for each of many stations).
class ToldShape : public Shape {
 public:
  ToldShape(std::shared_ptr<Shape> inner, PanelWritten told)
      : inner_(std::move(inner)), told_(std::move(told)), colour_(inner_->FillColor()) {}
  Farbe FillColor() const override { return colour_; }
  void SetFillColor(Farbe farbe) override {
    inner_->SetFillColor(farbe);
    colour_ = inner_->FillColor();
    told_();
  }

 private:
  std::shared_ptr<Shape> inner_;
  PanelWritten told_;
  Farbe colour_;  // the shape's colour as last written
};

class ToldButton : public PushButton {
 public:
  ToldButton(std::shared_ptr<PushButton> inner, PanelWritten told)
      : inner_(std::move(inner)), told_(std::move(told)) {}
  std::string Caption() const override { return inner_->Caption(); }
  void SetCaption(const std::string& caption) override {
    inner_->SetCaption(caption);
    told_();
  }
  Farbe BackColor() const override { return inner_->BackColor(); }
  void SetBackColor(Farbe farbe) override {
    inner_->SetBackColor(farbe);
    told_();
  }
  bool Enabled() const override { return inner_->Enabled(); }
  void SetEnabled(bool enabled) override {
    inner_->SetEnabled(enabled);
    told_();
  }

 private:
  std::shared_ptr<PushButton> inner_;
  PanelWritten told_;
};

}  // namespace

void CountingLabel::Count(const std::string& text) {
  if (text == last_) return;
  last_ = text;
  ++*written_;
}

void CountingLabel::SetTextOff(const std::string& text) {
  Count(text);
  inner_->SetTextOff(text);
  if (told_) told_();
}

void CountingLabel::SetText(const std::string& text) {
  // The label's text and its TextOff are one: a write of either shows it.
  Count(text);
  inner_->SetText(text);
  if (told_) told_();
}

Panel Counted(Panel p, const std::shared_ptr<std::uint64_t>& written, PanelWritten told) {
  p.Überschrift = std::make_shared<CountingLabel>(p.Überschrift, written, told);
  p.KommText = std::make_shared<CountingLabel>(p.KommText, written, told);
  p.FehlerText = std::make_shared<CountingLabel>(p.FehlerText, written, told);
  if (told) {
    p.ShapeKomm = std::make_shared<ToldShape>(p.ShapeKomm, told);
    p.CommandReset = std::make_shared<ToldButton>(p.CommandReset, told);
    p.CommandLogFile = std::make_shared<ToldButton>(p.CommandLogFile, told);
    p.CommandLevel = std::make_shared<ToldButton>(p.CommandLevel, told);
  }
  return p;
}

}  // namespace quorvel::station
