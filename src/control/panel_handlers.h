// Starting the log viewer and waiting for it.
#pragma once

#include <string>
#include <vector>

#include "model/process_launcher.h"
#include "model/records.h"

namespace quorvel::Ox_Modul {

// Starts the program argv[0] with the arguments argv[1..] (no shell) through `Starter` and
// returns when it has ended, waiting in steps of 100 ms and letting waiting events run after
// each step. A program that cannot be started returns at once. Reports nothing; raises 91
// when `Starter` is nothing.
void StarteUndWarte(const std::vector<std::string>& Befehl, ProcessLauncher* Starter,
                    const InstanzDaten& Instanz);

}  // namespace quorvel::Ox_Modul
