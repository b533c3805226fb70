// kolpar-index: lists the records of a message index file, one line each, so that a sysop can
// see what a run made of the requests. Usage: kolpar-index INDEX-FILE
#include <cstdio>
#include <iostream>
#include <string>

#include "core/failure.h"
#include "core/files.h"
#include "platform/dos_names.h"
#include "platform/posix_files.h"
#include "store/index_record.h"

namespace {

// Bytes below 32 and above 126 are shown as \xNN so that the listing stays one line.
std::string shown(const std::string& value) {
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126 || c == '\\') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::cerr << "usage: kolpar-index INDEX-FILE\n"
                 "Lists each record of a message index file: number, type, status, size,\n"
                 "TO@AT.hierarchy, FROM@BBS.hierarchy, BID and subject.\n";
    return argc == 2 ? 0 : 2;
  }
  try {
    kolpar::PosixFiles files(kolpar::drive_roots_from_environment());
    // Byte and record mode create a missing file; a listing must not.
    const kolpar::NameProbe probe = files.probe(argv[1]);
    if (probe.kind == kolpar::NameKind::missing) kolpar::fail(probe.failure, argv[1]);
    kolpar::FileSystem fs(files);
    const kolpar::FileHandle index = fs.open_file(argv[1], kolpar::FileMode::byte);
    const kolpar::Real count = kolpar::index_record_count(fs, index);
    fs.close_all_files();
    const kolpar::FileHandle records = kolpar::open_index_file(fs, argv[1]);
    for (int n = 1; n <= static_cast<int>(count); ++n) {
      const kolpar::IndexRecord r =
          kolpar::read_index_record(fs, records, static_cast<kolpar::Real>(n));
      using kolpar::counted_value;
      std::cout << "#" << kolpar::message_number(r) << " type "
                << shown(std::string(1, static_cast<char>(r.type))) << " status " << int{r.status}
                << " size " << r.size << " to " << shown(counted_value(r.to_call)) << "@"
                << shown(counted_value(r.to_bbs)) << "." << shown(counted_value(r.to_hier))
                << " from " << shown(counted_value(r.from_call)) << "@"
                << shown(counted_value(r.from_bbs)) << "." << shown(counted_value(r.from_hier))
                << " bid " << shown(counted_value(r.bid)) << " subject \""
                << shown(counted_value(r.subject)) << "\"\n";
    }
  } catch (const kolpar::Failure& f) {
    std::cerr << "kolpar-index: " << argv[1] << ": " << f.what() << "\n";
    return 1;
  }
  return 0;
}
