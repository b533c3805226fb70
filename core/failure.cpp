// Failure: the failure number and a note for people.
#include "core/failure.h"

#include <utility>

namespace kolpar {

// Builds the exceptions that carry a failure number and turns such numbers into words. Both file
// constructors delegate to this one, which composes the text for what() once: 53 with "A.TXT"
// gives "failure 53: A.TXT", and an empty context gives "failure 53". The text reads the member
// context_, already set because it is declared before message_; the parameter has been moved from
// by then. The two lookups search fixed tables, and failure_reason falls back on
// failure_description.
Failure::Failure(int code, std::string context)
    : code_(code),
      context_(std::move(context)),
      message_("failure " + std::to_string(code) + (context_.empty() ? "" : ": " + context_)) {}

// The name is copied into the context before the body moves `file`, so both hold it.
Failure::Failure(int code, FailedFile file) : Failure(code, file.name) {
  file_ = std::move(file);
}

// Here what() shows the given context; the file's name is found only through file().
Failure::Failure(int code, std::string context, FailedFile file)
    : Failure(code, std::move(context)) {
  file_ = std::move(file);
}

void fail(int code, std::string context) {
  throw Failure(code, std::move(context));
}

// The path stays empty, and the name becomes the context as well.
void fail_on_file(int code, std::string name, std::string reason) {
  throw Failure(code, FailedFile{std::move(name), {}, std::move(reason)});
}

// A number without an entry still gives usable text: 99 becomes "failure 99".
std::string failure_description(int code) {
  struct Meaning {
    int code;
    const char* text;
  };
  static constexpr Meaning meanings[] = {
      {failure::invalid_argument, "invalid argument"},
      {failure::overflow, "overflow"},
      {failure::out_of_memory, "out of memory"},
      {failure::type_mismatch, "type mismatch"},
      {failure::out_of_string_space, "out of string space"},
      {failure::bad_file_number, "bad file name or number"},
      {failure::file_not_found, "file not found"},
      {failure::bad_file_mode, "bad file mode"},
      {failure::file_already_open, "file already open"},
      {failure::device_io_error, "device I/O error"},
      {failure::disk_full, "disk full"},
      {failure::input_past_end, "input past end of file"},
      {failure::bad_record_number, "bad record number"},
      {failure::bad_file_name, "bad file name"},
      {failure::too_many_files, "too many files"},
      {failure::permission_denied, "permission denied"},
      {failure::disk_not_ready, "disk not ready"},
      {failure::disk_media_error, "disk media error"},
      {failure::path_file_access_error, "path/file access error"},
      {failure::path_not_found, "path not found"},
  };
  // Made before the search because both results need it.
  std::string number = "failure " + std::to_string(code);
  for (const Meaning& m : meanings) {
    if (m.code == code) return std::string(m.text) + " (" + number + ")";
  }
  return number;
}

// Numbers 14, 71 and 72 have no entry here, so they take the other table's words with the number
// added: 14 gives "out of string space (failure 14)". A match in this table returns its words
// without the number.
std::string failure_reason(int code) {
  struct Meaning {
    int code;
    const char* text;
  };
  // The numbers a run can end with, in the words of the sysop's line.
  static constexpr Meaning meanings[] = {
      {failure::invalid_argument, "a line or text longer than 32767 bytes, or a bad argument"},
      {failure::overflow, "a number out of range"},
      {failure::out_of_memory, "out of memory"},
      {failure::type_mismatch, "not a number of the kind expected"},
      {failure::bad_file_number, "a file name that names no file"},
      {failure::file_not_found, "no such file"},
      {failure::bad_file_mode, "a file used in a mode it was not opened in"},
      {failure::file_already_open, "the file is open already"},
      {failure::device_io_error, "input/output error"},
      {failure::disk_full, "no space left on the device"},
      {failure::input_past_end, "read past the end of the file"},
      {failure::bad_record_number, "a record number below 1"},
      {failure::bad_file_name, "not a valid file name"},
      {failure::too_many_files, "too many open files"},
      {failure::permission_denied, "the file is busy"},
      {failure::path_file_access_error, "access refused"},
      {failure::path_not_found, "no such directory"},
  };
  for (const Meaning& m : meanings) {
    if (m.code == code) return m.text;
  }
  return failure_description(code);
}

}  // namespace kolpar
