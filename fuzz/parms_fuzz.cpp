// Reading a parameter file of any bytes: it gives a configuration whose values keep their limits,
// or fails with 5 for a line beyond 32767 bytes, or with 53 for an LF without CR before it (before
// the first byte 26: such a file would be read with two lines joined), and touches no file.
#include <cstddef>
#include <cstdint>

#include "config/parms.h"
#include "core/failure.h"
#include "fuzz/fuzz_check.h"
#include "platform/memory_files.h"

using kolpar::fuzzing::check;

namespace {

// Whether an LF without a CR before it stands before the first byte 26.
bool has_lone_line_feed(const kolpar::Text& content) {
  for (std::size_t i = 0; i < content.size() && content[i] != '\x1a'; ++i) {
    if (content[i] == '\n' && (i == 0 || content[i - 1] != '\r')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kolpar::Text content = kolpar::fuzzing::bytes_of(data, size);
  kolpar::MemoryFiles files;
  files.put("PARMS.BB", content);
  {
    kolpar::FileSystem fs(files);
    try {
      const kolpar::ParmsConfig parms = kolpar::read_parms(fs);
      for (const kolpar::Text* value : {&parms.bbwpag_dir, &parms.fwd_wp_to_bbs, &parms.bb_sign,
                                        &parms.bb_addr, &parms.bb_hier_addr, &parms.bid_sign,
                                        &parms.msg_file, &parms.msg_dir, &parms.send_wp_to_bbs}) {
        check(value->size() <= 60, "a value holds at most 60 bytes");
        check(kolpar::fuzzing::is_upper_cased(*value), "values are upper-cased");
      }
      check(parms.wp_file_type.size() <= 1, "the file type is one character");
      check(!parms.fwd_suffix.empty() && parms.fwd_suffix.size() <= 19,
            "the forward suffix is never empty and at most 19 bytes");
      check(kolpar::trim_blanks(parms.bbwpag_dir) == parms.bbwpag_dir,
            "no blank at either end of a directory");
    } catch (const kolpar::Failure& failure) {
      check(failure.code() == kolpar::failure::invalid_argument ||
                (failure.code() == kolpar::failure::file_not_found && has_lone_line_feed(content)),
            "only a line beyond 32767 bytes or one ending in LF alone fails the reading");
    }
  }
  check(files.open_count() == 0, "every file is closed");
  check(files.written().empty() && files.removed().empty(), "the reading changes no file");
  check(files.get("PARMS.BB") == content, "the parameter file is left as it was");
  return 0;
}
