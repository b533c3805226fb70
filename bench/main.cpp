// bench/: the program kolpar-bench; it may call run/ and the folders below.
//
// kolpar-bench: how close Kolpar's scan comes to the floor, and what its requests cost.
// Usage: kolpar-bench
//
// The floor of a scan is one open, one 272-byte pread and one close a record: the index must be
// opened afresh for every record, because the host BBS writes it while Kolpar runs. The floor
// loop makes exactly those three calls over the same generated index as Kolpar, on the path as
// it lies on disk.
//
// Every measured run is a child process (this program started again with --child), so that its
// peak memory is its own and perf or strace, when present, counts its calls alone. The series of
// each case begins with one round that is not counted (the warm-up: the caches then hold the
// directory) and then alternates the floor loop, Kolpar's first run and Kolpar's fixed run;
// each figure is the median over the counted rounds. The fixed run finds the newest message
// already processed, so it is the start and the end of a run and one record: a first run less
// the fixed run is the scan alone. The program, and so every child, stays on the processor it
// started on. It prints figures and asserts nothing.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include "platform/clocks.h"
#include "platform/memory_screen.h"
#include "platform/posix_files.h"
#include "run/driver.h"
#include "store/index_record.h"

namespace {

namespace fs = std::filesystem;

constexpr int record_size = kolpar::index_record_size;

// ---------------------------------------------------------------------------------------------
// The children.

// Peak resident memory of this process in KiB (VmHWM counts this program image alone).
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The three-call loop over records `count` down to 2, from the BBS directory as Kolpar runs.
int child_floor(const char* directory, const char* index_path, int count) {
  if (::chdir(directory) != 0) return 1;
  unsigned sink = 0;
  char record[record_size];
  const auto start = std::chrono::steady_clock::now();
  for (int n = count; n >= 2; --n) {
    const int fd = ::open(index_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 1;
    if (::pread(fd, record, sizeof record, static_cast<off_t>(n - 1) * record_size) > 3) {
      sink += static_cast<unsigned char>(record[3]);
    }
    ::close(fd);
  }
  const auto stop = std::chrono::steady_clock::now();
  std::printf("%.9f %ld %u\n", std::chrono::duration<double>(stop - start).count(),
              peak_resident_kib(), sink & 0u);
  return 0;
}

// The real file system, timing what bringing files to the disk costs: the syncs of files, the
// renames that bring their directory to the disk and the flushes of a whole file system.
class TimedFlushes : public kolpar::PosixFiles {
 public:
  double seconds = 0;
  void sync(int handle) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::sync(handle);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  void replace(const kolpar::Text& from, const kolpar::Text& to, bool sync_directory) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::replace(from, to, sync_directory);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  void sync_file_systems(const std::vector<kolpar::Text>& names) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::sync_file_systems(names);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// One whole Kolpar run in the directory, as the program runs it apart from the screen.
int child_kolpar(const char* directory) {
  if (::chdir(directory) != 0) return 1;
  TimedFlushes files;
  kolpar::MemoryScreen screen;
  kolpar::FixedClock clock;
  std::ostringstream errors;
  const auto start = std::chrono::steady_clock::now();
  kolpar::run_kolpar("", files, screen, clock, errors);
  const auto stop = std::chrono::steady_clock::now();
  std::printf("%.9f %ld %.9f\n", std::chrono::duration<double>(stop - start).count(),
              peak_resident_kib(), files.seconds);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The generated BBS directories.

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string record(int number, const std::string& to, const std::string& subject) {
  kolpar::IndexRecord r;
  r.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(number));
  kolpar::store_counted(r.to_call, to);
  kolpar::store_counted(r.from_call, "Q1ABC");
  kolpar::store_counted(r.from_bbs, "Q0OTHR");
  kolpar::store_counted(r.subject, subject);
  return kolpar::encode_index_record(r);
}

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

// The callsigns of the white-pages files: the n-th is found, unless n is a multiple of 4.
std::string callsign(int n) {
  return "Q" + std::to_string(n % 10) + "A" + std::string(1, static_cast<char>('A' + n % 26)) +
         std::string(1, static_cast<char>('A' + (n / 26) % 26));
}

// A BBS whose index holds `records` records; when `callsigns` is above 0, records 2 to
// `requests` + 1 are queries of that many callsigns each, and the rest are bulletins.
Layout make_bbs(const std::string& name, int records, bool folded, int requests = 0,
                int callsigns = 0) {
  Layout at{fs::temp_directory_path() / ("kolpar-bench-" + name), folded};
  fs::remove_all(at.dir);
  write_file(at.parms(),
             ";BBWPAG_DIR=WP\\\r\nBB_SIGN=Q0BBS\r\nBB_ADDR=Q0BBS\r\nBID_SIGN=Q0BBS\r\n"
             "MSG_FILE=MSG\\MAIL.IDX\r\nMSG_DIR=MSG\\\r\nSEND_WP_TO_BBS=Q0HUB\r\n");
  // WP files of about 16 KiB, one for each last letter (the file type "S": group 0).
  std::map<char, std::string> wp_files;
  for (int n = 0; n < 26 * 26; ++n) {
    if (n % 4 == 0) continue;
    const std::string call = callsign(n);
    wp_files[call.back()] +=
        "C~" + call + " Q~Q0BBS O~261201 E~271201 N~Someone Z~12345 L~Far away\r\n";
  }
  for (auto& [last, bytes] : wp_files) {
    std::string padded;
    while (padded.size() + bytes.size() < 16000) padded += "C~Q9ZZZ Q~Q0BBS N~Filler L~None\r\n";
    write_file(at.wp(std::string("0") + last + ".WP"), padded + bytes);
  }
  std::string index;
  index.reserve(static_cast<std::size_t>(records) * record_size);
  index += record(1, "SYSOP", "start");
  int next_call = 1;
  for (int n = 2; n <= records; ++n) {
    const bool request = callsigns > 0 && n <= requests + 1;
    index += record(n, request ? "WP" : "ALL", request ? "Q" : "Bulletin");
    if (!request) continue;
    std::string text = "R:261201/0930z @:Q0OTHR.#NRW.DEU.EU\r\n\r\n";
    for (int c = 0; c < callsigns; ++c) text += callsign(next_call++ % (26 * 26)) + "\r\n";
    write_file(at.text(n), text);
  }
  write_file(at.index(), index);
  return at;
}

// Makes the directory's run a first run (nothing processed) or a fixed one (the newest message
// already processed).
void set_state(const Layout& at, int last_processed) {
  fs::remove(at.log());
  fs::remove(at.dir / "CONTINUE.OUT");
  if (last_processed == 0) {
    fs::remove(at.state());
  } else {
    write_file(at.state(), " " + std::to_string(last_processed) + "\r\n");
  }
}

// ---------------------------------------------------------------------------------------------
// Running the children.

std::string self_path;

struct ChildResult {
  double seconds = 0;
  long peak_kib = 0;
  double flush_seconds = 0;  // of a Kolpar run: bringing files to the disk
};

ChildResult run_child(const std::string& arguments) {
  const std::string command = "'" + self_path + "' --child " + arguments;
  ChildResult result;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr || std::fscanf(out, "%lf %ld %lf", &result.seconds, &result.peak_kib,
                                    &result.flush_seconds) != 3) {
    std::fprintf(stderr, "kolpar-bench: the child %s gave no figures\n", command.c_str());
    std::exit(1);
  }
  ::pclose(out);
  return result;
}

std::string floor_arguments(const Layout& at, int records) {
  return "floor '" + at.dir.string() + "' '" + at.index_in_bbs().string() + "' " +
         std::to_string(records);
}

std::string kolpar_arguments(const Layout& at) {
  return "kolpar '" + at.dir.string() + "'";
}

// How system calls are counted: perf's tracepoints (exact and nearly free), else strace -c
// (slow under ptrace, so only over indexes of up to 10,000 records), else not at all.
enum class Counter { none, perf, strace };
Counter counter = Counter::none;
std::string perf_events;  // the tracepoints of the calls a scan or a lookup can make

bool quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void choose_counter() {
  const std::string tracepoints = "/sys/kernel/tracing/events/syscalls/";
  perf_events = "raw_syscalls:sys_enter";
  for (const char* call :
       {"openat",     "open",       "pread64", "read",     "pwrite64", "write",
        "close",      "newfstatat", "fstat",   "statx",    "lstat",    "stat",
        "getdents64", "ftruncate",  "unlink",  "unlinkat", "rename",   "renameat2",
        "fsync",      "fdatasync",  "fcntl",   "flock"}) {
    if (fs::exists(tracepoints + "sys_enter_" + call)) {
      perf_events += std::string(",syscalls:sys_enter_") + call;
    }
  }
  if (quiet("perf stat -e " + perf_events + " true")) {
    counter = Counter::perf;
  } else if (quiet("strace -c -o /dev/null true")) {
    counter = Counter::strace;
  }
}

bool counts(int records) {
  return counter == Counter::perf || (counter == Counter::strace && records <= 10000);
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> words;
  std::string word;
  std::istringstream in(line);
  if (separator == ' ') {
    while (in >> word) words.push_back(word);
  } else {
    while (std::getline(in, word, separator)) words.push_back(word);
  }
  return words;
}

// The system calls of one child, by name ("other" for those that perf is not asked about).
std::map<std::string, long> count_calls(const std::string& arguments) {
  const fs::path report = fs::temp_directory_path() / "kolpar-bench-calls.txt";
  const std::string child = "'" + self_path + "' --child " + arguments + " >/dev/null";
  const std::string command =
      counter == Counter::perf
          ? "perf stat -x, -o '" + report.string() + "' -e " + perf_events + " " + child
          : "strace -c -o '" + report.string() + "' " + child;
  std::map<std::string, long> calls;
  if (std::system(command.c_str()) != 0) return calls;
  std::ifstream in(report);
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (counter == Counter::perf) {
      // count,unit,event,...
      const std::vector<std::string> fields = split(line, ',');
      if (fields.size() < 3 || fields[0].empty() || !std::isdigit(fields[0][0])) continue;
      const long count = std::atol(fields[0].c_str());
      const std::string prefix = "syscalls:sys_enter_";
      if (fields[2] == "raw_syscalls:sys_enter") {
        total = count;
      } else if (fields[2].rfind(prefix, 0) == 0 && count > 0) {
        calls[fields[2].substr(prefix.size())] = count;
        total -= count;
      }
    } else {
      // % time, seconds, usecs/call, calls, [errors,] syscall
      const std::vector<std::string> words = split(line, ' ');
      if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos ||
          words.back() == "total") {
        continue;
      }
      calls[words.back()] += std::atol(words[3].c_str());
    }
  }
  if (total != 0) calls["other"] = total;
  fs::remove(report);
  return calls;
}

// (more - less) / units for each call, and in total.
std::string calls_per(const std::map<std::string, long>& more,
                      const std::map<std::string, long>& less, double units, double& total) {
  std::string breakdown;
  total = 0;
  for (const auto& [name, count] : more) {
    const auto other = less.find(name);
    const double per =
        static_cast<double>(count - (other == less.end() ? 0 : other->second)) / units;
    total += per;
    if (per < 0.005) continue;
    char part[64];
    std::snprintf(part, sizeof part, " %s %.2f", name.c_str(), per);
    breakdown += part;
  }
  return breakdown;
}

// Keeps this program and every child it starts on the processor it started on, so that the
// floor and Kolpar share one processor's caches and neither is moved while it runs. Gives the
// processor, or -1 when the system would not pin it.
int pin_to_this_cpu() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(cpu), &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------------------------------------
// The cases.

void scan_case(int records, bool folded, int rounds) {
  const Layout at = make_bbs("scan", records, folded);
  std::vector<double> floors, firsts, fixeds, ratios;
  long peak = 0;
  for (int round = 0; round <= rounds; ++round) {
    const double floor = run_child(floor_arguments(at, records)).seconds;
    set_state(at, 0);
    const ChildResult first = run_child(kolpar_arguments(at));
    set_state(at, records);
    const ChildResult fixed = run_child(kolpar_arguments(at));
    if (round == 0) continue;  // the warm-up
    peak = std::max({peak, first.peak_kib, fixed.peak_kib});
    floors.push_back(floor);
    firsts.push_back(first.seconds);
    fixeds.push_back(fixed.seconds);
    // A record of the scan against a record of the floor: the first run examines records
    // `records` down to 2, the fixed run only the first of them.
    ratios.push_back(((first.seconds - fixed.seconds) / (records - 2)) / (floor / (records - 1)));
  }

  // The steady state: one new request on an index scanned before.
  const Layout steady = make_bbs("steady", records, folded, 0, 0);
  std::vector<double> steadies;
  for (int round = 0; round <= rounds; ++round) {
    std::fstream index(steady.index(), std::ios::in | std::ios::out | std::ios::binary);
    index.seekp(static_cast<std::streamoff>(records - 1) * record_size);
    const std::string request = record(records, "WP", "Q");
    index.write(request.data(), record_size);
    index.close();
    write_file(steady.text(records),
               "R:261201/0930z @:Q0OTHR.#NRW.DEU.EU\r\n\r\n" + callsign(1) + "\r\n");
    set_state(steady, records - 1);
    const ChildResult run = run_child(kolpar_arguments(steady));
    if (round == 0) continue;
    steadies.push_back(run.seconds);
    peak = std::max(peak, run.peak_kib);
  }
  fs::remove_all(steady.dir);

  std::printf("%7d  %-7s  %8.2f  %9.2f  %8.2f  %6.2f  %6.2f  %9.3f", records,
              folded ? "folded" : "written", median(floors) * 1e3, median(firsts) * 1e3,
              median(fixeds) * 1e3, median(ratios), median(firsts) / median(floors),
              median(steadies) * 1e3);
  std::string breakdown;
  if (counts(records)) {
    set_state(at, 0);
    const auto first = count_calls(kolpar_arguments(at));
    set_state(at, records);
    const auto fixed = count_calls(kolpar_arguments(at));
    double total = 0;
    breakdown = calls_per(first, fixed, records - 2, total);
    std::printf("  %6.2f", total);
  } else {
    std::printf("  %6s", "-");
  }
  std::printf("  %8ld\n", peak);
  if (!breakdown.empty()) std::printf("%45s calls a record:%s\n", "", breakdown.c_str());
  fs::remove_all(at.dir);
}

void request_case(int requests, int callsigns, int rounds, std::map<std::string, long>* calls) {
  const int records = requests + 1;
  std::vector<double> times, flushes;
  long peak = 0;
  for (int round = 0; round <= rounds; ++round) {
    const Layout at = make_bbs("requests", records, false, requests, callsigns);
    const ChildResult run = run_child(kolpar_arguments(at));
    if (round > 0) {
      times.push_back(run.seconds);
      flushes.push_back(run.flush_seconds);
      peak = std::max(peak, run.peak_kib);
    }
  }
  if (counts(records) && calls != nullptr) {
    const Layout at = make_bbs("requests", records, false, requests, callsigns);
    *calls = count_calls(kolpar_arguments(at));
  }
  fs::remove_all(fs::temp_directory_path() / "kolpar-bench-requests");
  const double t = median(times);
  std::printf("%9d  %8d  %8.2f  %10.0f  %9.0f  %8.3f  %8ld\n", callsigns, requests, t * 1e3,
              requests / t, requests * callsigns / t, median(flushes) * 1e3 / requests, peak);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "floor") == 0 && argc == 6)
      return child_floor(argv[3], argv[4], std::atoi(argv[5]));
    if (std::strcmp(argv[2], "kolpar") == 0 && argc == 4) return child_kolpar(argv[3]);
    return 2;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: kolpar-bench\n");
    return 2;
  }
  self_path = fs::canonical("/proc/self/exe").string();
  choose_counter();
  const int cpu = pin_to_this_cpu();

  std::printf(
      "The scan against the floor (open, 272-byte pread, close a record), medians of alternating\n"
      "rounds after one warm-up round. ratio: a record of the scan (first run less fixed run)\n"
      "against a record of the floor; whole: first run against the floor. Times in ms, memory\n"
      "in KiB.\n");
  if (cpu >= 0) {
    std::printf("Every run on processor %d.\n", cpu);
  }
  std::printf("\n");
  std::printf("%7s  %-7s  %8s  %9s  %8s  %6s  %6s  %9s  %6s  %8s\n", "records", "names", "floor",
              "first run", "fixed", "ratio", "whole", "steady", "calls", "peak RSS");
  const struct {
    int records;
    int rounds;
  } sizes[] = {{1000, 31}, {10000, 15}, {65535, 7}};
  for (const auto& size : sizes) {
    for (bool folded : {false, true}) scan_case(size.records, folded, size.rounds);
  }
  if (counter == Counter::none) {
    std::printf("(neither perf nor strace can count system calls here: calls not counted)\n");
  } else if (counter == Counter::strace) {
    std::printf("(calls counted with strace -c, only up to 10,000 records)\n");
  }

  const int requests = 200;
  std::printf(
      "\nRequests over an index of %d records, every one a query; 3 of 4 callsigns are\n"
      "found in WP files of about 16 KiB. Medians of 3 runs after one warm-up run; flush ms:\n"
      "what bringing the journal, the replies and their directories to the disk costs a\n"
      "request.\n\n",
      requests + 1);
  std::printf("%9s  %8s  %8s  %10s  %9s  %8s  %8s\n", "callsigns", "requests", "run ms",
              "requests/s", "lookups/s", "flush ms", "peak RSS");
  std::map<std::string, long> one, twenty;
  for (int callsigns : {1, 5, 20}) {
    request_case(requests, callsigns, 3,
                 callsigns == 1    ? &one
                 : callsigns == 20 ? &twenty
                                   : nullptr);
  }
  if (counts(requests)) {
    double total = 0;
    const std::string breakdown = calls_per(twenty, one, requests * 19.0, total);
    std::printf("system calls a lookup: %.2f:%s\n", total, breakdown.c_str());
  }
  return 0;
}
