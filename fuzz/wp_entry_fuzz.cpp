// WP entries: taking an entry line apart never fails, and a lookup in a WP file of any bytes
// finds the callsign's own entry, deletes only a file under 4 bytes, and touches no other file.
// The input is the callsign, a LF, then the WP file's content.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/failure.h"
#include "fuzz/fuzz_check.h"
#include "platform/memory_files.h"
#include "wp/wp_files.h"

using kolpar::fuzzing::check;

namespace {

// The cast matters where char is signed: a byte such as 0xE9 would otherwise compare as negative
// and count as blank. An empty value passes before back() is called, which is undefined on an
// empty string.
bool ends_above_blank(const kolpar::Text& value) {
  return value.empty() || static_cast<unsigned char>(value.back()) > 32;
}

void check_trimmed(const kolpar::WpEntry& entry) {
  for (const kolpar::Text* value :
       {&entry.last_on, &entry.expires_on, &entry.name, &entry.zipcode, &entry.location}) {
    check(ends_above_blank(*value), "trimmed fields end in a byte above 32");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kolpar::Text input = kolpar::fuzzing::bytes_of(data, size);
  // Parsed before the split, so the whole input, LFs included, serves as an entry line even when
  // it holds no LF.
  check_trimmed(kolpar::parse_wp_entry(input));

  const std::size_t lf = input.find('\n');
  if (lf == kolpar::Text::npos) return 0;
  const kolpar::Text callsign = input.substr(0, lf);
  const kolpar::Text content = input.substr(lf + 1);

  kolpar::ParmsConfig parms;
  parms.bbwpag_dir = "WP\\";
  // The callsign's length picks the type, so inputs reach both without a byte of their own:
  // "N0CALL" (6) gives S, "Q1ABC" (5) gives L.
  parms.wp_file_type = callsign.size() % 2 == 0 ? "S" : "L";
  kolpar::MemoryFiles files;
  files.make_directory("WP");
  const std::optional<kolpar::Text> name = kolpar::wp_file_name(callsign, parms);
  if (name) files.put(*name, content);
  // At 2 bytes this file is itself under the deletion limit, so a lookup that strayed to it could
  // delete it and be noticed below.
  files.put("WP\\OTHER.WP", "C~");

  // Stays empty when the lookup throws; the checks below rely on that to tell a failure from an
  // outcome.
  std::optional<kolpar::LookupResult> result;
  {
    kolpar::FileSystem fs(files);
    try {
      result = kolpar::lookup_callsign(fs, parms, callsign);
    } catch (const kolpar::Failure& failure) {
      check(failure.code() == kolpar::failure::overflow && content.size() > 32767,
            "only a WP file beyond 32767 bytes fails a lookup");
    }
  }
  check(files.open_count() == 0, "every file is closed");
  check(files.written().empty(), "a lookup writes and creates no file");
  check(files.exists("WP\\OTHER.WP"), "no other file is deleted");
  if (name) {
    const bool deleted = !files.exists(*name);
    // The equality holds both ways: 3 bytes must be gone after a lookup that returned, 4 bytes
    // must still be there.
    check(deleted == (content.size() < 4 && result.has_value()),
          "a WP file is deleted exactly when it is under 4 bytes");
  } else {
    check(!result || result->outcome == kolpar::LookupOutcome::skipped ||
              result->outcome == kolpar::LookupOutcome::abandon,
          "a callsign that names no file is skipped or abandons");
  }
  if (result && result->outcome == kolpar::LookupOutcome::found) {
    // The closing space makes the match whole: "Q1AB" is not found in "C~Q1ABC ".
    check(content.find("C~" + callsign + " ") != kolpar::Text::npos,
          "found only where the file holds the callsign's entry");
    if (callsign.find(' ') == kolpar::Text::npos) {
      check(result->entry.callsign == callsign, "the entry is the callsign's own");
    }
    check_trimmed(result->entry);
  }
  return 0;
}
