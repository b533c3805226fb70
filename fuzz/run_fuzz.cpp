// Whole runs over an in-memory BBS directory whose files come from the fuzzer's bytes.
//
// The input: the first run's command tail, then files, each introduced by a line "\n@@ " + its
// name; the name's line ends at the first LF and the file's bytes follow up to the next
// introduction. A name that begins with "|" makes a FIFO by the rest of the name.
//
// Checked for every input:
// - the run ends by one of its ends: status 0 with the status line on row 24 and no report, or
//   status 1 with its line on standard error (a failure end, or the log that cannot be
//   created); every message on standard error is one whole line, and after status 0 only
//   warnings of requests and journal steps stand there;
// - it touches no file outside the BBS's names: it writes only CONTINUE.OUT, the state file,
//   the log, the journal, the message index, message texts "BB" + number + ".MSG", the file
//   that keeps what a sending of update messages sent (as it completes a sending's journal),
//   and temporaries ("KOLPAR-" + 8 hex digits + ".TMP") beside them, and deletes only the log,
//   the journal, a temporary and WP files; the index keeps its number of records;
// - what it appends to CONTINUE.OUT and the log holds no line that the host BBS would take for
//   a command it did not mean: in CONTINUE.OUT each message is an "SP " line, its title, then
//   lines none of which begins with "SP " or "/EX", up to a line "/EX" alone; in the log no
//   line but the header's first begins with "SP " or "/";
// - a second run over the result changes nothing that the first left answered: a record that
//   the first run readdressed, and its message text, stay as the first run left them; after a
//   first run that ended normally, the second changes no file at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/last_processed.h"
#include "config/parms.h"
#include "core/failure.h"
#include "core/files.h"
#include "core/platform.h"
#include "fuzz/fuzz_check.h"
#include "log/run_log.h"
#include "platform/clocks.h"
#include "platform/memory_files.h"
#include "platform/memory_screen.h"
#include "reply/forward.h"
#include "run/driver.h"
#include "run/journal.h"
#include "store/index_record.h"
#include "store/text_reader.h"

using kolpar::Text;
using kolpar::fuzzing::check;

namespace {

const Text file_mark = "\n@@ ";

struct Input {
  Text tail;
  std::map<Text, Text> files;
  std::vector<Text> fifos;
};

Input parse_input(const Text& bytes) {
  Input input;
  std::size_t at = bytes.find(file_mark);
  input.tail = bytes.substr(0, std::min(at, std::size_t{40}));
  while (at != Text::npos) {
    const std::size_t name_start = at + file_mark.size();
    const std::size_t name_end = bytes.find('\n', name_start);
    if (name_end == Text::npos) break;
    const Text name = bytes.substr(name_start, name_end - name_start);
    at = bytes.find(file_mark, name_end);
    const Text content =
        bytes.substr(name_end + 1, at == Text::npos ? Text::npos : at - name_end - 1);
    if (name.empty() || name.size() > 64) continue;
    if (name[0] == '|') {
      if (name.size() > 1) input.fifos.push_back(name.substr(1));
    } else {
      input.files[name] = content;
    }
  }
  return input;
}

std::map<Text, Text> snapshot(const kolpar::MemoryFiles& files) {
  std::map<Text, Text> all;
  for (const Text& name : files.names()) all[name] = files.get(name).value_or("");
  return all;
}

// The names as the in-memory file system stores them.
Text key_of(Text name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

bool is_message_text(const Text& name, const kolpar::ParmsConfig& parms) {
  const Text prefix = key_of(parms.msg_dir) + "BB";
  if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - 4, 4, ".MSG") != 0) return false;
  const Text digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  return digits.size() <= 5 && digits.find_first_not_of("0123456789") == Text::npos;
}

bool is_wp_file(const Text& name, const kolpar::ParmsConfig& parms) {
  const Text prefix = key_of(parms.bbwpag_dir);
  return name.size() == prefix.size() + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - 3, 3, ".WP") == 0;
}

struct Ending {
  int status = 0;
  bool normal = false;  // the status line with no report: the run did all its work
};

Ending run_once(kolpar::MemoryFiles& files, const Text& tail) {
  kolpar::MemoryScreen screen;
  kolpar::FixedClock clock(kolpar::ClockReading{2026, 12, 24, 10, 30, 5, 0});
  std::ostringstream errors;
  Ending ending;
  ending.status = kolpar::run_kolpar(tail, files, screen, clock, errors);
  const Text row_24 = screen.row_text(24);
  std::vector<Text> lines;
  const Text err = errors.str();
  check(err.empty() || err.back() == '\n', "standard error holds whole lines");
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    lines.push_back(err.substr(at, end - at));
    at = end + 1;
  }
  const auto starts = [](const Text& line, const char* with) { return line.rfind(with, 0) == 0; };
  if (ending.status == 1) {
    check(!lines.empty() && (starts(lines.back(), "Kolpar: cannot create the log file ") ||
                             starts(lines.back(), "Kolpar: error ") ||
                             starts(lines.back(), "Kolpar: cannot find ")),
          "status 1 comes with its line on standard error");
  } else {
    check(ending.status == 0, "a run ends with status 0 or 1");
    check(screen.bell_count() == 0, "status 0 only after a run without a report");
    for (const Text& line : lines) {
      check(starts(line, "Kolpar: message "), "only warnings on standard error after status 0");
    }
  }
  ending.normal = ending.status == 0;
  if (std::getenv("KOLPAR_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "run: status %d\n%s\n%s\n", ending.status, row_24.c_str(),
                 screen.row_text(25).c_str());
  }
  if (ending.normal) {
    check(row_24.rfind("SRV>:Kolpar ran at (", 0) == 0,
          "a run without a report shows its status line");
  }
  check(files.open_count() == 0, "every file is closed at the end");
  return ending;
}

// The configuration that the run worked with: read as it reads it, or none when that failed.
kolpar::ParmsConfig parms_of(kolpar::MemoryFiles& files) {
  kolpar::FileSystem fs(files);
  try {
    return kolpar::read_parms(fs);
  } catch (const kolpar::Failure&) {
    return kolpar::ParmsConfig{};
  }
}

// A temporary of a replacement ("KOLPAR-" + 8 hex digits + ".TMP") in the directory of `name`.
bool temporary_beside(const Text& temporary, const Text& name) {
  return kolpar::is_temporary_name(temporary) &&
         kolpar::directory_of_name(temporary) == kolpar::directory_of_name(name);
}

void check_names(const kolpar::MemoryFiles& files, const kolpar::ParmsConfig& parms) {
  const Text own[] = {kolpar::forward_file_name,
                      key_of(kolpar::state_file_name(parms)),
                      key_of(kolpar::log_file_name(parms)),
                      Text(kolpar::journal_file_name),
                      key_of(parms.msg_file),
                      key_of(kolpar::updates_state_file_name(parms))};
  const auto is_own = [&](const Text& name) {
    for (const Text& o : own) {
      if (name == o || temporary_beside(name, o)) return true;
    }
    return is_message_text(name, parms) ||
           temporary_beside(name, key_of(parms.msg_dir) + "BB0.MSG");
  };
  for (const Text& written : files.written()) {
    if (!is_own(key_of(written))) std::fprintf(stderr, "written: %s\n", written.c_str());
    check(is_own(key_of(written)), "a run writes only the BBS's own files");
  }
  for (const Text& removed : files.removed()) {
    const Text name = key_of(removed);
    check(name == key_of(kolpar::log_file_name(parms)) || name == Text(kolpar::journal_file_name) ||
              kolpar::is_temporary_name(name) || is_wp_file(name, parms),
          "a run deletes only its log, its journal, a temporary and WP files");
  }
}

std::vector<Text> crlf_lines_of(const Text& bytes) {
  std::vector<Text> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == Text::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool begins_with(const Text& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

// What a run appended to a file, when it only appended; none when it did something else
// (written over an end-of-file mark, or the file is new).
std::optional<Text> appended(const std::map<Text, Text>& before, const std::map<Text, Text>& after,
                             const Text& name) {
  const auto now = after.find(name);
  if (now == after.end()) return std::nullopt;
  const auto was = before.find(name);
  if (was == before.end()) return now->second;
  if (now->second.compare(0, was->second.size(), was->second) != 0) return std::nullopt;
  return now->second.substr(was->second.size());
}

// The sysop's own values may break lines as they like: a LF without CR is part of a line of
// PARMS.BB. Only what comes from requests is held to the host's rules.
bool breaks_lines(const kolpar::ParmsConfig& parms) {
  for (const Text* value : {&parms.fwd_wp_to_bbs, &parms.fwd_suffix, &parms.bb_sign}) {
    if (value->find_first_of("\r\n\x1a") != Text::npos) return true;
  }
  return false;
}

void check_host_lines(const std::map<Text, Text>& before, const std::map<Text, Text>& after,
                      const kolpar::ParmsConfig& parms) {
  if (breaks_lines(parms)) return;
  if (const std::optional<Text> forward = appended(before, after, kolpar::forward_file_name)) {
    enum { between, title, body } state = between;
    for (const Text& line : crlf_lines_of(*forward)) {
      check(line.find_first_of("\r\n\x1a") == Text::npos,
            "a forward line holds no CR, LF or end-of-file mark");
      switch (state) {
        case between:
          check(begins_with(line, "SP "), "each forward message begins with its SP line");
          state = title;
          break;
        case title:
          state = body;
          break;
        case body:
          if (line == "/EX") {
            state = between;
          } else {
            check(!begins_with(line, "/EX") && !begins_with(line, "SP "),
                  "no forward body line is a host command");
          }
          break;
      }
    }
    check(state == between, "each forward message ends with /EX");
  }
  const Text log = key_of(kolpar::log_file_name(parms));
  if (const std::optional<Text> entries = appended(before, after, log)) {
    // A log of 0 bytes (a header that never got written) gets its header like a missing one.
    const bool new_log = before.count(log) == 0 || before.at(log).empty();
    const std::vector<Text> lines = crlf_lines_of(*entries);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (new_log && i == 0) continue;
      if (begins_with(lines[i], "/") || begins_with(lines[i], "SP ")) {
        std::fprintf(stderr, "log line: %s\n", lines[i].c_str());
        check(false, "no log line but the header's first is a host command");
      }
    }
  }
}

constexpr auto record_size = static_cast<std::size_t>(kolpar::index_record_size);

// Record n + 1 of the index, or the empty text when the index holds fewer.
Text record_at(const std::map<Text, Text>& all, const Text& index, std::size_t n) {
  const auto it = all.find(index);
  if (it == all.end() || it->second.size() < (n + 1) * record_size) return {};
  return it->second.substr(n * record_size, record_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = parse_input(kolpar::fuzzing::bytes_of(data, size));
  kolpar::MemoryFiles files;
  for (const auto& [name, content] : input.files) files.put(name, content);
  for (const Text& name : input.fifos) files.make_fifo(name);
  const std::map<Text, Text> before = snapshot(files);
  const kolpar::ParmsConfig parms = parms_of(files);
  const Text index = key_of(parms.msg_file);

  const Ending first = run_once(files, input.tail);
  check_names(files, parms);
  const std::map<Text, Text> after_first = snapshot(files);
  check_host_lines(before, after_first, parms);
  const auto index_size = [&](const std::map<Text, Text>& all) -> std::optional<std::size_t> {
    const auto it = all.find(index);
    if (it == all.end()) return std::nullopt;
    return it->second.size();
  };
  if (index_size(before)) {
    check(index_size(after_first) == index_size(before), "the index keeps its size");
  }

  run_once(files, "");
  check_names(files, parms);
  const std::map<Text, Text> after_second = snapshot(files);
  check_host_lines(after_first, after_second, parms);
  if (first.normal) {
    // A log that the first run deleted as header-only is made again by the second, and stays
    // when its header alone reaches 80 bytes (a long BB_SIGN).
    std::map<Text, Text> expected = after_first;
    const Text log = key_of(kolpar::log_file_name(parms));
    if (after_first.count(log) == 0 && after_second.count(log) != 0) {
      expected[log] = after_second.at(log);
      check(after_second.at(log).rfind("SP ", 0) == 0, "a new log holds its header");
    }
    for (const auto& [name, content] : after_second) {
      const auto it = expected.find(name);
      if (it == expected.end() || it->second != content) {
        std::fprintf(stderr, "changed by the second run: %s\n", name.c_str());
        if (std::getenv("KOLPAR_FUZZ_SHOW") != nullptr) {
          std::fprintf(stderr, "before: [%s]\nafter: [%s]\n",
                       it == expected.end() ? "(none)" : it->second.c_str(), content.c_str());
        }
      }
    }
    check(after_second == expected, "a second run after a normal one changes nothing");
    return 0;
  }
  // Records that the first run readdressed, and their texts, are not answered again. A text that
  // several records name (one message number given twice) may be answered again for another.
  const std::size_t records = index_size(after_first).value_or(0) / record_size;
  std::map<std::uint16_t, int> records_of_number;
  for (std::size_t n = 1; n < records; ++n) {
    const Text record = record_at(after_first, index, n);
    ++records_of_number[kolpar::message_number(kolpar::decode_index_record(record))];
  }
  for (std::size_t n = 1; n < records; ++n) {
    const Text was = record_at(before, index, n);
    const Text answered = record_at(after_first, index, n);
    if (was.empty() || was == answered) continue;
    check(record_at(after_second, index, n) == answered, "an answered record is left alone");
    const kolpar::IndexRecord record = kolpar::decode_index_record(answered);
    if (records_of_number[kolpar::message_number(record)] > 1) continue;
    const Text text =
        key_of(kolpar::text_file_name_for(parms, std::to_string(kolpar::message_number(record))));
    const auto text_first = after_first.find(text);
    const auto text_second = after_second.find(text);
    check(text_first != after_first.end() && text_second != after_second.end() &&
              text_first->second == text_second->second,
          "an answered request's text is left alone");
  }
  return 0;
}
