// What one request writes, computed whole before any file changes, kept in a journal on the
// disk, then applied in steps that are each safe to repeat. A run that finds a journal at its
// start completes it before anything else.
#pragma once

#include <cstdint>
#include <optional>

#include "config/parms.h"
#include "core/files.h"
#include "core/text.h"

namespace kolpar {

struct RequestWrites {
  Text number_text;                  // the message, for the error line
  std::uint16_t message_number = 0;  // what its index record must still hold to be rewritten
  std::int32_t record_number = 0;
  Text index_name;
  Text text_name;
  Text reply;         // replaces the message text
  Text forward_name;  // "CONTINUE.OUT"
  AppendPoint forward_at;
  Text forward;       // the forward message; empty: none
  Text reply_record;  // the request's 272-byte record as the three passes leave it
  Text log_name;
  AppendPoint log_at;
  Text log_entry;
};

// bbwpag_dir + "KOLPAR.JNL"; the host BBS never reads it.
Text journal_file_name(const ParmsConfig& parms);

Text encode_journal(const RequestWrites& writes);
// None for bytes that are not one whole journal (a journal torn before it was committed).
std::optional<RequestWrites> decode_journal(const Text& bytes);

// The steps in their order: the reply text replaces the message text; the forward message and
// the log entry are placed unless they already stand whole; the record's three passes; every
// changed file is brought to the disk.
void apply_request(FileSystem& fs, const RequestWrites& writes);

// Journals the request (on the disk before anything else changes), applies it, removes the
// journal.
void commit_request(FileSystem& fs, const Text& journal_name, const RequestWrites& writes);

// Completes the journal a stopped run left, if there is one, and removes it; a journal that
// cannot be read back whole was never committed and is only removed. `number_text` is set to
// the journaled message's while it is applied.
void complete_journal(FileSystem& fs, const Text& journal_name, Text& number_text);

}  // namespace kolpar
