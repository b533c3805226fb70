// What every part of kolpar-bench shares: the children it times, the generated BBS directories
// they run in, running a child and taking its figures, counting a child's system calls, and the
// places where files are brought to the disk or kept in memory.
//
// Every measured run is a child process (this program started again with --child), so that its
// peak memory is its own and perf or strace, when present, counts its calls alone.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/index_record.h"

namespace kolpar::bench {

namespace fs = std::filesystem;

constexpr int record_size = kolpar::index_record_size;

// ---------------------------------------------------------------------------------------------
// The children: what `kolpar-bench --child floor|kolpar ...` runs. Each prints its figures on
// one line and gives the exit status.

// The three-call loop over records `count` down to 2, from the BBS directory as Kolpar runs.
int child_floor(const char* directory, const char* index_path, int count);

// One whole Kolpar run in the directory, as the program runs it apart from the screen.
int child_kolpar(const char* directory);

// ---------------------------------------------------------------------------------------------
// The generated BBS directories.

void write_file(const fs::path& path, const std::string& bytes);

// The bytes of index record `number`, from `from` at Q0OTHR.
std::string record(int number, const std::string& to, const std::string& subject,
                   const std::string& from = "Q1ABC");

// Where each file of a generated BBS lies: the names as Kolpar writes them, or every one of
// them stored in lower case so that each must be folded.
struct Layout {
  fs::path dir;
  bool folded = false;
  std::string name(const std::string& upper) const {
    if (!folded) return upper;
    std::string lower = upper;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
  }
  fs::path parms() const { return dir / name("PARMS.BB"); }
  fs::path index() const { return dir / index_in_bbs(); }
  fs::path index_in_bbs() const { return fs::path(name("MSG")) / name("MAIL.IDX"); }
  fs::path text(int number) const {
    return dir / name("MSG") / name("BB" + std::to_string(number) + ".MSG");
  }
  fs::path wp(const std::string& file) const { return dir / name("WP") / name(file); }
  // Files a run makes are made with the name as written, in the directory as found.
  fs::path state() const { return dir / name("WP") / "LAST.WPS"; }
  fs::path log() const { return dir / name("WP") / "KOLPAR.LOG"; }
};

// The PARMS.BB of every generated BBS.
extern const char* const generated_parms;

// The callsigns of the white-pages files: the n-th is found, unless n is a multiple of 4.
std::string callsign(int n);

// A BBS whose index holds `records` records; when `callsigns` is above 0, records 2 to
// `requests` + 1 are queries of that many callsigns each, and the rest are bulletins. It is made
// in `under`, the temporary directory when none is given.
Layout make_bbs(const std::string& name, int records, bool folded, int requests = 0,
                int callsigns = 0, const fs::path& under = fs::temp_directory_path());

// Makes the directory's run a first run (nothing processed) or a fixed one (the newest message
// already processed).
void set_state(const Layout& at, int last_processed);

// Brings the generated directory's file system to the disk before a run, so that the flushes of
// the run carry the run's own writes, not the making of the directory.
void settle(const Layout& at);

// ---------------------------------------------------------------------------------------------
// Running the children.

// This program, as the children are started again from it.
extern std::string self_path;

struct ChildResult {
  double seconds = 0;
  long peak_kib = 0;
  // Of a Kolpar run: the time spent bringing files to the disk, and the flushes by kind.
  double flush_seconds = 0;
  long file_syncs = 0;
  long directory_syncs = 0;
  long file_system_syncs = 0;
  long flushes() const { return file_syncs + directory_syncs + file_system_syncs; }
};

// Runs this program as a child with `--child` and the arguments; ends the bench when the child
// gives no figures.
ChildResult run_child(const std::string& arguments);

std::string floor_arguments(const Layout& at, int records);
std::string kolpar_arguments(const Layout& at);

double median(std::vector<double> values);

// ---------------------------------------------------------------------------------------------
// Counting calls: with perf's tracepoints (exact and nearly free), else strace -c (slow under
// ptrace, so only over indexes of up to 10,000 records), else not at all.

enum class Counter { none, perf, strace };
extern Counter counter;

// Tells which of the counters this machine has; before any count.
void choose_counter();

// Whether the calls of a run over `records` records are counted.
bool counts(int records);

// The system calls of one child, by name ("other" for those that perf is not asked about).
std::map<std::string, long> count_calls(const std::string& arguments);

// (more - less) / units for each call, and in total.
std::string calls_per(const std::map<std::string, long>& more,
                      const std::map<std::string, long>& less, double units, double& total);

// ---------------------------------------------------------------------------------------------
// The places.

// Where requests are answered: the generated BBS is made under `under`.
struct Place {
  std::string name;  // "disk" or "tmpfs"
  fs::path under;
};

// The places of the request runs: the disk under the current directory and tmpfs under
// /dev/shm, each said with its file system, or why it is left out.
std::vector<Place> choose_places();

}  // namespace kolpar::bench
