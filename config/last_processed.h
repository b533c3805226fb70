// The last-processed message number: kept between runs in bbwpag_dir + "LAST.WPS", optionally
// replaced for one run by a restart argument "R" + number in the command tail.
#pragma once

#include <iosfwd>

#include "config/parms.h"
#include "core/files.h"
#include "core/text.h"

namespace kolpar {

struct LastProcessedState {
  Real last_processed = 2;  // the stop rule's number; never below 2 once loaded
  Real high_water = 0;      // what the state file receives at the end of the run
  bool high_water_set = false;
  friend bool operator==(const LastProcessedState&, const LastProcessedState&) = default;
};
void PrintTo(const LastProcessedState& state, std::ostream* out);

Text state_file_name(const ParmsConfig& parms);
// Creates an empty state file when there is none and reads its first item: the state file's
// number, 0 for none, before the restart argument and the floor.
LastProcessedState read_last_processed(FileSystem& fs, const ParmsConfig& parms);
// The restart argument of the command tail, then the floor of 2. When the restart argument
// fails, `state` keeps the state file's number, which the error report then writes back, so the
// next run goes on from where this one was.
void apply_command_tail(LastProcessedState& state, const Text& command_tail);
// Both in turn.
LastProcessedState load_last_processed(FileSystem& fs, const ParmsConfig& parms,
                                       const Text& command_tail);
// The first candidate of the run sets the high-water mark; later ones change nothing.
void note_examined(LastProcessedState& state, Real number);
// Writes the high-water mark as one line, " 1234" CR LF.
void save_last_processed(FileSystem& fs, const ParmsConfig& parms, const LastProcessedState& state);

}  // namespace kolpar
