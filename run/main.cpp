// Program entry: the options of its own, the one-run-at-a-time lock, then one run over the
// real file system, screen and clock.
#include <iostream>
#include <new>
#include <string>

#include "platform/clocks.h"
#include "platform/console_screen.h"
#include "platform/dos_names.h"
#include "platform/posix_files.h"
#include "platform/run_lock.h"
#include "run/check.h"
#include "run/driver.h"

namespace {

// Joins the command line into one string and settles it in a fixed order: the informational
// options return first, anything else starting with two dashes is refused, and only then is the
// lock tried. What remains goes unparsed to run_kolpar, whose result becomes the exit status. The
// screen is finished on both ways out of the run, whether it returns or throws a standard
// exception.
const char* const usage_text =
    "Usage: kolpar [R<number>]\n"
    "\n"
    "Kolpar answers white-pages requests (messages to WP, WPAGE or REQWP) of the host BBS\n"
    "whose directory is the current directory. Each run reads PARMS.BB there, walks the\n"
    "message index from the newest message back to the last one processed, answers every\n"
    "request in place, appends unknown callsigns to CONTINUE.OUT and logs its answers in\n"
    "KOLPAR.LOG.\n"
    "\n"
    "  R<number>   take <number> as the last message processed, for this run only\n"
    "              (\"kolpar R500\" or \"kolpar r 500\"); otherwise LAST.WPS gives it\n"
    "  --check     examine this BBS directory and report the slips a run would suffer from,\n"
    "              changing nothing (exit status 0: none found, 1: found, 2: no PARMS.BB)\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Files: PARMS.BB and CONTINUE.OUT in the current directory; LAST.WPS, KOLPAR.LOG and\n"
    "the white-pages files <digit><char>.WP in the ;BBWPAG_DIR directory; the message index\n"
    "(MSG_FILE) and the message texts BB<number>.MSG (MSG_DIR) of the host BBS.\n"
    "\n"
    "DOS names: \"\\\" separates directories; a drive letter X: names the directory given by\n"
    "the environment variable KOLPAR_DRIVE_X (KOLPAR_DRIVE_C=/srv/bbs makes C:\\BB\\MSG the\n"
    "path /srv/bbs/BB/MSG); names are matched without regard to letter case.\n"
    "\n"
    "Exit status: 0 after every run, also one that reported an error; 1 when the log cannot\n"
    "be created; 2 for an unknown option; 75 when another run is working in this directory.\n";

}  // namespace

int main(int argc, char** argv) {
  // One space goes between arguments, so "r" and "500" arrive as "r 500", while "R500" stays one
  // word. Without arguments the tail is empty.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  // The whole tail is compared, so "--help x" does not match here and ends as an unknown option
  // with status 2.
  if (tail == "--help") {
    std::cout << usage_text;
    return 0;
  }
  if (tail == "--version") {
    std::cout << "Kolpar " << kolpar::kolpar_version << "\n";
    return 0;
  }
  // Handled before the lock is tried, so a check neither waits for nor blocks a run.
  if (tail == "--check") {
    kolpar::PosixFiles files(kolpar::drive_roots_from_environment());
    return kolpar::check_bbs(files, std::cout);
  }
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (tail.rfind("--", 0) == 0) {
    std::cerr << "Kolpar: unknown option " << tail << " (try --help)\n";
    return 2;
  }
  // Tried before the files and the screen are constructed, so a refused start leaves with 75
  // having touched neither.
  if (!kolpar::take_run_lock()) {
    std::cerr << "Kolpar: another run is in progress in this directory\n";
    return 75;
  }

  kolpar::PosixFiles files(kolpar::drive_roots_from_environment());
  kolpar::ConsoleScreen screen;
  kolpar::SystemClock clock;
  int status = 0;
  try {
    status = kolpar::run_kolpar(tail, files, screen, clock, std::cerr);
  } catch (const std::exception& e) {
    // Every failure of the run is handled by its policies; this is the last resort.
    screen.finish();
    // Written after the screen is finished, and reported as 70 to stay distinct from the other
    // statuses set here.
    std::cerr << "Kolpar: internal error: " << e.what() << "\n";
    return 70;
  }
  screen.finish();
  return status;
}
