// The stations' panels as the host makes them: stacked in a window (panels/window/, Qt
// Widgets) or without widgets (the headless panels, Qt Core only). The host knows them only
// through this interface, so that it needs no widgets of its own.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/platform.h"

namespace quorvel {
class QVL;
class MessageBox;
}  // namespace quorvel
namespace quorvel::qt {
class FileLanguageKit;
}

namespace quorvel::station {

class SimDriver;

// One station's controller link as the window's status area shows it.
struct ControllerLink {
  std::string station;  // the instance name
  std::string plc;      // "host:port"; empty: the simulated controller
  bool up = true;
  double since = 0;  // Unix time it last went up or down; 0: not known yet (being made)
};

// The process's server session as the window's status area shows it (with MQTT: its one
// session with the broker, which every station shares).
struct ServerSession {
  std::string broker;  // "host:port"; empty: the simulated server
  bool connected = true;
  double since = 0;        // Unix time it connected or went; 0: not looked at yet
  std::string last_error;  // the cause of its last failed attempt; empty: none
};

class Panels {
 public:
  virtual ~Panels() = default;
  // The ports of a new station's panel, for QVL's constructor, with the design's initial
  // settings.
  virtual Panel Add() = 0;
  // Events of the `i`-th panel go to `control` from now on (nullptr: nowhere).
  virtual void Attach(std::size_t i, QVL* control) = 0;
  // The `i`-th panel goes away (its station has been torn down and destroyed); the panels
  // after it move up by one.
  virtual void Remove(std::size_t i) = 0;
  // The message-box port of the stations.
  virtual std::shared_ptr<MessageBox> MessageBoxPort() = 0;
  // Shows the panels (the window); nothing without widgets.
  virtual void Show() {}
  // One error report for the operator's eyes (the window's status area); nothing without
  // widgets (the report goes to standard error in any case).
  virtual void ShowReport(const QString& line) { (void)line; }
  // Whether ShowControllers shows anything (the host builds the list only then), and the
  // stations' controller links, about once a second.
  virtual bool ShowsControllers() const { return false; }
  virtual void ShowControllers(const std::vector<ControllerLink>& links) { (void)links; }
  // The server session, shown where ShowControllers shows (asked alike, about once a second).
  virtual void ShowServer(const ServerSession& session) { (void)session; }
  // Saves a PNG of the window to `file`; false without a window or when it cannot be saved.
  virtual bool Screenshot(const std::string& file) {
    (void)file;
    return false;
  }
};

// Makes the panels of a host, with its language kit and its simulation (the window's fault
// menu drives it).
using PanelsFactory =
    std::function<std::unique_ptr<Panels>(std::shared_ptr<qt::FileLanguageKit>, SimDriver&)>;

// Panels without widgets (HeadlessPanel): many stations' cycle timers share one wheel.
std::unique_ptr<Panels> MakeHeadlessPanels(std::shared_ptr<qt::FileLanguageKit> kit, SimDriver&);

}  // namespace quorvel::station
