// The in-memory file system: names, directories, failures and the helpers tests rely on.
#include "platform/memory_files.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/failure.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// Gives at most the first 64 bytes: the buffer starts at that size and is then cut to the count
// `read_at` returns, so a file holding "he" comes back as 2 bytes. A test with a longer file would
// see only its start.
Text read_all(MemoryFiles& files, int handle) {
  Text bytes(64, '\0');
  bytes.resize(files.read_at(handle, 0, bytes.data(), bytes.size()));
  return bytes;
}

// The rows share one file system and run in order, so what one row creates is there for the rows
// after it. Code 0 stands for an opening that must succeed.
TEST(MemoryFilesTest, OpenFailsByWhatIsMissingOrInvalid) {
  MemoryFiles files;
  files.put("C:\\BB\\MSG\\BB1.MSG", "x");
  files.make_directory("C:\\WP");
  files.put("RO.TXT", "r");
  files.set_read_only("RO.TXT", true);
  files.make_fifo("PIPE");
  struct Case {
    const char* label;
    Text name;
    Access access;
    bool create;
    // What `failure_code` must give for the row: 0 when nothing fails.
    int code;
  };
  const Case cases[] = {
      {"existing, other separator", "C:/BB/MSG/BB1.MSG", Access::read_only, false, 0},
      {"case counts", "C:\\BB\\MSG\\bb1.msg", Access::read_only, false, failure::file_not_found},
      {"missing file in made directory", "C:\\WP\\0L.WP", Access::read_only, false,
       failure::file_not_found},
      {"missing directory", "C:\\NONE\\X", Access::read_write, true, failure::path_not_found},
      {"missing in current directory", "NONE.TXT", Access::read_only, false,
       failure::file_not_found},
      {"created in current directory", "NEW.TXT", Access::write_only, true, 0},
      {"wildcard", "C:\\WP\\*.WP", Access::read_only, false, failure::bad_file_name},
      {"question mark", "A?.TXT", Access::read_only, true, failure::bad_file_name},
      {"NUL", Text("A\0B", 3), Access::read_only, true, failure::bad_file_name},
      {"directory itself", "C:\\WP", Access::read_write, false, failure::path_file_access_error},
      {"read-only for reading", "RO.TXT", Access::read_only, false, 0},
      {"read-only for writing", "RO.TXT", Access::write_only, false,
       failure::path_file_access_error},
      {"read-only read-write", "RO.TXT", Access::read_write, true, failure::path_file_access_error},
      {"a FIFO for reading", "PIPE", Access::read_only, false, failure::path_file_access_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The handle goes straight from `open` to `close`: a refused opening throws before `close` is
    // reached, and a successful one leaves nothing open. The count of 0 at the end of the test
    // depends on this.
    EXPECT_EQ(failure_code([&] { files.close(files.open(c.name, c.access, c.create)); }), c.code);
  }
  // Opening with `create` is enough to make the file, though nothing was written through the
  // handle. The refused creation in the missing directory must leave no file behind.
  EXPECT_TRUE(files.exists("NEW.TXT"));
  EXPECT_FALSE(files.exists("C:\\NONE\\X"));
  // A FIFO opened for writing is refused when it is first used.
  const int pipe = files.open("PIPE", Access::read_write, false);
  char byte = 0;
  EXPECT_EQ(failure_code([&] { files.size(pipe); }), failure::path_file_access_error);
  EXPECT_EQ(failure_code([&] { files.read_at(pipe, 0, &byte, 1); }),
            failure::path_file_access_error);
  EXPECT_EQ(failure_code([&] { files.write_at(pipe, 0, "x"); }), failure::path_file_access_error);
  // The refusals above do not use up the handle; it still has to be closed before the count can
  // reach 0.
  files.close(pipe);
  EXPECT_EQ(files.open_count(), 0);
}

TEST(MemoryFilesTest, ReadsWritesAndKeepsOneIdentityPerFile) {
  MemoryFiles files;
  files.put("A.TXT", "hello");
  // Two handles on one file, so that each change made through `writer` can be looked at through
  // `reader`. Both stay open until the end of the test.
  const int reader = files.open("A.TXT", Access::read_only, false);
  const int writer = files.open("A.TXT", Access::read_write, false);
  EXPECT_EQ(files.identity(reader), files.identity(writer));
  EXPECT_EQ(files.identity_of("A.TXT"), files.identity(reader));
  EXPECT_EQ(files.open_count(), 2);

  files.write_at(writer, 7, "!!");  // past the end: the gap is filled with NUL bytes
  // The length is given because a plain literal would end at the first NUL: 5 bytes of "hello", 2
  // of filling for offsets 5 and 6, and 2 written at offset 7 make 9.
  EXPECT_EQ(files.get("A.TXT"), Text("hello\0\0!!", 9));
  EXPECT_EQ(files.size(reader), 9);
  char buffer[4];
  // Offset 3 of the 9 bytes gives "l", "o" and the two filling bytes, so the filling is read like
  // any other content.
  EXPECT_EQ(files.read_at(reader, 3, buffer, sizeof buffer), 4u);
  EXPECT_EQ(Text(buffer, 4), Text("lo\0\0", 4));
  // Reading exactly at the end gives a count of 0 and is not a failure.
  EXPECT_EQ(files.read_at(reader, 9, buffer, sizeof buffer), 0u);
  files.truncate(writer, 2);
  EXPECT_EQ(read_all(files, reader), "he");
  // The access belongs to the handle, not to the file: the same file has just been written through
  // `writer`.
  EXPECT_EQ(failure_code([&] { files.write_at(reader, 0, "x"); }), failure::path_file_access_error);
  const int write_only = files.open("A.TXT", Access::write_only, false);
  EXPECT_EQ(failure_code([&] { read_all(files, write_only); }), failure::path_file_access_error);

  files.put("B.TXT", "b");
  EXPECT_NE(files.identity_of("B.TXT"), files.identity(reader));
  // `create` on a file that already exists changes nothing, so B.TXT must stay out of `written`.
  // NEW.TXT gets in by being created, and A.TXT is there once although it was both written and
  // cut.
  files.close(files.open("B.TXT", Access::read_write, true));
  files.close(files.open("NEW.TXT", Access::write_only, true));
  EXPECT_EQ(files.written(), (std::vector<Text>{"A.TXT", "NEW.TXT"}))
      << "written, cut or created; not opened alone, not put by the test";
  files.close(reader);
  files.close(writer);
  files.close(write_only);
  files.close(write_only);  // twice: nothing happens
  EXPECT_EQ(files.open_count(), 0);
  // Closing a handle twice is harmless, but using one after its close fails.
  EXPECT_EQ(failure_code([&] { files.size(reader); }), failure::bad_file_number);
}

TEST(MemoryFilesTest, MatchingNamesAndRemoval) {
  MemoryFiles files;
  files.put("C:\\WP\\0L.WP", "1");
  files.put("C:\\WP\\1L.WP", "2");
  files.put("C:\\WP\\0L.TXT", "3");
  files.put("C:\\WP\\SUB\\2L.WP", "4");
  // A name without an extension, there to show that "0L.*" finds it too and that "*" does not ask
  // for a dot.
  files.put("C:\\WP\\0L", "5");
  {
    // A pattern lists the files of its own directory alone, named as the caller wrote it: not
    // those of a directory below, nor of another directory whose name is as long.
    MemoryFiles listed;
    // The names are copied to a second file system because the files added below would otherwise
    // turn up in the list of `files.names()` checked later.
    for (const Text& name : files.names()) listed.put(name, "x");
    listed.put("C:\\XY\\4L.WP", "6");
    listed.put("3L.WP", "7");
    listed.put("SUB\\5L.WP", "8");
    // The expected names stand in byte order, so "0L" comes before "0L.TXT" and that before
    // "0L.WP". A name without wildcards gives itself when the file exists and an empty list when
    // it does not.
    const std::pair<Text, std::vector<Text>> cases[] = {
        {"C:/WP/?L.WP", {"C:/WP/0L.WP", "C:/WP/1L.WP"}},
        {"C:\\WP\\0L.*", {"C:\\WP\\0L", "C:\\WP\\0L.TXT", "C:\\WP\\0L.WP"}},
        {"C:\\WP\\*", {"C:\\WP\\0L", "C:\\WP\\0L.TXT", "C:\\WP\\0L.WP", "C:\\WP\\1L.WP"}},
        {"C:\\WP\\0L.WP", {"C:\\WP\\0L.WP"}},
        {"C:\\WP\\9*", {}},
        {"C:\\WP\\9L.WP", {}},
        {"?L.WP", {"3L.WP"}},  // no directory part: the current directory
        {"*", {"3L.WP"}},
        {"3L.WP", {"3L.WP"}},
    };
    for (const auto& [pattern, names] : cases) {
      EXPECT_EQ(listed.matching_names(pattern), names) << pattern;
    }
  }
  // A missing directory is a failure, unlike a pattern that finds nothing in an existing one.
  EXPECT_EQ(failure_code([&] { files.matching_names("C:\\NO\\*"); }), failure::path_not_found);
  // Wildcards count only in the last part of the name: "C:\W?" is refused although it would fit
  // C:\WP.
  EXPECT_EQ(failure_code([&] { files.matching_names("C:\\W?\\0L.WP"); }), failure::bad_file_name);

  // The handle must be opened before the removal, since the name can no longer be opened
  // afterwards.
  const int open = files.open("C:\\WP\\1L.WP", Access::read_only, false);
  files.remove("C:\\WP\\1L.WP");
  EXPECT_EQ(read_all(files, open), "2");  // an open handle keeps the removed bytes
  files.close(open);
  EXPECT_EQ(failure_code([&] { files.remove("C:\\WP\\1L.WP"); }), failure::file_not_found);
  EXPECT_EQ(failure_code([&] { files.identity_of("C:\\WP\\1L.WP"); }), failure::file_not_found);
  files.remove("C:\\WP\\0L.WP");
  // The second, failed removal of 1L.WP adds no entry; only removals that took place are listed.
  EXPECT_EQ(files.removed(), (std::vector<Text>{"C:\\WP\\1L.WP", "C:\\WP\\0L.WP"}));
  EXPECT_EQ(files.names(),
            (std::vector<Text>{"C:\\WP\\0L", "C:\\WP\\0L.TXT", "C:\\WP\\SUB\\2L.WP"}));
  // The directory stays when its last file goes.
  EXPECT_EQ(failure_code([&] { files.open("C:\\WP\\0L.WP", Access::read_only, false); }),
            failure::file_not_found);
}

TEST(MemoryFilesTest, InjectedFailuresStartAfterTheGivenSuccesses) {
  MemoryFiles files;
  files.put("C:\\LOG.TXT", "abc");
  files.put("OTHER.TXT", "abc");
  // With `after` at 1, the first write to a name containing "LOG" succeeds and the second fails.
  // The opening below is left out of that count, being another kind of operation.
  files.fail_on(FileOp::write, "LOG", failure::disk_full, 1);
  files.fail_on(FileOp::open, "OTHER", failure::permission_denied);
  const int log = files.open("C:\\LOG.TXT", Access::read_write, false);
  files.write_at(log, 3, "d");
  EXPECT_EQ(failure_code([&] { files.write_at(log, 4, "e"); }), failure::disk_full);
  EXPECT_EQ(failure_code([&] { files.write_at(log, 4, "e"); }), failure::disk_full);  // persists
  // The one successful write put "d" at offset 3; the two that failed left no "e" behind.
  EXPECT_EQ(files.get("C:\\LOG.TXT"), "abcd");
  EXPECT_EQ(failure_code([&] { files.open("OTHER.TXT", Access::read_only, false); }),
            failure::permission_denied);
  // Only `log` is open: the failed opening of OTHER.TXT has left no handle.
  EXPECT_EQ(files.open_count(), 1);

  struct Case {
    FileOp op;
    std::function<void()> step;
  };
  const Case cases[] = {
      {FileOp::read, [&] { read_all(files, log); }},
      {FileOp::size, [&] { files.size(log); }},
      {FileOp::truncate, [&] { files.truncate(log, 0); }},
      {FileOp::remove, [&] { files.remove("C:\\LOG.TXT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    // Each injection stays in force for the rest of the test. The rows do not disturb each other
    // because each has its own kind of operation.
    files.fail_on(c.op, "LOG", failure::device_io_error);
    EXPECT_EQ(failure_code(c.step), failure::device_io_error);
  }
  // The failure comes before the removal takes effect, so the file is still there.
  EXPECT_TRUE(files.exists("C:\\LOG.TXT"));
}

// The door's parts of a replacement as the real one has them: where it goes, a new file that
// never takes a name already there, the attributes of the file replaced, and a directory that
// may not be written.
TEST(MemoryFilesTest, TheStepsOfAReplacementAreModelled) {
  MemoryFiles files;
  files.put("WP\\LAST.WPS", "x");
  files.put("WP\\LINKED", "x");
  files.set_facts("WP\\LINKED", true, 2, 0600);
  files.put("WP\\THEIRS", "x");
  // Two links as with LINKED, but not the run user's file: that alone turns the expected answer
  // from `hard_links` to `no`.
  files.set_facts("WP\\THEIRS", false, 2, 0640);
  files.make_fifo("WP\\PIPE");
  files.make_directory("WP\\SUB");
  using InPlace = ReplaceTarget::InPlace;
  struct Case {
    Text name;
    bool exists;
    InPlace in_place;
  };
  const Case cases[] = {
      {"WP\\LAST.WPS", true, InPlace::no},       {"WP\\NEW", false, InPlace::no},
      {"WP\\LINKED", true, InPlace::hard_links}, {"WP\\THEIRS", true, InPlace::no},
      {"WP\\PIPE", true, InPlace::not_a_file},   {"WP\\SUB", true, InPlace::not_a_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReplaceTarget target = files.replace_target(c.name);
    // The directory keeps its closing separator, while `file` is the whole name and not just its
    // last part.
    EXPECT_EQ(target.directory, "WP\\");
    EXPECT_EQ(target.file, c.name);
    EXPECT_EQ(target.exists, c.exists);
    EXPECT_EQ(target.in_place, c.in_place);
    EXPECT_TRUE(target.directory_writable);
  }
  EXPECT_EQ(failure_code([&] { files.replace_target("NONE\\X"); }), failure::path_not_found);

  EXPECT_EQ(files.temporary_number(), 1u);
  EXPECT_EQ(files.temporary_number(), 2u);
  // A name already taken, by a file or by a directory, gives an empty result and not a failure,
  // and the file there keeps its bytes.
  EXPECT_FALSE(files.create_new("WP\\LAST.WPS").has_value());
  EXPECT_FALSE(files.create_new("WP\\SUB").has_value());
  EXPECT_EQ(files.get("WP\\LAST.WPS"), "x");
  // The new file takes what the replaced one has of the model: read-only, owner and mode.
  files.set_read_only("WP\\LAST.WPS", true);
  // The order of the steps matters. The bytes go in before the attributes, as LAST.WPS is
  // read-only and a read-only file refuses writes. The replacement then frees the name WP\T,
  // without which `create_new` would give no value on the second turn.
  for (const Text& like : {Text("WP\\LAST.WPS"), Text("WP\\THEIRS")}) {
    const int handle = files.create_new("WP\\T").value();
    files.write_at(handle, 0, "new");
    files.set_attributes(handle, like);
    files.close(handle);
    files.replace("WP\\T", like, false);
  }
  // The replacement went through although the old file was read-only, and the new file is
  // read-only in its turn.
  EXPECT_EQ(files.get("WP\\LAST.WPS"), "new");
  EXPECT_EQ(failure_code([&] { files.open("WP\\LAST.WPS", Access::write_only, false); }),
            failure::path_file_access_error);
  const FileFacts theirs = files.facts("WP\\THEIRS");
  EXPECT_FALSE(theirs.owned_by_user);
  EXPECT_EQ(theirs.mode, 0640u);
  EXPECT_EQ(theirs.links, 1u) << "a new file has one name";

  files.set_read_only("WP", true);
  EXPECT_FALSE(files.replace_target("WP\\LINKED").directory_writable);
  // Four ways of changing which names the directory holds. Each must be refused, so WP\LINKED is
  // still there for the opening that follows.
  const std::function<void()> refused[] = {
      [&] { files.create_new("WP\\U"); },
      [&] { files.open("WP\\U", Access::write_only, true); },
      [&] { files.remove("WP\\LINKED"); },
      [&] { files.replace("WP\\LINKED", "WP\\U", true); },
  };
  for (const auto& step : refused) EXPECT_EQ(failure_code(step), failure::path_file_access_error);
  EXPECT_EQ(failure_code([&] { files.close(files.open("WP\\LINKED", Access::read_write, false)); }),
            0)
      << "a file of its own may still be written";
  files.sync_file_systems({"WP\\"});
  EXPECT_EQ(files.operations().back().op, FileOp::sync_file_systems);
}

// The sweeps of the run tests count on these: every call is recorded, and the Nth can fail once
// or from then on, or stop the file system as a killed process would.
TEST(MemoryFilesTest, RecordsEveryCallAndFailsOrStopsTheNth) {
  MemoryFiles files;
  // `put` is a helper and not a call of the door, so it appears nowhere in the expected list.
  files.put("A.TXT", "abc");
  const int a = files.open("A.TXT", Access::read_write, false);
  files.write_at(a, 3, "d");
  files.sync(a);
  files.close(a);
  files.put("T.TMP", "new");
  // Asking for the directory's flush makes this one call give two records, `replace` and
  // `sync_directory`, both under the name of the target and not of T.TMP.
  files.replace("T.TMP", "A.TXT", true);
  files.sync_directory("");
  EXPECT_EQ(failure_code([&] { files.sync_directory("NODIR\\"); }), failure::path_not_found);
  const std::vector<FileOperation> expected = {
      {FileOp::open, "A.TXT"},      {FileOp::write, "A.TXT"},
      {FileOp::sync, "A.TXT"},      {FileOp::close, "A.TXT"},
      {FileOp::replace, "A.TXT"},   {FileOp::sync_directory, "A.TXT"},
      {FileOp::sync_directory, ""}, {FileOp::sync_directory, "NODIR\\"}};
  // This has to end the test on a mismatch, because the loop below indexes both lists up to the
  // expected size.
  ASSERT_EQ(files.operations().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(files.operations()[i].op, expected[i].op) << i;
    EXPECT_EQ(files.operations()[i].name, expected[i].name) << i;
  }
  EXPECT_EQ(files.get("A.TXT"), "new");
  EXPECT_FALSE(files.exists("T.TMP"));

  struct Case {
    const char* name;
    bool from_then_on;
    // The codes expected of the second operation and of those after it; 0 where they succeed
    // again.
    int second, third;
  };
  for (const Case& c : {Case{"once", false, failure::disk_full, 0},
                        Case{"from then on", true, failure::disk_full, failure::disk_full}}) {
    SCOPED_TRACE(c.name);
    MemoryFiles once;
    once.put("B.TXT", "b");
    // Counted from 1, the opening is operation 1, the two writes are 2 and 3, and the close is 4.
    // So the first write fails in both rows, and the second write and the close only in the row
    // "from then on".
    once.fail_at(2, failure::disk_full, c.from_then_on);
    const int b = once.open("B.TXT", Access::read_write, false);
    EXPECT_EQ(failure_code([&] { once.write_at(b, 1, "x"); }), c.second);
    EXPECT_EQ(failure_code([&] { once.write_at(b, 1, "y"); }), c.third);
    EXPECT_EQ(failure_code([&] { once.close(b); }), c.third);
    EXPECT_EQ(once.open_count(), 0) << "a failed close lets go of the handle";
  }

  MemoryFiles stopped;
  stopped.put("C.TXT", "c");
  // The opening is operation 1 and still works; the write is operation 2 and the first to throw.
  stopped.stop_at(2);
  const int c = stopped.open("C.TXT", Access::read_write, false);
  // Checked by the type thrown and not with `failure_code`, since `Stopped` is not a `Failure`.
  EXPECT_THROW(stopped.write_at(c, 1, "x"), Stopped);
  EXPECT_THROW(stopped.remove("C.TXT"), Stopped);
  EXPECT_THROW(stopped.close(c), Stopped);
  // `get` is a helper outside the count of operations, so a test can still look at the files after
  // the stop.
  EXPECT_EQ(stopped.get("C.TXT"), "c") << "what was written stays, nothing more";
}

}  // namespace
}  // namespace kolpar
