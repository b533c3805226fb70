// A BBS directory for run-level tests, built in a few lines: the parameter file, index records,
// message texts and white-pages files, on the in-memory file system or in a scratch directory,
// with a memory screen and a fixed clock.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "platform/clocks.h"
#include "platform/memory_files.h"
#include "platform/memory_screen.h"
#include "platform/posix_files.h"
#include "platform/test_support.h"

namespace kolpar::testing {

// One message index record, by the fields a request is made of.
struct Message {
  Message(int number_, std::string to_ = "WP", std::string at_ = "", std::string from_ = "Q1ABC",
          std::string subject_ = "", int status_ = 0)
      : number(number_),
        to(std::move(to_)),
        at(std::move(at_)),
        from(std::move(from_)),
        subject(std::move(subject_)),
        status(status_) {}
  int number;
  std::string to;
  std::string at;
  std::string from;
  std::string subject;
  int status;
  std::string from_bbs = "Q0OTHR";
  std::string from_hier = "#NRW.DEU.EU";
};

std::string record_bytes(const Message& m);
std::string crlf_lines(const std::vector<std::string>& lines);

// How a built program ended: its exit status and what it wrote.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (quoted for the shell) in the current directory, with
// `environment` settings before it and no input; its output goes to files outside the
// directory. A program still running after a minute is stopped and gives the status 124.
Outcome run_binary(const std::string& program, const std::string& arguments,
                   const std::string& environment = "");

// As run_binary, but as the user without privileges (uid and gid 65534) when the tests run as
// root, who may read and write everything; none when that user cannot be taken on or cannot
// start the program. That user runs a copy of the program in a directory it may enter.
std::optional<Outcome> run_binary_unprivileged(const std::string& program,
                                               const std::string& arguments);

// Every file below the current directory with its bytes, to show that nothing was touched.
std::map<std::string, std::string> directory_contents();

// The parameter file of the tests: WP directory "WP\", messages in "MSG\", forward to Q0HUB.
std::string default_parms();

// The number (from 1, as `MemoryFiles::stop_at` and `fail_at` count) of the first operation of
// kind `op` on the file `name` among `operations` after the one numbered `after`; 0 when there is
// none.
std::size_t operation_number(const std::vector<FileOperation>& operations, FileOp op,
                             const std::string& name, std::size_t after = 0);

class Bbs {
 public:
  enum class Disk { memory, scratch };
  explicit Bbs(Disk disk = Disk::memory, int start_row = 25, int start_column = 1);

  void put(const std::string& name, const std::string& bytes);  // "\" separates directories
  std::optional<std::string> get(const std::string& name) const;
  // Record 1 (never examined) and then the messages, in this order.
  void index(const std::vector<Message>& messages);
  void text(int number, const std::string& bytes);
  std::string record(int n) const;  // the 272 bytes of index record n

  int run(const std::string& tail = "");

  MemoryFiles memory;
  MemoryScreen screen;
  FixedClock clock;
  std::ostringstream errors;

 private:
  Disk disk_;
  std::unique_ptr<ScratchDir> scratch_;
  std::unique_ptr<PosixFiles> posix_;
};

}  // namespace kolpar::testing
