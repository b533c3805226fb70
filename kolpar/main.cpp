// kolpar/: the program kolpar, its main and its tests of the built program; it may call check/,
// run/ and the folders below.
//
// Program entry: the options of its own, the one-run-at-a-time locks, then one run over the
// real file system, screen and clock.
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "core/program_options.h"
#include "platform/clocks.h"
#include "platform/console_screen.h"
#include "platform/dos_names.h"
#include "platform/memory_screen.h"
#include "platform/posix_files.h"
#include "run/driver.h"
#include "run/run_locks.h"

namespace {

const char* const usage_text =
    "Usage: kolpar [-v] [-n] [R<number>]\n"
    "       kolpar --check | -h | --help | -V | --version\n"
    "\n"
    "Kolpar answers the white-pages requests (messages to WP, WPAGE or REQWP) of the\n"
    "host BBS whose directory is the current directory. Each run reads PARMS.BB\n"
    "there, walks the message index from the newest message back to the last one\n"
    "processed, answers every request in place, appends unknown callsigns to\n"
    "CONTINUE.OUT and logs its answers in KOLPAR.LOG.\n"
    "\n"
    "  R<number>      take <number> as the last message processed, for this run\n"
    "                 only (\"kolpar R500\" or \"kolpar r 500\"); else LAST.WPS gives it\n"
    "  -v, --verbose  one line on standard error for every request answered\n"
    "  -n, --dry-run  compute every answer and write nothing: one line a request\n"
    "                 on standard output, no screen, no lock, no file changed\n"
    "  --check        examine PARMS.BB and the files it names before a first run,\n"
    "                 one finding a line; changes nothing\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Files: PARMS.BB and CONTINUE.OUT in the current directory; LAST.WPS, KOLPAR.LOG\n"
    "and the white-pages files <digit><char>.WP in the ;BBWPAG_DIR directory; the\n"
    "message index (MSG_FILE) and the message texts BB<number>.MSG (MSG_DIR) of the\n"
    "host BBS.\n"
    "\n"
    "DOS names: \"\\\" separates directories; a drive letter X: names the directory\n"
    "given by the environment variable KOLPAR_DRIVE_X (KOLPAR_DRIVE_C=/srv/bbs makes\n"
    "C:\\BB\\MSG the path /srv/bbs/BB/MSG); names are matched without regard to\n"
    "letter case.\n"
    "\n"
    "Exit status: 0 after a run that ended normally, and for --help and --version;\n"
    "1 after a run that ended with an error report or \"Cant find\" (standard error\n"
    "names the file, its path and the reason), could not create its log or could\n"
    "not open a lock file KOLPAR.LCK; 2 for an unknown option; 70 for an internal\n"
    "error; 75 when another run is working in this directory, its WP directory or\n"
    "its message directory. A script that needs the old status 0 after every run\n"
    "writes \"kolpar || true\". --check gives 0 when it found nothing, 1 when it\n"
    "found something, 2 when it cannot read PARMS.BB.\n";

// A dry run takes no lock, since it changes nothing, and shows no screen: its screen stays in
// memory, and its lines go to standard output.
int dry_run(const std::string& tail, const kolpar::RunOptions& options) {
  kolpar::PosixFiles files(kolpar::drive_roots_from_environment());
  files.set_warnings(&std::cerr);
  kolpar::MemoryScreen screen;
  kolpar::SystemClock clock;
  try {
    return kolpar::run_kolpar(tail, files, screen, clock, std::cerr, options, &std::cout);
  } catch (const std::exception& e) {
    std::cerr << "Kolpar: internal error: " << e.what() << "\n";
    return 70;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto joined = [](const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
  };
  const std::string whole = joined(arguments);
  const kolpar::RunOptions options = kolpar::take_run_options(arguments);
  const std::string tail = joined(arguments);
  // Whole tails that the program takes itself; any other beginning with "-" is a mistyped
  // option, never a restart argument ("-version" upper-cased holds an R).
  if (whole == "--check") {
    kolpar::PosixFiles files(kolpar::drive_roots_from_environment());
    return kolpar::check_bbs(files, std::cout);
  }
  if (const auto status =
          kolpar::answer_common_option({"Kolpar", usage_text}, whole, tail, std::cout, std::cerr)) {
    return *status;
  }
  if (options.dry_run) return dry_run(tail, options);
  const kolpar::DriveRoots drives = kolpar::drive_roots_from_environment();
  // The run's lines for standard error wait until the screen is written, so that they come
  // after it wherever both streams go.
  std::ostringstream run_errors;
  // One door for the locks and the run: the run works in the directories the locks were taken
  // on, as they were opened then.
  kolpar::PosixFiles files(drives);
  files.set_warnings(&run_errors);
  if (const auto refused = kolpar::take_run_locks(files, drives)) {
    std::cerr << run_errors.str() << kolpar::lock_refusal_line("Kolpar", *refused) << std::flush;
    return kolpar::lock_refusal_status(*refused);
  }

  kolpar::ConsoleScreen screen;
  kolpar::SystemClock clock;
  int status = 0;
  try {
    status = kolpar::run_kolpar(tail, files, screen, clock, run_errors, options, &std::cout);
  } catch (const std::exception& e) {
    // Every failure of the run is handled by its policies; this is the last resort.
    screen.finish();
    std::cerr << run_errors.str() << "Kolpar: internal error: " << e.what() << "\n";
    return 70;
  }
  screen.finish();
  std::cerr << run_errors.str() << std::flush;
  return status;
}
