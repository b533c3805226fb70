// The last-processed number between runs: a one-line state file in the system's directory,
// read back as its first item, and the restart argument that overrides it for one run.
#include "config/last_processed.h"

#include "core/failure.h"
#include "core/record_print.h"

namespace kolpar {

namespace {

// Nothing in the state file, or a restart number of 2 or less, still stops the scan at 2.
constexpr Real lowest_last_processed = 2;

}  // namespace

Text state_file_name(const ParmsConfig& parms) {
  return join_text(parms.bbwpag_dir, "LAST.WPS");
}

LastProcessedState read_last_processed(FileSystem& fs, const ParmsConfig& parms) {
  const Text name = state_file_name(parms);
  // Opening for appending creates a missing state file and leaves an existing one as it is.
  fs.close_file(fs.open_file(name, FileMode::append));

  const FileHandle f = fs.open_file(name, FileMode::read);
  Text item;
  if (!fs.at_end(f)) item = fs.read_item(f);
  fs.close_file(f);

  LastProcessedState state;
  try {
    state.last_processed = real_value(item);
  } catch (const Failure& refused) {
    throw Failure(refused.code(), FailedFile{name, {}, "it holds " + item + ", no number"});
  }
  return state;
}

void apply_command_tail(LastProcessedState& state, const Text& command_tail) {
  // "R" anywhere in the tail: everything after the first one is the restart number.
  const Text tail = upper_text(command_tail);
  const int restart = find_text(tail, "R");
  if (restart > 0) state.last_processed = real_value(mid_text(tail, restart + 1));

  if (state.last_processed <= lowest_last_processed) state.last_processed = lowest_last_processed;
}

LastProcessedState load_last_processed(FileSystem& fs, const ParmsConfig& parms,
                                       const Text& command_tail) {
  LastProcessedState state = read_last_processed(fs, parms);
  apply_command_tail(state, command_tail);
  return state;
}

void note_examined(LastProcessedState& state, Real number) {
  if (state.high_water_set) return;
  state.high_water = number;
  state.high_water_set = true;
}

void save_last_processed(FileSystem& fs, const ParmsConfig& parms,
                         const LastProcessedState& state) {
  // Replaced in one step: a run stopped while writing it leaves the number it held. In a
  // directory the run may not write, the new number goes over the start of the file, which is
  // then cut: stopped between the two, the file still reads as the new number first.
  fs.replace_file(state_file_name(parms), real_text(state.high_water) + "\r\n");
}

void PrintTo(const LastProcessedState& state, std::ostream* out) {
  RecordPrinter(*out)
      .real("last_processed", state.last_processed)
      .real("high_water", state.high_water)
      .flag("high_water_set", state.high_water_set);
}

}  // namespace kolpar
