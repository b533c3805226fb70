// kolpar_wp/: the program kolpar-wp, its main and its commands; it may call run/ (the locks)
// and the folders below, never another program's.
//
// kolpar-wp, the program that keeps the white-pages database, apart from its process: the
// command line in, the files through the door, listings to one stream and messages to another.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "kolpar_wp/learn.h"
#include "wp/wp_edit.h"
#include "wp/wp_files.h"

namespace kolpar {

// Exit statuses of kolpar-wp.
inline constexpr int wp_done = 0;
inline constexpr int wp_refused = 1;  // refused, not found, or a file that failed
inline constexpr int wp_usage = 2;
inline constexpr int wp_internal_error = 70;  // a fault outside every refusal (main's last resort)
inline constexpr int wp_locked = 75;

struct WpCommand {
  enum class Kind {
    help,
    version,
    add,
    remove,
    show,
    list,
    export_all,
    import_file,
    expire,
    stats,
    refile,
    learn,
    send_updates,
  };
  Kind kind = Kind::help;
  WpEntry entry;         // add: the callsign and values; remove and show: the callsign
  std::string file;      // import: the file, "-" for standard input
  bool dry_run = false;  // -n, --dry-run: show what would change in which file, write nothing
  bool expired = false;  // list and export --expired: only the entries that expire removes
  std::optional<CalendarDate> before;  // --before: the day for expire; none: today
  LearnOptions learn;                  // learn: its options
};

// How messages name a file: the DOS name with its Linux path beside it, and why an operation on
// it failed, in words. The program asks the file door (PosixFiles); tests give their own.
struct FileNaming {
  // The absolute Linux path of a name; empty when it maps to none.
  std::function<std::string(const Text& name)> path;
  // Why `failure` met `access` to the name (a name ending in "\" is a directory): the Linux
  // error's own words where Linux refuses it, else the failure's meaning.
  std::function<std::string(const Text& name, Access access, int failure)> reason;
};

// The command of the arguments (without the program's name); none, with `error` set to the
// message, for a command line that is not one.
std::optional<WpCommand> parse_wp_command(const std::vector<std::string>& arguments,
                                          std::string& error);

// True for the commands that change the database and therefore take the WP directory's lock;
// those that only read it (list, show, export, stats, and every dry run) take none: every
// change is a rename, so a reader sees a file before it or after it.
bool changes_database(const WpCommand& command);

// True for send-updates when it writes: it completes a run's journal and writes the forward file
// and a journal in the current directory, so it takes every lock a run takes.
bool takes_run_locks(const WpCommand& command);

// Carries out the command in the current directory; `clock` gives today. `input` is what import
// reads. Gives the exit status.
int run_wp_command(const WpCommand& command, Files& files, Clock& clock, const FileNaming& naming,
                   std::istream& input, std::ostream& out, std::ostream& err);

}  // namespace kolpar
