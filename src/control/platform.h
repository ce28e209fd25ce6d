// The outside world of one control instance: the ports the host hands it at creation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "control/widgets.h"
#include "display/language.h"
#include "exchange/server.h"
#include "settings/message_box.h"

namespace quorvel {

// Where the component lives: its folder gives the settings file and the default log folder.
class ComponentLocation {
 public:
  ComponentLocation() = default;
  ComponentLocation(const ComponentLocation&) = delete;
  ComponentLocation& operator=(const ComponentLocation&) = delete;
  virtual ~ComponentLocation() = default;

  // The component's folder. Never fails.
  virtual std::filesystem::path Folder() const = 0;
  // The component's file name without extension: "OX_Quorvel".
  virtual std::string BaseName() const { return "OX_Quorvel"; }
};

// Starts programs and waits for them (the log viewer).
class ProcessLauncher {
 public:
  using Handle = std::int64_t;

  ProcessLauncher() = default;
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;
  virtual ~ProcessLauncher() = default;

  // Starts argv[0] with the arguments argv[1..] as they stand, no shell. Returns a handle, or
  // -1 when the program cannot be started. Never raises.
  virtual Handle Start(const std::vector<std::string>& argv) = 0;
  // Waits up to `ms` milliseconds; true when the process has ended (its handle is then
  // released), false on time-out. An unknown handle counts as ended.
  virtual bool Wait(Handle handle, int ms) = 0;
};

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

struct Platform {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<EventPump> pump;
  std::shared_ptr<CommServer> server;
  std::shared_ptr<MessageBox> message_box;
  std::shared_ptr<ProcessLauncher> launcher;
  std::shared_ptr<ComponentLocation> location;
  // The log viewer: program and its own arguments; the log's full name is appended as one
  // more argument.
  std::vector<std::string> viewer;
};

}  // namespace quorvel

namespace quorvel {

struct InstanzDaten;

// The instance's outside world; raise 91 when the instance has none.
double JetztDatum(const InstanzDaten& Instanz);  // date and time now
double JetztZeit(const InstanzDaten& Instanz);   // time of day now (the run-time's Time)
void Turn(const InstanzDaten& Instanz);          // let waiting events run once

}  // namespace quorvel
