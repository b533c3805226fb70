// kolpar-wp: keeps the white-pages database of the BBS directory it is started in. The command
// line is read first, so a mistyped one touches nothing; then, for a change, the WP directory's
// lock, so a change never meets a run.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kolpar_wp/wp_tool.h"
#include "platform/clocks.h"
#include "platform/dos_names.h"
#include "platform/posix_files.h"
#include "run/run_locks.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  const std::optional<kolpar::WpCommand> command = kolpar::parse_wp_command(arguments, error);
  if (!command) {
    std::cerr << "kolpar-wp: " << error << "\n";
    return kolpar::wp_usage;
  }
  const kolpar::DriveRoots drives = kolpar::drive_roots_from_environment();
  if (kolpar::changes_database(*command)) {
    const auto refused = kolpar::takes_run_locks(*command) ? kolpar::take_run_locks(drives)
                                                           : kolpar::take_wp_lock(drives);
    if (refused) {
      std::cerr << kolpar::lock_refusal_line("kolpar-wp", *refused) << std::flush;
      return kolpar::lock_refusal_status(*refused) == kolpar::wp_locked ? kolpar::wp_locked
                                                                        : kolpar::wp_refused;
    }
  }
  try {
    // What import reads is read whole first, so that a file that cannot be read (a directory)
    // is told as such and never imported as empty.
    std::istringstream input;
    if (command->kind == kolpar::WpCommand::Kind::import_file) {
      const bool from_file = command->file != "-";
      std::ifstream file;
      errno = 0;
      if (from_file) file.open(command->file, std::ios::binary);
      std::istream& source = from_file ? static_cast<std::istream&>(file) : std::cin;
      const auto reason = [] { return errno != 0 ? std::strerror(errno) : "the reading failed"; };
      if (!source) {
        std::cerr << "kolpar-wp: cannot open " << command->file << ": " << reason() << "\n";
        return kolpar::wp_refused;
      }
      std::string bytes;
      errno = 0;
      char part[65536];
      while (source.read(part, sizeof part) || source.gcount() > 0) {
        bytes.append(part, static_cast<std::size_t>(source.gcount()));
      }
      if (source.bad()) {
        std::cerr << "kolpar-wp: cannot read " << command->file << ": " << reason() << "\n";
        return kolpar::wp_refused;
      }
      input.str(std::move(bytes));
    }
    kolpar::PosixFiles files(drives);
    kolpar::SystemClock clock;
    files.set_warnings(&std::cerr);
    const kolpar::FileNaming naming{
        [&files](const kolpar::Text& name) { return files.message_path(name).value_or(""); },
        [&files](const kolpar::Text& name, kolpar::Access access, int failure) {
          return files.failure_reason(name, access, failure);
        }};
    return kolpar::run_wp_command(*command, files, clock, naming, input, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "kolpar-wp: internal error: " << e.what() << "\n";
    return kolpar::wp_internal_error;
  }
}
