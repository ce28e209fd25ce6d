#include "panels/headless_panel.h"

#include <QObject>
#include <iostream>
#include <vector>

#include "cycle_timer_wheel.h"
#include "file_language_kit.h"
#include "model/panel_design.h"
#include "model/qvl.h"
#include "panels/panels.h"
#include "settings/message_box.h"

namespace quorvel::station {

HeadlessPanel::HeadlessPanel(std::shared_ptr<qt::FileLanguageKit> kit, qt::CycleTimerWheel& wheel)
    : kit_(std::move(kit)) {
  ports_.hoehe = design::kHoehe;
  // The control holds the timer too: a tick after the panel is gone reaches nothing.
  timer_ = wheel.MakeTimer([control = control_] {
    if (*control != nullptr) (*control)->Timer_Timer();
  });
  timer_->SetInterval(design::kTimerIntervall);
}

HeadlessPanel::~HeadlessPanel() {
  *control_ = nullptr;
  timer_->SetEnabled(false);
}

void HeadlessPanel::LanguageChanged(std::int32_t language) {
  if (*control_ != nullptr) (*control_)->VWLanguage_LanguageChange(language);
}

Panel HeadlessPanel::Ports() const {
  Panel p = ports_.AsPanel(kit_);
  p.Timer = timer_;
  return p;
}

namespace {

// No one to press OK: each message is a line on standard error.
class StderrMessageBox : public MessageBox {
 public:
  void Show(const std::string& text, const std::string& title) override {
    std::cerr << "message: " << title << ": " << text << std::endl;
  }
};

class HeadlessPanels : public Panels {
 public:
  explicit HeadlessPanels(std::shared_ptr<qt::FileLanguageKit> kit) : kit_(std::move(kit)) {
    if (kit_) {
      // One connection for every panel, queued as each panel's own would be; the panels made
      // later are told as well, and those gone are not.
      QObject::connect(
          kit_.get(), &qt::FileLanguageKit::LanguageChanged, &context_,
          [this](qint32 language) {
            for (std::size_t i = 0; i < panels_.size(); ++i) panels_[i]->LanguageChanged(language);
          },
          Qt::QueuedConnection);
    }
  }
  ~HeadlessPanels() override {
    for (auto& p : panels_) p->Attach(nullptr);
  }
  Panel Add() override {
    panels_.push_back(std::make_unique<HeadlessPanel>(kit_, wheel_));
    return panels_.back()->Ports();
  }
  void Attach(std::size_t i, QVL* control) override {
    if (i < panels_.size()) panels_[i]->Attach(control);
  }
  void Remove(std::size_t i) override {
    if (i < panels_.size()) panels_.erase(panels_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::shared_ptr<MessageBox> MessageBoxPort() override {
    return std::make_shared<StderrMessageBox>();
  }

 private:
  std::shared_ptr<qt::FileLanguageKit> kit_;
  QObject context_;            // the language change's receiver: gone with the panels
  qt::CycleTimerWheel wheel_;  // the panels' cycle timers, declared first: it outlives them
  std::vector<std::unique_ptr<HeadlessPanel>> panels_;
};

}  // namespace

std::unique_ptr<Panels> MakeHeadlessPanels(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver&) {
  return std::make_unique<HeadlessPanels>(std::move(kit));
}

}  // namespace quorvel::station
