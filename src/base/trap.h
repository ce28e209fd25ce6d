// The trap: runs a statement and hands a failure to the handler in force, then goes on.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/fehler.h"

namespace quorvel {

// One trap per procedure. Each statement of the procedure runs through operator(); a failure
// is taken by the handler in force at that moment (reporting, quiet, the transfers' fault
// handling, ignoring) and the procedure goes on with its next statement. Switching the handler
// is how a procedure moves from one kind of handling to another for a stretch of statements.
class Trap {
 public:
  using Handler = std::function<void(const Fehler&)>;

  explicit Trap(Handler handler) : handler_(std::move(handler)) {}

  void Switch(Handler handler) { handler_ = std::move(handler); }

  // Runs the statement; returns false when it failed (after the handler took the failure).
  // Nothing ever escapes: a handler that fails itself is silenced here.
  template <class Statement>
  bool operator()(Statement&& statement) noexcept {
    try {
      std::forward<Statement>(statement)();
      return true;
    } catch (...) {
      Take(AktuellerFehler());
      return false;
    }
  }

 private:
  void Take(const Fehler& fehler) noexcept {
    try {
      if (handler_) handler_(fehler);
    } catch (...) {
    }
  }

  Handler handler_;
};

// The quiet handler: notes that a failure happened and reports nothing.
Trap::Handler Vermerken(bool& fehlgeschlagen);

// Ignores the failure: the statement is skipped without a report.
Trap::Handler Ignorieren();

}  // namespace quorvel
