// The dry run's door: it reads what is there, makes nothing, and refuses every change as a fault.
#include "platform/read_only_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/failure.h"
#include "core/files.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// Every file of the memory door refuses an opening for writing with 75: an opening that gets
// through asked only to read.
struct Door {
  Door() {
    memory.put("MSG\\MAIL.IDX", Text(272, 'r'));
    memory.put("WP\\0L.WP", "C~N0CALL N~Pat \n");
    memory.put("LOG", "kept");
    for (const char* name : {"MSG\\MAIL.IDX", "WP\\0L.WP", "LOG"}) {
      memory.set_read_only(name, true);
    }
  }
  MemoryFiles memory;
  ReadOnlyFiles door{memory};
};

TEST(ReadOnlyFilesTest, EveryOpeningReadsAndOnlyReads) {
  Door d;
  FileSystem fs(d.door);
  const FileHandle index = fs.open_file("MSG\\MAIL.IDX", FileMode::record, 272);
  EXPECT_EQ(fs.read_record(index, 1), Text(272, 'r'));
  const FileHandle wp = fs.open_existing_file("WP\\0L.WP", FileMode::byte);
  EXPECT_EQ(fs.read_bytes(wp, 4), "C~N0");
  fs.close_all_files();
  const FileHandle log = fs.open_file("LOG", FileMode::append);
  EXPECT_EQ(fs.file_size(log), 4);
  fs.close_all_files();
  EXPECT_EQ(failure_code([&] { d.door.close(d.door.open("LOG", Access::write_only, true)); }), 0);
  EXPECT_TRUE(d.memory.written().empty());
}

// A text that is not there reads as the empty file a run's opening would have made, and stays
// so for every later look at its name; one that no opening may make stays a failure, and
// nothing is made.
TEST(ReadOnlyFilesTest, AFileAnOpeningWouldMakeIsEmptyAndNeverMade) {
  Door d;
  FileSystem fs(d.door);
  EXPECT_EQ(failure_code([&] { fs.open_file("MSG\\BB103.MSG", FileMode::read); }),
            failure::file_not_found)
      << "reading makes nothing";
  const FileHandle made = fs.open_file("MSG\\BB103.MSG", FileMode::append);
  EXPECT_EQ(fs.file_size(made), 0);
  // Two at once are two files, so the table of open files does not take them for one.
  const FileHandle other = fs.open_file("MSG\\BB104.MSG", FileMode::byte);
  EXPECT_NE(made, other);
  fs.close_all_files();
  const FileHandle again = fs.open_existing_file("MSG\\BB103.MSG", FileMode::read);
  EXPECT_TRUE(fs.at_end(again));
  fs.close_all_files();
  EXPECT_TRUE(fs.file_exists("MSG\\BB103.MSG"));
  EXPECT_EQ(fs.read_whole_file("MSG\\BB103.MSG"), Text());
  EXPECT_EQ(fs.facts("MSG\\BB103.MSG").kind, FileFacts::Kind::regular);
  EXPECT_EQ(failure_code([&] { fs.open_file("NONE\\BB1.MSG", FileMode::append); }),
            failure::path_not_found);
  EXPECT_FALSE(d.memory.exists("MSG\\BB103.MSG"));
  EXPECT_FALSE(d.memory.exists("MSG\\BB104.MSG"));
  EXPECT_TRUE(d.memory.written().empty());
  EXPECT_EQ(d.memory.open_count(), 0);
}

// A stand-in reads as the replacement would, over a file that is there or one that is not;
// a handle opened before keeps what it was opened on. The inner door sees none of it.
TEST(ReadOnlyFilesTest, AStandInReadsAsTheReplacementWould) {
  Door d;
  FileSystem fs(d.door);
  const FileHandle old_log = fs.open_file("LOG", FileMode::byte);
  d.door.stand_in("LOG", "replaced");
  d.door.stand_in("MSG\\BB103.MSG", "reply");
  EXPECT_EQ(fs.read_whole_file("LOG"), "replaced");
  EXPECT_EQ(fs.read_whole_file("MSG\\BB103.MSG"), "reply");
  const FileHandle text = fs.open_existing_file("MSG\\BB103.MSG", FileMode::read);
  EXPECT_EQ(fs.read_line(text), "reply");
  EXPECT_EQ(fs.read_bytes(old_log, 4), "kept");
  EXPECT_EQ(fs.facts("MSG\\BB103.MSG").size, 5);
  fs.close_all_files();
  EXPECT_EQ(d.memory.get("LOG"), "kept");
  EXPECT_FALSE(d.memory.exists("MSG\\BB103.MSG"));
  EXPECT_TRUE(d.memory.written().empty());
}

TEST(ReadOnlyFilesTest, EveryChangeIsAFaultOfTheProgram) {
  Door d;
  d.memory.put("NEW", "");  // writable: only the door stands in the way
  FileSystem fs(d.door);
  const std::function<void()> changes[] = {
      [&] { fs.write_text(fs.open_file("NEW", FileMode::append), "x"); },
      [&] { fs.open_file("LOG", FileMode::write); },  // a write mode cuts the file
      [&] {
        fs.write_record(fs.open_file("MSG\\MAIL.IDX", FileMode::record, 272), 1, Text(272, 'w'));
      },
      [&] { fs.delete_file("LOG"); },
      [&] { fs.replace_file("LOG", "new"); },
      [&] { fs.write_new_file("KOLPAR.JNL", "j"); },
      [&] { fs.write_at("LOG", 0, "x"); },
      [&] { fs.place_append("LOG", fs.append_point("LOG"), "x"); },
      [&] { fs.sync_file_systems({Text()}); },
      [&] { fs.remove_leftover_temporaries("WP\\"); },
  };
  int index = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(index++);
    d.memory.put("WP\\KOLPAR-0000000A.TMP", "t");
    EXPECT_THROW(
        {
          change();
          fs.close_all_files();
        },
        std::logic_error);
    fs.close_all_files();
  }
  EXPECT_TRUE(d.memory.removed().empty());
  EXPECT_EQ(d.memory.get("LOG"), "kept");
  EXPECT_EQ(d.memory.get("NEW"), "");
  EXPECT_FALSE(d.memory.exists("KOLPAR.JNL"));
}

}  // namespace
}  // namespace kolpar
