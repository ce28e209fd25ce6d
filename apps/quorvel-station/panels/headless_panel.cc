#include "panels/headless_panel.h"

#include <QPointer>

#include "cycle_timer_wheel.h"
#include "file_language_kit.h"
#include "model/panel_design.h"
#include "model/qvl.h"

namespace quorvel::station {

HeadlessPanel::HeadlessPanel(std::shared_ptr<qt::FileLanguageKit> kit, qt::CycleTimerWheel& wheel,
                             QObject* parent)
    : QObject(parent), kit_(std::move(kit)) {
  ports_.hoehe = design::kHoehe;
  // The control holds the timer too: a tick after the panel is gone reaches nothing.
  timer_ = wheel.MakeTimer([panel = QPointer<HeadlessPanel>(this)] {
    if (panel && panel->control_ != nullptr) panel->control_->Timer_Timer();
  });
  timer_->SetInterval(design::kTimerIntervall);
  if (kit_) {
    connect(
        kit_.get(), &qt::FileLanguageKit::LanguageChanged, this,
        [this](qint32 language) {
          if (control_ != nullptr) control_->VWLanguage_LanguageChange(language);
        },
        Qt::QueuedConnection);
  }
}

HeadlessPanel::~HeadlessPanel() {
  control_ = nullptr;
  timer_->SetEnabled(false);
}

Panel HeadlessPanel::Ports() const {
  Panel p = ports_.AsPanel(kit_);
  p.Timer = timer_;
  return p;
}

}  // namespace quorvel::station
