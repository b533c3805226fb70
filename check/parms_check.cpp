// The check of the parameter file: "PARMS.BB" as a run reads and trusts it, the key lines a run
// never reads, the values it cuts or cannot use, and the directories they name. "PARMS.BB" is
// read by the run's own reading (trace_parms), which also reports the key lines past the eighth
// counted key that a run never reads. A value's line is the last line that a run reads for its
// key.
#include "check/findings.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/failure.h"

namespace kolpar::checking {

namespace {

// With a five-digit number and "_", a message identifier of 12 bytes leaves 6 for BID_SIGN.
constexpr std::size_t max_bid_sign_bytes = 6;
// The log's header is 43 bytes plus twice the sign; from 19 bytes it is never under 80.
constexpr std::size_t min_undeleted_sign_bytes = 19;

// What a run does with a counted key that it never reads, its field left empty; and the same
// for a key line past the eighth counted key when the key was not read before.
struct EmptyKey {
  const char* key;
  const char* missing;
  const char* unread;
};
constexpr std::array<EmptyKey, 8> empty_keys = {{
    {"BB_SIGN", "replies go out from an empty callsign", nullptr},
    {"BB_ADDR", "replies name no sender BBS", nullptr},
    {"BB_HIER_ADDR", "replies carry no hierarchical address", nullptr},
    {"BID_SIGN", "reply identifiers end in \"_\"", nullptr},
    {"H_LOOKUP_FILE",
     "a run does not use its value but counts it: without it the reading goes on past the other "
     "seven keys",
     "harmless, since a run does not use its value"},
    {"MSG_FILE", "a run shows \"Cant find \" and ends at once", nullptr},
    {"MSG_DIR", "a run looks for the message texts in the current directory", nullptr},
    {"SEND_WP_TO_BBS", ";FWD_WP_TO_BBS has no default", nullptr},
}};

// A directory value that a file name can be glued to: empty (the current directory), ending in
// a separator, or a drive alone ("C:" + "LAST.WPS").
bool ends_as_directory(const Text& value) {
  if (value.empty()) return true;
  const char last = value.back();
  return last == '\\' || last == '/' || (value.size() == 2 && has_drive(value));
}

const EmptyKey& empty_key(const Text& key) {
  for (const EmptyKey& k : empty_keys) {
    if (key == k.key) return k;
  }
  return empty_keys[0];  // every counted key is in the table
}

// What a run uses for a ";" setting that it never reads at the given line.
Text setting_in_force(Check& check, const Text& key) {
  const ParmsConfig& config = check.parms.config;
  const int line = check.line_of(key);
  const Text from = line > 0 ? " (line " + std::to_string(line) + ")" : Text(" (the default)");
  if (key == ";BBWPAG_DIR") {
    return config.bbwpag_dir.empty() && line == 0 ? Text("the current directory")
                                                  : check.dos_name(config.bbwpag_dir) + from;
  }
  if (key == ";WP_FILE_TYPE") return quoted(config.wp_file_type) + from;
  if (line > 0) return quoted(check.read_line_of(key)->value) + from;
  return quoted(config.fwd_wp_to_bbs) + " (from SEND_WP_TO_BBS)";
}

// Key lines that a run never reads, values cut at 60 characters, counted keys missing.
void check_key_lines(Check& check) {
  const Text stop = "(line " + std::to_string(check.parms.stop_line) + ")";
  for (const ParmsLine& line : check.parms.lines) {
    if (line.read) {
      if (line.cut) {
        check.parms_finding(line.number, line.key + " value longer than 60 characters",
                            "a run takes only its first 60, " + quoted(line.value));
      }
      continue;
    }
    if (line.key.front() == ';') {
      check.parms_finding(line.number, line.key + " after the eighth counted key " + stop,
                          "a run never reads it and uses " + setting_in_force(check, line.key));
    } else if (const ParmsLine* earlier = check.read_line_of(line.key)) {
      check.parms_finding(line.number,
                          line.key + " given again after the eighth counted key " + stop,
                          "a run never reads it and uses " + quoted(earlier->value) + " (line " +
                              std::to_string(earlier->number) + ")");
    } else {
      const EmptyKey& k = empty_key(line.key);
      check.parms_finding(line.number, line.key + " after the eighth counted key " + stop,
                          k.unread != nullptr
                              ? Text(k.unread)
                              : "a run never reads it and leaves it empty, so " + Text(k.missing));
    }
  }
  for (const EmptyKey& k : empty_keys) {
    const bool anywhere = std::any_of(check.parms.lines.begin(), check.parms.lines.end(),
                                      [&](const ParmsLine& line) { return line.key == k.key; });
    if (!anywhere) {
      check.parms_finding(0, Text(k.key) + " missing", k.missing);
    }
  }
}

// A directory value: its ending, its drive, its existence. Gives true when files can be found
// in it.
bool check_directory(Check& check, const Text& key, const Text& value, const Text& glued,
                     const Text& when) {
  if (value.empty()) return true;
  const int line = check.line_of(key);
  const Text named = key + " " + check.dos_name(value);
  if (!ends_as_directory(value)) {
    check.parms_finding(line, named + " does not end in \"\\\"", glued);
    return false;
  }
  int code = 0;
  const std::optional<NameProbe> probe = check.probe(value, code);
  if (!probe) {
    if (has_drive(value)) {
      check.parms_finding(line, named + unset_drive(value),
                          "a run stops with error " + std::to_string(code) + " " + when);
    } else {
      check.parms_finding(line, named + " cannot be looked up (error " + std::to_string(code) + ")",
                          "a run stops with error " + std::to_string(code) + " " + when);
    }
    return false;
  }
  if (probe->kind != NameKind::directory) {
    check.parms_finding(line, named + " names no existing directory",
                        "a run stops with error 76 " + when);
    return false;
  }
  return true;
}

void check_values(Check& check) {
  const ParmsConfig& config = check.parms.config;
  if (config.fwd_wp_to_bbs.empty()) {
    int line = check.line_of(";FWD_WP_TO_BBS");
    if (line == 0) line = check.line_of("SEND_WP_TO_BBS");
    check.parms_finding(line, "no forward address (;FWD_WP_TO_BBS and SEND_WP_TO_BBS are empty)",
                        "replies would read \" sent to  for processing\" and the forward messages "
                        "would have no addressee");
  }
  struct Width {
    const char* key;
    const Text& value;
    std::size_t bytes;
    const char* field;
  };
  const Width widths[] = {
      {"BB_SIGN", config.bb_sign, 6, "sender"},
      {"BB_ADDR", config.bb_addr, 10, "sender BBS"},
      {"BB_HIER_ADDR", config.bb_hier_addr, 32, "hierarchical address"},
  };
  for (const Width& w : widths) {
    if (w.value.size() <= w.bytes) continue;
    check.parms_finding(check.line_of(w.key),
                        Text(w.key) + " " + quoted(w.value) + " is longer than " +
                            std::to_string(w.bytes) + " bytes",
                        "a reply record holds only its first " + std::to_string(w.bytes) + ", " +
                            quoted(w.value.substr(0, w.bytes)) + ", as its " + w.field);
  }
  if (config.bid_sign.size() > max_bid_sign_bytes) {
    // The identifier is the number, "_" and the sign: 12 bytes at most.
    const std::size_t digits = config.bid_sign.size() >= 11 ? 1 : 12 - config.bid_sign.size();
    Text first = "1";
    first.append(digits - 1, '0');
    check.parms_finding(
        check.line_of("BID_SIGN"),
        "BID_SIGN " + quoted(config.bid_sign) + " makes message identifiers longer than 12 bytes",
        "replies to messages from " + (digits == 1 ? Text("0") : first) +
            " on get identifiers cut to 12 bytes");
  }
  if (config.bb_sign.size() >= min_undeleted_sign_bytes) {
    check.parms_finding(check.line_of("BB_SIGN"),
                        "BB_SIGN " + quoted(config.bb_sign) + " has 19 bytes or more",
                        "the log's header alone is then 81 bytes or more, so a run never deletes "
                        "KOLPAR.LOG");
  }
}

}  // namespace

std::optional<int> take_parms(Check& check, std::ostream& out) {
  try {
    check.parms = trace_parms(check.fs);
  } catch (const Failure& f) {
    check.fs.close_all_files();
    const Text consequence =
        f.code() == failure::file_not_found || f.code() == failure::bad_file_number
            ? "a run shows \"Cant find PARMS.BB\" and ends"
            : "a run stops with error " + std::to_string(f.code()) + " at its start";
    out << check.located("PARMS.BB", 0) << ": cannot be read (error " << f.code()
        << "): " << consequence << "\n"
        << "1 finding\n";
    return 2;
  }

  // A PARMS.BB that a run refuses (for whose it is, who may write it, or a line ending in LF
  // alone) is the one finding: a run takes none of its settings, so nothing they name is looked
  // at.
  const ParmsTrust& trust = check.parms.trust;
  if (!trust.taken) {
    const Text wrong = trust.line != 0 ? "ends in LF alone, where CR LF is needed" : trust.reason;
    out << check.located("PARMS.BB", trust.line) << ": " << printable_text(wrong)
        << ": a run refuses the file (\"Cant find PARMS.BB\") and takes none of its settings; "
           "mend it: "
        << printable_text(trust.mend) << "\n"
        << "1 finding\n";
    return 1;
  }
  if (!trust.note.empty()) {
    out << check.located("PARMS.BB", 0) << ": note: " << printable_text(trust.note) << "\n";
  }
  return std::nullopt;
}

UsableDirectories check_parms_values(Check& check) {
  check_key_lines(check);
  check_values(check);
  const ParmsConfig& config = check.parms.config;
  const bool wp_directory = check_directory(
      check, ";BBWPAG_DIR", config.bbwpag_dir,
      "a run keeps " + check.dos_name(config.bbwpag_dir + "LAST.WPS") + " and " +
          check.dos_name(config.bbwpag_dir + "KOLPAR.LOG") +
          " and looks callsigns up in files such as " + check.dos_name(config.bbwpag_dir + "0L.WP"),
      "at its start");
  const bool msg_directory = check_directory(
      check, "MSG_DIR", config.msg_dir,
      "a run reads the message texts as " + check.dos_name(config.msg_dir + "BB<number>.MSG") +
          ", finds none and answers every request that lists callsigns \"No "
          "requests reached this server\"",
      "at the first request");
  return {wp_directory, msg_directory};
}

}  // namespace kolpar::checking
