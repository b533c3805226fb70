// kolpar-wp: keeps the white-pages database of the BBS directory it is started in. The command
// line is read first, so a mistyped one touches nothing; then, for a change, the WP directory's
// lock, so a change never meets a run.
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kolpar_wp/wp_tool.h"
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
  if (kolpar::changes_database(*command) && !kolpar::take_wp_lock(drives)) {
    std::cerr << "Kolpar: another run is in progress in this directory\n";
    return kolpar::wp_locked;
  }
  std::ifstream file;
  std::istream* input = &std::cin;
  if (command->kind == kolpar::WpCommand::Kind::import_file && command->file != "-") {
    file.open(command->file, std::ios::binary);
    if (!file) {
      std::cerr << "kolpar-wp: cannot open " << command->file << "\n";
      return kolpar::wp_refused;
    }
    input = &file;
  }
  try {
    kolpar::PosixFiles files(drives);
    files.set_warnings(&std::cerr);
    return kolpar::run_wp_command(*command, files, *input, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "kolpar-wp: internal error: " << e.what() << "\n";
    return kolpar::wp_internal_error;
  }
}
