/*
 * Decides from the options and the environment whether a run is headless and whether it needs
 * widgets, and puts a filter in front of Qt's message handler. It has to run before the
 * application object is made, since Qt picks its platform from QT_QPA_PLATFORM then.
 */
#include "panels/display.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <iostream>

#include "service/journal.h"

namespace quorvel::station {

namespace {

// Where Filter forwards to. Call ChooseDisplay once per process: a second call would get Filter
// itself back here.
QtMessageHandler qt_handler = nullptr;

// For the journal, Qt's messages are written here with their priorities, not by Qt's handler
// (which writes to the descriptor, past standard error's priorities).
void Filter(QtMsgType type, const QMessageLogContext& place, const QString& text) {
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  if (CurrentLogFormat() == LogFormat::Journal) {
    const Priority priority = type == QtCriticalMsg || type == QtFatalMsg ? Priority::Error
                              : type == QtWarningMsg                      ? Priority::Warning
                                                                          : Priority::Info;
    std::cerr << Tag(priority) << qFormatLogMessage(type, place, text).toStdString() << std::endl;
    if (type != QtFatalMsg) return;
  }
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
  // With --screenshot and no display both flags are true: status lines are printed, and the window
  // is drawn offscreen.
  c.widgets = !c.headless || !options.screenshot.empty();
  if (c.widgets && no_display && platform.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qt_handler = qInstallMessageHandler(Filter);
  return c;
}

}  // namespace quorvel::station
