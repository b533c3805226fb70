// What a group of requests writes, computed whole before any file changes, kept in a journal in
// the BBS directory, then applied in steps. A run that finds a journal at its start completes it
// before anything else.
//
// The journal names no file: every name is derived from PARMS.BB as the run derives it, so
// nothing a journal says can make a run write anywhere else. It holds message and record
// numbers, the bytes each step writes, the append points, and what each target was before. A
// step is applied only onto what the journal found there, onto what the step itself (or one of
// the record's passes) leaves, or onto what a write of its own cut short by a kill or a power
// loss leaves: a target that the host has changed since is left alone, and so is the rest of that
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "config/parms.h"
#include "core/files.h"
#include "core/text.h"

namespace kolpar {

// In the run's current directory, which the run lock covers; the host BBS never reads it.
inline constexpr const char* journal_file_name = "KOLPAR.JNL";

// A group closes at this many requests, or before its journal would pass max_journal_body.
inline constexpr std::size_t max_journal_requests = 64;
inline constexpr std::size_t max_journal_body = std::size_t{2} * 1024 * 1024;
// Longest reply, forward message or log entry a journal holds; a run's own texts stay far
// below it.
inline constexpr std::size_t max_journal_text = 65536;

// What a file ends in: its size and up to its last 256 bytes. Enough to find where an append
// goes (an end-of-file mark among the last 128 bytes) and what precedes that point.
struct FileEnd {
  std::int64_t size = 0;
  Text last;
};

// An append of `bytes` at `at`, and a hash of the (up to 128) bytes before `at.offset` as the
// run found them.
struct AppendStep {
  Text bytes;  // empty: nothing to append
  AppendPoint at;
  std::uint64_t end_hash = 0;
};

struct RequestWrites {
  std::uint16_t message_number = 0;
  std::int32_t record_number = 0;  // where its record stood; the record is found by its number
  Text reply;                      // replaces the message text
  // The message text as it was: whether it was there, its size, its first bytes (as many as the
  // reply has, so that a reply written over it in place is recognised) and a hash of the rest.
  bool text_existed = false;
  std::int64_t text_size = 0;
  Text text_start;
  std::uint64_t text_rest_hash = 0;
  Text record_before;  // the request's 272-byte record
  Text reply_record;   // the same as the three passes leave it
  AppendStep forward;  // to CONTINUE.OUT
  AppendStep log;      // to the log
};

// What a sending of update messages to the network writes: its messages, each appended to the
// forward file, then the file that keeps what was sent, replaced whole. That file is journaled
// with what it was before (whether it was there, its size, a hash of its bytes), so that it is
// told from what the sending leaves and from what anyone else wrote there since.
struct UpdatesWrites {
  std::vector<AppendStep> forwards;  // to CONTINUE.OUT, in their order
  Text state;                        // the new content of the state file
  bool state_existed = false;
  std::int64_t state_size = 0;
  std::uint64_t state_hash = 0;
};

// A journal is of one of two kinds: a run's group of requests, or a sending of update messages
// (no requests, `updates` set).
struct Journal {
  std::vector<RequestWrites> requests;
  std::optional<UpdatesWrites> updates;
};

// The bytes of a journal (without marks), and back. None for bytes that are not one whole
// journal; `valid` is false for a whole journal whose values no run could have written.
Text encode_journal(const Journal& journal);
struct DecodedJournal {
  Journal journal;
  bool valid = true;
  std::size_t body_size = 0;  // the marks follow
};
std::optional<DecodedJournal> decode_journal(const Text& bytes);

// The largest journal file, marks included, that a run makes for `requests` requests.
std::size_t max_journal_file_size(std::size_t requests);

// A sending's journal holds at most this many messages (each at most max_journal_text bytes)
// and a state file of at most max_journal_body bytes.
inline constexpr std::size_t max_update_messages = 64;
// The largest journal file, marks included, of a sending of `messages` messages.
std::size_t max_updates_journal_file_size(std::size_t messages);

// Where a sending keeps what it sent: bbwpag_dir + "UPDATES.WPS", a line a callsign sent, its
// callsign, a blank and the hash of what was sent for it (16 hex digits), CR LF.
Text updates_state_file_name(const ParmsConfig& parms);

// Filling in a request's writes, before anything is written.
FileEnd file_end(FileSystem& fs, const Text& name);
// Sets `step.at` and `step.end_hash` for an append of `step.bytes` to a file that ends as `end`,
// and moves `end` past it (so that the next request of a group appends behind it).
void place_append_step(AppendStep& step, FileEnd& end);
// The message text's state before its reply: fills text_existed, text_size, text_start and
// text_rest_hash from the file as it is now.
void note_text_before(FileSystem& fs, const Text& text_name, RequestWrites& writes);

// How a step's target stands when the step is judged: as the journal found it or as a write of
// the step's own that was cut short left it (due), as the step leaves it (done), or changed by
// the host since.
enum class Judged { due, done, changed };

// A disk writes each sector of a file whole, but not the sectors of one write together; they lie
// at multiples of this size from the file's start.
inline constexpr std::int64_t disk_sector_size = 512;

// Whether `present`, what a file holds now of the range that a write of `now` at `offset`
// covered, is what a power loss during that write can leave: the file at its old size (what it
// held of the range being `was`, no longer than `now`) or at its new one, and each sector's part
// of the range as `was` has it (zeros past the old end, a size that reached the disk before the
// bytes) or as `now` has it.
bool left_by_power_loss(std::string_view present, std::int64_t offset, std::string_view now,
                        std::string_view was);
// A request's record as it stands at `offset` of the index, judged by the bytes its three passes
// write: done when it holds every pass's as `reply` has them; due when each sector's part of it
// holds each pass's either as `before` or as `reply` has them (a field that a sector's end cuts
// is judged as its two parts); else changed.
Judged judge_record_bytes(std::string_view found, std::int64_t offset, std::string_view before,
                          std::string_view reply);
// An append of what leaves `expected` from `offset` on, where the file held `overwritten`
// before, judged by `present`, the file from `offset` to its end (or a byte past `expected`):
// done when it begins with `expected`, due when it is what the file held, what a stopped write
// left (the start of `expected`, then the rest of `overwritten`) or what a power loss left of
// the range (whatever later appends of the run wrote after it).
Judged judge_append_bytes(std::string_view present, std::int64_t offset, std::string_view expected,
                          std::string_view overwritten);

// The state file's state before a sending rewrites it: fills state_existed, state_size and
// state_hash from the file as it is now.
void note_state_before(FileSystem& fs, const ParmsConfig& parms, UpdatesWrites& writes);

// The names a journal's steps write, derived from the parameter file.
Text journal_text_name(const ParmsConfig& parms, std::uint16_t message_number);

// Journals the group (on the disk before anything else changes), applies every request, brings
// what it wrote to the disk and removes the journal. `number_text` follows the request being
// applied; a request whose targets the host changed in the meantime is passed over with a
// warning on `errors`. Gives, for each request, whether it was applied (false: passed over).
std::vector<bool> commit_journal(FileSystem& fs, const ParmsConfig& parms, const Journal& journal,
                                 Text& number_text, std::ostream& errors);

// Journals a sending (on the disk before anything else changes), appends its messages, rewrites
// the state file, brings what it wrote to the disk and removes the journal. Gives whether the
// state file was rewritten (false: someone changed it in the meantime, told on `errors`).
bool commit_updates_journal(FileSystem& fs, const ParmsConfig& parms, const UpdatesWrites& writes,
                            std::ostream& errors);

// What stands under the journal's name at the start of a run.
enum class JournalKind {
  none,     // nothing there
  torn,     // a journal of the run's own that was never committed
  refused,  // not the run's own, or not one a run could have made: never replayed
  whole,
};
struct FoundJournal {
  JournalKind kind = JournalKind::none;
  Text why;              // refused: what is wrong with it
  bool advised = false;  // `why` says itself what the sysop may do
  DecodedJournal decoded;
  Text bytes;             // whole: the file, marks included
  FileIdentity identity;  // of the file judged: the one file that its marks go into
};
// Looks, reading no further than the largest journal could reach.
FoundJournal find_journal(FileSystem& fs);

// The sender of a journaled request, as its record before the reply names it.
Text journal_request_sender(const RequestWrites& request);

// A request that completing a journal applied, for the run's line about it.
struct CompletedRequest {
  std::uint16_t message_number = 0;
  Text from;
};

// Completes the journal a stopped run (or sending) left, if there is one, and removes it; a torn
// one is only removed. A refused journal is left where it is and fails with 75, naming it. Gives
// whether a journal was removed, and the requests it applied (a request the host changed since is
// passed over with a warning, and not given).
struct CompletedJournal {
  bool removed = false;
  std::vector<CompletedRequest> requests;
  std::size_t update_messages = 0;  // the messages of a sending's journal it completed
};
CompletedJournal complete_journal(FileSystem& fs, const ParmsConfig& parms, Text& number_text,
                                  std::ostream& errors);

// Brings the removal of the journal to the disk, once after the run's last one: a journal that a
// power loss brought back would be judged afresh, and a forward message that the host took in
// meanwhile sent again. (The flush that commits a journal brings an earlier removal there too.)
void sync_journal_removal(FileSystem& fs);

}  // namespace kolpar
