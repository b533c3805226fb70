// Run-time failures: every primitive that cannot do its work throws a Failure carrying the
// failure number that the error policies and the screen report use.
#pragma once

#include <exception>
#include <string>

namespace kolpar {

// The numbering of run-time failures.
namespace failure {
inline constexpr int invalid_argument = 5;
inline constexpr int overflow = 6;
inline constexpr int out_of_memory = 7;
inline constexpr int type_mismatch = 13;
inline constexpr int out_of_string_space = 14;
inline constexpr int bad_file_number = 52;
inline constexpr int file_not_found = 53;
inline constexpr int bad_file_mode = 54;
inline constexpr int file_already_open = 55;
inline constexpr int device_io_error = 57;
inline constexpr int disk_full = 61;
inline constexpr int input_past_end = 62;
inline constexpr int bad_record_number = 63;
inline constexpr int bad_file_name = 64;
inline constexpr int too_many_files = 67;
inline constexpr int permission_denied = 70;
inline constexpr int disk_not_ready = 71;
inline constexpr int disk_media_error = 72;
inline constexpr int path_file_access_error = 75;
inline constexpr int path_not_found = 76;
}  // namespace failure

// The file that a failure is about, where it is about one: what the sysop's message names.
struct FailedFile {
  std::string name;    // as the system built it (a DOS name); empty: the failure names no file
  std::string path;    // the absolute Linux path the file layer used for it; empty: not known
  std::string reason;  // the Linux error's own words, or the cause in words; empty: not known
};

// The one exception type of the system. `context` is a short note for people (a file name,
// the primitive); only `code` decides what a policy does.
class Failure : public std::exception {
 public:
  explicit Failure(int code, std::string context = {});
  // A failure about a file; its context is the file's name.
  Failure(int code, FailedFile file);
  Failure(int code, std::string context, FailedFile file);
  int code() const noexcept { return code_; }
  const std::string& context() const noexcept { return context_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // The file it is about; `file().name` is empty when it names none.
  const FailedFile& file() const noexcept { return file_; }

 private:
  int code_;
  std::string context_;
  std::string message_;
  FailedFile file_;
};

[[noreturn]] void fail(int code, std::string context = {});
// Throws a failure about the file `name`, with the cause in words where it is known.
[[noreturn]] void fail_on_file(int code, std::string name, std::string reason = {});

// What a failure number means in the words of the sysop's messages, where no Linux call gives
// its own: "no space left on the device".
std::string failure_reason(int code);

// What a failure number means, for people: "file not found (failure 53)".
std::string failure_description(int code);

}  // namespace kolpar
