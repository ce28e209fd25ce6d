// The trap: runs a statement and hands a failure to the handler in force, then goes on.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/fehler.h"

namespace quorvel {

// One trap per procedure. Each statement of the procedure runs through operator(); a failure
// is taken by the handler in force at that moment (reporting, quiet, the transfers' fault
// handling, ignoring) and the procedure goes on with its next statement. Switching the handler
// is how a procedure moves from one kind of handling to another for a stretch of statements.
// A procedure that must not go on once something has happened (the instance was torn down
// while it waited for events) names that condition with StopWhen: from the first statement
// that finds it true, the procedure's remaining statements are skipped.
class Trap {
 public:
  using Handler = std::function<void(const Fehler&)>;
  using Condition = std::function<bool()>;

  explicit Trap(Handler handler) : handler_(std::move(handler)) {}
  // A handler given as a callable of its own (Melden, Vermerken) is built in place instead of
  // being moved in from a Handler: a tick makes several traps.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Handler>>>
  explicit Trap(F&& handler) : handler_(std::forward<F>(handler)) {}
  // The same with a stop condition (see StopWhen) from the first statement on.
  template <class F, class C>
  Trap(F&& handler, C&& stop_when)
      : handler_(std::forward<F>(handler)), stop_(std::forward<C>(stop_when)) {}

  template <class F>
  void Switch(F&& handler) {
    handler_ = std::forward<F>(handler);
  }

  // Asked before every later statement; once it has held, no statement runs any more, even
  // if it stops holding. Survives Switch.
  void StopWhen(Condition condition) { stop_ = std::move(condition); }

  // Runs the statement; returns false when it failed (after the handler took the failure) or
  // was skipped. Nothing ever escapes: a handler or condition that fails is silenced here.
  template <class Statement>
  bool operator()(Statement&& statement) noexcept {
    if (Stopped()) return false;
    try {
      std::forward<Statement>(statement)();
      return true;
    } catch (...) {
      Take(AktuellerFehler());
      return false;
    }
  }

  // True once the stop condition has held; asks it as a statement would. Statements that
  // cannot fail (an assignment to a member) run outside the trap only while this is false.
  bool Stopped() noexcept {
    if (!gestoppt_ && stop_) {
      try {
        gestoppt_ = stop_();
      } catch (...) {
      }
    }
    return gestoppt_;
  }

 private:
  void Take(const Fehler& fehler) noexcept {
    try {
      if (handler_) handler_(fehler);
    } catch (...) {
    }
  }

  Handler handler_;
  Condition stop_;
  bool gestoppt_ = false;
};

// The quiet handler: notes that a failure happened and reports nothing.
Trap::Handler Vermerken(bool& fehlgeschlagen);

// Ignores the failure: the statement is skipped without a report.
Trap::Handler Ignorieren();

}  // namespace quorvel
