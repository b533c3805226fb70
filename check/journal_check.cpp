// The check of what a stopped run leaves, or anything else under the names a run makes its own
// files under: the journal in the current directory, looked at by the run's own find_journal,
// which only reads; temporaries by the facts of their names, never opened.
#include "check/findings.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/failure.h"
#include "run/journal.h"

namespace kolpar::checking {

namespace {

// "the request of message 101", "the requests of messages 101, 102 and 105".
Text requests_words(const Journal& journal) {
  const std::vector<RequestWrites>& requests = journal.requests;
  Text numbers;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) numbers += i + 1 == requests.size() ? " and " : ", ";
    numbers += std::to_string(requests[i].message_number);
  }
  return requests.size() == 1 ? "the request of message " + numbers
                              : "the requests of messages " + numbers;
}

// "a stopped run, holding the request of message 101", "a stopped run, holding the requests of
// messages 101, 102 and 105"; "a stopped kolpar-wp send-updates, holding 2 update messages".
Text journal_words(const Journal& journal) {
  if (journal.updates) {
    const std::size_t messages = journal.updates->forwards.size();
    return "a stopped kolpar-wp send-updates, holding " + std::to_string(messages) +
           " update message" + (messages == 1 ? "" : "s") + " and the new UPDATES.WPS";
  }
  return "a stopped run, holding " + requests_words(journal);
}

// The part of a temporary's name that a run makes: "KOLPAR-", 8 hex digits, ".TMP".
bool is_run_temporary(const Text& part) {
  const Text prefix = "KOLPAR-";
  const Text suffix = ".TMP";
  constexpr std::size_t digits = 8;
  if (part.size() != prefix.size() + digits + suffix.size() ||
      part.compare(0, prefix.size(), prefix) != 0 ||
      part.compare(prefix.size() + digits, suffix.size(), suffix) != 0) {
    return false;
  }
  return std::all_of(part.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     part.begin() + static_cast<std::ptrdiff_t>(prefix.size() + digits),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Something under a temporary's name: a file of this user that a run left, or something else
// that a run never touches.
void temporary_finding(Check& check, const Text& name, const Text& left_by, const Text& removable) {
  FileFacts facts;
  try {
    facts = check.files.facts(name);
  } catch (const Failure&) {
    return;  // nothing a run could trip on: it makes its temporaries under other names
  }
  if (facts.kind == FileFacts::Kind::missing) return;
  if (facts.kind == FileFacts::Kind::regular && facts.owned_by_user) {
    check.file_finding(name, "a temporary file left by " + left_by,
                       "a run never reads it, and it may be removed" + removable);
    return;
  }
  const Text what =
      facts.kind == FileFacts::Kind::regular ? Text("another user's file") : kind_words(facts.kind);
  check.file_finding(name, what + " under a temporary file's name", "a run never touches it");
}

}  // namespace

// A journal left in the current directory: what the next run does with it, as the run's own
// find_journal judges it.
void check_journal(Check& check) {
  const Text name = journal_file_name;
  FoundJournal found;
  FileFacts facts;
  try {
    found = find_journal(check.fs);
    if (found.kind == JournalKind::refused) facts = check.files.facts(name);
  } catch (const Failure& f) {
    check.fs.close_all_files();
    const Text code = std::to_string(f.code());
    check.file_finding(name, "cannot be read (error " + code + ")",
                       "the next run stops with error " + code + " at its start");
    return;
  }
  switch (found.kind) {
    case JournalKind::none:
      return;
    case JournalKind::torn:
      check.file_finding(name, "a journal that a stopped run never committed",
                         "the next run removes it: nothing of it was applied, and its requests "
                         "are answered again");
      return;
    case JournalKind::refused:
      check.file_finding(name, kind_words(facts.kind) + ", refused as a journal since " + found.why,
                         "the next run stops with error 75 at its start, naming it, and answers "
                         "nothing until it is gone");
      return;
    case JournalKind::whole:
      check.file_finding(name, "a journal left by " + journal_words(found.decoded.journal),
                         "the next run completes it before anything else");
      return;
  }
}

// The temporaries in the directories where a run replaces files: the current directory, the WP
// directory and the message directory, each once.
void check_temporaries(Check& check, const std::vector<Text>& directories) {
  for (const Text& directory : distinct_directories(check, directories)) {
    temporary_finding(check, directory + "KOLPAR.TMP", "an older version of Kolpar", "");
    std::vector<Text> names;
    try {
      names = check.files.matching_entries(directory + "KOLPAR-????????.TMP");
    } catch (const Failure&) {
      continue;
    }
    for (const Text& name : names) {
      // The pattern takes letters of either case and any byte for "?".
      if (!is_run_temporary(name.substr(directory.size()))) continue;
      temporary_finding(check, name, "a stopped run", " while no run is going on");
    }
  }
}

}  // namespace kolpar::checking
