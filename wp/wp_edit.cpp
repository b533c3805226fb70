// Keeping the white-pages database.
//
// Implementation notes:
// - Every check is made against the run's own reading: a new entry's line is taken apart by
//   parse_wp_entry and must give back the values it was made from, and a callsign must come out
//   of a query line and name a WP file exactly as a run names it.
// - A run answers with the first "C~" + callsign + blank of the file, wherever it stands; so a
//   new entry takes the place of the first entry it replaces and moves to the top of the file
//   only when another line would still be found before it.
// - Contents are plain strings here, not texts: a file that already passed the limit must
//   still be read, listed and made smaller.
#include "wp/wp_edit.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/files.h"
#include "wp/query_lines.h"

namespace kolpar {

namespace {

const Text crlf = "\r\n";

// Bytes that no line of a WP file, or no field of an export, can carry.
bool holds_line_break(const Text& value) {
  return value.find_first_of(std::string("\r\n\x1a", 3)) != Text::npos;
}

bool holds_blank(const Text& value) {
  return value.find(' ') != Text::npos;
}

// The fields of an entry after the callsign, with the names the messages give them.
struct Field {
  const char* label;
  Text WpEntry::*value;
  bool cut;  // a run cuts trailing blanks and control bytes from it
};
constexpr Field fields[] = {
    {"home BBS", &WpEntry::home_bbs, false},    {"last on", &WpEntry::last_on, true},
    {"expires on", &WpEntry::expires_on, true}, {"name", &WpEntry::name, true},
    {"zipcode", &WpEntry::zipcode, true},       {"location", &WpEntry::location, true},
};
constexpr const char* tags[] = {"Q~", "O~", "E~", "N~", "Z~", "L~"};

Text cut_trailing_controls(const Text& value) {
  std::size_t n = value.size();
  while (n > 0 && static_cast<unsigned char>(value[n - 1]) <= 32) --n;
  return value.substr(0, n);
}

Text quoted(const Text& value) {
  return "\"" + value + "\"";
}

// The entry line a run builds from a file line: without its LF, one blank appended.
Text run_entry_line(const Text& line_bytes) {
  Text line = line_bytes;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  line += ' ';
  return line;
}

// The callsign of a line that holds an entry, else empty.
Text entry_callsign(const Text& line_bytes) {
  if (line_bytes.compare(0, 2, "C~") != 0) return {};
  const std::size_t blank = line_bytes.find(' ', 2);
  if (blank == Text::npos || blank == 2) return {};
  const Text callsign = line_bytes.substr(2, blank - 2);
  // A line break inside the word is a LF that ends the line early: no entry then.
  return holds_line_break(callsign) ? Text() : callsign;
}

Text search_pattern(const Text& callsign) {
  return "C~" + callsign + " ";
}

Text joined(const std::vector<WpLine>& lines) {
  Text content;
  for (const WpLine& line : lines) content += line.bytes;
  return content;
}

// The last part of a DOS name, upper-cased: the name a run's file is known by in its directory.
Text last_part(const Text& name) {
  const std::size_t separator = name.find_last_of("\\/:");
  return upper_text(separator == Text::npos ? name : name.substr(separator + 1));
}

}  // namespace

std::optional<Text> callsign_refusal(const Text& callsign, const ParmsConfig& parms) {
  if (std::optional<Text> unfound = unfindable(callsign, parms)) return unfound;
  if (callsign.find("C~") != Text::npos) {
    return Text("holds \"C~\", where a run would see the entry of another callsign");
  }
  return std::nullopt;
}

std::optional<Text> unfindable(const Text& callsign, const ParmsConfig& parms) {
  if (callsign.empty()) return Text("no callsign given");
  if (holds_blank(callsign))
    return Text("holds a blank: a run takes only the first word of a line");
  if (holds_line_break(callsign) || callsign.find('\t') != Text::npos) {
    return Text("holds a CR, LF, tab or end-of-file byte");
  }
  if (upper_text(callsign) != callsign) {
    return Text("holds lower-case letters, which no query line gives: a run upper-cases them");
  }
  // A "?" before the callsign is the one thing a query line may add to it.
  const QueryLine query = parse_query_line("?" + callsign);
  if (query.kind != LineKind::callsign)
    return Text("holds no digit: a run takes such a line for an invalid one");
  if (query.callsign != callsign) return Text("no query line gives this callsign");
  if (callsign.front() == '/') return Text("begins with \"/\": a run skips such a callsign");
  if (!wp_group_digit(callsign, parms)) {
    return Text(
        "its second-to-last character belongs to no WP file group: a run abandons the "
        "request that asks for it");
  }
  if (!wp_file_name(callsign, parms)) {
    return Text("its last character cannot stand in a file name: a run skips it");
  }
  return std::nullopt;
}

WpEntry stored_entry(WpEntry entry) {
  for (const Field& field : fields) {
    if (field.cut) entry.*field.value = cut_trailing_controls(entry.*field.value);
  }
  return entry;
}

std::optional<Text> entry_refusal(const WpEntry& entry) {
  for (const Field& field : fields) {
    const Text& value = entry.*field.value;
    const Text label = field.label;
    if (holds_line_break(value)) return "the " + label + " holds a CR, LF or end-of-file byte";
    if (value.find('\t') != Text::npos) {
      return "the " + label + " holds a tab, which separates the fields of an export";
    }
    if (holds_blank(value) && field.value != &WpEntry::location) {
      return "the " + label + " holds a blank, where a run cuts it off: only the location may " +
             "hold blanks (put the words in the location)";
    }
    if (value.find("C~") != Text::npos) {
      return "the " + label + " holds \"C~\", where a run would see the entry of another " +
             "callsign";
    }
  }
  const Text line = wp_entry_line(entry);
  if (line.size() >= static_cast<std::size_t>(max_text_length))
    return Text("the entry is too long");
  // The line as a run reads it: without its LF, the CR kept, one blank appended.
  const WpEntry read_back = parse_wp_entry(run_entry_line(line));
  for (const Field& field : fields) {
    if (read_back.*field.value != entry.*field.value) {
      return "a run would read the " + Text(field.label) + " back as " +
             quoted(read_back.*field.value) + " (a value holds the tag of a later field)";
    }
  }
  if (read_back.callsign != entry.callsign)
    return Text("a run would read the callsign back wrongly");
  return std::nullopt;
}

Text wp_entry_line(const WpEntry& entry) {
  Text line = "C~" + entry.callsign;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    line += ' ';
    line += tags[i];
    line += entry.*fields[i].value;
  }
  line += crlf;
  return line;
}

std::vector<WpLine> split_wp_lines(const Text& content) {
  std::vector<WpLine> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t lf = content.find('\n', start);
    const std::size_t end = lf == Text::npos ? content.size() : lf + 1;
    WpLine line;
    line.bytes = content.substr(start, end - start);
    line.callsign = entry_callsign(line.bytes);
    lines.push_back(std::move(line));
    start = end;
  }
  return lines;
}

WpEntry line_entry(const WpLine& line) {
  // As a run's lookup takes it: without its LF, with one blank appended unless it already fills
  // a whole text (a last line of 32767 bytes without LF, in a file of that size).
  Text entry_line = line.bytes;
  if (!entry_line.empty() && entry_line.back() == '\n') entry_line.pop_back();
  // A line beyond one text stands in a file too big for a run to read: nothing but its
  // callsign is taken.
  if (entry_line.size() > static_cast<std::size_t>(max_text_length)) {
    WpEntry entry;
    entry.callsign = line.callsign;
    return entry;
  }
  if (entry_line.size() < static_cast<std::size_t>(max_text_length)) entry_line += ' ';
  return parse_wp_entry(entry_line);
}

WpFileChange without_callsign(const Text& content, const Text& callsign) {
  std::vector<WpLine> lines = split_wp_lines(content);
  const auto gone = std::remove_if(lines.begin(), lines.end(),
                                   [&](const WpLine& line) { return line.callsign == callsign; });
  WpFileChange change;
  change.replaced = static_cast<int>(lines.end() - gone);
  lines.erase(gone, lines.end());
  change.content = joined(lines);
  return change;
}

WpFileChange with_entry(const Text& content, const WpEntry& entry) {
  std::vector<WpLine> lines = split_wp_lines(content);
  const auto first = std::find_if(lines.begin(), lines.end(), [&](const WpLine& line) {
    return line.callsign == entry.callsign;
  });
  std::size_t at = static_cast<std::size_t>(first - lines.begin());
  WpFileChange change;
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].callsign != entry.callsign) continue;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    ++change.replaced;
  }
  // A last line without its line end gets one, so the new entry starts a line of its own.
  if (at == lines.size() && !lines.empty() && lines.back().bytes.back() != '\n') {
    lines.back().bytes += crlf;
  }
  // Another line that still holds the pattern before the entry would answer in its place.
  const Text pattern = search_pattern(entry.callsign);
  for (std::size_t i = 0; i < at; ++i) {
    if (lines[i].bytes.find(pattern) != Text::npos) at = 0;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
               WpLine{wp_entry_line(entry), entry.callsign});
  change.content = joined(lines);
  return change;
}

std::optional<Text> read_whole_file(Files& files, const Text& name) {
  FileSystem fs(files);
  try {
    return fs.read_whole_file(name);
  } catch (const Failure& failed) {
    // A read of an open file names its handle only.
    throw Failure(failed.code(), name);
  }
}

void write_wp_files(Files& files, const std::map<Text, Text>& contents) {
  FileSystem fs(files);
  for (const auto& [name, content] : contents) {
    try {
      if (!content.empty()) {
        // The host BBS may read a WP file at any moment: it sees the old file or the new one.
        fs.replace_file(name, content, ReplaceOptions{.may_write_in_place = false});
      } else if (!files.matching_names(name).empty()) {
        fs.delete_file(name);
      }
    } catch (const Failure& failed) {
      // Its temporary or its handle would be named otherwise: the file is the one to know.
      throw Failure(failed.code(), name);
    }
  }
}

std::optional<UnwritableFile> unwritable_directory(Files& files,
                                                   const std::map<Text, Text>& contents) {
  for (const auto& entry : contents) {
    ReplaceTarget target;
    try {
      target = files.replace_target(entry.first);
    } catch (const Failure& failed) {
      throw Failure(failed.code(), entry.first);
    }
    if (!target.directory_writable) {
      return UnwritableFile{entry.first, target.directory, target.directory_path};
    }
  }
  return std::nullopt;
}

bool WpPlan::refuses_any() const {
  return !too_big.empty() ||
         std::any_of(refused.begin(), refused.end(), [](const auto& r) { return r.has_value(); });
}

WpPlan plan_entries(Files& files, const ParmsConfig& parms, const std::vector<WpEntry>& entries) {
  WpPlan plan;
  std::map<Text, std::size_t> old_sizes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const WpEntry entry = stored_entry(entries[i]);
    std::optional<Text> refusal = callsign_refusal(entry.callsign, parms);
    if (!refusal) refusal = entry_refusal(entry);
    plan.refused.push_back(refusal);
    if (refusal) {
      plan.replaced.push_back(0);
      plan.file_names.emplace_back();
      continue;
    }
    const Text name = *wp_file_name(entry.callsign, parms);
    auto known = plan.contents.find(name);
    if (known == plan.contents.end()) {
      const Text content = read_whole_file(files, name).value_or(Text());
      old_sizes[name] = content.size();
      known = plan.contents.emplace(name, content).first;
    }
    WpFileChange change = with_entry(known->second, entry);
    known->second = std::move(change.content);
    plan.replaced.push_back(change.replaced);
    plan.file_names.push_back(name);
  }
  for (const auto& [name, content] : plan.contents) {
    // A file that was too big already may still be made smaller.
    if (static_cast<std::int64_t>(content.size()) >= wp_file_limit &&
        content.size() >= old_sizes[name]) {
      plan.too_big.push_back(name);
    }
  }
  return plan;
}

std::vector<WpListed> list_entries(Files& files, const ParmsConfig& parms) {
  std::vector<WpListed> listed;
  std::vector<Text> names;
  try {
    names = files.matching_names(parms.bbwpag_dir + "??.WP");
  } catch (const Failure& failed) {
    throw Failure(failed.code(), parms.bbwpag_dir);
  }
  for (const Text& name : names) {
    const std::optional<Text> content = read_whole_file(files, name);
    if (!content) continue;
    const bool too_big = static_cast<std::int64_t>(content->size()) >= wp_file_limit;
    std::size_t offset = 0;
    for (const WpLine& line : split_wp_lines(*content)) {
      const std::size_t at = offset;
      offset += line.bytes.size();
      if (line.callsign.empty()) continue;
      WpListed item;
      item.file = name;
      item.line = line.bytes;
      while (!item.line.empty() && (item.line.back() == '\n' || item.line.back() == '\r')) {
        item.line.pop_back();
      }
      item.entry = line_entry(line);
      const std::optional<Text> wrong = unfindable(line.callsign, parms);
      if (wrong) {
        item.unused = "the callsign " + *wrong;
      } else if (const Text home = *wp_file_name(line.callsign, parms);
                 last_part(home) != last_part(name)) {
        item.unused = "a run looks for " + line.callsign + " in " + home;
      } else if (too_big) {
        item.unused = "the file is " + std::to_string(content->size()) +
                      " bytes: a run that looks into it ends with failure 6";
      } else if (content->find(search_pattern(line.callsign)) != at) {
        item.unused = "a run finds an earlier line of " + line.callsign + " first";
      }
      listed.push_back(std::move(item));
    }
  }
  return listed;
}

}  // namespace kolpar
