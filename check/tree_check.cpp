// The check of the rights and the trust of the tree: what a run must write and make in the BBS,
// the WP and the message directory, the lock files that keep runs apart, and, under root, the
// directories that others could swap files in.
#include "check/findings.h"

#include <optional>
#include <string>

#include "config/last_processed.h"
#include "core/failure.h"
#include "log/run_log.h"

namespace kolpar::checking {

namespace {

// A run's lock file; made once by the sysop where a run cannot create it.
constexpr const char* lock_file_name = "KOLPAR.LCK";

// An existing directory that the user running the check may not write in.
bool unwritable_directory(Check& check, const Text& directory) {
  int code = 0;
  const std::optional<NameProbe> folder = check.probe(directory, code);
  return folder && folder->kind == NameKind::directory && !folder->writable;
}

// A file that a run writes: it must be writable, or creatable in its directory.
void check_writable(Check& check, const Text& name, const Text& directory,
                    const Text& consequence) {
  int code = 0;
  const std::optional<NameProbe> file = check.probe(name, code);
  if (!file) return;
  if (file->kind != NameKind::missing) {
    if (!file->writable || file->kind == NameKind::directory) {
      check.file_finding(name, "not writable for this user", consequence);
    }
    return;
  }
  const std::optional<NameProbe> folder = check.probe(directory, code);
  if (folder && folder->kind == NameKind::directory && !folder->writable) {
    check.file_finding(name, "missing, and its directory is not writable for this user",
                       consequence);
  }
}

// An existing file that the user running the check may write.
bool writable_file(Check& check, const Text& name) {
  int code = 0;
  const std::optional<NameProbe> file = check.probe(name, code);
  return file && file->kind == NameKind::file && file->writable;
}

}  // namespace

// In a directory that the run may not write, a file is replaced by writing it in place; a file
// that is not there cannot be made.
void check_writable_files(Check& check, bool wp_directory, bool msg_directory) {
  const ParmsConfig& config = check.parms.config;
  check_writable(check, "CONTINUE.OUT", "",
                 "a run stops with error 75 at the first request that forwards a callsign");
  if (wp_directory) {
    const Text& directory = config.bbwpag_dir;
    const Text state = state_file_name(config);
    check_writable(check, state, directory, "a run stops with error 75 at its start");
    if (unwritable_directory(check, directory)) {
      // A log that is there and writable is appended to, and emptied where a run would
      // delete it.
      if (!writable_file(check, log_file_name(config))) {
        check.file_finding(directory_name(directory),
                           "the log's directory is not writable for this user",
                           "a run cannot create or delete its log KOLPAR.LOG there");
      } else if (writable_file(check, state)) {
        check.file_finding(directory_name(directory),
                           "the WP directory is not writable for this user",
                           "a run writes LAST.WPS in place, without atomic replacement");
      }
    }
  }
  // A request whose text is missing is answered with a new text.
  if (msg_directory && unwritable_directory(check, config.msg_dir)) {
    check.file_finding(directory_name(config.msg_dir),
                       "the message directory is not writable for this user",
                       "a run writes each reply over its request's text in place, without "
                       "atomic replacement, and stops with error 75 at a request whose text is "
                       "missing");
  }
}

// The BBS directory: the journal, the lock file and CONTINUE.OUT are made there, so a run that
// may not write it answers nothing.
void check_bbs_directory(Check& check) {
  if (!unwritable_directory(check, "")) return;
  check.file_finding(".",
                     "the BBS directory is not writable for this user (the journal, KOLPAR.LCK "
                     "and CONTINUE.OUT go there)",
                     "every request fails: a run stops with error 75 when it makes its journal");
}

// The lock files of the current, the WP and the message directory: one that others may open
// lets anybody stop every run; a directory the run may not write and that holds none is not
// locked, so two BBSes sharing it are not kept apart.
void check_lock_files(Check& check, const std::vector<Text>& directories) {
  for (const Text& directory : distinct_directories(check, directories)) {
    const Text name = directory + lock_file_name;
    FileFacts facts;
    try {
      facts = check.files.facts(name);
    } catch (const Failure&) {
      continue;
    }
    if (facts.kind == FileFacts::Kind::missing) {
      // The current directory not writable is a finding of its own: no run answers there.
      if (directory.empty() || !unwritable_directory(check, directory)) continue;
      const Text path = check.files.path_of(name);
      check.file_finding(directory_name(directory),
                         "not writable for this user, and it holds no " + Text(lock_file_name),
                         "a run cannot lock it, so two BBSes sharing it are not kept apart (make "
                         "the lock file once, as the directory's owner: install -m 0600 "
                         "/dev/null " +
                             path + ", or -m 0660 with the group that runs Kolpar)");
      continue;
    }
    if ((facts.mode & 0006) != 0) {
      Text mode = "0";
      for (const unsigned shift : {6U, 3U, 0U}) {
        mode += static_cast<char>('0' + ((facts.mode >> shift) & 7U));
      }
      check.file_finding(name, "others may read or write it (mode " + mode + ")",
                         "any user may hold the lock and stop every run (chmod 0600 it, or 0660 "
                         "with the group that runs Kolpar)");
    }
  }
}

// Under root, a directory of the tree that others may write without the sticky bit: whoever
// may write it may rename, link or swap what a root run reads and writes there.
void check_shared_directories(Check& check, const std::vector<Text>& directories) {
  if (effective_user().uid != 0) return;
  for (const Text& directory : distinct_directories(check, directories)) {
    FileFacts facts;
    try {
      facts = check.files.facts(directory.empty() ? "." : directory);
    } catch (const Failure&) {
      continue;
    }
    if (facts.kind != FileFacts::Kind::directory || (facts.mode & 01000) != 0) continue;
    Text who;
    if ((facts.mode & 0002) != 0) {
      who = "every user";
    } else if ((facts.mode & 0020) != 0) {
      const std::optional<std::string> group = group_name(facts.group);
      who = "group " + group.value_or(std::to_string(facts.group));
    } else {
      continue;
    }
    check.file_finding(
        directory_name(directory),
        "writable by " + who + " without the sticky bit, and this check runs as root",
        "those users may swap or link what a root run reads and writes there (run "
        "Kolpar as the BBS's own user)");
  }
}

}  // namespace kolpar::checking
