// The last-processed message number: kept between runs in bbwpag_dir + "LAST.WPS", optionally
// replaced for one run by a restart argument "R" + number in the command tail.
#pragma once

#include "config/parms.h"
#include "core/files.h"
#include "core/text.h"

namespace kolpar {

struct LastProcessedState {
  Real last_processed = 2;  // the stop rule's number; never below 2 once loaded
  Real high_water = 0;      // what the state file receives at the end of the run
  bool high_water_set = false;
};

Text state_file_name(const ParmsConfig& parms);
// Creates an empty state file when there is none, reads its first item, applies the
// restart argument of the command tail and the floor of 2. `state` is filled step by step: when
// the restart argument fails, it already holds the state file's number (0 for none), so the
// error report writes that number back and the next run goes on from where this one was.
void load_last_processed(FileSystem& fs, const ParmsConfig& parms, const Text& command_tail,
                         LastProcessedState& state);
// The first candidate of the run sets the high-water mark; later ones change nothing.
void note_examined(LastProcessedState& state, Real number);
// Writes the high-water mark as one line, " 1234" CR LF.
void save_last_processed(FileSystem& fs, const ParmsConfig& parms,
                         const LastProcessedState& state);

}  // namespace kolpar
