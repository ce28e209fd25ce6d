// Controller-variable access port, and the one object of it that the whole process shares.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/wert.h"

namespace quorvel {

// The controller's variables, reached by name. Both operations raise a failure (Fehler) when
// the controller cannot be reached or refuses the call. A write refused before it left (a
// value the variable cannot hold, a name the controller does not know) has stored nothing;
// after a write that failed on its way (the link broke, the answer never came) the controller
// may hold the new value in whole or in part, so the caller counts the variable as unknown
// and writes it again. The caller keeps ownership of the arguments.
class VariableAccess {
 public:
  VariableAccess() = default;
  VariableAccess(const VariableAccess&) = delete;
  VariableAccess& operator=(const VariableAccess&) = delete;
  virtual ~VariableAccess() = default;

  // The variable's value: an array or a number; what a variable that does not exist reads as
  // is the controller's matter.
  virtual Wert ReadVariable(const std::string& name) = 0;
  // Stores the value, so that ReadVariable of the name returns it once the controller has
  // confirmed it (at once for a synchronous adapter; an adapter that carries writes on a
  // thread of its own reads the earlier value until then), unless the controller's program
  // changed it in between: the same number, or the same numbers element
  // by element, in the variable's own type (a 16-bit variable reads back as Integer what was
  // written as Long), for the order counters' rule compares at the controller's width. The
  // flag returned is never looked at by the component.
  virtual Wert WriteVariable(const std::string& name, const Wert& value) = 0;
};

// Creates the process's variable access at its first use; may fail (429).
using VariableAccessFactory = std::function<std::shared_ptr<VariableAccess>()>;

// The host says how the controller-variable access is created. The object it creates is
// shared by every instance; a new factory (or none) lets go of the object created so far.
void SetVariableAccessFactory(VariableAccessFactory factory);

// The process's controller-variable access, created at the first call; raises 429 when it
// cannot be created (no factory, or the factory fails or gives nothing) and then tries again
// next time.
VariableAccess& Variablen();

}  // namespace quorvel
