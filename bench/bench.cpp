// kolpar-bench's shared parts: the children, the generated BBS directories, running the
// children and counting their calls, and the places.
#include "bench/bench.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>

#include "core/failure.h"
#include "platform/clocks.h"
#include "platform/memory_screen.h"
#include "platform/posix_files.h"
#include "run/driver.h"

namespace kolpar::bench {

namespace {

// Peak resident memory of this process in KiB (VmHWM counts this program image alone).
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The offset 6 skips the six characters of "VmHWM:"; atol passes over the blanks after them
    // and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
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
    // Counted after the call returns, so a sync that throws is neither timed nor counted.
    ++file_syncs;
  }
  void replace(const kolpar::Text& from, const kolpar::Text& to, bool sync_directory) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::replace(from, to, sync_directory);
    add_time(start);
    // The time above covers the rename in either case; only a replacement that also syncs its
    // directory counts as a flush.
    if (sync_directory) ++directory_syncs;
  }
  // The file systems are told apart by the device of each name, as the door tells them apart
  // (it takes a file's directory, which lies on the same device unless a link or a mount stands
  // between them). A name with nothing under it is passed over, as the door passes it over.
  void sync_file_systems(const std::vector<kolpar::Text>& names) override {
    // Holds each device once: three names on two devices add 2 to the count below.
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
    // The clock starts after the devices are looked up, so the bookkeeping of this class stays out
    // of the flush time. It still falls within the whole run that child_kolpar times.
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

// The type of the file system that holds the path, as statfs tells it (ext2, ext3 and ext4 give
// one number); empty when statfs fails.
std::string file_system_type(const fs::path& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return "";
  // Keeps the low 32 bits, so that a number with its top bit set, such as 0x9123683E, matches the
  // table even where f_type is a signed 32-bit field that widening fills with ones.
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

// True only when the shell reports exit status 0, so a program that is not installed gives false
// just as one that fails.
bool quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Set by choose_counter and put into the perf command by count_calls, so the choice must come
// first.
std::string perf_events;  // the tracepoints of the calls a scan or a lookup can make

// A space as separator swallows runs of blanks, which suits strace's padded columns. Another
// separator keeps empty fields, so "12,,name" gives three words and the name stays at position 2,
// where count_calls looks for it in perf's lines.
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// The children.

int child_floor(const char* directory, const char* index_path, int count) {
  // The index path is relative to the BBS directory, so the change of directory must come before
  // the first open.
  if (::chdir(directory) != 0) return 1;
  unsigned sink = 0;
  char record[record_size];
  const auto start = std::chrono::steady_clock::now();
  // Record 1 is not read: a count of 1000 makes 999 rounds, and scan_case divides the floor's time
  // by that same records - 1.
  for (int n = count; n >= 2; --n) {
    const int fd = ::open(index_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 1;
    // Record n starts at (n - 1) * record_size. Byte 3 is used only when more than 3 bytes
    // arrived, so a failed or short read adds nothing.
    if (::pread(fd, record, sizeof record, static_cast<off_t>(n - 1) * record_size) > 3) {
      sink += static_cast<unsigned char>(record[3]);
    }
    ::close(fd);
  }
  // Taken before the figures are gathered, so that reading /proc is not timed.
  const auto stop = std::chrono::steady_clock::now();
  // The last figure is zero whatever was read. It must still be printed: run_child wants at least
  // three figures, and this one lands in flush_seconds.
  std::printf("%.9f %ld %u\n", std::chrono::duration<double>(stop - start).count(),
              peak_resident_kib(), sink & 0u);
  return 0;
}

int child_kolpar(const char* directory) {
  if (::chdir(directory) != 0) return 1;
  // Handed to the run as its file door, so its counts and seconds are those of this one run.
  TimedFlushes files;
  kolpar::MemoryScreen screen;
  kolpar::FixedClock clock;
  std::ostringstream errors;
  const auto start = std::chrono::steady_clock::now();
  kolpar::run_kolpar("", files, screen, clock, errors);
  const auto stop = std::chrono::steady_clock::now();
  // The order of the six figures must match the sscanf in run_child, which reads only the first
  // line of the output.
  std::printf("%.9f %ld %.9f %ld %ld %ld\n", std::chrono::duration<double>(stop - start).count(),
              peak_resident_kib(), files.seconds, files.file_syncs, files.directory_syncs,
              files.file_system_syncs);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The generated BBS directories.

const char* const generated_parms =
    ";BBWPAG_DIR=WP\\\r\nBB_SIGN=Q0BBS\r\nBB_ADDR=Q0BBS\r\nBID_SIGN=Q0BBS\r\n"
    "MSG_FILE=MSG\\MAIL.IDX\r\nMSG_DIR=MSG\\\r\nSEND_WP_TO_BBS=Q0HUB\r\n";

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string record(int number, const std::string& to, const std::string& subject,
                   const std::string& from) {
  kolpar::IndexRecord r;
  // The index field is a signed 16-bit number, so numbers above 32767 wrap: 65535 is stored as -1
  // and 40000 as -25536.
  r.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(number));
  kolpar::store_counted(r.to_call, to);
  kolpar::store_counted(r.from_call, from);
  kolpar::store_counted(r.from_bbs, "Q0OTHR");
  kolpar::store_counted(r.subject, subject);
  return kolpar::encode_index_record(r);
}

// For example, 27 gives Q7ABB: digit 27 % 10, then B for 27 % 26 and B for 27 / 26. The last two
// letters alone tell 0 to 675 apart, and the last one picks the WP file.
std::string callsign(int n) {
  return "Q" + std::to_string(n % 10) + "A" + std::string(1, static_cast<char>('A' + n % 26)) +
         std::string(1, static_cast<char>('A' + (n / 26) % 26));
}

Layout make_bbs(const std::string& name, int records, bool folded, int requests, int callsigns,
                const fs::path& under) {
  Layout at{under / ("kolpar-bench-" + name), folded};
  // A directory left under the same name is deleted with its state and log, so two layouts of one
  // name cannot stand in the same place together.
  fs::remove_all(at.dir);
  write_file(at.parms(), generated_parms);
  // WP files of about 16 KiB, one for each last letter (the file type "S": group 0).
  std::map<char, std::string> wp_files;
  for (int n = 0; n < 26 * 26; ++n) {
    // Leaves out 169 of the 676 callsigns, so that some lookups find nothing; each file gets 19 or
    // 20 real entries.
    if (n % 4 == 0) continue;
    const std::string call = callsign(n);
    wp_files[call.back()] +=
        "C~" + call + " Q~Q0BBS O~261201 E~271201 N~Someone Z~12345 L~Far away\r\n";
  }
  // The filler goes before the real entries, so a reader going from the top passes it first. Its
  // callsign has Z as third character where callsign() puts A, so it never equals a queried one.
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
    // Bulletins get an index record but no text file, which keeps even an index of 65,535 records
    // quick to make.
    if (!request) continue;
    std::string text = "R:261201/0930z @:Q0OTHR.#NRW.DEU.EU\r\n\r\n";
    // The counter runs on from one request to the next and wraps at 676. With 5 callsigns each,
    // record 2 asks for numbers 1 to 5, of which 4 is not in the files, and record 3 for 6 to 10.
    for (int c = 0; c < callsigns; ++c) text += callsign(next_call++ % (26 * 26)) + "\r\n";
    write_file(at.text(n), text);
  }
  write_file(at.index(), index);
  return at;
}

void set_state(const Layout& at, int last_processed) {
  fs::remove(at.log());
  fs::remove(at.dir / "CONTINUE.OUT");
  // Nothing processed is told by the absence of the state file, not by a zero in it; removing a
  // file that is not there is no error.
  if (last_processed == 0) {
    fs::remove(at.state());
  } else {
    write_file(at.state(), " " + std::to_string(last_processed) + "\r\n");
  }
}

void settle(const Layout& at) {
  // syncfs takes any open descriptor on the file system, so the directory itself serves. It
  // flushes the whole file system, other programs' writes included.
  const int fd = ::open(at.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Running the children.

std::string self_path;

ChildResult run_child(const std::string& arguments) {
  // popen goes through a shell; the quotes keep a path with spaces in one word.
  const std::string command = "'" + self_path + "' --child " + arguments;
  ChildResult result;
  FILE* out = ::popen(command.c_str(), "r");
  char line[256];
  // The floor gives three figures, a Kolpar run six.
  if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr ||
      std::sscanf(line, "%lf %ld %lf %ld %ld %ld", &result.seconds, &result.peak_kib,
                  &result.flush_seconds, &result.file_syncs, &result.directory_syncs,
                  &result.file_system_syncs) < 3) {
    // A child that cannot enter its directory or open the index prints nothing, so it ends the
    // whole bench here rather than giving a zero time.
    std::fprintf(stderr, "kolpar-bench: the child %s gave no figures\n", command.c_str());
    std::exit(1);
  }
  ::pclose(out);
  return result;
}

// The order must match what main hands to child_floor, and main accepts exactly these three
// arguments.
std::string floor_arguments(const Layout& at, int records) {
  return "floor '" + at.dir.string() + "' '" + at.index_in_bbs().string() + "' " +
         std::to_string(records);
}

std::string kolpar_arguments(const Layout& at) {
  return "kolpar '" + at.dir.string() + "'";
}

// Takes a copy, so the caller's values keep their order. It needs at least one value; an even
// number gives the mean of the middle two, so 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------------------------------------
// Counting calls.

Counter counter = Counter::none;

void choose_counter() {
  const std::string tracepoints = "/sys/kernel/tracing/events/syscalls/";
  perf_events = "raw_syscalls:sys_enter";
  for (const char* call :
       {"openat",     "open",       "pread64", "read",     "pwrite64", "write",
        "close",      "newfstatat", "fstat",   "statx",    "lstat",    "stat",
        "getdents64", "ftruncate",  "unlink",  "unlinkat", "rename",   "renameat2",
        "fsync",      "fdatasync",  "fcntl",   "flock"}) {
    // perf refuses the whole list when one event is unknown, and not every kernel or processor has
    // all of these calls, so only those present are named.
    if (fs::exists(tracepoints + "sys_enter_" + call)) {
      perf_events += std::string(",syscalls:sys_enter_") + call;
    }
  }
  // Tries the very list that count_calls will use. When neither program works, the counter stays
  // none.
  if (quiet("perf stat -e " + perf_events + " true")) {
    counter = Counter::perf;
  } else if (quiet("strace -c -o /dev/null true")) {
    counter = Counter::strace;
  }
}

bool counts(int records) {
  return counter == Counter::perf || (counter == Counter::strace && records <= 10000);
}

std::map<std::string, long> count_calls(const std::string& arguments) {
  // The name is fixed, so only one count can run at a time.
  const fs::path report = fs::temp_directory_path() / "kolpar-bench-calls.txt";
  const std::string child = "'" + self_path + "' --child " + arguments + " >/dev/null";
  const std::string command =
      counter == Counter::perf
          ? "perf stat -x, -o '" + report.string() + "' -e " + perf_events + " " + child
          : "strace -c -o '" + report.string() + "' " + child;
  std::map<std::string, long> calls;
  // A failed command gives an empty map, which calls_per reads as zero for every name.
  if (std::system(command.c_str()) != 0) return calls;
  std::ifstream in(report);
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (counter == Counter::perf) {
      // count,unit,event,...
      const std::vector<std::string> fields = split(line, ',');
      // Passes over comments, blank lines and events that perf could not count, whose first field
      // is not a number.
      if (fields.size() < 3 || fields[0].empty() || !std::isdigit(fields[0][0])) continue;
      const long count = std::atol(fields[0].c_str());
      const std::string prefix = "syscalls:sys_enter_";
      if (fields[2] == "raw_syscalls:sys_enter") {
        // This line must come before the named calls, as it does in perf_events, because it sets
        // the total they are taken from: 100 calls in all, less 40 openat and 35 close, leave 25
        // for "other".
        total = count;
      } else if (fields[2].rfind(prefix, 0) == 0 && count > 0) {
        calls[fields[2].substr(prefix.size())] = count;
        total -= count;
      }
    } else {
      // % time, seconds, usecs/call, calls, [errors,] syscall
      const std::vector<std::string> words = split(line, ' ');
      // Drops the heading, the dashed rules and the closing sum.
      if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos ||
          words.back() == "total") {
        continue;
      }
      // The errors column is filled only for some calls, so the name is taken as the last word;
      // the count is the fourth word either way.
      calls[words.back()] += std::atol(words[3].c_str());
    }
  }
  // Under strace the total stays 0, so "other" appears only with perf.
  if (total != 0) calls["other"] = total;
  fs::remove(report);
  return calls;
}

std::string calls_per(const std::map<std::string, long>& more,
                      const std::map<std::string, long>& less, double units, double& total) {
  std::string breakdown;
  total = 0;
  for (const auto& [name, count] : more) {
    const auto other = less.find(name);
    // A call made 10,001 times in one run and 3 times in the other, over 9,998 units, gives 1.00.
    // Names found only in `less` are not looked at.
    const double per =
        static_cast<double>(count - (other == less.end() ? 0 : other->second)) / units;
    total += per;
    // Such a share would print as 0.00, so it is left out of the text but stays in the total.
    if (per < 0.005) continue;
    char part[64];
    std::snprintf(part, sizeof part, " %s %.2f", name.c_str(), per);
    breakdown += part;
  }
  return breakdown;
}

// ---------------------------------------------------------------------------------------------
// The places.

std::vector<Place> choose_places() {
  // The disk must come before tmpfs: with two places, requests_part divides the first one's time
  // by the second's.
  std::vector<Place> places;
  const fs::path here = fs::current_path();
  const std::string here_type = file_system_type(here);
  if (::access(here.c_str(), W_OK) != 0) {
    std::printf("disk:  skipped: the current directory %s (%s) cannot be written\n", here.c_str(),
                here_type.c_str());
  } else {
    // A current directory on tmpfs is still taken as the disk place; only the printed line says
    // so.
    places.push_back({"disk", here});
    std::printf("disk:  %s, under the current directory (%s)%s\n",
                (here / "kolpar-bench-requests").c_str(), here_type.c_str(),
                here_type == "tmpfs" ? ": not a disk; run the bench from a directory on one" : "");
  }
  const fs::path shm = "/dev/shm";
  std::error_code error;
  // The error code keeps this from throwing. The tests go from existence to type to writing, and
  // the first that fails gives the reason printed.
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
  // Can be empty when both places are left out; requests_part then returns at once.
  return places;
}

}  // namespace kolpar::bench
