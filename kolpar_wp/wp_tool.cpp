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
#include "platform/clocks.h"
#include "reply/reply_text.h"
#include "store/answer.h"
#include "wp/wp_edit.h"

namespace kolpar {

namespace {

const char* const usage_text =
    "Usage: kolpar-wp COMMAND [ARGUMENTS]\n"
    "\n"
    "Keeps the white-pages database of the Kolpar run in the current directory. It\n"
    "reads PARMS.BB there as a run does and files every entry in the WP file\n"
    "(;BBWPAG_DIR, ;WP_FILE_TYPE) where a run looks for its callsign.\n"
    "\n"
    "  add CALL [OPTIONS]  add the entry of CALL in place of every entry it has;\n"
    "                      the options --home, --last-on, --expires, --name, --zip\n"
    "                      and --location each take a value (--name X or --name=X)\n"
    "  remove CALL         remove every entry of CALL\n"
    "  show CALL           print the lines a run would answer for CALL\n"
    "  list                every entry, one a line, with its file\n"
    "  export              the whole database as tab-separated lines: callsign,\n"
    "                      home BBS, last on, expires on, name, zipcode, location\n"
    "  import FILE         add or replace the entries of such a file (\"-\": standard\n"
    "                      input); lines beginning with \"#\" and blank lines are\n"
    "                      passed over\n"
    "  learn [--all] [-v] [-n]\n"
    "                      file the home BBS and last-on date of every sender of the\n"
    "                      messages after the last learn (--all: of every message);\n"
    "                      -v a line a callsign, -n (--dry-run) writes nothing\n"
    "  --help, -h          show this text\n"
    "  --version, -V       show the version\n"
    "\n"
    "Only the location may hold blanks. A change that would make a WP file 32768\n"
    "bytes or longer is refused; import writes nothing when it refuses an entry.\n"
    "\n"
    "Exit status: 0 done; 1 refused, not found or failed; 2 usage; 75 when add,\n"
    "remove, import or learn meets a Kolpar run working in the WP directory.\n";

const char* const prefix = "kolpar-wp: ";
const char* const parms_name = "PARMS.BB";

// The options of add, by the field they fill.
struct ValueOption {
  const char* name;
  Text WpEntry::*field;
};
constexpr ValueOption value_options[] = {
    {"--home", &WpEntry::home_bbs},      {"--last-on", &WpEntry::last_on},
    {"--expires", &WpEntry::expires_on}, {"--name", &WpEntry::name},
    {"--zip", &WpEntry::zipcode},        {"--location", &WpEntry::location},
};

// A callsign as typed: blanks around it dropped, upper-cased as a run upper-cases a query line.
Text typed_callsign(const std::string& typed) {
  Text callsign = trim_blanks(typed.substr(0, static_cast<std::size_t>(max_text_length)));
  return upper_text(callsign);
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a command works with: the files, how its messages name them, and where they go.
struct Tool {
  Files& files;
  const FileNaming& naming;
  std::ostream& err;

  // A file as the messages name it: the DOS name with its Linux path beside it,
  // "WP\0L.WP (/srv/bbs/WP/0L.WP)".
  std::string named(const Text& name) const {
    const std::string path = naming.path(name);
    if (path.empty() || path == name) return printable_text(name);
    return printable_text(name) + " (" + printable_text(path) + ")";
  }
  // "cannot read WP\0L.WP (/srv/bbs/WP/0L.WP): Permission denied", without the prefix.
  std::string cannot(const char* doing, const Text& name, Access access, int failure) const {
    return std::string("cannot ") + doing + " " + named(name) + ": " +
           naming.reason(name, access, failure);
  }
  // A file that a replacement or removal failed on: its directory is what Linux may refuse.
  std::string cannot_write(const Text& name, int failure) const {
    return std::string("cannot write ") + named(name) + ": " +
           naming.reason(directory_of_name(name), Access::write_only, failure);
  }
};

std::string too_big_message(const Tool& tool, const WpPlan& plan, const Text& name) {
  return tool.named(name) + " would be " + std::to_string(plan.contents.at(name).size()) +
         " bytes: a run reads WP files of at most " + std::to_string(wp_file_limit - 1) + " bytes";
}

// True when the lines of PARMS.BB end in LF alone, so that a run reads the file as one line: its
// first line as a run reads it (up to the first CR) holds a LF, or it holds a LF and no CR LF.
// A file that is not there gives false; the reading tells it.
bool lf_line_ends(Files& files) {
  FileSystem fs(files);
  // In parts: a file of any size is scanned without holding it whole.
  constexpr std::size_t part_size = 65536;
  bool lf = false;
  bool cr = false;
  char previous = 0;
  for (std::int64_t offset = 0;;) {
    const std::optional<FilePart> part = fs.read_part(parms_name, offset, part_size);
    if (!part || part->bytes.empty()) return lf;
    for (const char c : part->bytes) {
      if (c == '\n') {
        if (!cr) return true;
        if (previous == '\r') return false;
        lf = true;
      }
      if (c == '\r') cr = true;
      previous = c;
    }
    offset += static_cast<std::int64_t>(part->bytes.size());
  }
}

// The WP file a run looks into for the callsign; none, with the reason told, for a callsign
// that a run could never find.
std::optional<Text> file_of(const Text& callsign, const ParmsConfig& parms, std::ostream& err) {
  if (const std::optional<Text> refusal = unfindable(callsign, parms)) {
    err << prefix << callsign << ": " << *refusal << "\n";
    return std::nullopt;
  }
  return wp_file_name(callsign, parms);
}

// kolpar-wp writes no WP file in place: a WP directory it may not write refuses the change
// before anything is written, naming the directory. True when it does.
bool refused_directory(const Tool& tool, const std::map<Text, Text>& contents) {
  std::optional<UnwritableFile> unwritable;
  try {
    unwritable = unwritable_directory(tool.files, contents);
  } catch (const Failure& failed) {
    tool.err << prefix << tool.cannot_write(failed.context(), failed.code()) << "\n";
    return true;
  }
  if (!unwritable) return false;
  tool.err << prefix << "cannot write " << tool.named(unwritable->name) << ": the directory "
           << printable_text(unwritable->directory_path) << " cannot be written: "
           << tool.naming.reason(unwritable->directory, Access::write_only,
                                 failure::path_file_access_error)
           << "; nothing changed\n";
  return true;
}

// Writes the files of a change; a failure is told, naming the file. True when all are written.
bool written(const Tool& tool, const std::map<Text, Text>& contents) {
  try {
    write_wp_files(tool.files, contents);
  } catch (const Failure& failed) {
    tool.err << prefix << tool.cannot_write(failed.context(), failed.code())
             << "; it is as it was\n";
    return false;
  }
  return true;
}

int add_entry(const Tool& tool, const ParmsConfig& parms, const WpEntry& entry) {
  std::ostream& err = tool.err;
  const WpPlan plan = plan_entries(tool.files, parms, {entry});
  if (plan.refused.front())
    err << prefix << entry.callsign << ": " << *plan.refused.front() << "\n";
  for (const Text& name : plan.too_big) err << prefix << too_big_message(tool, plan, name) << "\n";
  if (plan.refuses_any() || refused_directory(tool, plan.contents)) return wp_refused;
  if (!written(tool, plan.contents)) return wp_refused;
  err << prefix << entry.callsign << " filed in " << tool.named(plan.file_names.front());
  if (plan.replaced.front() > 0) {
    err << " in place of " << plural(plan.replaced.front(), "entry", "entries");
  }
  err << "\n";
  return wp_done;
}

int remove_entries(const Tool& tool, const ParmsConfig& parms, const Text& callsign) {
  std::ostream& err = tool.err;
  const std::optional<Text> name = file_of(callsign, parms, err);
  if (!name) return wp_refused;
  const std::optional<Text> content = read_whole_file(tool.files, *name);
  const WpFileChange change = without_callsign(content.value_or(Text()), callsign);
  if (change.replaced == 0) {
    err << prefix << "no entry of " << callsign << " in " << tool.named(*name) << "\n";
    return wp_refused;
  }
  const std::map<Text, Text> contents = {{*name, change.content}};
  if (refused_directory(tool, contents) || !written(tool, contents)) return wp_refused;
  err << prefix << "removed " << plural(change.replaced, "entry", "entries") << " of " << callsign
      << " from " << tool.named(*name) << "\n";
  // A line kept as it is may still hold what a run searches for.
  if (change.content.find("C~" + callsign + " ") != Text::npos) {
    err << prefix << tool.named(*name) << " still holds \"C~" << callsign
        << " \" in a line that is no entry of it: a run finds it there\n";
    return wp_refused;
  }
  return wp_done;
}

int show_entry(const Tool& tool, const ParmsConfig& parms, const Text& callsign,
               std::ostream& out) {
  std::ostream& err = tool.err;
  const std::optional<Text> name = file_of(callsign, parms, err);
  if (!name) return wp_refused;
  FileSystem fs(tool.files);
  LookupResult result;
  try {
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
  outcome.kind =
      result.outcome == LookupOutcome::found ? OutcomeKind::found : OutcomeKind::not_found;
  outcome.callsign = callsign;
  outcome.entry = result.entry;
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
  out << reply_text;
  if (result.outcome == LookupOutcome::found) {
    err << prefix << "found in " << tool.named(*name) << "\n";
    return wp_done;
  }
  err << prefix << "no entry of " << callsign << " in " << tool.named(*name) << "\n";
  return wp_refused;
}

int list_all(Files& files, const ParmsConfig& parms, std::ostream& out) {
  for (const WpListed& item : list_entries(files, parms)) {
    out << item.file << ": " << item.line;
    if (item.unused) out << "  (never answered: " << *item.unused << ")";
    out << "\n";
  }
  return wp_done;
}

int export_all(const Tool& tool, const ParmsConfig& parms, std::ostream& out) {
  int status = wp_done;
  for (const WpListed& item : list_entries(tool.files, parms)) {
    if (item.unused) continue;
    WpEntry entry = item.entry;
    // When Q~ ends its line, a run keeps the CR of the line end in the home BBS; it is no part
    // of the value and cannot be imported.
    while (!entry.home_bbs.empty() && entry.home_bbs.back() == '\r') entry.home_bbs.pop_back();
    std::optional<Text> refusal = callsign_refusal(entry.callsign, parms);
    if (!refusal) refusal = entry_refusal(stored_entry(entry));
    if (refusal) {
      tool.err << prefix << tool.named(item.file) << ": " << entry.callsign
               << ": not exported: " << *refusal << "\n";
      status = wp_refused;
      continue;
    }
    out << entry.callsign << '\t' << entry.home_bbs << '\t' << entry.last_on << '\t'
        << entry.expires_on << '\t' << entry.name << '\t' << entry.zipcode << '\t' << entry.location
        << '\n';
  }
  return status;
}

int import_entries(const Tool& tool, const ParmsConfig& parms, const std::string& file_name,
                   std::istream& input) {
  std::ostream& err = tool.err;
  // Refusals by line number, so that they come out in the order of the file.
  std::map<int, Text> refusals;
  std::vector<WpEntry> entries;
  std::vector<int> numbers;
  std::string line;
  for (int number = 1; std::getline(input, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> values;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      values.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    WpEntry entry;
    entry.callsign = typed_callsign(values.front());
    if (values.size() > 1 + std::size(value_options)) {
      refusals[number] =
          entry.callsign + ": " + std::to_string(values.size()) + " fields, where an entry has 7";
      continue;
    }
    for (std::size_t i = 1; i < values.size(); ++i) entry.*value_options[i - 1].field = values[i];
    entries.push_back(std::move(entry));
    numbers.push_back(number);
  }
  const WpPlan plan = plan_entries(tool.files, parms, entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (plan.refused[i]) refusals[numbers[i]] = entries[i].callsign + ": " + *plan.refused[i];
  }
  for (const auto& [number, refusal] : refusals) {
    err << prefix << file_name << ":" << number << ": " << refusal << "\n";
  }
  for (const Text& name : plan.too_big) err << prefix << too_big_message(tool, plan, name) << "\n";
  if (!refusals.empty() || !plan.too_big.empty()) {
    const int count = static_cast<int>(refusals.size() + plan.too_big.size());
    err << prefix << "nothing imported: " << plural(count, "refusal", "refusals") << "\n";
    return wp_refused;
  }
  if (refused_directory(tool, plan.contents)) return wp_refused;
  // Each file is replaced whole; should one fail, say which of them hold the new entries.
  std::size_t done = 0;
  for (const auto& [name, content] : plan.contents) {
    try {
      write_wp_files(tool.files, {{name, content}});
    } catch (const Failure& failed) {
      err << prefix << tool.cannot_write(name, failed.code()) << "; the imported entries went into "
          << done << " of " << plan.contents.size() << " files, the others are as they were\n";
      return wp_refused;
    }
    ++done;
  }
  int replaced = 0;
  for (const int n : plan.replaced) replaced += n;
  err << prefix << "imported " << plural(static_cast<int>(entries.size()), "entry", "entries")
      << " into " << plural(static_cast<int>(plan.contents.size()), "file", "files")
      << ", in place of " << plural(replaced, "earlier entry", "earlier entries") << "\n";
  return wp_done;
}

}  // namespace

std::optional<WpCommand> parse_wp_command(const std::vector<std::string>& arguments,
                                          std::string& error) {
  WpCommand command;
  if (arguments.empty()) {
    error = "no command given (try --help)";
    return std::nullopt;
  }
  const std::string& word = arguments.front();
  const std::size_t rest = arguments.size() - 1;
  const auto wants = [&](std::size_t n, const char* what) {
    if (rest == n) return true;
    error = word + " takes " + what + " (try --help)";
    return false;
  };
  if (word == "--help" || word == "-h") {
    if (!wants(0, "no argument")) return std::nullopt;
    command.kind = WpCommand::Kind::help;
  } else if (word == "--version" || word == "-V") {
    if (!wants(0, "no argument")) return std::nullopt;
    command.kind = WpCommand::Kind::version;
  } else if (word == "list" || word == "export") {
    if (!wants(0, "no argument")) return std::nullopt;
    command.kind = word == "list" ? WpCommand::Kind::list : WpCommand::Kind::export_all;
  } else if (word == "remove" || word == "show") {
    if (!wants(1, "one callsign")) return std::nullopt;
    command.kind = word == "remove" ? WpCommand::Kind::remove : WpCommand::Kind::show;
    command.entry.callsign = typed_callsign(arguments[1]);
  } else if (word == "import") {
    if (!wants(1, "one file")) return std::nullopt;
    command.kind = WpCommand::Kind::import_file;
    command.file = arguments[1];
  } else if (word == "learn") {
    command.kind = WpCommand::Kind::learn;
    const std::optional<LearnOptions> options =
        parse_learn_options({arguments.begin() + 1, arguments.end()}, error);
    if (!options) return std::nullopt;
    command.learn = *options;
  } else if (word == "add") {
    command.kind = WpCommand::Kind::add;
    if (rest == 0 || arguments[1].rfind("--", 0) == 0) {
      error = "add takes a callsign first (try --help)";
      return std::nullopt;
    }
    command.entry.callsign = typed_callsign(arguments[1]);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      std::string option = arguments[i];
      std::optional<std::string> value;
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
        value = arguments[++i];
      }
      command.entry.*known->field = *value;
    }
  } else {
    error =
        (word.rfind('-', 0) == 0 ? "unknown option " : "unknown command ") + word + " (try --help)";
    return std::nullopt;
  }
  return command;
}

bool changes_database(const WpCommand& command) {
  using Kind = WpCommand::Kind;
  return command.kind == Kind::add || command.kind == Kind::remove ||
         command.kind == Kind::import_file || command.kind == Kind::learn;
}

int run_wp_command(const WpCommand& command, Files& files, const FileNaming& naming,
                   std::istream& input, std::ostream& out, std::ostream& err) {
  using Kind = WpCommand::Kind;
  if (command.kind == Kind::help) {
    out << usage_text;
    return wp_done;
  }
  if (command.kind == Kind::version) {
    out << "kolpar-wp " << kolpar_version << "\n";
    return wp_done;
  }
  const Tool tool{files, naming, err};
  ParmsConfig parms;
  try {
    if (lf_line_ends(files)) {
      const std::string path = naming.path(parms_name);
      // The commands are given for the file as it stands, whatever the case of its name.
      const std::size_t slash = path.rfind('/');
      const std::string file =
          path.empty() ? std::string(parms_name) : printable_text(path.substr(slash + 1));
      err << prefix << "cannot use " << tool.named(parms_name) << ": " << parms_name
          << " has LF line ends, where CR LF is needed: convert it with sed -i 's/$/\\r/' " << file
          << ", or unix2dos " << file << "\n";
      return wp_refused;
    }
    FileSystem fs(files);
    parms = read_parms(fs);
  } catch (const Failure& failed) {
    err << prefix << tool.cannot("read", parms_name, Access::read_only, failed.code()) << "\n";
    return wp_refused;
  }
  try {
    switch (command.kind) {
      case Kind::add:
        return add_entry(tool, parms, command.entry);
      case Kind::remove:
        return remove_entries(tool, parms, command.entry.callsign);
      case Kind::show:
        return show_entry(tool, parms, command.entry.callsign, out);
      case Kind::list:
        return list_all(files, parms, out);
      case Kind::export_all:
        return export_all(tool, parms, out);
      case Kind::import_file:
        return import_entries(tool, parms, command.file, input);
      case Kind::learn: {
        SystemClock clock;
        return learn_from_messages(command.learn, files, naming, parms, clock, out, err);
      }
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
