// kolpar-bench learn: what a learn costs against a run's scan. The learn is kolpar-wp, the
// program beside this one, started with --all over an index of 65,535 messages with one text
// each and an empty database, against Kolpar's first run over the same directory (a scan: no
// message is a request); once with bulletins alone, once with a tenth of the messages the
// network's update messages of 100 lines each.
#include "bench/suites.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>

#include "bench/bench.h"

namespace kolpar::bench {

namespace {

// The senders of the learn's index, and how many of the texts a learn reads.
constexpr int learn_senders = 3000;

// The update messages' lines name this many users of Q0XYZ, each in many messages, as the daily
// updates of a BBS name its users again and again.
constexpr int update_users = 2600;
constexpr int lines_a_message = 100;

// The callsign of update user `n`: Q, a digit, U and two letters, the last one spreading them
// over the WP files.
std::string update_callsign(int n) {
  return "Q" + std::to_string(n / 676 % 10) + "U" +
         std::string(1, static_cast<char>('A' + n / 26 % 26)) +
         std::string(1, static_cast<char>('A' + n % 26));
}

std::string two_digits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

// The text of the update message numbered `n`: a routing line and 100 lines, dated later the
// higher the number.
std::string update_text(int n, int records) {
  const int month = 1 + n * 11 / records;
  const std::string date = "26" + two_digits(month) + two_digits(1 + n % 28);
  std::string text = "R:261201/0930z @:Q0XYZ.#NRW.DEU.EU #:" + std::to_string(n) + "\r\n\r\n";
  for (int i = 0; i < lines_a_message; ++i) {
    const std::string call = update_callsign((n * lines_a_message + i) % update_users);
    text += "On " + date + " " + call + "/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 50667 Op" +
            std::to_string(i) + " Bad Muenster am Stein\r\n";
  }
  return text;
}

// A BBS whose index holds `records` messages, one text each with a body of about 1 KiB, from
// `learn_senders` senders in turn. The even ones are users of another BBS, whose texts begin
// with routing lines (a learn reads only the newest text of each); the odd ones are users of
// this BBS, whose texts have none (a learn reads every one of them). With `update_every` above
// 0, every message whose number it divides is an update message from Q0XYZ to WP instead. The
// WP directory is empty. `texts_read` is what a learn reads.
Layout make_learn_bbs(int records, int update_every, long& texts_read, long& updates) {
  Layout at{fs::temp_directory_path() / "kolpar-bench-learn", false};
  fs::remove_all(at.dir);
  write_file(at.parms(), generated_parms);
  fs::create_directories(at.dir / "WP");
  std::string body = "\r\n";
  while (body.size() < 1000) body += "The club meets on Friday at 8 pm, in the old mill.\r\n";
  std::string index;
  index.reserve(static_cast<std::size_t>(records) * record_size);
  index += record(1, "SYSOP", "start", "Q0BBS");
  texts_read = 0;
  updates = 0;
  for (int n = 2; n <= records; ++n) {
    if (update_every > 0 && n % update_every == 0) {
      index += record(n, "WP", "WP Update", "Q0XYZ");
      write_file(at.text(n), update_text(n, records));
      ++texts_read;
      ++updates;
      continue;
    }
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
void learn_case(int records, int update_every, int rounds) {
  const fs::path wp_program = fs::path(self_path).parent_path() / "kolpar-wp";
  if (!fs::exists(wp_program)) {
    std::printf("learn: skipped: there is no %s\n", wp_program.c_str());
    return;
  }
  long texts_read = 0;
  long updates = 0;
  const Layout at = make_learn_bbs(records, update_every, texts_read, updates);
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
  std::printf("%7d  %7d  %7ld  %10ld  %8.2f  %8.2f  %10.2f  %8ld  %8ld\n", records, learn_senders,
              updates, texts_read, median(learns) * 1e3, median(scans) * 1e3,
              median(learns) / median(scans), peak, scan_peak);
  fs::remove_all(at.dir);
}

}  // namespace

// The learn's table: its heading and its row.
void learn_section() {
  std::printf(
      "\nkolpar-wp learn --all over an index with one text a record (about 1 KiB each) into an\n"
      "empty database, against a run's first run over the same index (a scan: no message is a\n"
      "request). Half of the senders are users of another BBS, whose texts begin with routing\n"
      "lines (only the newest of each is read), half are local, whose texts have none (every\n"
      "one is read, its first part only). In the second row a tenth of the messages are the\n"
      "network's update messages to WP, of 100 lines each (read whole), naming 2,600 users of\n"
      "another BBS again and again, newer ones in newer messages; the aim is a learn within 3\n"
      "times the scan. The learn is the program started by this one and timed from outside,\n"
      "its start included. Medians of 5 rounds after one warm-up round; times in ms, memory in\n"
      "KiB.\n\n");
  std::printf("%7s  %7s  %7s  %10s  %8s  %8s  %10s  %8s  %8s\n", "records", "senders", "updates",
              "texts read", "learn", "scan", "learn/scan", "peak RSS", "scan RSS");
  learn_case(65535, 0, 5);
  learn_case(65535, 10, 5);
}

}  // namespace kolpar::bench
