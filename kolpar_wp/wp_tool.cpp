// kolpar-wp's commands. Each reads PARMS.BB as a run does, so the WP directory and the file
// type mean what they mean to a run; `show` answers with the run's own lookup and reply entry.
#include "kolpar_wp/wp_tool.h"

#include <cstdio>
#include <map>
#include <utility>

#include "config/parms.h"
#include "core/failure.h"
#include "core/files.h"
#include "core/text.h"
#include "core/version.h"
#include "kolpar_wp/expire.h"
#include "kolpar_wp/refile.h"
#include "kolpar_wp/send_updates.h"
#include "kolpar_wp/stats.h"
#include "kolpar_wp/tool.h"
#include "reply/reply_text.h"
#include "store/answer.h"
#include "wp/wp_edit.h"

namespace kolpar {

namespace {

// Turns the words of a command line into a WpCommand and carries it out on the WP files of the
// directory. The parsing half checks only the form of the words and touches no file;
// run_wp_command then reads PARMS.BB and hands the command to the function that does it. The
// changes made here are worked out in memory first, then refused, shown or written, so a refusal
// decided before the write leaves the files as they were. Results go to the output stream,
// refusals and remarks to the error stream that Tool carries, and each command's return value is
// the exit status.
const char* const usage_text =
    "Usage: kolpar-wp COMMAND [ARGUMENTS]\n"
    "\n"
    "Keeps the white-pages database of the Kolpar run in the current directory. It\n"
    "reads PARMS.BB there as a run does and files every entry in the WP file\n"
    "(;BBWPAG_DIR, ;WP_FILE_TYPE) where a run looks for its callsign.\n"
    "\n"
    "  add CALL [OPTIONS]  add the entry of CALL in place of every entry it has;\n"
    "                      the options --home, --last-on, --expires, --name, --zip\n"
    "                      and --location each take a value (--name X or --name=X);\n"
    "                      --last-on and --expires a date in one of the forms\n"
    "                      that --before names\n"
    "  remove CALL         remove every entry of CALL\n"
    "  show CALL           print the lines a run would answer for CALL\n"
    "  list                every entry, one a line, with its file\n"
    "  export              the whole database as tab-separated lines: callsign,\n"
    "                      home BBS, last on, expires on, name, zipcode, location\n"
    "  import FILE         add or replace the entries of such a file (\"-\": standard\n"
    "                      input), each callsign once; lines beginning with \"#\" and\n"
    "                      blank lines are passed over\n"
    "  expire              remove every entry whose expiry date (E~) is before today\n"
    "  stats               the entries and bytes of each WP file, how full it is\n"
    "  refile              move every entry into the file a run looks in for it\n"
    "                      under the ;WP_FILE_TYPE set now; an entry a run answers\n"
    "                      stays, one it never reads beside it is named, not moved\n"
    "  learn [--all] [-v] [-n]\n"
    "                      file the home BBS and last-on date of every sender of the\n"
    "                      messages after the last learn (--all: of every message),\n"
    "                      and the lines of the network's WP Update messages to WP;\n"
    "                      -v (--verbose) a line a callsign and a line not filed,\n"
    "                      -n (--dry-run) writes nothing\n"
    "  send-updates [-n]   append to CONTINUE.OUT the messages that tell the\n"
    "                      forward-to BBS (;FWD_WP_TO_BBS) of this BBS's users\n"
    "                      filed or changed since the last sending (WP\\UPDATES.WPS\n"
    "                      keeps what was sent); -n prints them and writes nothing\n"
    "  --help, -h          show this text\n"
    "  --version, -V       show the version\n"
    "\n"
    "  -n, --dry-run       add, remove, import, expire, refile: show what would\n"
    "                      change in which file, and write nothing\n"
    "  --expired           list, export: only the entries that expire would remove\n"
    "  --before DATE       expire, --expired: before DATE instead of today; DATE as\n"
    "                      YYMMDD, MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD,\n"
    "                      the forms E~ is read in\n"
    "\n"
    "Only the location may hold blanks, and no value a control byte. A change that\n"
    "would make a WP file 32768 bytes or longer is refused; import and refile write\n"
    "nothing when they refuse anything.\n"
    "\n"
    "Exit status: 0 done; 1 refused, not found or failed; 2 usage; 75 when add,\n"
    "remove, import, expire, refile, learn or send-updates meets a Kolpar run\n"
    "working in the WP directory (send-updates: in any directory a run writes).\n";

const char* const prefix = wp_prefix;
const char* const parms_name = "PARMS.BB";

// The options of add, by the field they fill.
struct ValueOption {
  const char* name;
  // A pointer to member, so that one table serves both add, which finds the field by option name,
  // and import, which finds it by column.
  Text WpEntry::*field;
};
// The order is part of the import format: column i of a line goes into value_options[i - 1]. It
// must stay the order in which export_all writes its columns, or an exported database would come
// back with its values in the wrong fields.
constexpr ValueOption value_options[] = {
    {"--home", &WpEntry::home_bbs},      {"--last-on", &WpEntry::last_on},
    {"--expires", &WpEntry::expires_on}, {"--name", &WpEntry::name},
    {"--zip", &WpEntry::zipcode},        {"--location", &WpEntry::location},
};

// A callsign as typed: blanks around it dropped, upper-cased as a run upper-cases a query line.
Text typed_callsign(const std::string& typed) {
  // The cut comes before the trim, so leading blanks count toward max_text_length; a shorter word
  // passes whole, as substr stops at its end. " n0call " becomes "N0CALL".
  Text callsign = trim_blanks(typed.substr(0, static_cast<std::size_t>(max_text_length)));
  return upper_text(callsign);
}

// The WP file a run looks into for the callsign; none, with the reason told, for a callsign
// that a run could never find.
std::optional<Text> file_of(const Text& callsign, const ParmsConfig& parms, std::ostream& err) {
  // Asked before a file name is made, because the callers open whatever name they get. On none
  // they return wp_refused without a message of their own, as the reason is already told.
  if (const std::optional<Text> refusal = unfindable(callsign, parms)) {
    err << prefix << callsign << ": " << *refusal << "\n";
    return std::nullopt;
  }
  return wp_file_name(callsign, parms);
}

// Plans a list of one entry, so front() of refused, file_names and replaced speaks of that entry.
// The steps are refusals, then the dry run or the write, then one report line that both share.
int add_entry(const Tool& tool, const ParmsConfig& parms, const WpCommand& command,
              std::ostream& out) {
  std::ostream& err = tool.err;
  const WpEntry& entry = command.entry;
  const WpPlan plan = plan_entries(tool.files, parms, {entry});
  if (plan.refused.front())
    err << prefix << entry.callsign << ": " << *plan.refused.front() << "\n";
  // Called ahead of the test below, since || would skip it after a refusal and its message would
  // be lost. The directory is asked about last, and only for a plan that nothing else refuses.
  const bool too_big = told_too_big(tool, parms, plan.too_big, plan.contents);
  if (plan.refuses_any() || too_big || refused_directory(tool, plan.contents)) return wp_refused;
  // The write stands in the else branch, so a dry run cannot reach it.
  if (command.dry_run) {
    show_changes(out, plan.before, plan.contents);
  } else if (!written(tool, plan.contents)) {
    return wp_refused;
  }
  out << entry.callsign << (command.dry_run ? " would be filed in " : " filed in ")
      << tool.named(plan.file_names.front());
  if (plan.replaced.front() > 0) {
    out << " in place of " << plural(plan.replaced.front(), "entry", "entries");
  }
  out << (command.dry_run ? nothing_written : "") << "\n";
  return wp_done;
}

// Looks only in the file where a run searches for the callsign. Entries of it that lie in another
// WP file stay there and are not mentioned.
int remove_entries(const Tool& tool, const ParmsConfig& parms, const WpCommand& command,
                   std::ostream& out) {
  std::ostream& err = tool.err;
  const Text& callsign = command.entry.callsign;
  const std::optional<Text> name = file_of(callsign, parms, err);
  if (!name) return wp_refused;
  // When there is no content to read, empty text stands in for it, so the command ends in the same
  // "no entry" message as for a file without the callsign.
  const Text content = read_whole_file(tool.files, *name).value_or(Text());
  const WpFileChange change = without_callsign(content, callsign);
  if (change.replaced == 0) {
    err << prefix << "no entry of " << callsign << " in " << tool.named(*name) << "\n";
    return wp_refused;
  }
  const std::map<Text, Text> contents = {{*name, change.content}};
  if (refused_directory(tool, contents)) return wp_refused;
  if (command.dry_run) {
    show_changes(out, {{*name, content}}, contents);
  } else if (!written(tool, contents)) {
    return wp_refused;
  }
  out << (command.dry_run ? "would remove " : "removed ")
      << plural(change.replaced, "entry", "entries") << " of " << callsign << " from "
      << tool.named(*name) << (command.dry_run ? nothing_written : "") << "\n";
  // A line kept as it is may still hold what a run searches for.
  if (change.content.find("C~" + callsign + " ") != Text::npos) {
    err << prefix << tool.named(*name) << (command.dry_run ? " would still hold" : " still holds")
        << " \"C~" << callsign << " \" in a line that is no entry of it: a run finds it there\n";
    // The removal is already written at this point, or shown by a dry run. The status is 1 all the
    // same, because the callsign can still be found.
    return wp_refused;
  }
  return wp_done;
}

// Makes the same lookup and the same reply text as a run. A callsign without an entry still gets
// its reply text on the output, but the status is wp_refused, so a script can tell the two apart.
int show_entry(const Tool& tool, const ParmsConfig& parms, const Text& callsign,
               std::ostream& out) {
  std::ostream& err = tool.err;
  const std::optional<Text> name = file_of(callsign, parms, err);
  if (!name) return wp_refused;
  FileSystem fs(tool.files);
  LookupResult result;
  try {
    // Trouble comes back in two ways: a thrown Failure is one that ends a run with its number,
    // while the outcome refused, tested below, makes a run skip the callsign and go on.
    result = lookup_callsign(fs, parms, callsign);
  } catch (const Failure& failed) {
    // The run's screen shows the number: it is given with the words.
    const std::string reason =
        failed.code() == failure::overflow
            ? "a WP file of " + std::to_string(wp_file_limit) + " bytes or more"
            : tool.naming.reason(*name, Access::read_only, failed.code());
    err << prefix << tool.named(*name) << ": " << reason << ": a run that looks up " << callsign
        << " ends with error " << failed.code() << "\n";
    return wp_refused;
  }
  if (result.outcome == LookupOutcome::refused) {
    err << prefix << tool.cannot("open", *name, Access::read_only, result.failure)
        << ": a run skips " << callsign << "\n";
    return wp_refused;
  }
  // The very entry a run writes into its reply.
  CallsignOutcome outcome;
  // The outcome refused has returned above, so anything but found is a plain miss here.
  outcome.kind =
      result.outcome == LookupOutcome::found ? OutcomeKind::found : OutcomeKind::not_found;
  outcome.callsign = callsign;
  outcome.entry = result.entry;
  // The text is built whole before any of it is printed, so when add_reply_entry throws, the
  // output has received nothing.
  Text reply_text;
  try {
    add_reply_entry(reply_text, outcome, parms);
  } catch (const Failure& failed) {
    // An entry beyond one text: a run's reply cannot hold it, and the run leaves the request
    // unanswered.
    if (failed.code() != failure::invalid_argument) throw;
    err << prefix << tool.named(*name) << ": the reply to " << callsign << " would be longer than "
        << max_text_length << " bytes: a run leaves every request that asks for " << callsign
        << " unanswered\n";
    return wp_refused;
  }
  // Printed before the outcome is tested, so that a miss shows its reply too.
  out << reply_text;
  if (result.outcome == LookupOutcome::found) {
    // Standard output is the very block a run writes into its reply, nothing beside it.
    err << prefix << "found in " << tool.named(*name) << "\n";
    return wp_done;
  }
  err << prefix << "no entry of " << callsign << " in " << tool.named(*name) << "\n";
  return wp_refused;
}

// Every entry, or with --expired those that expire would remove.
std::vector<WpListed> listed_entries(const Tool& tool, const ParmsConfig& parms,
                                     const WpCommand& command, const CalendarDate& day) {
  // The day counts only with --expired; a plain listing ignores it.
  return command.expired ? expired_entries(tool, parms, day) : list_entries(tool.files, parms);
}

// An entry that a run never answers is listed too, with the reason in brackets, where export
// leaves it out. An empty database prints nothing and is still a success.
int list_all(const Tool& tool, const ParmsConfig& parms, const WpCommand& command,
             const CalendarDate& day, std::ostream& out) {
  for (const WpListed& item : listed_entries(tool, parms, command, day)) {
    out << item.file << ": " << item.line;
    if (item.unused) out << "  (never answered: " << *item.unused << ")";
    out << "\n";
  }
  return wp_done;
}

// Writes lines that import can read back. An entry that fails the checks is told and passed over
// while the others still go out, so status 1 here can come with a usable but incomplete export.
int export_all(const Tool& tool, const ParmsConfig& parms, const WpCommand& command,
               const CalendarDate& day, std::ostream& out) {
  int status = wp_done;
  for (const WpListed& item : listed_entries(tool, parms, command, day)) {
    // Passed over without a message or a change of status. Where such an entry repeats a callsign
    // that is exported already, its line would make import refuse the callsign as given twice.
    if (item.unused) continue;
    // A copy, as its home BBS is trimmed below and the listed item is const.
    WpEntry entry = item.entry;
    // When Q~ ends its line, a run keeps the CR of the line end in the home BBS; it is no part
    // of the value and cannot be imported.
    while (!entry.home_bbs.empty() && entry.home_bbs.back() == '\r') entry.home_bbs.pop_back();
    // Only the first reason is told: the entry's values are checked only when its callsign passes.
    std::optional<Text> refusal = callsign_refusal(entry.callsign, parms);
    if (!refusal) refusal = entry_refusal(stored_entry(entry));
    if (refusal) {
      tool.err << prefix << tool.named(item.file) << ": " << entry.callsign
               << ": not exported: " << *refusal << "\n";
      status = wp_refused;
      continue;
    }
    // Values go out without quotes or escapes, and import splits at every tab. A tab inside a
    // value would shift all the columns after it, so this line must come after the checks.
    out << entry.callsign << '\t' << entry.home_bbs << '\t' << entry.last_on << '\t'
        << entry.expires_on << '\t' << entry.name << '\t' << entry.zipcode << '\t' << entry.location
        << '\n';
  }
  return status;
}

// "3 and 5", "3, 5 and 9".
std::string line_numbers(const std::vector<int>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // For {3, 5, 9} index 1 gets ", " and index 2, the last, gets " and "; a single number gets no
    // separator.
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

// Reads the whole input, plans all its entries in one call, and writes last. Refusals are gathered
// until every line has been looked at, so one attempt shows them all, and a single one keeps every
// file unwritten.
int import_entries(const Tool& tool, const ParmsConfig& parms, const WpCommand& command,
                   std::istream& input, std::ostream& out) {
  std::ostream& err = tool.err;
  const std::string& file_name = command.file;
  // Refusals by line number, so that they come out in the order of the file.
  std::map<int, Text> refusals;
  std::vector<WpEntry> entries;
  // Runs in step with entries: entries[i] came from line numbers[i]. Skipped lines make the two
  // differ; after one comment line the first entry is entries[0] with numbers[0] = 2. Whatever is
  // added to one must be added to the other.
  std::vector<int> numbers;
  // The lines of each callsign: one given twice is refused at its second line.
  std::map<Text, std::vector<int>> lines_of;
  std::string line;
  // Blank and comment lines are counted too, so the numbers in the messages are those of the file.
  for (int number = 1; std::getline(input, line); ++number) {
    // Taken off before the test for an empty line, so that a blank line ending in CR LF is passed
    // over as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line of blanks or tabs alone is not empty: it goes on as an entry with an empty callsign.
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> values;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      // Empty fields are kept: "N0CALL", two tabs and "261201" give three values, the second
      // empty. Without a further tab, npos makes substr take the rest of the line, so the last
      // field is stored before the loop ends.
      values.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    WpEntry entry;
    entry.callsign = typed_callsign(values.front());
    // Noted before the fields are counted, so a line refused for its fields still counts as a
    // repeat of its callsign. Empty callsigns are left out, or two of them would be told as one
    // callsign given twice.
    if (!entry.callsign.empty()) lines_of[entry.callsign].push_back(number);
    // The limit is the callsign and six values, 7 fields. Fewer are taken and leave the other
    // values empty. More must stop here: with an eighth field the loop below would read
    // value_options[6], past its end.
    if (values.size() > 1 + std::size(value_options)) {
      refusals[number] =
          entry.callsign + ": " + std::to_string(values.size()) + " fields, where an entry has 7";
      continue;
    }
    // Column 1 fills the home BBS and column 6 the location. The values are stored as they stand;
    // only the callsign is trimmed and upper-cased.
    for (std::size_t i = 1; i < values.size(); ++i) entry.*value_options[i - 1].field = values[i];
    entries.push_back(std::move(entry));
    numbers.push_back(number);
  }
  // Planned even when lines are already refused, so that the plan's own refusals are told in the
  // same attempt.
  const WpPlan plan = plan_entries(tool.files, parms, entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (plan.refused[i]) refusals[numbers[i]] = entries[i].callsign + ": " + *plan.refused[i];
  }
  for (const auto& [callsign, lines] : lines_of) {
    if (lines.size() < 2) continue;
    const Text twice =
        callsign + ": given on lines " + line_numbers(lines) + ": an import takes each once";
    // Beside a refusal of its own line, the line tells both.
    Text& refusal = refusals[lines[1]];
    // The lookup has just made an empty text if the line had no refusal yet. Otherwise the second
    // part drops the callsign and the ": " behind it, size() + 2 characters, because the first
    // part already names it.
    refusal = refusal.empty() ? twice : refusal + "; " + twice.substr(callsign.size() + 2);
  }
  for (const auto& [number, refusal] : refusals) {
    err << prefix << file_name << ":" << number << ": " << refusal << "\n";
  }
  const bool too_big = told_too_big(tool, parms, plan.too_big, plan.contents);
  if (!refusals.empty() || too_big) {
    // A file that would grow too big counts as one refusal beside those of the lines: 2 bad lines
    // and 1 such file are told as 3.
    const int count = static_cast<int>(refusals.size() + plan.too_big.size());
    err << prefix << "nothing imported: " << plural(count, "refusal", "refusals") << "\n";
    return wp_refused;
  }
  if (refused_directory(tool, plan.contents)) return wp_refused;
  if (command.dry_run) {
    show_changes(out, plan.before, plan.contents);
  } else {
    // Each file is replaced whole; should one fail, say which of them hold the new entries.
    std::size_t done = 0;
    // One file a call, so that the count is exact when one fails: if the second of 3 files fails,
    // the message says 1 of 3.
    for (const auto& [name, content] : plan.contents) {
      try {
        write_wp_files(tool.files, {{name, content}});
      } catch (const Failure& failed) {
        err << prefix << tool.cannot_write(name, failed.code())
            << "; the imported entries went into " << done << " of " << plan.contents.size()
            << " files, the others are as they were\n";
        // Nothing is rolled back: the files replaced so far keep the imported entries.
        return wp_refused;
      }
      ++done;
    }
  }
  int replaced = 0;
  for (const int n : plan.replaced) replaced += n;
  // An input without any entry line comes here too, as a success with 0 entries.
  out << (command.dry_run ? "would import " : "imported ")
      << plural(static_cast<int>(entries.size()), "entry", "entries") << " into "
      << plural(static_cast<int>(plan.contents.size()), "file", "files") << ", in place of "
      << plural(replaced, "earlier entry", "earlier entries")
      << (command.dry_run ? nothing_written : "") << "\n";
  return wp_done;
}

// The words of the commands that take no value options, with what each takes beside them.
struct CommandForm {
  const char* word;
  WpCommand::Kind kind;
  // The exact number, not a maximum: the parser refuses fewer as well as more.
  std::size_t operands;
  const char* what;  // the operands, as the usage error names them
  bool dry_run;      // takes -n, --dry-run
  bool expired;      // takes --expired
  bool before;       // takes --before DATE
};
// The words add and learn are not in the table, as each has a parser of its own. Two words may
// share a kind, as --help and -h do. The flags decide which options the parser accepts, so an
// option turned on here must also be handled where the command is carried out.
constexpr CommandForm command_forms[] = {
    {"--help", WpCommand::Kind::help, 0, "no argument", false, false, false},
    {"-h", WpCommand::Kind::help, 0, "no argument", false, false, false},
    {"--version", WpCommand::Kind::version, 0, "no argument", false, false, false},
    {"-V", WpCommand::Kind::version, 0, "no argument", false, false, false},
    {"remove", WpCommand::Kind::remove, 1, "one callsign", true, false, false},
    {"show", WpCommand::Kind::show, 1, "one callsign", false, false, false},
    {"list", WpCommand::Kind::list, 0, "no argument", false, true, true},
    {"export", WpCommand::Kind::export_all, 0, "no argument", false, true, true},
    {"import", WpCommand::Kind::import_file, 1, "one file", true, false, false},
    {"expire", WpCommand::Kind::expire, 0, "no argument", true, false, true},
    {"stats", WpCommand::Kind::stats, 0, "no argument", false, false, false},
    {"refile", WpCommand::Kind::refile, 0, "no argument", true, false, false},
    {"send-updates", WpCommand::Kind::send_updates, 0, "no argument", true, false, false},
};

// The match is of the whole word, so -n cannot be joined with another letter or be given a value.
bool is_dry_run_option(const std::string& word) {
  return word == "-n" || word == "--dry-run";
}

// The date of --before DATE or --before=DATE at arguments[i], i moved past it; none, with the
// error set, when there is no date.
std::optional<CalendarDate> before_date(const std::vector<std::string>& arguments, std::size_t& i,
                                        std::string& error) {
  std::string value;
  // The caller has matched either the bare word or the start "--before=", so the cut below always
  // lies within the word.
  if (arguments[i] != "--before") {
    value = arguments[i].substr(std::string("--before=").size());
  } else if (i + 1 < arguments.size()) {
    // Moves the caller's index too, so that its loop does not take the date for an operand.
    value = arguments[++i];
  }
  // True for --before as the last word, for "--before=" with nothing behind it, and for an empty
  // word as the date.
  if (value.empty()) {
    error = "--before takes a date (try --help)";
    return std::nullopt;
  }
  const std::optional<CalendarDate> date = read_wp_date(value);
  if (!date) {
    error =
        "--before takes a date as YYMMDD, MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD, "
        "not " +
        printable_text(value) + " (try --help)";
  }
  // An unreadable date leaves here as none, with the error set above.
  return date;
}

// Takes dry-run options, then the callsign, then options in any order. Only the form is checked;
// whether the callsign and values can be filed is left to the plan that add_entry makes.
std::optional<WpCommand> parse_add(const std::vector<std::string>& arguments, std::string& error) {
  WpCommand command;
  command.kind = WpCommand::Kind::add;
  std::size_t i = 1;
  for (; i < arguments.size() && is_dry_run_option(arguments[i]); ++i) command.dry_run = true;
  // Two dashes mean an option typed where the callsign belongs. A single dash is not caught: "-x"
  // is taken as the callsign "-X".
  if (i == arguments.size() || arguments[i].rfind("--", 0) == 0) {
    error = "add takes a callsign first (try --help)";
    return std::nullopt;
  }
  command.entry.callsign = typed_callsign(arguments[i]);
  for (++i; i < arguments.size(); ++i) {
    std::string option = arguments[i];
    if (is_dry_run_option(option)) {
      command.dry_run = true;
      continue;
    }
    std::optional<std::string> value;
    // Split at the first "=", so "--name=A=B" gives the value "A=B". "--name=" gives an empty
    // value, which is not the same as none: it is accepted and does not take the next word.
    if (const std::size_t equals = option.find('='); equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    const ValueOption* known = nullptr;
    for (const ValueOption& candidate : value_options) {
      if (option == candidate.name) known = &candidate;
    }
    if (known == nullptr) {
      error = "unknown option " + arguments[i] + " (try --help)";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        error = option + " takes a value (try --help)";
        return std::nullopt;
      }
      // The next word is taken whatever it looks like: "--name --zip" sets the name to "--zip".
      value = arguments[++i];
    }
    // An option given twice keeps its last value.
    command.entry.*known->field = *value;
  }
  return command;
}

}  // namespace

// Gives none, with the error set, when the words do not form a command. No file is read, so such
// mistakes are told even where there is no PARMS.BB.
std::optional<WpCommand> parse_wp_command(const std::vector<std::string>& arguments,
                                          std::string& error) {
  if (arguments.empty()) {
    error = "no command given (try --help)";
    return std::nullopt;
  }
  const std::string& word = arguments.front();
  if (word == "add") return parse_add(arguments, error);
  if (word == "learn") {
    WpCommand command;
    command.kind = WpCommand::Kind::learn;
    const std::optional<LearnOptions> options =
        parse_learn_options({arguments.begin() + 1, arguments.end()}, error);
    if (!options) return std::nullopt;
    command.learn = *options;
    // Kept in both places: changes_database looks at the command's own flag, while
    // learn_from_messages is given only the learn options.
    command.dry_run = options->dry_run;
    return command;
  }
  const CommandForm* form = nullptr;
  for (const CommandForm& candidate : command_forms) {
    if (word == candidate.word) form = &candidate;
  }
  if (form == nullptr) {
    error =
        (word.rfind('-', 0) == 0 ? "unknown option " : "unknown command ") + word + " (try --help)";
    return std::nullopt;
  }
  WpCommand command;
  command.kind = form->kind;
  // A command without options takes every word as an operand, one with a dash too: "show -x" asks
  // for the callsign "-X", and "stats -n" fails on the number of operands.
  const bool takes_options = form->dry_run || form->expired || form->before;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is shorter than 2 characters and so counts as an operand, which lets import name
    // the standard input.
    if (!takes_options || argument.size() < 2 || argument.front() != '-') {
      operands.push_back(argument);
    } else if (form->dry_run && is_dry_run_option(argument)) {
      command.dry_run = true;
    } else if (form->expired && argument == "--expired") {
      command.expired = true;
    } else if (form->before && (argument == "--before" || argument.rfind("--before=", 0) == 0)) {
      command.before = before_date(arguments, i, error);
      if (!command.before) return std::nullopt;
    } else {
      // An option that exists but not for this command ends here too, such as --expired with
      // remove.
      error = "unknown option " + argument + " (try --help)";
      return std::nullopt;
    }
  }
  // Must come before the operands are used: front() below relies on remove, show and import having
  // exactly one.
  if (operands.size() != form->operands) {
    error = word + " takes " + form->what + " (try --help)";
    return std::nullopt;
  }
  // The commands list and export use the date only with --expired, so alone it is refused rather
  // than ignored. For expire, form->expired is false, and --before stands by itself.
  if (command.before && !command.expired && form->expired) {
    error = "--before goes with --expired (try --help)";
    return std::nullopt;
  }
  if (command.kind == WpCommand::Kind::remove || command.kind == WpCommand::Kind::show) {
    command.entry.callsign = typed_callsign(operands.front());
  } else if (command.kind == WpCommand::Kind::import_file) {
    command.file = operands.front();
  }
  return command;
}

// Kept by hand, apart from the table of commands: a new command that writes must be added here, or
// it counts as one that only reads.
bool changes_database(const WpCommand& command) {
  using Kind = WpCommand::Kind;
  if (command.dry_run) return false;
  return command.kind == Kind::add || command.kind == Kind::remove ||
         command.kind == Kind::import_file || command.kind == Kind::expire ||
         command.kind == Kind::refile || command.kind == Kind::learn ||
         command.kind == Kind::send_updates;
}

// Narrower than changes_database: of the commands that write, only a real sending is named, as it
// appends to CONTINUE.OUT besides writing in the WP directory.
bool takes_run_locks(const WpCommand& command) {
  return command.kind == WpCommand::Kind::send_updates && !command.dry_run;
}

// Expects a command from parse_wp_command. A Failure thrown on the way becomes a message and
// wp_refused; any other exception passes through to the caller.
int run_wp_command(const WpCommand& command, Files& files, Clock& clock, const FileNaming& naming,
                   std::istream& input, std::ostream& out, std::ostream& err) {
  using Kind = WpCommand::Kind;
  // Answered before PARMS.BB is read, so that help and version work in any directory.
  if (command.kind == Kind::help) {
    out << usage_text;
    return wp_done;
  }
  if (command.kind == Kind::version) {
    out << "kolpar-wp " << kolpar_version << "\n";
    return wp_done;
  }
  // Holds references only, so it must not outlive this call.
  const Tool tool{files, naming, err};
  ParmsConfig parms;
  try {
    // A PARMS.BB that a run would not trust (or would read joined at a line ending in LF
    // alone) is refused in the run's words: kolpar-wp would file where a run never looks.
    FileSystem fs(files);
    ParmsReading reading = trace_parms(fs);
    // A PARMS.BB that is not taken comes back as a value with its reason, not as a Failure, and
    // needs this test of its own before its settings are used.
    if (!reading.trust.taken) {
      err << prefix << "cannot find " << tool.named(parms_name) << ": "
          << printable_text(reading.trust.reason) << "\n";
      return wp_refused;
    }
    // Moved out of the reading, which ends with this block, while the commands below still need
    // the settings.
    parms = std::move(reading.config);
    // The WP directory is opened once: every change lands in the directory it opened.
    fs.hold_directory(directory_of_name(parms.bbwpag_dir));
  } catch (const Failure& failed) {
    err << prefix << tool.cannot("read", parms_name, Access::read_only, failed.code()) << "\n";
    return wp_refused;
  }
  // The day entries expire before: the one given, else today.
  const ClockReading now = clock.now();
  // Worked out once, so that a listing that runs past midnight compares all its entries with the
  // same day. Only list, export and expire use it; learn and send-updates are given the clock
  // itself.
  const CalendarDate day = command.before.value_or(CalendarDate{now.year, now.month, now.day});
  try {
    switch (command.kind) {
      case Kind::add:
        return add_entry(tool, parms, command, out);
      case Kind::remove:
        return remove_entries(tool, parms, command, out);
      case Kind::show:
        return show_entry(tool, parms, command.entry.callsign, out);
      case Kind::list:
        return list_all(tool, parms, command, day, out);
      case Kind::export_all:
        return export_all(tool, parms, command, day, out);
      case Kind::import_file:
        return import_entries(tool, parms, command, input, out);
      case Kind::expire:
        return expire_entries(tool, parms, day, command.dry_run, out);
      case Kind::stats:
        return print_stats(tool, parms, out);
      case Kind::refile:
        return refile_entries(tool, parms, command.dry_run, out);
      case Kind::learn:
        return learn_from_messages(command.learn, files, naming, parms, clock, out, err);
      case Kind::send_updates:
        return send_updates(command.dry_run, files, naming, parms, clock, out, err);
      // Both have returned above; they are named so that the switch needs no default.
      case Kind::help:
      case Kind::version:
        break;
    }
  } catch (const Failure& failed) {
    // A file that cannot be read, named by the failure, before anything was written: every
    // write is told where it is made.
    err << prefix << tool.cannot("read", failed.context(), Access::read_only, failed.code())
        << "\n";
    return wp_refused;
  }
  return wp_done;
}

}  // namespace kolpar
