// File primitives: the five open modes, line and item reading, bytes, records, sizes and
// deletion, over the Files door of the platform. Files are numbered handles, as the system has
// always used them; a handle that is not open fails with 52.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/failure.h"
#include "core/platform.h"
#include "core/text.h"

namespace kolpar {

enum class FileMode { read, write, append, record, byte };

// Where an append to a file begins: after its last byte, or at an end-of-file mark among its
// last 128 bytes, which the appended bytes write over.
struct AppendPoint {
  std::int64_t offset = 0;
  Text overwritten;  // the file's bytes from `offset` to its end (a mark and what follows it)
};

using FileHandle = int;

// A stretch of a file, and the file's whole size.
struct FilePart {
  std::int64_t size = 0;
  Text bytes;
  FileFacts facts = {};  // read_judged_part: the opened file's
};

// How replace_file may go about its work.
struct ReplaceOptions {
  // Where the file cannot be replaced whole (its directory may not be written, other names lead
  // to it, a link leads to another file system) its bytes go into it from its start and it is
  // cut to their length. Off: such a file is replaced all the same where that can be done, and
  // a directory that may not be written refuses the replacement.
  bool may_write_in_place = true;
  // Off for a caller that brings the whole file system to the disk itself afterwards.
  bool sync_directory = true;
  // The new file stays as the temporary was made, mode 0600 and the process's own, whatever it
  // replaces: for a file that nobody else may read or write.
  bool keep_private = false;
  // A file of several names is replaced even where the run alone writes its directory, so that
  // its other names keep its old bytes (a message text in a tree kept with `cp -al`).
  bool replace_linked = false;
};

// A temporary that holds a replacement's bytes, and the file it is to be renamed over.
struct StagedReplacement {
  Text temporary;
  Text target;
};

// What replace_file did.
enum class Replacement { replaced, written_in_place };

// The temporary of a replacement: "KOLPAR-" + 8 hex digits (upper case) + ".TMP" in `directory`.
Text temporary_name(const Text& directory, std::uint32_t number);
// Whether the last part of a name is one that temporary_name gives.
bool is_temporary_name(const Text& name);

// What an opening gave a caller that must tolerate a refusal: the handle, or the failure number
// that refused the opening (and no handle).
struct Opening {
  FileHandle handle = 0;
  int failure = 0;
  FailedFile refused = {};  // what refused it, for the sysop's message
};

class FileSystem {
 public:
  explicit FileSystem(Files& os);
  ~FileSystem();  // closes every file still open
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // `record_length` is used in record mode only.
  FileHandle open_file(const Text& name, FileMode mode, int record_length = 0);
  // As open_file, but nothing is created: a file that is not there fails with 53 (76 when its
  // directory is not there either), whatever the mode.
  FileHandle open_existing_file(const Text& name, FileMode mode, int record_length = 0);
  // open_existing_file, giving a refusal back instead of throwing it; what the caller does with
  // it is the caller's policy.
  Opening try_open_existing_file(const Text& name, FileMode mode, int record_length = 0);
  // Opens an existing file in read mode whatever stands there (Files::open_to_judge), for a
  // caller that judges it with handle_facts before it reads; nothing there fails with 53.
  FileHandle open_to_judge(const Text& name);
  void close_file(FileHandle f);  // not open: nothing happens
  void close_all_files();

  Text read_line(FileHandle f);
  Text read_item(FileHandle f);
  Text read_bytes(FileHandle f, int n);
  bool at_end(FileHandle f);
  std::int32_t file_size(FileHandle f);

  void write_text(FileHandle f, const Text& s);
  void write_line(FileHandle f, const Text& s);
  void write_number(FileHandle f, std::int16_t n);

  Text read_record(FileHandle f, std::int32_t n);
  // The same into `into`, which must be exactly one record long (else 5): the scan reads a
  // record of the index for every message and allocates nothing for it.
  void read_record(FileHandle f, std::int32_t n, std::span<char> into);
  void write_record(FileHandle f, std::int32_t n, const Text& r);

  // Removes the file, or every file that a "*" or "?" in the last part of the name matches.
  void delete_file(const Text& name);

  // Brings an open file's bytes to the disk.
  void sync_file(FileHandle f);
  // Whether a file of that name is there (without opening it).
  bool file_exists(const Text& name);
  // The whole file as it is stored, byte for byte; none when it does not exist.
  std::optional<Text> read_whole_file(const Text& name);
  // Replaces the file (or creates it) with `bytes` in one step: a reader sees the old file or
  // the new one, never part of one. The bytes go to a new temporary file beside the file, which
  // takes the file's owner, mode, ACL and extended attributes, is brought to the disk and is
  // renamed over the file. Where the file is written in place instead (see ReplaceOptions), a
  // reader may see the new bytes over the start of the old ones.
  Replacement replace_file(const Text& name, const Text& bytes, const ReplaceOptions& options = {});
  // A replacement made ready but for its rename: the bytes in a temporary beside the file, with
  // the file's rights, closed and not brought to the disk (the caller's flush of the file system
  // does that). None where the file is to be written in place or its directory takes no new file:
  // replace_file does those.
  std::optional<StagedReplacement> stage_replacement(const Text& name, const Text& bytes,
                                                     const ReplaceOptions& options = {});
  // Renames a staged temporary over its file; with `sync_directory`, the directory is flushed.
  void finish_replacement(const StagedReplacement& staged, bool sync_directory);
  // Removes a staged temporary that was not used (a failure to is left to the next run's start).
  void drop_replacement(const StagedReplacement& staged);
  // Removes what replacements that were stopped left in the directory ("" the current one): the
  // regular files that the process's user owns named as temporary_name names them. Links and
  // everything else of such a name stay; a directory that is not there holds nothing.
  void remove_leftover_temporaries(const Text& directory);
  // Brings everything of the file system that holds the name ("" the current directory) to the
  // disk.
  // Where an append to the file would begin now; a missing file gives offset 0.
  AppendPoint append_point(const Text& name);
  // Appends `bytes` at `at` as append mode would have then, unless they already stand there
  // whole: safe to repeat. A missing file is created. A write that fails is cut back to the
  // file as it was before; the file is brought to the disk. A file of several names that is not
  // to be written in place (ReplaceTarget::other_names) is copied, appended to and renamed over.
  void place_append(const Text& name, const AppendPoint& at, const Text& bytes);

  // What stands under the name, the name itself and not what a link there leads to.
  FileFacts facts(const Text& name);
  // The same of the file open under the handle, taken from the opened file itself.
  FileFacts handle_facts(FileHandle f);
  // Opens whatever stands under the name for reading, in byte mode, as it stands: never through
  // a link, never waiting, never refused for its kind (Files::open_unfollowed). Judge it with
  // handle_facts before reading it with read_part_of. None when nothing is there.
  std::optional<FileHandle> open_unfollowed(const Text& name);
  // Up to `n` bytes of the open file from `offset`, read through its handle (no more than it
  // measures when asked: a short file costs no memory for `n`).
  Text read_part_of(FileHandle f, std::int64_t offset, std::size_t n);
  // Up to `n` bytes of the open file from `offset`, whatever its mode, read through its handle;
  // fewer only at its end. Where the file's own reading stands does not move.
  Text read_at(FileHandle f, std::int64_t offset, std::size_t n);
  // What the current directory is, and whose.
  FileFacts current_directory_facts() { return os_.facts(Text()); }
  // The effective user of the process, and the names of users and groups (Files).
  std::uint32_t run_user() { return os_.run_user(); }
  Text user_name(std::uint32_t uid) { return os_.user_name(uid); }
  Text group_name(std::uint32_t gid) { return os_.group_name(gid); }
  // Creates the file, which must not exist yet (75 when anything stands under the name), mode
  // 0600, with `bytes` in it. A file that could not be written whole is removed again. Not
  // brought to the disk. Gives the identity of the file made.
  FileIdentity write_new_file(const Text& name, const Text& bytes);
  // Writes `bytes` at `offset` of the existing file that is `expected` (its device and inode when
  // it was made or judged), through an opening checked to be that very file: another file put
  // under the name since fails with 75 and is not written.
  void write_into(const Text& name, const FileIdentity& expected, std::int64_t offset,
                  const Text& bytes);
  // The device and inode of the open file.
  FileIdentity handle_identity(FileHandle f);
  // Up to `n` bytes of the file from `offset`, and its size; none when the file (or its
  // directory) is not there.
  std::optional<FilePart> read_part(const Text& name, std::int64_t offset, std::size_t n);
  // The same through an opening that refuses nothing (Files::open_to_judge), with the facts of
  // the opened file; the bytes are read only from a regular file.
  std::optional<FilePart> read_judged_part(const Text& name, std::int64_t offset, std::size_t n);
  // Writes `bytes` at `offset` of the file, created when missing; nothing is cut. A write that
  // fails puts back the bytes it wrote over and the file's old length. Not brought to the disk.
  // A file of several names that is not to be written in place (ReplaceTarget::other_names) is
  // copied, written into and renamed over; its other names keep the old bytes.
  void write_at(const Text& name, std::int64_t offset, const Text& bytes);
  // The identity of the machine's current boot; empty when the system gives none.
  Text boot_identity() { return os_.boot_identity(); }
  // Reaches every name under the directory through one opening of it (Files::hold_directory).
  void hold_directory(const Text& directory) { os_.hold_directory(directory); }
  // The path of a name for the sysop's messages (Files::path_of).
  Text path_of(const Text& name) { return os_.path_of(name); }
  // Brings everything of the file systems holding these names to the disk.
  void sync_file_systems(const std::vector<Text>& names);
  // Brings the directory's entries ("" the current directory) to the disk (Files::sync_directory).
  void sync_directory(const Text& directory) { os_.sync_directory(directory); }

  struct OpenFile;

 private:
  // A new temporary beside the target, under a name of the run's own; gives its handle.
  int create_temporary(const ReplaceTarget& target, Text& temporary);
  // Writes the bytes and (unless kept private) the target's rights into a file just created,
  // brings it to the disk when `sync`, and closes it; a file that fails is removed. With
  // `identity`, the file's device and inode are taken there too, from the handle.
  void fill_new_file(int handle, const Text& temporary, const ReplaceTarget& target,
                     const Text& bytes, const ReplaceOptions& options, bool sync,
                     FileIdentity* identity = nullptr);
  std::optional<int> open_for_reading_if_there(const Text& name);
  // Writes the bytes into the file from its start and cuts it to their length.
  void write_in_place(const Text& name, const Text& bytes);
  // Where a write into the open file (door handle) must go into a copy instead: the file has
  // other names and is not to be written in place, and its directory takes a new file.
  std::optional<ReplaceTarget> copy_target(const Text& name, int handle);
  // Copies the file open under the door handle `source`, puts `bytes` at `offset` of the copy
  // (cut at `length` when not negative), gives it the file's rights, brings it to the disk and
  // renames it over the file; with `sync_directory`, the directory is brought to the disk too.
  void write_into_copy(const ReplaceTarget& target, int source, std::int64_t offset,
                       const Text& bytes, std::int64_t length, bool sync_directory);
  FileHandle add_open_file(const Text& name, FileMode mode, int handle, int record_length);
  // Inline: every step on an open file, a record read among them, starts here.
  OpenFile& open_entry(FileHandle f) {
    const auto slot = static_cast<std::size_t>(f) - 1;
    if (f < 1 || slot >= files_.size() || !files_[slot]) fail_not_open(f);
    return *files_[slot];
  }
  [[noreturn]] static void fail_not_open(FileHandle f);
  // `judged`: read mode through Files::open_to_judge.
  FileHandle open_any(const Text& name, FileMode mode, int record_length, bool create,
                      bool judged = false);
  std::optional<FilePart> read_part_of(const Text& name, std::int64_t offset, std::size_t n,
                                       bool judged);
  // The device and inode of an open file, taken from its handle the first time it is asked.
  FileIdentity identity_of(OpenFile& file);

  Files& os_;
  std::vector<std::unique_ptr<OpenFile>> files_;  // index = handle - 1; null when closed
  // The entry of the file closed last, taken again by the next opening: a scan opens and closes
  // the index for every record and so allocates no entry for it.
  std::unique_ptr<OpenFile> spare_;
  Text accepted_name_;  // the last name whose bytes open_file found allowed
};

// Closes a file when a failure leaves a step early; the normal path calls close() itself, so
// that a failure of the closing is not hidden. For files in read and byte mode, whose closing
// writes nothing.
class ClosingFile {
 public:
  ClosingFile(FileSystem& fs, FileHandle f) : fs_(fs), f_(f) {}
  ~ClosingFile() {
    if (!open_) return;
    try {
      fs_.close_file(f_);
    } catch (const std::exception&) {
      // Only a step that already fails gets here; its own failure is the one reported.
    }
  }
  ClosingFile(const ClosingFile&) = delete;
  ClosingFile& operator=(const ClosingFile&) = delete;
  void close() {
    open_ = false;
    fs_.close_file(f_);
  }
  // The file stays open for the caller, who closes it.
  void keep() { open_ = false; }

 private:
  FileSystem& fs_;
  FileHandle f_;
  bool open_ = true;
};

}  // namespace kolpar
