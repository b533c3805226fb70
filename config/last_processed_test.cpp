// The state file and the restart argument, on the in-memory file system; one test on a real
// directory.
#include "config/last_processed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/posix_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// Checks how the last-processed number is loaded, overridden, noted and saved, mostly through
// tables whose cases each get a fresh in-memory file system, so no case sees another's file. A
// case puts bytes in LAST.WPS, makes the call through a FileSystem, then compares the resulting
// state or the bytes left behind. Loading has two steps, the file's number and then the command
// tail over it, and the failure test calls them separately to see what survives between them.
struct LoadCase {
  const char* name;
  std::optional<std::string> state;  // none: no state file
  const char* tail;
  Real expected;
};

TEST(LoadLastProcessed, TakesTheStateFileOrTheRestartNumberWithTheFloorOfTwo) {
  // The floor works on the final number, wherever it came from: -5 from the file and -7 from the
  // tail both become 2, while 2.5 stays because it is above 2. In "R12R34" the first R is at
  // position 1, so the text from position 2, "12R34", is converted, and the conversion ends at the
  // second R with 12.
  const std::vector<LoadCase> cases = {
      {"no state file", std::nullopt, "", 2},
      {"an empty state file", "", "", 2},
      {"as this system writes it", " 1234\r\n", "", 1234},
      {"without the blank and the line end", "1234", "", 1234},
      {"the first item ends at the comma", "1234,99\r\n", "", 1234},
      {"only the first line is read", "\r\n1234\r\n", "", 2},
      {"only the end-of-file mark", "\x1a", "", 2},
      {"not a number", "abc\r\n", "", 2},
      {"negative", "-5\r\n", "", 2},
      {"exactly 2", "2\r\n", "", 2},
      {"1", "1\r\n", "", 2},
      {"0", "0\r\n", "", 2},
      {"a fraction above 2 stays", "2.5\r\n", "", 2.5F},
      {"the highest message number", " 65535\r\n", "", 65535},
      {"no R in the tail: the state file's value", " 1234\r\n", "500", 1234},
      {"restart number", " 1234\r\n", "R500", 500},
      {"restart number in lower case", " 1234\r\n", "r500", 500},
      {"restart with blanks in the number", " 1234\r\n", "r 5 00", 500},
      {"R alone: 0, raised to 2", " 1234\r\n", "R", 2},
      {"text after the first R", " 1234\r\n", "X R 77", 77},
      {"a second R ends the number", " 1234\r\n", "R12R34", 12},
      {"restart above every message number", " 1234\r\n", "R99999", 99999},
      {"restart below the floor", " 1234\r\n", "R-7", 2},
      {"restart without a state file", std::nullopt, "R500", 500},
      {"the tail's value wins even when not a number", " 1234\r\n", "RX", 2},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles os;
    if (c.state) os.put("LAST.WPS", *c.state);
    FileSystem fs(os);
    // Loading leaves the high-water fields at their defaults; comparing the whole state would show
    // a load that began to set them.
    const LastProcessedState loaded{c.expected, 0, false};
    EXPECT_EQ(load_last_processed(fs, ParmsConfig{}, c.tail), loaded);
    // Created empty when missing, otherwise left as it was.
    EXPECT_EQ(os.get("LAST.WPS"), c.state.value_or(""));
    // Closed again: it can be opened for writing.
    EXPECT_EQ(failure_code([&] { fs.close_file(fs.open_file("LAST.WPS", FileMode::write)); }), 0);
  }
}

// Two state files with different numbers tell which one was read: 4321 means the directory prefix
// was used, 1111 that it was dropped.
TEST(LoadLastProcessed, StateFileLivesUnderTheSystemDirectory) {
  testing::ScratchDir dir;
  testing::make_directory(dir.path() + "WP");
  testing::write_file(dir.path() + "WP/LAST.WPS", " 4321\r\n");
  testing::write_file(dir.path() + "LAST.WPS", " 1111\r\n");
  PosixFiles os;
  FileSystem fs(os);
  ParmsConfig parms;
  parms.bbwpag_dir = "WP\\";
  EXPECT_EQ(state_file_name(parms), "WP\\LAST.WPS");
  EXPECT_EQ(load_last_processed(fs, parms, "").last_processed, 4321);
}

// A restart argument that fails leaves the state file's number (before the floor) in the state,
// for the error report to write back.
TEST(LoadLastProcessed, FailuresGoToTheCallerWithTheStateFilesNumberKept) {
  struct FailCase {
    const char* name;
    const char* dir;
    std::optional<std::string> state;
    const char* tail;
    int code;
    // What the state holds after the failure: the file's number when the tail was refused, or the
    // struct's default of 2 when the read threw before anything was assigned.
    Real kept;
  };
  // The missing file keeps 0, not 2: its empty item reads as 0, and the tail's conversion throws
  // before the floor is reached. 1E39 overflows because single precision ends near 3.4E38.
  const std::vector<FailCase> cases = {
      {"a type mark that does not fit the restart number", "", " 1234\r\n", "R2.5%",
       failure::type_mismatch, 1234},
      {"the same without a state file", "", std::nullopt, "R2.5%", failure::type_mismatch, 0},
      {"a restart number beyond single precision", "", " 1234\r\n", "R1E39", failure::overflow,
       1234},
      {"a stored number beyond single precision", "", "1E39\r\n", "", failure::overflow, 2},
      {"a directory that does not exist", "NOWHERE\\", std::nullopt, "", failure::path_not_found,
       2},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles os;
    if (c.state) os.put("LAST.WPS", *c.state);
    FileSystem fs(os);
    ParmsConfig parms;
    parms.bbwpag_dir = c.dir;
    // Declared outside the lambda so that it outlives the throw; a value still to be returned by
    // load_last_processed would be lost.
    LastProcessedState state;
    EXPECT_EQ(failure_code([&] {
                state = read_last_processed(fs, parms);
                apply_command_tail(state, c.tail);
              }),
              c.code);
    EXPECT_EQ(state.last_processed, c.kept);
    // Runs on the same files again, so a state file created by the first pass is now an existing
    // empty one.
    EXPECT_EQ(failure_code([&] { load_last_processed(fs, parms, c.tail); }), c.code);
  }
}

TEST(NoteExamined, OnlyTheFirstCandidateSetsTheHighWaterMark) {
  LastProcessedState state;
  state.last_processed = 5000;
  note_examined(state, 1234);  // not above last_processed: it still counts
  // A mark that kept the maximum would take this 6000, and one that kept the latest would take the
  // 0 below.
  note_examined(state, 6000);
  note_examined(state, 0);
  const LastProcessedState noted{5000, 1234, true};
  EXPECT_EQ(state, noted);
}

TEST(SaveLastProcessed, WritesOneLineThatTheNextRunReadsBack) {
  struct SaveCase {
    const char* name;
    std::optional<std::string> before;
    Real high_water;
    std::string bytes;
  };
  const std::vector<SaveCase> cases = {
      {"replaces a longer content", " 99999,x\r\nmore\r\n", 1234, " 1234\r\n"},
      {"creates a missing file", std::nullopt, 1234, " 1234\r\n"},
      {"no candidate examined", " 1234\r\n", 0, " 0\r\n"},
      {"the highest message number", "", 65535, " 65535\r\n"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles os;
    if (c.before) os.put("LAST.WPS", *c.before);
    FileSystem fs(os);
    LastProcessedState state;
    state.high_water = c.high_water;
    state.high_water_set = true;
    save_last_processed(fs, ParmsConfig{}, state);
    EXPECT_EQ(os.get("LAST.WPS"), c.bytes);
    // A mark of 0 is stored as 0 and raised only on loading, so here the file and the loaded
    // number differ.
    const Real floored = c.high_water <= 2 ? 2 : c.high_water;
    EXPECT_EQ(load_last_processed(fs, ParmsConfig{}, "").last_processed, floored);
  }
}

// A WP directory the run may not write: the number is written over the start of the file, then
// the file is cut; stopped between the two, the file still reads as the new number.
TEST(SaveLastProcessed, InADirectoryThatMayNotBeWrittenTheFileIsWrittenInPlace) {
  ParmsConfig parms;
  parms.bbwpag_dir = "WP\\";
  LastProcessedState state;
  state.high_water = 1234;
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "stopped before the cut");
    MemoryFiles os;
    os.put("WP\\LAST.WPS", " 99999,x\r\nmore\r\n");
    os.set_read_only("WP", true);
    // Failing the truncate stands in for a run stopped after the overwrite and before the cut.
    if (!cut) os.fail_on(FileOp::truncate, "LAST.WPS", failure::device_io_error);
    FileSystem fs(os);
    EXPECT_EQ(failure_code([&] { save_last_processed(fs, parms, state); }),
              cut ? 0 : failure::device_io_error);
    // " 1234" CR LF is 7 bytes and covers exactly " 99999,", so without the cut the old text goes
    // on from the "x". The new CR LF ends the first item, which is why both passes load 1234.
    EXPECT_EQ(os.get("WP\\LAST.WPS"), cut ? " 1234\r\n" : " 1234\r\nx\r\nmore\r\n");
    EXPECT_EQ(load_last_processed(fs, parms, "").last_processed, 1234);
  }
}

TEST(SaveLastProcessed, FailuresGoToTheCaller) {
  MemoryFiles os;
  FileSystem fs(os);
  ParmsConfig parms;
  parms.bbwpag_dir = "NOWHERE\\";
  EXPECT_EQ(failure_code([&] { save_last_processed(fs, parms, LastProcessedState{}); }),
            failure::path_not_found);

  MemoryFiles full;
  full.put("LAST.WPS", " 1234\r\n");
  // The failure is tied to the temporary's name, not to LAST.WPS, so the write breaks before the
  // old file is replaced.
  full.fail_on(FileOp::write, "KOLPAR-", failure::disk_full);
  FileSystem full_fs(full);
  LastProcessedState state;
  state.high_water = 1300;
  EXPECT_EQ(failure_code([&] { save_last_processed(full_fs, ParmsConfig{}, state); }),
            failure::disk_full);
  EXPECT_EQ(full.get("LAST.WPS"), " 1234\r\n") << "the number it held stays whole";
  EXPECT_EQ(full.names(), std::vector<Text>{"LAST.WPS"}) << "no temporary is left";
}

}  // namespace
}  // namespace kolpar
