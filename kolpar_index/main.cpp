// kolpar_index/: the program kolpar-index; it may call store/, platform/ and core/ alone.
//
// kolpar-index: lists the records of a message index file, one line each, so that a sysop can
// see what a run made of the requests. Usage: kolpar-index INDEX-FILE
//
// It only reads: the file is opened for reading alone, straight through the file door (the
// file primitives' record mode would create a missing file), with the DOS names and letter-case
// matching of a run, so that it can be pointed at the index while the BBS is live.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/failure.h"
#include "core/program_options.h"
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

// The file as the messages name it: as given, with its Linux path beside it when that differs
// ("MSG\MAIL.IDX (/srv/bbs/MSG/MAIL.IDX)"); bytes below 32 and 127 as \xNN.
std::string named(kolpar::PosixFiles& files, const std::string& name) {
  const std::string path = files.message_path(name).value_or("");
  if (path.empty() || path == name) return kolpar::printable_text(name);
  return kolpar::printable_text(name) + " (" + kolpar::printable_text(path) + ")";
}

const char* const usage_text =
    "Usage: kolpar-index INDEX-FILE\n"
    "       kolpar-index -h | --help | -V | --version\n"
    "\n"
    "Lists each record of a message index file, one line each: number, type, status,\n"
    "size, TO@AT.hierarchy, FROM@BBS.hierarchy, BID and subject. A partial last\n"
    "record is not listed; a last line says how many of its bytes were ignored.\n"
    "The file is only read. INDEX-FILE may be a DOS name (MSG\\MAIL.IDX, or\n"
    "C:\\BB\\MSG\\MAIL.IDX with KOLPAR_DRIVE_C set) and is matched without regard to\n"
    "letter case, as a run does.\n"
    "\n"
    "Exit status: 0 when listed; 1 when the file cannot be opened or read; 2 for an\n"
    "unknown option or a wrong number of arguments.\n";

void list_record(const kolpar::IndexRecord& r) {
  using kolpar::counted_value;
  std::cout << "#" << kolpar::message_number(r) << " type "
            << shown(std::string(1, static_cast<char>(r.type))) << " status " << int{r.status}
            << " size " << r.size << " to " << shown(counted_value(r.to_call)) << "@"
            << shown(counted_value(r.to_bbs)) << "." << shown(counted_value(r.to_hier)) << " from "
            << shown(counted_value(r.from_call)) << "@" << shown(counted_value(r.from_bbs)) << "."
            << shown(counted_value(r.from_hier)) << " bid " << shown(counted_value(r.bid))
            << " subject \"" << shown(counted_value(r.subject)) << "\"\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string argument = argc == 2 ? argv[1] : "";
  if (const auto status = kolpar::answer_common_option({"kolpar-index", usage_text}, argument,
                                                       argument, std::cout, std::cerr)) {
    return *status;
  }
  if (argc != 2) {
    std::cerr << usage_text;
    return 2;
  }

  kolpar::PosixFiles files(kolpar::drive_roots_from_environment());
  int index = -1;
  try {
    index = files.open(argument, kolpar::Access::read_only, false);
  } catch (const kolpar::Failure& f) {
    std::cerr << "kolpar-index: cannot open " << named(files, argument) << ": "
              << files.failure_reason(argument, kolpar::Access::read_only, f.code()) << "\n";
    return 1;
  }
  try {
    const std::int64_t size = files.size(index);
    std::string bytes(kolpar::index_record_size, '\0');
    std::int64_t offset = 0;
    for (; offset + kolpar::index_record_size <= size; offset += kolpar::index_record_size) {
      if (files.read_at(index, offset, bytes.data(), bytes.size()) != bytes.size()) {
        kolpar::fail(kolpar::failure::input_past_end, "record at byte " + std::to_string(offset));
      }
      list_record(kolpar::decode_index_record(bytes));
    }
    if (offset < size) {
      std::cout << (size - offset) << " bytes of a partial last record ignored\n";
    }
  } catch (const kolpar::Failure& f) {
    std::cout.flush();
    std::cerr << "kolpar-index: cannot read " << named(files, argument) << ": "
              << files.failure_reason(argument, kolpar::Access::read_only, f.code()) << "\n";
    files.close(index);
    return 1;
  }
  files.close(index);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
