// Reading and writing the network's update lines. A line is taken apart at single blanks into its
// fixed parts; the location takes the rest. Whatever a line of another BBS's sends is outside
// input: a value that could break an entry line ("~" starts a tag) or a host's command file (a
// control byte) files nothing.
#include "kolpar_wp/wp_update.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "core/hash.h"
#include "kolpar_wp/learn.h"

namespace kolpar {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Cuts the blanks, CRs and every other byte of code 32 or below from the end.
Text without_trailing_controls(const Text& line) {
  std::size_t n = line.size();
  while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= 32) --n;
  return line.substr(0, n);
}

// Why a value may not be filed for its bytes; none when it may.
std::optional<std::string> value_refusal(const char* label, std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '~') return std::string(label) + " holds \"~\"";
    if (byte < 32 || byte == 127) return std::string(label) + " holds a control byte";
  }
  return std::nullopt;
}

// "?" is a part the line does not know.
Text known(std::string_view part) {
  return part == "?" ? Text() : Text(part);
}

// YYMMDD, the six digits alone, a day the calendar has.
std::optional<CalendarDate> update_date(std::string_view part) {
  if (part.size() != 6 || !std::all_of(part.begin(), part.end(), is_digit)) return std::nullopt;
  const auto two = [&part](std::size_t at) { return (part[at] - '0') * 10 + (part[at + 1] - '0'); };
  const CalendarDate date{full_year(two(0)), two(2), two(4)};
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.month < 1 || date.month > 12 || date.day < 1) return std::nullopt;
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  const int last = date.month == 2 && leap ? 29 : days[date.month - 1];
  if (date.day > last) return std::nullopt;
  return date;
}

Text two_digits(int n) {
  return Text(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

// The location of an entry, which runs to the end of its line: up to the next tag (a blank, a
// letter and "~") where another tag follows it.
Text location_alone(const Text& location) {
  for (std::size_t at = location.find(' '); at != Text::npos; at = location.find(' ', at + 1)) {
    if (at + 2 < location.size() && location[at + 2] == '~' && location[at + 1] >= 'A' &&
        location[at + 1] <= 'Z') {
      return location.substr(0, at);
    }
  }
  return location;
}

// Blanks and control bytes at the ends of a value as a run leaves them.
Text trimmed(const Text& value) {
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && static_cast<unsigned char>(value[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 32) --end;
  return value.substr(begin, end - begin);
}

// A part of an update line: what stands in it, "?" where it is not known.
Text or_unknown(const Text& value) {
  return value.empty() ? Text("?") : value;
}

Text hex_digits(std::uint64_t n) {
  Text digits(16, '0');
  for (std::size_t i = digits.size(); i-- > 0; n >>= 4U) digits[i] = "0123456789ABCDEF"[n & 15U];
  return digits;
}

// The state file's lines: each callsign sent and the hash of its line. A line in no such form is
// passed over, so that its callsign is sent again.
std::map<Text, Text> read_sent(const Text& sent) {
  std::map<Text, Text> hashes;
  std::size_t start = 0;
  while (start < sent.size()) {
    std::size_t end = sent.find('\n', start);
    if (end == Text::npos) end = sent.size();
    const Text line = without_trailing_controls(sent.substr(start, end - start));
    const std::size_t blank = line.find(' ');
    if (blank != Text::npos && blank > 0 && line.size() - blank - 1 == 16) {
      hashes[line.substr(0, blank)] = line.substr(blank + 1);
    }
    start = end + 1;
  }
  return hashes;
}

}  // namespace

UpdateSending plan_update_sending(const std::vector<WpEntry>& entries, const ParmsConfig& parms,
                                  const CalendarDate& today, const Text& sent) {
  std::map<Text, Text> hashes = read_sent(sent);
  struct Due {
    CalendarDate date;
    Text callsign;
    Text line;
    Text hash;
  };
  std::vector<Due> due;
  std::set<Text> taken;
  for (const WpEntry& entry : entries) {
    if (!is_home_entry(entry, parms)) continue;
    const Text callsign = trimmed(entry.callsign);
    const std::optional<CalendarDate> date = read_wp_date(trimmed(entry.last_on));
    const Text line = host_line_safe(update_line_of(entry, parms, today));
    const Text hash =
        hex_digits(fnv1a(date ? line : host_line_safe(update_line_of(entry, parms, today, false))));
    const auto known = hashes.find(callsign);
    if (known != hashes.end() && known->second == hash) continue;
    // A callsign of two entries (in two files) is sent once, as the first of them.
    if (!taken.insert(callsign).second) continue;
    due.push_back(Due{date.value_or(today), callsign, line, hash});
  }
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.date != b.date ? a.date > b.date : a.callsign < b.callsign;
  });

  UpdateSending sending;
  const Text head = "SP WP @ " + parms.fwd_wp_to_bbs + " < " + parms.bb_sign + "\r\nWP Update\r\n";
  const Text tail = "/EX\r\n";
  std::size_t next = 0;
  while (next < due.size() && sending.messages.size() < max_update_messages) {
    Text message = head;
    std::size_t lines = 0;
    // A WP file's line is far shorter than a journal's text, so every message holds a line.
    while (next < due.size() && lines < max_update_lines &&
           (lines == 0 ||
            message.size() + due[next].line.size() + 2 + tail.size() <= max_journal_text)) {
      message += due[next].line + "\r\n";
      sending.lines.push_back(due[next].line);
      hashes[due[next].callsign] = due[next].hash;
      ++lines;
      ++next;
    }
    message += tail;
    sending.messages.push_back(std::move(message));
  }
  sending.left = due.size() - next;
  for (const auto& [callsign, hash] : hashes) sending.state += callsign + " " + hash + "\r\n";
  return sending;
}

bool is_update_line(const Text& line) {
  return line.compare(0, 3, "On ") == 0;
}

std::optional<UpdateLine> read_update_line(const Text& raw, const ParmsConfig& parms,
                                           const CalendarDate& latest, std::string& why,
                                           CallsignVerdicts* verdicts) {
  // Read in place: a learn judges every line of every update message.
  std::string_view line(raw);
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.remove_suffix(1);
  if (line.substr(0, 3) != "On ") {
    why = "it does not begin with \"On \"";
    return std::nullopt;
  }
  const char* const not_in_form =
      "it is not in the form \"On YYMMDD CALL/BBS @ BBS.HIERARCHY zip ZIPCODE NAME QTH\"";
  // On, date, CALL/HOME, @, home with hierarchy, zip, zipcode, name: then the location.
  constexpr std::size_t fixed_parts = 8;
  std::array<std::string_view, fixed_parts> parts;
  std::size_t start = 0;
  for (std::string_view& part : parts) {
    const std::size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos || blank == start) {
      why = not_in_form;
      return std::nullopt;
    }
    part = line.substr(start, blank - start);
    start = blank + 1;
  }
  const std::string_view location = line.substr(start);
  const std::size_t slash = parts[2].find('/');
  if (location.empty() || location.front() == ' ' || parts[3] != "@" || parts[5] != "zip" ||
      slash == std::string_view::npos || slash == 0 || slash + 1 == parts[2].size()) {
    why = not_in_form;
    return std::nullopt;
  }

  UpdateLine update;
  const std::optional<CalendarDate> date = update_date(parts[1]);
  if (!date) {
    why = "its date " + Text(parts[1]) + " is no date YYMMDD";
    return std::nullopt;
  }
  if (*date > latest) {
    why = "its date " + Text(parts[1]) + " lies in the future";
    return std::nullopt;
  }
  update.date = *date;

  const std::string_view home = parts[2].substr(slash + 1);
  const std::pair<const char*, std::string_view> values[] = {
      {"the callsign", parts[2].substr(0, slash)},
      {"the home BBS", parts[4]},
      {"the zipcode", parts[6]},
      {"the name", parts[7]},
      {"the location", location}};
  for (const auto& [label, value] : values) {
    if (std::optional<std::string> refusal = value_refusal(label, value)) {
      why = *refusal;
      return std::nullopt;
    }
  }
  update.callsign = sender_callsign(Text(parts[2].substr(0, slash)));
  std::optional<Text> fresh_verdict;
  const std::optional<Text>* refusal = &fresh_verdict;
  if (verdicts) {
    const auto [at, fresh] = verdicts->try_emplace(update.callsign);
    if (fresh) at->second = callsign_refusal(update.callsign, parms);
    refusal = &at->second;
  } else {
    fresh_verdict = callsign_refusal(update.callsign, parms);
  }
  if (*refusal) {
    why = "the callsign " + update.callsign + " " + **refusal;
    return std::nullopt;
  }
  // The home BBS with its hierarchy is that of the BBS the callsign names, never another's.
  update.home_bbs = upper_text(Text(parts[4]));
  const Text home_upper = upper_text(Text(home));
  const bool same_bbs =
      update.home_bbs.compare(0, home_upper.size(), home_upper) == 0 &&
      (update.home_bbs.size() == home_upper.size() || update.home_bbs[home_upper.size()] == '.');
  if (!same_bbs) {
    why = "its address " + Text(parts[4]) + " is not that of " + Text(home);
    return std::nullopt;
  }
  update.zipcode = known(parts[6]);
  update.name = known(parts[7]);
  update.location = known(location);
  return update;
}

WpEntry updated_entry(const std::optional<WpEntry>& existing, const UpdateLine& update) {
  if (!existing) {
    WpEntry entry;
    entry.callsign = update.callsign;
    entry.home_bbs = update.home_bbs;
    entry.last_on = calendar_date_text(update.date);
    entry.name = update.name;
    entry.zipcode = update.zipcode;
    entry.location = update.location;
    return entry;
  }
  WpEntry entry = *existing;
  const std::optional<CalendarDate> known_date = entry_last_on(*existing);
  if (!known_date || update.date > *known_date) {
    entry.home_bbs = update.home_bbs;
    entry.last_on = calendar_date_text(update.date);
  }
  if (trimmed(entry.name).empty()) entry.name = update.name;
  if (trimmed(entry.zipcode).empty()) entry.zipcode = update.zipcode;
  if (trimmed(entry.location).empty()) entry.location = update.location;
  return entry;
}

std::optional<CalendarDate> entry_last_on(const WpEntry& entry) {
  return read_wp_date(trimmed(entry.last_on));
}

bool leaves_entry(const WpEntry& entry, const std::optional<CalendarDate>& last_on,
                  const UpdateLine& update) {
  if (!last_on || update.date > *last_on) return false;
  // A value is filled where the entry has none (blanks and control bytes aside).
  const auto kept = [](const Text& have, const Text& given) {
    return have == given || !trimmed(have).empty();
  };
  return kept(entry.name, update.name) && kept(entry.zipcode, update.zipcode) &&
         kept(entry.location, update.location);
}

bool is_home_entry(const WpEntry& entry, const ParmsConfig& parms) {
  const Text home = trimmed(entry.home_bbs);
  const std::size_t dot = home.find('.');
  return !parms.bb_sign.empty() &&
         compare_text(upper_text(home.substr(0, dot)), upper_text(parms.bb_sign)) == 0;
}

Text update_line_of(const WpEntry& entry, const ParmsConfig& parms, const CalendarDate& today,
                    bool dated) {
  Text line = "On ";
  if (dated) {
    const CalendarDate date = read_wp_date(trimmed(entry.last_on)).value_or(today);
    line += two_digits(date.year % 100) + two_digits(date.month) + two_digits(date.day) + " ";
  }
  Text home = trimmed(entry.home_bbs);
  if (home.find('.') == Text::npos && !parms.bb_hier_addr.empty()) {
    home += "." + parms.bb_hier_addr;
  }
  line += trimmed(entry.callsign) + "/" + parms.bb_sign + " @ " + or_unknown(home) + " zip " +
          or_unknown(trimmed(entry.zipcode)) + " " + or_unknown(trimmed(entry.name)) + " " +
          or_unknown(trimmed(location_alone(entry.location)));
  return line;
}

}  // namespace kolpar
