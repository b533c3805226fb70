// bench/: the program kolpar-bench; it may call run/ and the folders below.
//
// kolpar-bench: how close Kolpar's scan comes to the floor, what its requests cost, what
// kolpar-wp's import costs against its export, and what a learn costs against a run's scan.
// Usage: kolpar-bench [scan] [requests] [wp] [learn]   (the parts named; every part when none is)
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
// started on.
//
// The requests are answered on the disk (under the current directory) and on tmpfs (/dev/shm),
// alternating, so that what bringing files to the disk costs shows as the difference. A flush
// is every call through the file door that brings something to the disk: each sync of a file,
// the directory's sync inside each replacement, and each file system that a flush of file
// systems reaches.
//
// The white-pages database of 100,000 entries over 260 type-L files is imported into an empty
// WP directory, exported and imported again over itself by the kolpar-wp that lies beside this
// program, started as the sysop starts it, on the disk and on tmpfs.
//
// The learn is kolpar-wp, the program beside this one, started with --all over an index of
// 65,535 messages with one text each and an empty database, against Kolpar's first run over the
// same directory (a scan: no message is a request). It prints figures and asserts nothing.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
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

#include "core/failure.h"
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

// The real file system, counting and timing what brings files to the disk: the syncs of files,
// the replacements that bring their directory to the disk (one sync each) and the flushes of file
// systems (one sync a file system).
class TimedFlushes : public kolpar::PosixFiles {
 public:
  double seconds = 0;
  long file_syncs = 0;
  long directory_syncs = 0;
  long file_system_syncs = 0;
  void sync(int handle) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::sync(handle);
    add_time(start);
    ++file_syncs;
  }
  void replace(const kolpar::Text& from, const kolpar::Text& to, bool sync_directory) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::replace(from, to, sync_directory);
    add_time(start);
    if (sync_directory) ++directory_syncs;
  }
  // The file systems are told apart by the device of each name, as the door tells them apart
  // (it takes a file's directory, which lies on the same device unless a link or a mount stands
  // between them). A name with nothing under it is passed over, as the door passes it over.
  void sync_file_systems(const std::vector<kolpar::Text>& names) override {
    std::vector<std::uint64_t> devices;
    for (const kolpar::Text& name : names) {
      try {
        const std::uint64_t device = identity_of(name.empty() ? "." : name).device;
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
          devices.push_back(device);
        }
      } catch (const kolpar::Failure&) {
        // Nothing there: no flush of it.
      }
    }
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::sync_file_systems(names);
    add_time(start);
    file_system_syncs += static_cast<long>(devices.size());
  }
  void sync_directory(const kolpar::Text& directory) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::sync_directory(directory);
    add_time(start);
    ++directory_syncs;
  }

 private:
  void add_time(std::chrono::steady_clock::time_point start) {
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
  std::printf("%.9f %ld %.9f %ld %ld %ld\n", std::chrono::duration<double>(stop - start).count(),
              peak_resident_kib(), files.seconds, files.file_syncs, files.directory_syncs,
              files.file_system_syncs);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The generated BBS directories.

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string record(int number, const std::string& to, const std::string& subject,
                   const std::string& from = "Q1ABC") {
  kolpar::IndexRecord r;
  r.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(number));
  kolpar::store_counted(r.to_call, to);
  kolpar::store_counted(r.from_call, from);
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
// `requests` + 1 are queries of that many callsigns each, and the rest are bulletins. It is made
// in `under`, the temporary directory when none is given.
Layout make_bbs(const std::string& name, int records, bool folded, int requests = 0,
                int callsigns = 0, const fs::path& under = fs::temp_directory_path()) {
  Layout at{under / ("kolpar-bench-" + name), folded};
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
  // Of a Kolpar run: the time spent bringing files to the disk, and the flushes by kind.
  double flush_seconds = 0;
  long file_syncs = 0;
  long directory_syncs = 0;
  long file_system_syncs = 0;
  long flushes() const { return file_syncs + directory_syncs + file_system_syncs; }
};

ChildResult run_child(const std::string& arguments) {
  const std::string command = "'" + self_path + "' --child " + arguments;
  ChildResult result;
  FILE* out = ::popen(command.c_str(), "r");
  char line[256];
  // The floor gives three figures, a Kolpar run six.
  if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr ||
      std::sscanf(line, "%lf %ld %lf %ld %ld %ld", &result.seconds, &result.peak_kib,
                  &result.flush_seconds, &result.file_syncs, &result.directory_syncs,
                  &result.file_system_syncs) < 3) {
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

// Where requests are answered: the generated BBS is made under `under`.
struct Place {
  std::string name;  // "disk" or "tmpfs"
  fs::path under;
};

// The type of the file system that holds the path, as statfs tells it (ext2, ext3 and ext4 give
// one number); empty when statfs fails.
std::string file_system_type(const fs::path& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return "";
  const auto magic = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFUL;
  const struct {
    unsigned long magic;
    const char* name;
  } types[] = {{0xEF53, "ext2/ext3/ext4"}, {0x01021994, "tmpfs"}, {0x58465342, "xfs"},
               {0x9123683E, "btrfs"},      {0xF2F52010, "f2fs"},  {0x2FC12FC1, "zfs"},
               {0x794C7630, "overlayfs"},  {0x858458F6, "ramfs"}, {0x6969, "nfs"},
               {0x65735546, "fuse"},       {0x01021997, "9p"},    {0x4D44, "vfat"}};
  for (const auto& type : types) {
    if (type.magic == magic) return type.name;
  }
  char unknown[32];
  std::snprintf(unknown, sizeof unknown, "type 0x%lx", magic);
  return unknown;
}

// Brings the generated directory's file system to the disk before a run, so that the flushes of
// the run carry the run's own writes, not the making of the directory.
void settle(const Layout& at) {
  const int fd = ::open(at.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

struct RequestFigures {
  double seconds = 0;        // median run time
  ChildResult flushes;       // the flushes of the last run (the same in every run)
  double flush_seconds = 0;  // median time in them
  long peak_kib = 0;
};

// `requests` requests of `callsigns` callsigns each in every place, the places taking turns
// round by round. Prints a row a place and gives the figures of each.
std::vector<RequestFigures> request_case(const std::vector<Place>& places, int requests,
                                         int callsigns, int rounds,
                                         std::map<std::string, long>* calls) {
  const int records = requests + 1;
  std::vector<std::vector<double>> times(places.size()), flush_times(places.size());
  std::vector<RequestFigures> figures(places.size());
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t p = 0; p < places.size(); ++p) {
      const Layout at = make_bbs("requests", records, false, requests, callsigns, places[p].under);
      settle(at);
      const ChildResult run = run_child(kolpar_arguments(at));
      fs::remove_all(at.dir);
      if (round == 0) continue;  // the warm-up
      times[p].push_back(run.seconds);
      flush_times[p].push_back(run.flush_seconds);
      figures[p].flushes = run;
      figures[p].peak_kib = std::max(figures[p].peak_kib, run.peak_kib);
    }
  }
  if (counts(records) && calls != nullptr && !places.empty()) {
    const Layout at = make_bbs("requests", records, false, requests, callsigns, places[0].under);
    settle(at);
    *calls = count_calls(kolpar_arguments(at));
    fs::remove_all(at.dir);
  }
  for (std::size_t p = 0; p < places.size(); ++p) {
    RequestFigures& f = figures[p];
    f.seconds = median(times[p]);
    f.flush_seconds = median(flush_times[p]);
    const long flushes = f.flushes.flushes();
    std::printf("%-5s  %9d  %8d  %7.3f  %10.0f  %9.0f  %7ld  %11.2f  %7.3f  %8ld\n",
                places[p].name.c_str(), callsigns, requests, f.seconds, requests / f.seconds,
                requests * callsigns / f.seconds, flushes, static_cast<double>(flushes) / requests,
                f.flush_seconds, f.peak_kib);
  }
  return figures;
}

// The places of the request runs: the disk under the current directory and tmpfs under
// /dev/shm, each said with its file system, or why it is left out.
std::vector<Place> choose_places() {
  std::vector<Place> places;
  const fs::path here = fs::current_path();
  const std::string here_type = file_system_type(here);
  if (::access(here.c_str(), W_OK) != 0) {
    std::printf("disk:  skipped: the current directory %s (%s) cannot be written\n", here.c_str(),
                here_type.c_str());
  } else {
    places.push_back({"disk", here});
    std::printf("disk:  %s, under the current directory (%s)%s\n",
                (here / "kolpar-bench-requests").c_str(), here_type.c_str(),
                here_type == "tmpfs" ? ": not a disk; run the bench from a directory on one" : "");
  }
  const fs::path shm = "/dev/shm";
  std::error_code error;
  if (!fs::is_directory(shm, error)) {
    std::printf("tmpfs: skipped: there is no /dev/shm here\n");
  } else if (file_system_type(shm) != "tmpfs") {
    std::printf("tmpfs: skipped: /dev/shm is %s here, not tmpfs\n", file_system_type(shm).c_str());
  } else if (::access(shm.c_str(), W_OK) != 0) {
    std::printf("tmpfs: skipped: /dev/shm cannot be written\n");
  } else {
    places.push_back({"tmpfs", shm});
    std::printf("tmpfs: %s (tmpfs)\n", (shm / "kolpar-bench-requests").c_str());
  }
  return places;
}

// The white-pages database of the import case: `entries` entries spread evenly over 260 files
// of type L (a group digit for each of ten second-to-last characters, a last letter A to Z), as
// export prints them, one a line.
std::string wp_export_lines(int entries) {
  const std::string second_to_last = "0ACFILORUX";  // one of each group
  std::string lines;
  for (int n = 0; n < entries; ++n) {
    const int file = n % 260;
    const int k = n / 260;
    const std::string call = "Q" + std::to_string(k % 10) + static_cast<char>('A' + k / 10 % 26) +
                             static_cast<char>('A' + k / 260 % 26) +
                             second_to_last[static_cast<std::size_t>(file / 26)] +
                             static_cast<char>('A' + file % 26);
    lines += call + "\tQ0BBS\t12/01/26\t12/01/27\tSomeone\t12345\tFar away\n";
  }
  return lines;
}

// Seconds that a command takes in the directory; negative when it fails.
double timed_command(const fs::path& directory, const std::string& command) {
  const std::string line = "cd '" + directory.string() + "' && " + command;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(line.c_str());
  const auto stop = std::chrono::steady_clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

// kolpar-wp's import into an empty WP directory and over the same entries, against its export,
// in every place. Prints a row a place.
void wp_case(const std::vector<Place>& places, int entries, int rounds) {
  const fs::path tool = fs::path(self_path).parent_path() / "kolpar-wp";
  if (!fs::exists(tool)) {
    std::printf("skipped: there is no %s beside kolpar-bench\n", tool.c_str());
    return;
  }
  const std::string lines = wp_export_lines(entries);
  const std::string wp = "'" + tool.string() + "'";
  std::printf("%-5s  %7s  %5s  %8s  %9s  %10s  %9s  %9s\n", "place", "entries", "files", "export s",
              "import s", "over it s", "import/ex", "over/ex");
  for (const Place& place : places) {
    std::vector<double> exports, imports, overs;
    std::size_t files = 0;
    for (int round = 0; round <= rounds; ++round) {
      const fs::path dir = place.under / "kolpar-bench-wp";
      fs::remove_all(dir);
      write_file(dir / "PARMS.BB", ";WP_FILE_TYPE=L\r\n;BBWPAG_DIR=WP\\\r\nBB_SIGN=Q0BBS\r\n");
      fs::create_directories(dir / "WP");
      write_file(dir / "wp.tsv", lines);
      settle(Layout{dir});
      const double into_empty = timed_command(dir, wp + " import wp.tsv 2>/dev/null");
      const double out = timed_command(dir, wp + " export >exported.tsv");
      const double over = timed_command(dir, wp + " import wp.tsv 2>/dev/null");
      files = static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "WP"), {}));
      const bool whole = fs::file_size(dir / "exported.tsv") == lines.size();
      fs::remove_all(dir);
      if (into_empty < 0 || out < 0 || over < 0 || !whole) {
        std::printf("%-5s  kolpar-wp failed: import %s, export %s, import over it %s%s\n",
                    place.name.c_str(), into_empty < 0 ? "failed" : "done",
                    out < 0 ? "failed" : "done", over < 0 ? "failed" : "done",
                    whole ? "" : ", the export is not the database");
        break;
      }
      if (round == 0) continue;  // the warm-up
      imports.push_back(into_empty);
      exports.push_back(out);
      overs.push_back(over);
    }
    if (imports.empty()) continue;
    const double ex = median(exports);
    std::printf("%-5s  %7d  %5zu  %8.3f  %9.3f  %10.3f  %9.2f  %9.2f\n", place.name.c_str(),
                entries, files, ex, median(imports), median(overs), median(imports) / ex,
                median(overs) / ex);
  }
}

// The scan against the floor, over indexes of three sizes.
void scan_part(int cpu) {
  std::printf(
      "The scan against the floor (open, 272-byte pread, close a record), medians of alternating\n"
      "rounds after one warm-up round. ratio: a record of the scan (first run less fixed run)\n"
      "against a record of the floor; whole: first run against the floor. Times in ms, memory\n"
      "in KiB.\n");
  if (cpu >= 0) std::printf("Every run on processor %d.\n", cpu);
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
}

// Requests of 1, 5 and 20 callsigns, 200 and 1000 of them, in every place.
void requests_part(const std::vector<Place>& places) {
  if (places.empty()) return;
  std::printf("%-5s  %9s  %8s  %7s  %10s  %9s  %7s  %11s  %7s  %8s\n", "place", "callsigns",
              "requests", "run s", "requests/s", "lookups/s", "flushes", "per request", "flush s",
              "peak RSS");
  std::map<std::string, long> one, twenty;
  std::map<int, std::vector<RequestFigures>> thousand;  // by callsigns
  for (int requests : {200, 1000}) {
    for (int callsigns : {1, 5, 20}) {
      std::map<std::string, long>* calls = requests != 200   ? nullptr
                                           : callsigns == 1  ? &one
                                           : callsigns == 20 ? &twenty
                                                             : nullptr;
      const std::vector<RequestFigures> figures =
          request_case(places, requests, callsigns, 3, calls);
      if (requests == 1000) thousand[callsigns] = figures;
    }
  }
  for (std::size_t p = 0; p < places.size(); ++p) {
    const ChildResult& f = thousand[1][p].flushes;
    std::printf(
        "flushes of 1000 requests of 1 callsign, %s: %ld syncs of a file, %ld of a "
        "directory, %ld of a file system\n",
        places[p].name.c_str(), f.file_syncs, f.directory_syncs, f.file_system_syncs);
  }
  if (places.size() == 2) {
    std::printf("1000 requests, run time on the disk against tmpfs:");
    for (const auto& [callsigns, figures] : thousand) {
      std::printf(" %d callsign%s %.2f", callsigns, callsigns == 1 ? "" : "s",
                  figures[0].seconds / figures[1].seconds);
    }
    std::printf("\n");
  }
  if (counts(201)) {
    double total = 0;
    const std::string breakdown = calls_per(twenty, one, 200 * 19.0, total);
    std::printf("system calls a lookup (200 requests, %s): %.2f:%s\n", places[0].name.c_str(),
                total, breakdown.c_str());
  }
}

// ---------------------------------------------------------------------------------------------
// The learn.

// The senders of the learn's index, and how many of the texts a learn reads.
constexpr int learn_senders = 3000;

// A BBS whose index holds `records` messages, one text each with a body of about 1 KiB, from
// `learn_senders` senders in turn. The even ones are users of another BBS, whose texts begin
// with routing lines (a learn reads only the newest text of each); the odd ones are users of
// this BBS, whose texts have none (a learn reads every one of them). The WP directory is empty.
// `texts_read` is what a learn reads.
Layout make_learn_bbs(int records, long& texts_read) {
  Layout at{fs::temp_directory_path() / "kolpar-bench-learn", false};
  fs::remove_all(at.dir);
  write_file(at.parms(),
             ";BBWPAG_DIR=WP\\\r\nBB_SIGN=Q0BBS\r\nBB_ADDR=Q0BBS\r\nBID_SIGN=Q0BBS\r\n"
             "MSG_FILE=MSG\\MAIL.IDX\r\nMSG_DIR=MSG\\\r\nSEND_WP_TO_BBS=Q0HUB\r\n");
  fs::create_directories(at.dir / "WP");
  std::string body = "\r\n";
  while (body.size() < 1000) body += "The club meets on Friday at 8 pm, in the old mill.\r\n";
  std::string index;
  index.reserve(static_cast<std::size_t>(records) * record_size);
  index += record(1, "SYSOP", "start", "Q0BBS");
  texts_read = 0;
  for (int n = 2; n <= records; ++n) {
    const int sender = n % learn_senders;
    index += record(n, "ALL", "Bulletin", callsign(sender));
    std::string header;
    if (sender % 2 == 0) {
      header = "R:261201/0930z @:Q0HUB.#NRW.DEU.EU #:" + std::to_string(n) +
               "\r\nR:261201/0928z @:Q0OTHR.#NRW.DEU.EU [Sample town] #:88 Z:12345\r\n";
      if (n > records - learn_senders) ++texts_read;  // the newest text of the sender
    } else {
      ++texts_read;
    }
    write_file(at.text(n), header + body);
  }
  write_file(at.index(), index);
  return at;
}

struct ProgramRun {
  double seconds = 0;
  long peak_kib = 0;
};

// Starts a program in the directory, its output thrown away, and times it from outside.
ProgramRun run_program(const fs::path& directory, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (::chdir(directory.c_str()) != 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
      ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kolpar-bench: %s failed in %s\n", arguments[0].c_str(),
                 directory.c_str());
    std::exit(1);
  }
  const auto stop = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
}

// kolpar-wp learn --all into an empty database against a run's scan of the same index.
void learn_case(int records, int rounds) {
  const fs::path wp_program = fs::path(self_path).parent_path() / "kolpar-wp";
  if (!fs::exists(wp_program)) {
    std::printf("learn: skipped: there is no %s\n", wp_program.c_str());
    return;
  }
  long texts_read = 0;
  const Layout at = make_learn_bbs(records, texts_read);
  std::vector<double> learns, scans;
  long peak = 0;
  long scan_peak = 0;
  for (int round = 0; round <= rounds; ++round) {
    for (const fs::directory_entry& file : fs::directory_iterator(at.dir / "WP")) {
      fs::remove(file.path());
    }
    const ProgramRun learned = run_program(at.dir, {wp_program.string(), "learn", "--all"});
    set_state(at, 0);
    const ChildResult scan = run_child(kolpar_arguments(at));
    if (round == 0) continue;  // the warm-up
    learns.push_back(learned.seconds);
    scans.push_back(scan.seconds);
    peak = std::max(peak, learned.peak_kib);
    scan_peak = std::max(scan_peak, scan.peak_kib);
  }
  std::printf("%7d  %7d  %10ld  %8.2f  %8.2f  %10.2f  %8ld  %8ld\n", records, learn_senders,
              texts_read, median(learns) * 1e3, median(scans) * 1e3, median(learns) / median(scans),
              peak, scan_peak);
  fs::remove_all(at.dir);
}

// The learn's table: its heading and its row.
void learn_section() {
  std::printf(
      "\nkolpar-wp learn --all over an index with one text a record (about 1 KiB each) into an\n"
      "empty database, against a run's first run over the same index (a scan: no message is a\n"
      "request). Half of the senders are users of another BBS, whose texts begin with routing\n"
      "lines (only the newest of each is read), half are local, whose texts have none (every\n"
      "one is read, its first part only). The learn is the program started by this one and\n"
      "timed from outside, its start included. Medians of 5 rounds after one warm-up round;\n"
      "times in ms, memory in KiB.\n\n");
  std::printf("%7s  %7s  %10s  %8s  %8s  %10s  %8s  %8s\n", "records", "senders", "texts read",
              "learn", "scan", "learn/scan", "peak RSS", "scan RSS");
  learn_case(65535, 5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "floor") == 0 && argc == 6)
      return child_floor(argv[3], argv[4], std::atoi(argv[5]));
    if (std::strcmp(argv[2], "kolpar") == 0 && argc == 4) return child_kolpar(argv[3]);
    return 2;
  }
  // The parts to run: those named, or all.
  bool scan = argc == 1;
  bool requests = argc == 1;
  bool wp = argc == 1;
  bool learn = argc == 1;
  for (int i = 1; i < argc; ++i) {
    const std::string part = argv[i];
    if (part == "scan") {
      scan = true;
    } else if (part == "requests") {
      requests = true;
    } else if (part == "wp") {
      wp = true;
    } else if (part == "learn") {
      learn = true;
    } else {
      std::fprintf(stderr, "usage: kolpar-bench [scan] [requests] [wp] [learn]\n");
      return 2;
    }
  }
  self_path = fs::canonical("/proc/self/exe").string();
  choose_counter();
  const int cpu = pin_to_this_cpu();
  if (scan) {
    scan_part(cpu);
  } else if (cpu >= 0) {
    std::printf("Every run on processor %d.\n", cpu);
  }
  // The places are told once, after the first text that needs them.
  std::vector<Place> places;
  bool told = false;
  const auto told_places = [&]() -> const std::vector<Place>& {
    if (!told) {
      places = choose_places();
      std::printf("\n");
      told = true;
    }
    return places;
  };
  if (requests) {
    std::printf(
        "\nRequests over an index of one record and the requests, every one a query; 3 of 4\n"
        "callsigns are found in WP files of about 16 KiB. Medians of 3 runs after one warm-up\n"
        "run; the places take turns, and every run has a BBS directory made afresh, whose file\n"
        "system is brought to the disk before the run. flushes: the calls of a run that bring\n"
        "something to the disk: each sync of a file, the sync of the directory in each "
        "replacement,\n"
        "and each file system that a flush of file systems reaches (told apart by device); flush "
        "s:\n"
        "the time spent in the calls that make them (a replacement with its rename). Times in\n"
        "seconds, memory in KiB.\n");
    requests_part(told_places());
  }
  if (wp) {
    std::printf(
        "\nkolpar-wp over a white-pages database of 100,000 entries in 260 files of type L\n"
        "(about 27 KB each), started as the sysop starts it: import into an empty WP directory,\n"
        "export, and import of the same entries over them. Medians of 3 rounds after one warm-up\n"
        "round, each on a BBS directory made afresh (kolpar-bench-wp in each place). Times in\n"
        "seconds.\n\n");
    wp_case(told_places(), 100000, 3);
  }
  if (learn) learn_section();
  return 0;
}
