#include "panels/display.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace quorvel::station {

namespace {

QtMessageHandler qt_handler = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& place, const QString& text) {
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  if (qt_handler != nullptr) qt_handler(type, place, text);
}

}  // namespace

DisplayChoice ChooseDisplay(const Options& options) {
  const bool no_display =
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  DisplayChoice c;
  c.headless = options.headless || platform == "offscreen" || platform == "minimal" ||
               (no_display && platform.isEmpty());
  c.widgets = !c.headless || !options.screenshot.empty();
  if (c.widgets && no_display && platform.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qt_handler = qInstallMessageHandler(Filter);
  return c;
}

}  // namespace quorvel::station
