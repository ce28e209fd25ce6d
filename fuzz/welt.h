// The simulated world the settings and status-line targets run in: one per process, in its
// own temporary folder, removed at exit.
#pragma once

#include <filesystem>

#include "sim_world.h"

namespace quorvel::fuzz {

// The world, made at the first call. Its records and reports are cleared at every call so
// that a long run does not grow them.
sim::SimWorld& Welt();
// The world's component folder.
const std::filesystem::path& WeltOrdner();

}  // namespace quorvel::fuzz
