// The ports the host hands a control instance at its creation: its panel and its outside world.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/records.h"
#include "model/widgets.h"

namespace quorvel {

class CommServer;
class ComponentLocation;
class LanguageSelect;
class MessageBox;
class ProcessLauncher;

// The panel's controls, created by the host with their design settings (disabled reset
// button, disabled timer of 1000 ms, light grey buttons).
struct Panel {
  std::shared_ptr<Label> Überschrift;
  std::shared_ptr<PushButton> CommandReset;
  std::shared_ptr<Label> KommBeschriftung;
  std::shared_ptr<Label> KommText;
  std::shared_ptr<Shape> ShapeKomm;
  std::shared_ptr<Label> FehlerBeschriftung;
  std::shared_ptr<Label> FehlerText;
  std::shared_ptr<PushButton> CommandLogFile;
  std::shared_ptr<PushButton> CommandLevel;
  std::shared_ptr<CycleTimer> Timer;
  std::shared_ptr<LanguageSelect> VWLanguage;
  // The control's own height in twips.
  std::function<double()> hoehe;
};

// The outside world: the clock and the event pump (which the instance record points to),
// then the ports only the control itself uses.
struct Platform : ClockAndPump {
  std::shared_ptr<CommServer> server;
  std::shared_ptr<MessageBox> message_box;
  std::shared_ptr<ProcessLauncher> launcher;
  std::shared_ptr<ComponentLocation> location;
  // The log viewer: program and its own arguments; the log's full name is appended as one
  // more argument.
  std::vector<std::string> viewer;
};

}  // namespace quorvel
