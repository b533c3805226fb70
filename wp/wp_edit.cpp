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

std::optional<Text> control_byte_refusal(const WpEntry& entry) {
  for (const Field& field : fields) {
    const Text& value = entry.*field.value;
    const Text label = field.label;
    if (holds_line_break(value)) return "the " + label + " holds a CR, LF or end-of-file byte";
    if (value.find('\t') != Text::npos) {
      return "the " + label + " holds a tab, which separates the fields of an export";
    }
    // A reply carries the values to the asker as they are: a NUL or an escape would reach
    // their terminal.
    for (const char c : value) {
      const auto code = static_cast<unsigned char>(c);
      if (code < 32 || code == 127) {
        return "the " + label + " holds the control byte " + std::to_string(code) +
               ": no value may hold a byte below 32, or 127";
      }
    }
  }
  return std::nullopt;
}

std::optional<Text> entry_refusal(const WpEntry& entry) {
  if (std::optional<Text> control = control_byte_refusal(entry)) return control;
  for (const Field& field : fields) {
    const Text& value = entry.*field.value;
    const Text label = field.label;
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
  const WpBatchChange change = with_lines(content, {WpLine{wp_entry_line(entry), entry.callsign}});
  return WpFileChange{change.content, change.replaced.front()};
}

WpBatchChange with_lines(const Text& content, const std::vector<WpLine>& batch) {
  // Each callsign of the batch: the line filed for it, the file line it goes to, and the first
  // line kept that still holds its pattern.
  struct Filing {
    std::size_t first = 0;  // in the batch, the first line of the callsign
    std::size_t line = 0;   // and the last, the one filed
    std::size_t first_old = Text::npos;
    std::size_t first_shadow = Text::npos;
    int old_entries = 0;
  };
  std::map<Text, Filing> filings;
  std::vector<Text> order;  // the callsigns in the order they first come in the batch
  WpBatchChange change;
  change.replaced.assign(batch.size(), 0);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto [at, is_new] = filings.try_emplace(batch[i].callsign);
    if (is_new) {
      order.push_back(batch[i].callsign);
      at->second.first = i;
    } else {
      change.replaced[i] = 1;  // the line before it
    }
    at->second.line = i;
  }
  const std::vector<WpLine> lines = split_wp_lines(content);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const WpLine& line = lines[k];
    if (const auto filing = filings.find(line.callsign); filing != filings.end()) {
      if (filing->second.first_old == Text::npos) filing->second.first_old = k;
      ++filing->second.old_entries;
      continue;
    }
    // Every "C~" + word + blank of a line kept is a pattern a run would find there.
    for (std::size_t at = line.bytes.find("C~"); at != Text::npos;
         at = line.bytes.find("C~", at + 1)) {
      const std::size_t blank = line.bytes.find(' ', at + 2);
      if (blank == Text::npos) break;
      const auto filing = filings.find(line.bytes.substr(at + 2, blank - at - 2));
      if (filing != filings.end() && filing->second.first_shadow == Text::npos) {
        filing->second.first_shadow = k;
      }
    }
  }
  // A line kept that would answer before the new entry's place sends the entry to the top.
  const auto on_top = [](const Filing& f) {
    return f.first_shadow != Text::npos &&
           (f.first_old == Text::npos || f.first_shadow < f.first_old);
  };
  for (const Text& callsign : order) {
    const Filing& filing = filings.at(callsign);
    change.replaced[filing.first] = filing.old_entries;
    if (on_top(filing)) change.content += batch[filing.line].bytes;
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto filing = filings.find(lines[k].callsign);
    if (filing == filings.end()) {
      change.content += lines[k].bytes;
    } else if (filing->second.first_old == k && !on_top(filing->second)) {
      change.content += batch[filing->second.line].bytes;
    }
  }
  bool line_started = !change.content.empty() && change.content.back() != '\n';
  for (const Text& callsign : order) {
    const Filing& filing = filings.at(callsign);
    if (filing.first_old != Text::npos || on_top(filing)) continue;
    // A last line without its line end gets one, so the new entry starts a line of its own.
    if (line_started) change.content += crlf;
    line_started = false;
    change.content += batch[filing.line].bytes;
  }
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

bool would_reach_limit(const Text& content, const Text& before) {
  return static_cast<std::int64_t>(content.size()) >= wp_file_limit &&
         content.size() >= before.size();
}

WpPlan plan_entries(Files& files, const ParmsConfig& parms, const std::vector<WpEntry>& entries) {
  WpPlan plan;
  plan.replaced.assign(entries.size(), 0);
  plan.file_names.resize(entries.size());
  // The entries of each file, by their place in the batch, filed in one pass over the file.
  std::map<Text, std::vector<std::size_t>> by_file;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const WpEntry entry = stored_entry(entries[i]);
    std::optional<Text> refusal = callsign_refusal(entry.callsign, parms);
    // A control byte is refused also where storing would cut it off.
    if (!refusal) refusal = control_byte_refusal(entries[i]);
    if (!refusal) refusal = entry_refusal(entry);
    if (!refusal) refusal = date_refusal(entry);
    plan.refused.push_back(refusal);
    if (refusal) continue;
    plan.file_names[i] = *wp_file_name(entry.callsign, parms);
    by_file[plan.file_names[i]].push_back(i);
  }
  for (const auto& [name, numbers] : by_file) {
    std::vector<WpLine> batch;
    batch.reserve(numbers.size());
    for (const std::size_t i : numbers) {
      const WpEntry entry = stored_entry(entries[i]);
      batch.push_back(WpLine{wp_entry_line(entry), entry.callsign});
    }
    const Text content = read_whole_file(files, name).value_or(Text());
    WpBatchChange change = with_lines(content, batch);
    for (std::size_t j = 0; j < numbers.size(); ++j) plan.replaced[numbers[j]] = change.replaced[j];
    if (would_reach_limit(change.content, content)) plan.too_big.push_back(name);
    plan.contents.emplace(name, std::move(change.content));
    plan.before.emplace(name, content);
  }
  return plan;
}

std::vector<Text> wp_file_names(Files& files, const ParmsConfig& parms) {
  try {
    return files.matching_names(parms.bbwpag_dir + "??.WP");
  } catch (const Failure& failed) {
    throw Failure(failed.code(), parms.bbwpag_dir);
  }
}

std::vector<WpListed> list_entries(Files& files, const ParmsConfig& parms) {
  std::vector<WpListed> listed;
  for (const Text& name : wp_file_names(files, parms)) {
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

namespace {

// The number of the digits at [at, at + n) of the value; none when one of them is no digit.
std::optional<int> digits_at(const Text& value, std::size_t at, std::size_t n) {
  int number = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    number = number * 10 + (value[i] - '0');
  }
  return number;
}

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<CalendarDate> read_wp_date(const Text& value) {
  // Where year, month and day stand in each form, the separators being checked apart.
  struct Form {
    std::size_t length;
    std::size_t year, year_digits, month, day;
    std::size_t separator_1, separator_2;  // npos: none
    char separator;
  };
  constexpr std::size_t none = Text::npos;
  constexpr Form forms[] = {
      {10, 6, 4, 0, 3, 2, 5, '-'},       // MM-DD-YYYY
      {10, 6, 4, 0, 3, 2, 5, '/'},       // MM/DD/YYYY
      {8, 6, 2, 0, 3, 2, 5, '/'},        // MM/DD/YY
      {6, 0, 2, 2, 4, none, none, ' '},  // YYMMDD
      {10, 0, 4, 5, 8, 4, 7, '-'},       // YYYY-MM-DD
  };
  for (const Form& form : forms) {
    if (value.size() != form.length) continue;
    if (form.separator_1 != none &&
        (value[form.separator_1] != form.separator || value[form.separator_2] != form.separator)) {
      continue;
    }
    const std::optional<int> year = digits_at(value, form.year, form.year_digits);
    const std::optional<int> month = digits_at(value, form.month, 2);
    const std::optional<int> day = digits_at(value, form.day, 2);
    if (!year || !month || !day) return std::nullopt;
    CalendarDate date{*year, *month, *day};
    if (form.year_digits == 2) date.year += *year >= 70 ? 1900 : 2000;
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > days_in_month(date.year, date.month)) {
      return std::nullopt;
    }
    return date;
  }
  return std::nullopt;
}

std::optional<Text> date_refusal(const WpEntry& entry) {
  const struct {
    const Text& value;
    const char* what;
  } dates[] = {{entry.last_on, "the last-on date "}, {entry.expires_on, "the expiry date "}};
  for (const auto& date : dates) {
    if (date.value.empty() || read_wp_date(date.value)) continue;
    Text refusal = date.what + printable_text(date.value) +
                   " is no day of the calendar in the forms " + wp_date_forms;
    if (&date.value == &entry.expires_on) refusal += ": expire could never judge it";
    return refusal;
  }
  return std::nullopt;
}

Text calendar_date_text(const CalendarDate& date) {
  ClockReading reading;
  reading.year = date.year;
  reading.month = date.month;
  reading.day = date.day;
  return date_text(reading);
}

}  // namespace kolpar
