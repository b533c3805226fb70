// The run-level test fixture.
#include "run/run_fixture_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/test_support.h"
#include "run/driver.h"
#include "store/index_record.h"

namespace kolpar::testing {

// Builds one index record as the bytes that the index file holds. The two unused areas get rising
// non-zero values, so a run that clears or shifts them yields different bytes.
std::string record_bytes(const Message& m) {
  IndexRecord r;
  // The step through 16 unsigned bits lets a number above 32767 fit the signed field: 40000 is
  // stored as -25536.
  r.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(m.number));
  r.type = 'B';
  r.status = static_cast<std::uint8_t>(m.status);
  store_counted(r.to_call, m.to);
  store_counted(r.to_bbs, m.at);
  store_counted(r.from_call, m.from);
  store_counted(r.from_bbs, m.from_bbs);
  store_counted(r.from_hier, m.from_hier);
  store_counted(r.subject, m.subject);
  for (std::size_t i = 0; i < r.unused_111.size(); ++i) r.unused_111[i] = static_cast<char>(i + 1);
  for (std::size_t i = 0; i < r.unused_135.size(); ++i)
    r.unused_135[i] = static_cast<char>(200 + i);
  return encode_index_record(r);
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// Runs the program through the shell, so `environment` and `arguments` are split and expanded by
// it. The output files lie beside the current folder, not in it, where directory_contents would
// list them.
Outcome run_binary(const std::string& program, const std::string& arguments,
                   const std::string& environment) {
  const std::string here = std::filesystem::current_path().filename().string();
  const std::string out = "../" + here + ".out";
  const std::string err = "../" + here + ".err";
  // A program that hangs fails its test instead of holding the whole suite.
  const std::string command = environment + " timeout 60 " + program + " " + arguments + " >" +
                              out + " 2>" + err + " </dev/null";
  const int raw = std::system(command.c_str());
  // Status -1 means that the shell did not exit normally; a run cut off by the time limit gives
  // timeout's 124.
  Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return o;
}

// Root passes over file permissions, so a test of a refused opening needs another user. A caller
// that is not root already is one and takes the plain path.
std::optional<Outcome> run_binary_unprivileged(const std::string& program,
                                               const std::string& arguments) {
  if (geteuid() != 0) return run_binary(program, arguments);
  const std::string here = std::filesystem::current_path().filename().string();
  const std::string out = "../" + here + ".out";
  const std::string err = "../" + here + ".err";
  // The build folder may lie where that user cannot go: it runs a copy it can reach.
  const ProgramCopy copy(program);
  const std::string command = "exec timeout 60 " + copy.path() + " " + arguments;
  // Given up with 125; the shell gives 126 or 127 for a program it cannot start.
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Opened while still root: the descriptors stay usable after the change of user, who could not
    // open these 0600 files by name.
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The order matters: groups go first and the user last, because after setuid the process may
    // no longer change its groups. The first failure ends the chain.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
        setuid(65534) != 0) {
      // _exit leaves out the exit handlers and the buffered output that the child copied from the
      // test process.
      _exit(125);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(125);
  }
  int raw = 0;
  // A signal can interrupt the wait before the child ends; without another try `raw` would still
  // be 0 and read as success.
  while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  if (o.status >= 125 && o.status <= 127) return std::nullopt;
  return o;
}

std::map<std::string, std::string> directory_contents() {
  std::map<std::string, std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::current_path())) {
    if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
  }
  return files;
}

std::string default_parms() {
  return crlf_lines({";BBWPAG_DIR=WP\\", ";FWD_WP_TO_BBS=Q0HUB.#NRW WP", "BB_SIGN=Q0BBS",
                     "BB_ADDR=Q0BBS", "BB_HIER_ADDR=.#NRW.DEU.EU", "BID_SIGN=Q0BBS",
                     "H_LOOKUP_FILE=HLOOKUP.DAT", "MSG_FILE=MSG\\MAIL.IDX", "MSG_DIR=MSG\\",
                     "SEND_WP_TO_BBS=Q0WPS"});
}

// The result counts from 1, with 0 for no match, while `after` is an index. A result can thus be
// passed back to search on: a match at index 2 returns 3, and the next search starts at index 3.
std::size_t operation_number(const std::vector<FileOperation>& operations, FileOp op,
                             const std::string& name, std::size_t after) {
  for (std::size_t i = after; i < operations.size(); ++i) {
    if (operations[i].op == op && operations[i].name == name) return i + 1;
  }
  return 0;
}

Bbs::Bbs(Disk disk, int start_row, int start_column)
    : screen(start_row, start_column),
      clock(ClockReading{2026, 12, 22, 10, 30, 5, 0}),
      disk_(disk) {
  if (disk_ == Disk::scratch) {
    scratch_ = std::make_unique<ScratchDir>();
    posix_ = std::make_unique<PosixFiles>();
  }
  memory.make_directory("WP");
  memory.make_directory("MSG");
  if (disk_ == Disk::scratch) {
    make_directory("WP");
    make_directory("MSG");
  }
}

namespace {
// Only the separators change; letter case stays, and it counts on Linux.
std::string linux_name(std::string name) {
  for (auto& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}
}  // namespace

void Bbs::put(const std::string& name, const std::string& bytes) {
  if (disk_ == Disk::memory) {
    memory.put(name, bytes);
  } else {
    write_file(linux_name(name), bytes);
  }
}

std::optional<std::string> Bbs::get(const std::string& name) const {
  if (disk_ == Disk::memory) return memory.get(name);
  if (!file_exists(linux_name(name))) return std::nullopt;
  return read_file(linux_name(name));
}

// Replaces the whole index. The start record always comes first, so messages[0] is record 2.
void Bbs::index(const std::vector<Message>& messages) {
  std::string bytes = record_bytes(Message{1, "SYSOP", "", "Q0BBS", "Index start"});
  for (const auto& m : messages) bytes += record_bytes(m);
  put("MSG\\MAIL.IDX", bytes);
}

void Bbs::text(int number, const std::string& bytes) {
  put("MSG\\BB" + std::to_string(number) + ".MSG", bytes);
}

// `n` counts from 1: record 3 starts at byte 544. One past the last record gives an empty string;
// further on, substr throws.
std::string Bbs::record(int n) const {
  const auto bytes = get("MSG\\MAIL.IDX").value_or("");
  return bytes.substr(static_cast<std::size_t>(n - 1) * 272, 272);
}

int Bbs::run(const std::string& tail) {
  // posix_ is set for a scratch disk only, and only then is it dereferenced.
  Files& files = disk_ == Disk::memory ? static_cast<Files&>(memory) : *posix_;
  return run_kolpar(tail, files, screen, clock, errors);
}

}  // namespace kolpar::testing
