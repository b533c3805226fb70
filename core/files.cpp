// File primitives over the Files door.
//
// Implementation notes:
// - Read and byte mode read through one buffer of `chunk_size` bytes per open file, refilled
//   with `read_at`, so a line costs no call per byte and a large log is never held whole.
// - Write and append mode gather texts in a buffer that is written out when it grows past
//   `chunk_size`, when the size is taken and when the file is closed. Record mode writes
//   through.
// - The table of open files is keyed by handle; the identity of each opening (device and
//   inode) decides the "already open" failure, so two names of one file still conflict. An
//   identity is taken only when a second file is opened beside one that is open (or a file is
//   deleted while one is open), from the open handle itself, so a step that opens one file at
//   a time, as the scan of the index does, pays nothing for the table.
// - Closing reports what the door reports: a closing that fails is a write that failed.
// - An append that fails is cut back to the file it was: append mode keeps where its bytes
//   began and the bytes from an end-of-file mark on that they write over. place_append does the
//   same at a point found earlier, and first looks whether the bytes already stand there, so a
//   journaled append can be repeated.
// - replace_file asks the door where the replacement goes, makes a new temporary there under a
//   name of its own ("KOLPAR-" + a random part + ".TMP", another part while one is taken),
//   writes it, gives it the attributes of the file it replaces, brings it to the disk, closes it
//   (checked) and has the door rename it over the file; a temporary that failed is removed: it
//   was made new, so it is ours. A file that is better written in place is written from its
//   start and cut to the new length.
// - A write into a file (write_at, place_append) looks at the opened file's links: a file of
//   several names that the door does not have written in place (its directory may be written by
//   somebody else, who may have made the other name) is copied into a temporary, written there
//   and renamed over, so that its other names keep the old bytes. A file of one name costs one
//   status call more.
#include "core/files.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace kolpar {
namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;
constexpr int end_of_file_mark = 26;
constexpr int carriage_return = 13;
constexpr int line_feed = 10;
// Append mode looks this far back from the end for an end-of-file mark to write over.
constexpr std::int64_t append_mark_window = 128;

bool writes(FileMode mode) {
  return mode == FileMode::write || mode == FileMode::append;
}

// Closes a door handle unless the opening got through every check.
class HandleGuard {
 public:
  HandleGuard(Files& os, int handle) : os_(os), handle_(handle) {}
  ~HandleGuard() {
    if (!armed_) return;
    try {
      os_.close(handle_);
    } catch (const std::exception&) {
      // Only a step that already fails gets here; its own failure is the one reported.
    }
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  void release() { armed_ = false; }

 private:
  Files& os_;
  int handle_;
  bool armed_ = true;
};

// Reads until n bytes are in or the file ends; gives the count. (A record takes one read_at:
// there a short count is the end of the file.)
std::size_t read_fully(Files& os, int handle, std::int64_t offset, char* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t got =
        os.read_at(handle, offset + static_cast<std::int64_t>(done), buffer + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Record and byte mode take the widest access the file allows: a file that may not be read and
// written (75) is opened for writing only or, failing that, for reading only.
int open_widest(Files& os, const Text& name, bool create) {
  try {
    return os.open(name, Access::read_write, create);
  } catch (const Failure& refused) {
    if (refused.code() != failure::path_file_access_error) throw;
  }
  try {
    return os.open(name, Access::write_only, create);
  } catch (const Failure& refused) {
    if (refused.code() != failure::path_file_access_error) throw;
  }
  return os.open(name, Access::read_only, create);
}

// A name that is empty names no file; the failure says so.
[[noreturn]] void fail_empty_name(int code) {
  throw Failure(code, "empty file name", FailedFile{{}, {}, "an empty file name"});
}

// A replacement refused because its directory may not be written.
[[noreturn]] void fail_directory_refused(const ReplaceTarget& target) {
  throw Failure(failure::path_file_access_error, target.directory_path,
                FailedFile{target.directory, {}, "the directory may not be written"});
}

// A temporary's refusal, told as its directory's: the temporary's own name is of no use to the
// sysop, who must mend the directory. `context` stays the note the refusal is thrown with.
Failure in_directory(const Failure& refused, const ReplaceTarget& target, std::string context) {
  return Failure(refused.code(), std::move(context),
                 FailedFile{target.directory, {}, refused.file().reason});
}

[[noreturn]] void fail_long_line(const Text& name) {
  fail_on_file(failure::invalid_argument, name, "a line longer than 32767 bytes");
}

void add_byte(Text& s, int c, const Text& name) {
  if (s.size() >= static_cast<std::size_t>(max_text_length)) fail_long_line(name);
  s.push_back(static_cast<char>(c));
}

}  // namespace

struct FileSystem::OpenFile {
  Text name;
  FileMode mode = FileMode::read;
  int handle = 0;                        // the door's handle
  std::optional<FileIdentity> identity;  // taken when another file is opened beside it
  std::int64_t record_length = 0;

  // Read and byte mode: the next byte to take and the buffered bytes from `buffer_start`.
  std::int64_t position = 0;
  std::unique_ptr<char[]> buffer;
  std::int64_t buffer_start = 0;
  std::size_t buffer_length = 0;
  bool marked_end = false;  // read mode met a byte 26: the end is final

  // Write and append mode: where the held-back bytes go.
  std::int64_t write_position = 0;
  Text pending;
  // Append mode: where the appended bytes begin, and the bytes they write over there (from an
  // end-of-file mark on), so that a failed append can be cut back to the file it was.
  std::int64_t append_start = 0;
  Text overwritten;
};

namespace {

using OpenFile = FileSystem::OpenFile;

// The next byte (0 to 255) without taking it, or -1 at the end of the file.
int peek(Files& os, OpenFile& file) {
  const std::int64_t offset = file.position - file.buffer_start;
  if (offset >= 0 && offset < static_cast<std::int64_t>(file.buffer_length)) {
    return static_cast<unsigned char>(file.buffer[static_cast<std::size_t>(offset)]);
  }
  // Not zeroed first: every byte used is one read into it.
  if (!file.buffer) file.buffer.reset(new char[chunk_size]);
  file.buffer_start = file.position;
  file.buffer_length = os.read_at(file.handle, file.position, file.buffer.get(), chunk_size);
  if (file.buffer_length == 0) return -1;
  return static_cast<unsigned char>(file.buffer[0]);
}

// Read mode: no byte left, or a byte 26 next (which is never taken).
bool read_end(Files& os, OpenFile& file) {
  if (file.marked_end) return true;
  const int c = peek(os, file);
  if (c == end_of_file_mark) file.marked_end = true;
  return c < 0 || file.marked_end;
}

// The next byte of a line or item, taken; -1 at the end of the file or at a byte 26.
int take_text_byte(Files& os, OpenFile& file) {
  if (read_end(os, file)) return -1;
  const int c = peek(os, file);
  ++file.position;
  return c;
}

// Takes a LF that directly follows a taken CR.
void take_line_feed(Files& os, OpenFile& file) {
  if (!file.marked_end && peek(os, file) == line_feed) ++file.position;
}

// Puts an appended file back as it was before the append: cut to its old size, with the bytes
// from its end-of-file mark on written back.
void cut_back(Files& os, int handle, std::int64_t start, const Text& overwritten) {
  os.truncate(handle, start + static_cast<std::int64_t>(overwritten.size()));
  if (!overwritten.empty()) os.write_at(handle, start, overwritten);
}

void flush(Files& os, OpenFile& file) {
  if (file.pending.empty()) return;
  // The bytes leave the buffer before the write, so a refused write is reported once and never
  // tried again when the file is closed.
  const Text bytes = std::move(file.pending);
  file.pending.clear();
  try {
    os.write_at(file.handle, file.write_position, bytes);
  } catch (const Failure&) {
    // A torn message at the end of a file the host imports would run into the next one.
    if (file.mode == FileMode::append) {
      try {
        cut_back(os, file.handle, file.append_start, file.overwritten);
      } catch (const Failure&) {
        // The write's failure is the one reported; the cut-back was all that could be tried.
      }
    }
    throw;
  }
  file.write_position += static_cast<std::int64_t>(bytes.size());
}

// Where an append to a file of `size` bytes whose last bytes (up to 128) are `tail` begins:
// at the first end-of-file mark among them, else at the end.
std::int64_t append_position(std::int64_t size, const Text& tail) {
  const std::size_t mark = tail.find(static_cast<char>(end_of_file_mark));
  const auto tail_start = size - static_cast<std::int64_t>(tail.size());
  return mark == Text::npos ? size : tail_start + static_cast<std::int64_t>(mark);
}

// The last bytes of an open file that append mode looks at for an end-of-file mark.
Text append_window(Files& os, int handle, std::int64_t size) {
  const std::int64_t tail_start = std::max<std::int64_t>(0, size - append_mark_window);
  Text tail(static_cast<std::size_t>(size - tail_start), '\0');
  tail.resize(read_fully(os, handle, tail_start, tail.data(), tail.size()));
  return tail;
}

void check_line_reading(const OpenFile& file) {
  if (writes(file.mode)) fail_on_file(failure::input_past_end, file.name);
  if (file.mode != FileMode::read) fail_on_file(failure::bad_file_mode, file.name);
}

void check_writing(const OpenFile& file) {
  if (!writes(file.mode)) fail_on_file(failure::bad_file_mode, file.name);
}

void check_record_mode(const OpenFile& file, std::int32_t n) {
  if (file.mode != FileMode::record) fail_on_file(failure::bad_file_mode, file.name);
  if (n < 1) fail_on_file(failure::bad_record_number, file.name);
}

}  // namespace

FileSystem::FileSystem(Files& os) : os_(os) {}

FileSystem::~FileSystem() {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i]) continue;
    try {
      close_file(static_cast<FileHandle>(i + 1));
    } catch (const std::exception&) {
      // The run is over when this runs: a failure has no one left to report to, and a
      // destructor must not throw. close_file has let go of the handle either way.
    }
  }
}

FileIdentity FileSystem::identity_of(OpenFile& file) {
  if (!file.identity) file.identity = os_.identity(file.handle);
  return *file.identity;
}

void FileSystem::fail_not_open(FileHandle f) {
  fail(failure::bad_file_number, "file " + std::to_string(f));
}

FileHandle FileSystem::open_file(const Text& name, FileMode mode, int record_length) {
  return open_any(name, mode, record_length, true);
}

FileHandle FileSystem::open_existing_file(const Text& name, FileMode mode, int record_length) {
  return open_any(name, mode, record_length, false);
}

FileHandle FileSystem::open_any(const Text& name, FileMode mode, int record_length, bool create,
                                bool judged) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  // Bytes 0, "*" and "?" are refused. The name that passed last is not looked at again: the
  // scan opens the index by one name for every record.
  if (name != accepted_name_) {
    constexpr std::uint64_t refused = (1ULL << 0) | (1ULL << '*') | (1ULL << '?');
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 64 && ((refused >> byte) & 1U) != 0) {
        fail_on_file(failure::bad_file_name, name, "a NUL byte, \"*\" or \"?\" in the name");
      }
    }
    accepted_name_ = name;
  }
  if (mode == FileMode::record && (record_length < 1 || record_length > max_text_length)) {
    fail_on_file(failure::invalid_argument, name);
  }

  int handle = 0;
  switch (mode) {
    case FileMode::read:
      handle = judged ? os_.open_to_judge(name) : os_.open(name, Access::read_only, false);
      break;
    case FileMode::write:
      handle = os_.open(name, Access::write_only, create);
      break;
    case FileMode::append:
      handle = os_.open(name, Access::read_write, create);
      break;
    case FileMode::record:
    case FileMode::byte:
      handle = open_widest(os_, name, create);
      break;
  }
  HandleGuard guard(os_, handle);

  std::unique_ptr<OpenFile> file = spare_ ? std::move(spare_) : std::make_unique<OpenFile>();
  file->name = name;
  file->mode = mode;
  file->handle = handle;
  file->record_length = mode == FileMode::record ? record_length : 0;

  // Only openings that write conflict, so only they need the identities.
  for (const auto& other : files_) {
    if (!other || !(writes(other->mode) || writes(mode))) continue;
    if (identity_of(*file) == identity_of(*other)) {
      fail_on_file(failure::file_already_open, name, "the file is open already");
    }
  }

  if (mode == FileMode::write) {
    // Emptied only now: a refused second opening must leave the open file as it is. An empty
    // file is left alone, so a device such as a null device can be written too.
    if (os_.size(handle) > 0) os_.truncate(handle, 0);
  } else if (mode == FileMode::append) {
    const std::int64_t size = os_.size(handle);
    const Text tail = append_window(os_, handle, size);
    file->write_position = append_position(size, tail);
    file->append_start = file->write_position;
    file->overwritten =
        tail.substr(tail.size() - static_cast<std::size_t>(size - file->write_position));
  }

  auto slot = std::find(files_.begin(), files_.end(), nullptr);
  if (slot == files_.end()) slot = files_.insert(files_.end(), nullptr);
  *slot = std::move(file);
  guard.release();
  return static_cast<FileHandle>(slot - files_.begin() + 1);
}

Opening FileSystem::try_open_existing_file(const Text& name, FileMode mode, int record_length) {
  try {
    return {open_existing_file(name, mode, record_length), 0, {}};
  } catch (const Failure& refused) {
    return {0, refused.code(), refused.file()};
  }
}

FileHandle FileSystem::open_to_judge(const Text& name) {
  return open_any(name, FileMode::read, 0, false, true);
}

void FileSystem::close_file(FileHandle f) {
  if (f < 1 || static_cast<std::size_t>(f) > files_.size()) return;
  std::unique_ptr<OpenFile> file = std::move(files_[static_cast<std::size_t>(f) - 1]);
  if (!file) return;
  const int handle = file->handle;
  if (writes(file->mode)) {
    HandleGuard guard(os_, handle);  // closed even when bringing it up to date fails
    flush(os_, *file);
    if (file->mode == FileMode::write && os_.size(handle) > file->write_position) {
      os_.truncate(handle, file->write_position);
    }
    guard.release();
  }
  // The entry goes back to what a new one holds, its storage kept for the next opening.
  file->identity.reset();
  file->position = 0;
  file->buffer_start = 0;
  file->buffer_length = 0;
  file->marked_end = false;
  file->write_position = 0;
  file->pending.clear();
  file->append_start = 0;
  file->overwritten.clear();
  spare_ = std::move(file);
  // A closing that fails is a write that failed.
  os_.close(handle);
}

void FileSystem::sync_file(FileHandle f) {
  OpenFile& file = open_entry(f);
  if (writes(file.mode)) flush(os_, file);
  os_.sync(file.handle);
}

namespace {

constexpr char temporary_prefix[] = "KOLPAR-";
constexpr char temporary_suffix[] = ".TMP";
constexpr std::size_t temporary_digits = 8;
// A temporary name that is taken is tried with another number; so many taken in a row is no
// chance any more but a directory that answers every name as taken.
constexpr int temporary_attempts = 64;

}  // namespace

Text temporary_name(const Text& directory, std::uint32_t number) {
  static constexpr char hex[] = "0123456789ABCDEF";
  Text name = directory + temporary_prefix;
  for (int shift = 28; shift >= 0; shift -= 4) name.push_back(hex[(number >> shift) & 0xFU]);
  return name + temporary_suffix;
}

bool is_temporary_name(const Text& name) {
  const std::size_t separator = name.find_last_of("\\/:");
  const std::string_view last =
      std::string_view(name).substr(separator == Text::npos ? 0 : separator + 1);
  const std::string_view prefix = temporary_prefix;
  const std::string_view suffix = temporary_suffix;
  if (last.size() != prefix.size() + temporary_digits + suffix.size() ||
      !last.starts_with(prefix) || !last.ends_with(suffix)) {
    return false;
  }
  return std::all_of(last.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     last.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

void FileSystem::write_in_place(const Text& name, const Text& bytes) {
  const int handle = os_.open(name, Access::write_only, false);
  HandleGuard guard(os_, handle);
  // Measured first: a FIFO or a directory is refused before anything is written.
  const std::int64_t size = os_.size(handle);
  const auto length = static_cast<std::int64_t>(bytes.size());
  if (!bytes.empty()) os_.write_at(handle, 0, bytes);
  if (size > length) os_.truncate(handle, length);
  os_.sync(handle);
  guard.release();
  os_.close(handle);
}

Replacement FileSystem::replace_file(const Text& name, const Text& bytes,
                                     const ReplaceOptions& options) {
  using InPlace = ReplaceTarget::InPlace;
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  const ReplaceTarget target = os_.replace_target(name);
  if (!target.directory_writable) {
    if (!options.may_write_in_place) fail_directory_refused(target);
    // A missing file cannot be written in place: the temporary's refusal is the failure.
    if (target.exists) {
      write_in_place(name, bytes);
      return Replacement::written_in_place;
    }
  } else if (target.in_place == InPlace::hard_links && options.replace_linked) {
    // Replaced below: each other name keeps the old bytes.
  } else if (target.in_place != InPlace::no) {
    if (options.may_write_in_place) {
      write_in_place(name, bytes);
      return Replacement::written_in_place;
    }
    // Nothing can be renamed over what is no file; the other names of a file, or a link to
    // another file system, lose only the new bytes.
    if (target.in_place == InPlace::not_a_file) {
      fail_on_file(failure::path_file_access_error, name, "not a regular file");
    }
  }

  // The temporary is ours alone: made new under a name of its own, never through a link.
  Text temporary;
  int handle = -1;
  try {
    handle = create_temporary(target, temporary);
  } catch (const Failure& refused) {
    // The directory refuses new files after all (a file system mounted read-only).
    if (refused.code() != failure::path_file_access_error) throw;
    if (!options.may_write_in_place) throw in_directory(refused, target, target.directory_path);
    if (!target.exists) throw in_directory(refused, target, refused.context());
    try {
      write_in_place(name, bytes);
    } catch (const Failure&) {
      throw in_directory(refused, target, refused.context());
    }
    return Replacement::written_in_place;
  }
  fill_new_file(handle, temporary, target, bytes, options, true);
  finish_replacement(StagedReplacement{temporary, target.file}, options.sync_directory);
  return Replacement::replaced;
}

int FileSystem::create_temporary(const ReplaceTarget& target, Text& temporary) {
  for (int attempt = 0;; ++attempt) {
    if (attempt == temporary_attempts) {
      fail_on_file(failure::path_file_access_error, temporary, "every temporary name is taken");
    }
    temporary = temporary_name(target.directory, os_.temporary_number());
    if (const std::optional<int> created = os_.create_new(temporary)) return *created;
  }
}

void FileSystem::fill_new_file(int handle, const Text& temporary, const ReplaceTarget& target,
                               const Text& bytes, const ReplaceOptions& options, bool sync,
                               FileIdentity* identity) {
  try {
    if (identity != nullptr) *identity = os_.identity(handle);
    // The bytes go first: a write takes a file's capabilities and, for a user other than root,
    // its set-user and set-group bits away again.
    if (!bytes.empty()) os_.write_at(handle, 0, bytes);
    if (!options.keep_private) os_.set_attributes(handle, target.exists ? target.file : Text());
    if (sync) os_.sync(handle);
    os_.close(handle);
  } catch (const Failure&) {
    // A temporary that could not be written whole is of no use to anyone.
    try {
      os_.close(handle);
    } catch (const Failure&) {
      // The write's failure is the one reported.
    }
    try {
      os_.remove(temporary);
    } catch (const Failure&) {
      // The write's failure is the one reported.
    }
    throw;
  }
}

std::optional<StagedReplacement> FileSystem::stage_replacement(const Text& name, const Text& bytes,
                                                               const ReplaceOptions& options) {
  using InPlace = ReplaceTarget::InPlace;
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  const ReplaceTarget target = os_.replace_target(name);
  // What is written in place, or cannot be replaced, is replace_file's to do.
  const bool in_place = target.in_place != InPlace::no &&
                        !(target.in_place == InPlace::hard_links && options.replace_linked);
  if (!target.directory_writable || in_place) return std::nullopt;
  Text temporary;
  int handle = -1;
  try {
    handle = create_temporary(target, temporary);
  } catch (const Failure& refused) {
    if (refused.code() != failure::path_file_access_error) throw;
    return std::nullopt;
  }
  fill_new_file(handle, temporary, target, bytes, ReplaceOptions{}, false);
  return StagedReplacement{temporary, target.file};
}

void FileSystem::finish_replacement(const StagedReplacement& staged, bool sync_directory) {
  const Text& temporary = staged.temporary;
  try {
    os_.replace(temporary, staged.target, sync_directory);
  } catch (const Failure&) {
    try {
      // Gone already when the rename went through and only the directory's flush failed.
      if (!os_.matching_names(temporary).empty()) os_.remove(temporary);
    } catch (const Failure&) {
      // The rename's failure is the one reported.
    }
    throw;
  }
}

void FileSystem::drop_replacement(const StagedReplacement& staged) {
  try {
    if (!os_.matching_names(staged.temporary).empty()) os_.remove(staged.temporary);
  } catch (const Failure&) {
    // A temporary left behind is removed by the next run's start.
  }
}

void FileSystem::remove_leftover_temporaries(const Text& directory) {
  Text prefix = directory;
  if (!prefix.empty() && directory_of_name(prefix) != prefix) prefix += '\\';
  std::vector<Text> names;
  try {
    names = os_.matching_names(prefix + temporary_prefix + Text(temporary_digits, '?') +
                               temporary_suffix);
  } catch (const Failure& missing) {
    if (missing.code() == failure::path_not_found || missing.code() == failure::file_not_found) {
      return;
    }
    throw;
  }
  for (const Text& name : names) {
    // The pattern takes letters of either case and any byte for "?".
    if (!is_temporary_name(name)) continue;
    const FileFacts facts = os_.facts(name);
    if (facts.kind == FileFacts::Kind::regular && facts.owned_by_user) os_.remove(name);
  }
}

bool FileSystem::file_exists(const Text& name) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  if (name.find_first_of(std::string_view("*?", 2)) != Text::npos) {
    fail_on_file(failure::bad_file_name, name, "a \"*\" or \"?\" in the name");
  }
  return !os_.matching_names(name).empty();
}

// Opens an existing file for reading; none when no file stands under the name (53).
std::optional<int> FileSystem::open_for_reading_if_there(const Text& name) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  try {
    return os_.open(name, Access::read_only, false);
  } catch (const Failure& missing) {
    if (missing.code() != failure::file_not_found) throw;
    return std::nullopt;
  }
}

std::optional<Text> FileSystem::read_whole_file(const Text& name) {
  const std::optional<int> opened = open_for_reading_if_there(name);
  if (!opened) return std::nullopt;
  const int handle = *opened;
  HandleGuard guard(os_, handle);
  Text bytes(static_cast<std::size_t>(os_.size(handle)), '\0');
  bytes.resize(read_fully(os_, handle, 0, bytes.data(), bytes.size()));
  guard.release();
  os_.close(handle);
  return bytes;
}

AppendPoint FileSystem::append_point(const Text& name) {
  const std::optional<int> opened = open_for_reading_if_there(name);
  if (!opened) return {};
  const int handle = *opened;
  HandleGuard guard(os_, handle);
  const std::int64_t size = os_.size(handle);
  const Text tail = append_window(os_, handle, size);
  AppendPoint point;
  point.offset = append_position(size, tail);
  point.overwritten = tail.substr(tail.size() - static_cast<std::size_t>(size - point.offset));
  guard.release();
  os_.close(handle);
  return point;
}

void FileSystem::place_append(const Text& name, const AppendPoint& at, const Text& bytes) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  const int handle = os_.open(name, Access::read_write, true);
  HandleGuard guard(os_, handle);
  AppendPoint point = at;
  const std::int64_t size = os_.size(handle);
  if (size < point.offset) {
    // The file has been taken in and cut since the point was found: the bytes go at its end.
    const Text tail = append_window(os_, handle, size);
    point.offset = append_position(size, tail);
    point.overwritten = tail.substr(tail.size() - static_cast<std::size_t>(size - point.offset));
  }
  // What an append leaves from the point on: the new bytes, then whatever of the bytes it
  // writes over reaches beyond them.
  Text expected = bytes;
  if (point.overwritten.size() > bytes.size()) expected += point.overwritten.substr(bytes.size());

  Text present(expected.size(), '\0');
  present.resize(read_fully(os_, handle, point.offset, present.data(), present.size()));
  if (present != expected) {
    const std::int64_t end = point.offset + static_cast<std::int64_t>(expected.size());
    if (const std::optional<ReplaceTarget> target = copy_target(name, handle)) {
      write_into_copy(*target, handle, point.offset, expected, os_.size(handle) > end ? end : -1,
                      true);
      guard.release();
      os_.close(handle);
      return;
    }
    try {
      os_.write_at(handle, point.offset, expected);
      if (os_.size(handle) > end) os_.truncate(handle, end);
    } catch (const Failure&) {
      try {
        cut_back(os_, handle, point.offset, point.overwritten);
      } catch (const Failure&) {
        // The write's failure is the one reported.
      }
      throw;
    }
  }
  os_.sync(handle);
  guard.release();
  os_.close(handle);
}

FileFacts FileSystem::facts(const Text& name) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  return os_.facts(name);
}

FileFacts FileSystem::handle_facts(FileHandle f) {
  return os_.handle_facts(open_entry(f).handle);
}

Text FileSystem::read_at(FileHandle f, std::int64_t offset, std::size_t n) {
  OpenFile& file = open_entry(f);
  if (writes(file.mode)) flush(os_, file);
  Text bytes(n, '\0');
  bytes.resize(read_fully(os_, file.handle, offset, bytes.data(), n));
  return bytes;
}

FileIdentity FileSystem::write_new_file(const Text& name, const Text& bytes) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  const std::optional<int> created = os_.create_new(name);
  if (!created) fail_on_file(failure::path_file_access_error, name, "the name is taken");
  FileIdentity made;
  // The file is the one just created: of no use to anyone unless whole.
  fill_new_file(*created, name, ReplaceTarget{}, bytes, ReplaceOptions{.keep_private = true}, false,
                &made);
  return made;
}

void FileSystem::write_into(const Text& name, const FileIdentity& expected, std::int64_t offset,
                            const Text& bytes) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  const int handle = os_.open(name, Access::read_write, false);
  HandleGuard guard(os_, handle);
  // Judged on the opened file: whatever was put under the name since is never written.
  if (os_.identity(handle) != expected) {
    fail_on_file(failure::path_file_access_error, name, "replaced by another file during the run");
  }
  os_.write_at(handle, offset, bytes);
  guard.release();
  os_.close(handle);
}

FileIdentity FileSystem::handle_identity(FileHandle f) {
  return identity_of(open_entry(f));
}

std::optional<FilePart> FileSystem::read_part(const Text& name, std::int64_t offset,
                                              std::size_t n) {
  return read_part_of(name, offset, n, false);
}

std::optional<FilePart> FileSystem::read_judged_part(const Text& name, std::int64_t offset,
                                                     std::size_t n) {
  return read_part_of(name, offset, n, true);
}

std::optional<FilePart> FileSystem::read_part_of(const Text& name, std::int64_t offset,
                                                 std::size_t n, bool judged) {
  std::optional<int> opened;
  try {
    if (!judged) {
      opened = open_for_reading_if_there(name);
    } else {
      if (name.empty()) fail_empty_name(failure::bad_file_number);
      opened = os_.open_to_judge(name);
    }
  } catch (const Failure& missing) {
    if (missing.code() != failure::path_not_found && missing.code() != failure::file_not_found) {
      throw;
    }
  }
  if (!opened) return std::nullopt;
  const int handle = *opened;
  HandleGuard guard(os_, handle);
  FilePart part;
  if (judged) {
    part.facts = os_.handle_facts(handle);
    // What is no regular file is judged by its facts alone: nothing is read from it.
    if (part.facts.kind != FileFacts::Kind::regular) {
      part.size = part.facts.size;
      guard.release();
      os_.close(handle);
      return part;
    }
  }
  part.size = os_.size(handle);
  if (offset < part.size) {
    part.bytes.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(n), part.size - offset)));
    part.bytes.resize(read_fully(os_, handle, offset, part.bytes.data(), part.bytes.size()));
  }
  guard.release();
  os_.close(handle);
  return part;
}

void FileSystem::write_at(const Text& name, std::int64_t offset, const Text& bytes) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  const int handle = os_.open(name, Access::read_write, true);
  HandleGuard guard(os_, handle);
  if (const std::optional<ReplaceTarget> target = copy_target(name, handle)) {
    write_into_copy(*target, handle, offset, bytes, -1, false);
    guard.release();
    os_.close(handle);
    return;
  }
  const std::int64_t size = os_.size(handle);
  Text old(static_cast<std::size_t>(
               std::clamp<std::int64_t>(size - offset, 0, static_cast<std::int64_t>(bytes.size()))),
           '\0');
  old.resize(read_fully(os_, handle, offset, old.data(), old.size()));
  try {
    os_.write_at(handle, offset, bytes);
  } catch (const Failure&) {
    try {
      os_.truncate(handle, size);
      if (!old.empty()) os_.write_at(handle, offset, old);
    } catch (const Failure&) {
      // The write's failure is the one reported.
    }
    throw;
  }
  guard.release();
  os_.close(handle);
}

std::optional<ReplaceTarget> FileSystem::copy_target(const Text& name, int handle) {
  // One status call on the opened file for every write: only a file of several names costs
  // more.
  const FileFacts facts = os_.handle_facts(handle);
  if (facts.kind != FileFacts::Kind::regular || facts.links < 2) return std::nullopt;
  ReplaceTarget target = os_.replace_target(name);
  if (!target.exists || !target.other_names || !target.directory_writable ||
      target.in_place != ReplaceTarget::InPlace::no) {
    return std::nullopt;
  }
  return target;
}

void FileSystem::write_into_copy(const ReplaceTarget& target, int source, std::int64_t offset,
                                 const Text& bytes, std::int64_t length, bool sync_directory) {
  Text temporary;
  const int copy = create_temporary(target, temporary);
  try {
    const std::int64_t size = os_.size(source);
    const std::unique_ptr<char[]> buffer(new char[chunk_size]);
    for (std::int64_t at = 0; at < size;) {
      const std::size_t got =
          os_.read_at(source, at, buffer.get(),
                      static_cast<std::size_t>(std::min<std::int64_t>(size - at, chunk_size)));
      if (got == 0) break;
      os_.write_at(copy, at, std::string_view(buffer.get(), got));
      at += static_cast<std::int64_t>(got);
    }
    if (!bytes.empty()) os_.write_at(copy, offset, bytes);
    if (length >= 0) os_.truncate(copy, length);
    os_.set_attributes(copy, target.file);
    // On the disk before it takes the file's name: a power loss must never leave the name on a
    // copy that lacks the file's old bytes.
    os_.sync(copy);
    os_.close(copy);
  } catch (const Failure&) {
    // The copy is of no use to anyone; the file and its names are as they were.
    try {
      os_.close(copy);
    } catch (const Failure&) {
      // The write's failure is the one reported.
    }
    try {
      os_.remove(temporary);
    } catch (const Failure&) {
      // The write's failure is the one reported.
    }
    throw;
  }
  finish_replacement(StagedReplacement{temporary, target.file}, sync_directory);
}

std::optional<FileHandle> FileSystem::open_unfollowed(const Text& name) {
  if (name.empty()) fail_empty_name(failure::bad_file_number);
  const std::optional<int> opened = os_.open_unfollowed(name);
  if (!opened) return std::nullopt;
  return add_open_file(name, FileMode::byte, *opened, 0);
}

FileHandle FileSystem::add_open_file(const Text& name, FileMode mode, int handle,
                                     int record_length) {
  HandleGuard guard(os_, handle);
  std::unique_ptr<OpenFile> file = spare_ ? std::move(spare_) : std::make_unique<OpenFile>();
  file->name = name;
  file->mode = mode;
  file->handle = handle;
  file->record_length = record_length;
  auto slot = std::find(files_.begin(), files_.end(), nullptr);
  if (slot == files_.end()) slot = files_.insert(files_.end(), nullptr);
  *slot = std::move(file);
  guard.release();
  return static_cast<FileHandle>(slot - files_.begin() + 1);
}

Text FileSystem::read_part_of(FileHandle f, std::int64_t offset, std::size_t n) {
  const OpenFile& file = open_entry(f);
  const std::int64_t size = os_.size(file.handle);
  Text bytes(static_cast<std::size_t>(
                 std::clamp<std::int64_t>(size - offset, 0, static_cast<std::int64_t>(n))),
             '\0');
  bytes.resize(read_fully(os_, file.handle, offset, bytes.data(), bytes.size()));
  return bytes;
}

void FileSystem::sync_file_systems(const std::vector<Text>& names) {
  os_.sync_file_systems(names);
}

void FileSystem::close_all_files() {
  // The scan calls this for every record, mostly with nothing open.
  if (std::none_of(files_.begin(), files_.end(),
                   [](const auto& file) { return file != nullptr; })) {
    return;
  }
  // Every file is closed; the first failure met is the one reported.
  std::optional<Failure> first;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i]) continue;
    try {
      close_file(static_cast<FileHandle>(i + 1));
    } catch (const Failure& failed) {
      if (!first) first = failed;
    }
  }
  if (first) throw *first;
}

Text FileSystem::read_line(FileHandle f) {
  OpenFile& file = open_entry(f);
  check_line_reading(file);
  if (read_end(os_, file)) {
    fail_on_file(failure::input_past_end, file.name, "the file ends where a line was to be read");
  }
  Text line;
  // The NUL bytes skipped count toward the line's limit like the bytes kept: a file of NULs
  // costs no more than one long line.
  std::size_t skipped = 0;
  for (;;) {
    const int c = take_text_byte(os_, file);
    if (c < 0) break;
    if (c == carriage_return) {
      take_line_feed(os_, file);
      break;
    }
    if (line.size() + skipped >= static_cast<std::size_t>(max_text_length)) {
      fail_long_line(file.name);
    }
    if (c == 0) {
      ++skipped;
      continue;
    }
    add_byte(line, c, file.name);
    // A LF that no CR went before is part of the line, and so is a CR right behind it.
    if (c == line_feed && !read_end(os_, file) && peek(os_, file) == carriage_return) {
      ++file.position;
      if (line.size() + skipped >= static_cast<std::size_t>(max_text_length)) {
        fail_long_line(file.name);
      }
      add_byte(line, carriage_return, file.name);
    }
  }
  return line;
}

Text FileSystem::read_item(FileHandle f) {
  OpenFile& file = open_entry(f);
  check_line_reading(file);
  if (read_end(os_, file)) {
    fail_on_file(failure::input_past_end, file.name, "the file ends where a line was to be read");
  }
  while (!read_end(os_, file) && (peek(os_, file) == ' ' || peek(os_, file) == '\t')) {
    ++file.position;
  }
  Text item;
  if (!read_end(os_, file) && peek(os_, file) == '"') {
    ++file.position;
    for (int c = take_text_byte(os_, file); c >= 0 && c != '"'; c = take_text_byte(os_, file)) {
      add_byte(item, c, file.name);
    }
    // The comma or line end after the closing quote belongs to this item.
    while (!read_end(os_, file) && (peek(os_, file) == ' ' || peek(os_, file) == '\t')) {
      ++file.position;
    }
    if (!read_end(os_, file) && peek(os_, file) == ',') {
      ++file.position;
    } else if (!read_end(os_, file) && peek(os_, file) == carriage_return) {
      ++file.position;
      take_line_feed(os_, file);
    }
    return item;
  }
  for (;;) {
    const int c = take_text_byte(os_, file);
    if (c < 0 || c == ',') break;
    if (c == carriage_return) {
      take_line_feed(os_, file);
      break;
    }
    if (c == line_feed) continue;
    add_byte(item, c, file.name);
  }
  return trim_right(item);
}

Text FileSystem::read_bytes(FileHandle f, int n) {
  OpenFile& file = open_entry(f);
  if (file.mode != FileMode::byte) fail_on_file(failure::bad_file_mode, file.name);
  if (n < 0 || n > max_text_length) fail_on_file(failure::invalid_argument, file.name);
  Text bytes;
  bytes.reserve(static_cast<std::size_t>(n));
  while (bytes.size() < static_cast<std::size_t>(n) && peek(os_, file) >= 0) {
    const auto offset = static_cast<std::size_t>(file.position - file.buffer_start);
    const std::size_t count =
        std::min(file.buffer_length - offset, static_cast<std::size_t>(n) - bytes.size());
    bytes.append(file.buffer.get() + offset, count);
    file.position += static_cast<std::int64_t>(count);
  }
  return bytes;
}

bool FileSystem::at_end(FileHandle f) {
  OpenFile& file = open_entry(f);
  switch (file.mode) {
    case FileMode::read:
      return read_end(os_, file);
    case FileMode::byte:
      return peek(os_, file) < 0;  // no end-of-file mark in byte mode
    case FileMode::write:
    case FileMode::append:
    case FileMode::record:
      break;
  }
  fail_on_file(failure::bad_file_mode, file.name);
}

std::int32_t FileSystem::file_size(FileHandle f) {
  OpenFile& file = open_entry(f);
  if (writes(file.mode)) flush(os_, file);
  const std::int64_t size = os_.size(file.handle);
  if (size > std::numeric_limits<std::int32_t>::max()) {
    fail_on_file(failure::overflow, file.name, "a file of 2 GiB or more");
  }
  return static_cast<std::int32_t>(size);
}

void FileSystem::write_text(FileHandle f, const Text& s) {
  OpenFile& file = open_entry(f);
  check_writing(file);
  file.pending += s;
  if (file.pending.size() >= chunk_size) flush(os_, file);
}

void FileSystem::write_line(FileHandle f, const Text& s) {
  OpenFile& file = open_entry(f);
  check_writing(file);
  file.pending += s;
  file.pending += "\r\n";
  if (file.pending.size() >= chunk_size) flush(os_, file);
}

void FileSystem::write_number(FileHandle f, std::int16_t n) {
  write_text(f, integer_text(n) + " ");
}

Text FileSystem::read_record(FileHandle f, std::int32_t n) {
  const OpenFile& file = open_entry(f);
  check_record_mode(file, n);
  Text record(static_cast<std::size_t>(file.record_length), '\0');
  read_record(f, n, record);
  return record;
}

void FileSystem::read_record(FileHandle f, std::int32_t n, std::span<char> into) {
  OpenFile& file = open_entry(f);
  check_record_mode(file, n);
  if (into.size() != static_cast<std::size_t>(file.record_length)) {
    fail_on_file(failure::invalid_argument, file.name);
  }
  // Bytes beyond the end of the file read as 0; a short read says where the file ends.
  const std::size_t got =
      os_.read_at(file.handle, (static_cast<std::int64_t>(n) - 1) * file.record_length, into.data(),
                  into.size());
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(std::min(got, into.size())), into.end(),
            '\0');
}

void FileSystem::write_record(FileHandle f, std::int32_t n, const Text& r) {
  OpenFile& file = open_entry(f);
  check_record_mode(file, n);
  // A record of another length would shift or cut every record behind it.
  if (r.size() != static_cast<std::size_t>(file.record_length)) {
    fail_on_file(failure::invalid_argument, file.name);
  }
  os_.write_at(file.handle, (static_cast<std::int64_t>(n) - 1) * file.record_length, r);
}

void FileSystem::delete_file(const Text& name) {
  if (name.empty()) fail_empty_name(failure::file_not_found);
  const std::vector<Text> matches = os_.matching_names(name);
  if (matches.empty()) fail_on_file(failure::file_not_found, name, "no such file");
  // Every match is checked before any is removed, so an open file stops the whole deletion.
  const bool any_open =
      std::any_of(files_.begin(), files_.end(), [](const auto& file) { return file != nullptr; });
  if (any_open) {
    for (const Text& match : matches) {
      const FileIdentity identity = os_.identity_of(match);
      for (const auto& file : files_) {
        if (file && identity_of(*file) == identity) {
          fail_on_file(failure::file_already_open, match, "the file is open");
        }
      }
    }
  }
  for (const Text& match : matches) os_.remove(match);
}

}  // namespace kolpar
