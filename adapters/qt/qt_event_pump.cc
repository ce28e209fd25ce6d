#include "qt_event_pump.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorvel::qt {

void QtEventPump::DoEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Copy: an event may attach another pump while we walk the list.
  std::vector<std::weak_ptr<EventPump>> pumpen = pumpen_;
  for (const auto& schwach : pumpen) {
    if (auto pumpe = schwach.lock()) pumpe->DoEvents();
  }
}

void QtEventPump::Attach(std::weak_ptr<EventPump> pump) { pumpen_.push_back(std::move(pump)); }

void QtEventPump::Post(std::function<void()> event) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !event) return;
  QMetaObject::invokeMethod(app, std::move(event), Qt::QueuedConnection);
}

}  // namespace quorvel::qt
