// kolpar-wp learn.
//
// Implementation notes:
// - The index is read through one read-only opening, in parts of whole records; the records are
//   then taken newest first by message number. Of a sender's text only the header is read.
//   Neither is ever opened for writing, nor created.
// - A sender's texts are read newest first until one has a last routing line that names a
//   BBS; the older ones are never opened.
// - An update message's text is read whole, in parts, after the filing of the senders of newer
//   messages and before the older ones: what is filed goes newest message first, so the newest
//   message fills what an entry lacks. Only one text's lines are held at a time.
// - Filing goes sender by sender, newest first, over the WP files' contents held in memory: a
//   sender that would make its file reach 32768 bytes leaves the file as it was before it, so
//   the senders after it are still filed. The files are written at the end, each replaced whole,
//   and LEARN.WPS after them: a learn stopped anywhere leaves every entry where it was or where
//   it goes, and the next learn reads the same messages again and finds them filed.
// - A learned value is refused, never cut, when it holds a blank, a control byte or "~": it comes
//   from a text anybody may send, and no BBS address or zipcode holds one.
#include "kolpar_wp/learn.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/failure.h"
#include "core/files.h"
#include "kolpar_wp/wp_tool.h"
#include "kolpar_wp/wp_update.h"
#include "store/index_record.h"
#include "store/text_reader.h"
#include "wp/wp_edit.h"
#include "wp/wp_files.h"

namespace kolpar {

namespace {

const char* const prefix = "kolpar-wp: ";

// The index is read this many records at a time (about a megabyte).
constexpr std::size_t records_a_part = 3855;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The number that `n` digits at `at` give; none when any of them is no digit.
std::optional<int> digits_at(const Text& s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

std::optional<CalendarDate> calendar_date(std::optional<int> year, std::optional<int> month,
                                          std::optional<int> day) {
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  return CalendarDate{*year, *month, *day};
}

std::optional<int> two_digit_year(const Text& s, std::size_t at) {
  const std::optional<int> yy = digits_at(s, at, 2);
  if (!yy) return std::nullopt;
  return full_year(*yy);
}

// Drops trailing blanks, CRs and every other byte of code 32 or below.
Text cut_trailing_controls(const Text& value) {
  std::size_t n = value.size();
  while (n > 0 && static_cast<unsigned char>(value[n - 1]) <= 32) --n;
  return value.substr(0, n);
}

// The text from `start` up to the first blank.
Text word_at(const Text& line, std::size_t start) {
  const std::size_t blank = line.find(' ', start);
  return line.substr(start, blank == Text::npos ? Text::npos : blank - start);
}

bool holds_control_byte(const Text& value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  });
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A file opened for reading, closed when the reading is left.
class ReadingFile {
 public:
  ReadingFile(Files& files, int handle) : files_(files), handle_(handle) {}
  ~ReadingFile() {
    try {
      files_.close(handle_);
    } catch (const std::exception&) {
      // Nothing was written through it: a closing that fails loses nothing.
    }
  }
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;

 private:
  Files& files_;
  int handle_;
};

// The header of a text, line by line: blank lines at its top, then the routing lines.
struct HeaderScan {
  bool leading = true;
  std::optional<Text> last;
  // Takes the next line (without its LF); false once the header has ended.
  bool take(const Text& raw) {
    Text line = trim_left(cut_trailing_controls(raw));
    if (leading && line.empty()) return true;
    leading = false;
    if (line.compare(0, 2, "R:") != 0) return false;
    last = std::move(line);
    return true;
  }
};

// Why no entry of a sender's callsign may be filed; none when one may. A callsign comes from a
// record anybody may have sent: no control byte gets into a file through it.
std::optional<Text> sender_refusal(const Text& callsign, const ParmsConfig& parms) {
  if (std::optional<Text> refusal = callsign_refusal(callsign, parms)) return refusal;
  if (holds_control_byte(callsign)) return Text("holds a control byte");
  return std::nullopt;
}

// Why a learned value may not be filed; none when it may.
std::optional<Text> learned_refusal(const char* label, const Text& value, std::uint16_t message) {
  const char* what = nullptr;
  if (value.find(' ') != Text::npos) {
    what = "a blank";
  } else if (holds_control_byte(value)) {
    what = "a control byte";
  } else if (value.find('~') != Text::npos) {
    what = "\"~\", which marks a field in a WP file";
  }
  if (what == nullptr) return std::nullopt;
  return std::string("the ") + label + " \"" + printable_text(value) + "\" of message " +
         std::to_string(message) + " holds " + what;
}

// The home BBS a record names: from_bbs, then from_hier with a "." between; empty without
// from_bbs.
Text record_home(const IndexRecord& record) {
  Text bbs = trim_blanks(counted_value(record.from_bbs));
  if (bbs.empty()) return {};
  const Text hier = trim_blanks(counted_value(record.from_hier));
  if (hier.empty()) return bbs;
  return bbs + (hier.front() == '.' ? "" : ".") + hier;
}

// What learn takes from a record of the index: all of them are held at once, so only that.
struct ReadRecord {
  std::uint16_t number = 0;
  std::int64_t position = 0;  // its record number in the file
  Text from;                  // FROM as stored
  Text home;                  // record_home
  bool update = false;        // is_update_message
};

// Whether `value` upper-cased (a to z only) is `upper` upper-cased.
bool same_letters(const Text& value, const Text& upper) {
  return upper_text(value) == upper_text(upper);
}

// A message of the network's white pages to this BBS's server: to WP, at this BBS or at none,
// with the subject "WP Update". Mail to WP at another BBS only passes through, and is not read.
bool is_update_message(const IndexRecord& record, const ParmsConfig& parms) {
  const Text at = counted_value(record.to_bbs);
  return same_letters(counted_value(record.to_call), "WP") &&
         (at.empty() || same_letters(at, parms.bb_sign)) &&
         same_letters(trim_blanks(counted_value(record.subject)), "WP UPDATE");
}

// The records after `after` (every one when none), record 1 and the records passed over by
// their status left out, newest first. Failures are thrown with the index's name.
std::vector<ReadRecord> read_records(Files& files, const ParmsConfig& parms,
                                     std::optional<std::uint16_t> after) {
  std::vector<ReadRecord> records;
  try {
    const int handle = files.open(parms.msg_file, Access::read_only, false);
    ReadingFile reading(files, handle);
    const std::int64_t count = files.size(handle) / index_record_size;
    std::vector<char> part(records_a_part * index_record_size);
    for (std::int64_t first = 2; first <= count;) {
      const auto wanted = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(records_a_part), count - first + 1));
      const std::size_t got = files.read_at(handle, (first - 1) * index_record_size, part.data(),
                                            wanted * index_record_size);
      const std::size_t whole = got / index_record_size;
      for (std::size_t i = 0; i < whole; ++i) {
        IndexRecordBytes bytes;
        std::copy_n(part.data() + i * index_record_size, index_record_size, bytes.begin());
        // A record whose status byte is above 33 is passed over, as a run passes it over.
        if (record_status(bytes) > 33) continue;
        const std::uint16_t number = record_message_number(bytes);
        if (after && number <= *after) continue;
        const IndexRecord record = decode_index_record(Text(bytes.begin(), bytes.end()));
        records.push_back(ReadRecord{number, first + static_cast<std::int64_t>(i),
                                     counted_value(record.from_call), record_home(record),
                                     is_update_message(record, parms)});
      }
      // The host may have cut the file since its size was taken.
      if (whole < wanted) break;
      first += static_cast<std::int64_t>(wanted);
    }
  } catch (const Failure& failed) {
    throw Failure(failed.code(), parms.msg_file);
  }
  std::sort(records.begin(), records.end(), [](const ReadRecord& a, const ReadRecord& b) {
    return a.number != b.number ? a.number > b.number : a.position > b.position;
  });
  return records;
}

// A sender, by its newest record, and what its texts told.
struct Sender {
  Text callsign;
  std::uint16_t newest = 0;  // its newest message
  Text record_home;          // the home BBS its newest record names
  // From its newest text whose last routing line names a BBS.
  std::optional<RoutingFacts> routed;
  std::uint16_t routed_message = 0;
};

// A WP file as learn changes it, in memory until the end.
struct WpFileState {
  Text before;
  Text content;
  std::optional<Text> unreadable;  // why it could not be read
  // The entries found in `content` by callsign, so that the update lines that name a callsign
  // again and again do not search the file each time; emptied whenever `content` changes (a
  // changed line may hold what another callsign's search found).
  struct Found {
    std::optional<WpEntry> entry;
    std::optional<CalendarDate> last_on;  // entry_last_on
  };
  std::unordered_map<Text, Found> found;
};

// What became of one sender.
enum class Filing { learned, refreshed, unchanged, not_filed };
struct SenderOutcome {
  Filing filing = Filing::not_filed;
  Text text;  // the entry line (without its CR LF) or why it is not filed
};

// What learn works with.
struct Learning {
  Files& files;
  const FileNaming& naming;
  const ParmsConfig& parms;
  std::map<Text, WpFileState> wp;

  std::string named(const Text& name) const {
    const std::string path = naming.path(name);
    if (path.empty() || path == name) return printable_text(name);
    return printable_text(name) + " (" + printable_text(path) + ")";
  }
  std::string cannot(const char* doing, const Text& name, Access access, int failure) const {
    return std::string("cannot ") + doing + " " + named(name) + ": " +
           naming.reason(name, access, failure);
  }
  // wp_file_name of each callsign met, for the update lines that name it again and again.
  std::unordered_map<Text, std::optional<Text>> file_names;
  const Text* file_name(const Text& callsign) {
    const auto [at, fresh] = file_names.try_emplace(callsign);
    if (fresh) at->second = wp_file_name(callsign, parms);
    return at->second ? &*at->second : nullptr;
  }
  WpFileState& file(const Text& name) {
    auto [at, fresh] = wp.try_emplace(name);
    if (fresh) {
      try {
        at->second.before = read_whole_file(files, name).value_or(Text());
        at->second.content = at->second.before;
      } catch (const Failure& failed) {
        at->second.unreadable = cannot("read", name, Access::read_only, failed.code());
      }
    }
    return at->second;
  }
};

std::string too_big(const Learning& learning, const Text& name, std::size_t size,
                    const char* verb) {
  return learning.named(name) + " " + verb + " " + std::to_string(size) +
         " bytes: a run reads WP files of at most " + std::to_string(wp_file_limit - 1) + " bytes";
}

// The entry a run answers with for the callsign: the first "C~" + callsign + blank of the file,
// to the end of its line. None when there is none.
std::optional<WpEntry> entry_in(const Text& content, const Text& callsign) {
  const std::size_t at = content.find("C~" + callsign + " ");
  if (at == Text::npos) return std::nullopt;
  const std::size_t lf = content.find('\n', at);
  WpEntry entry = parse_wp_entry(content.substr(at, lf == Text::npos ? Text::npos : lf - at) + " ");
  // When Q~ ends its line, a run keeps the CR of the line end in the home BBS; it is no part of
  // the value.
  while (!entry.home_bbs.empty() && entry.home_bbs.back() == '\r') entry.home_bbs.pop_back();
  return entry;
}

// entry_in for the file's content as it stands, searched once until the content changes.
const WpFileState::Found& found_entry(WpFileState& file, const Text& callsign) {
  const auto [at, fresh] = file.found.try_emplace(callsign);
  if (fresh) {
    at->second.entry = entry_in(file.content, callsign);
    if (at->second.entry) at->second.last_on = entry_last_on(*at->second.entry);
  }
  return at->second;
}

SenderOutcome not_filed(Text why) {
  return SenderOutcome{Filing::not_filed, std::move(why)};
}

// Puts the entry in place of the callsign's entry (`existing`, none when there is none) in the
// file's content in memory, when a run reads back these very values and the file stays under
// the limit.
SenderOutcome put_entry(Learning& learning, const Text& name, WpFileState& file,
                        const std::optional<WpEntry>& existing, WpEntry entry) {
  entry = stored_entry(std::move(entry));
  if (std::optional<Text> refusal = entry_refusal(entry)) {
    if (!existing) return not_filed("the entry cannot be filed: " + *refusal);
    return not_filed("its entry in " + learning.named(name) +
                     " cannot be written back: " + *refusal);
  }
  WpFileChange change = with_entry(file.content, entry);
  if (static_cast<std::int64_t>(change.content.size()) >= wp_file_limit) {
    return not_filed(too_big(learning, name, change.content.size(), "would be"));
  }
  file.content = std::move(change.content);
  file.found.clear();
  Text line = wp_entry_line(entry);
  line.resize(line.size() - 2);  // its CR LF
  return SenderOutcome{existing ? Filing::refreshed : Filing::learned, line};
}

// Files what the sender's messages told into the contents in memory.
SenderOutcome file_sender(Learning& learning, const Sender& sender) {
  const Text name = *wp_file_name(sender.callsign, learning.parms);
  WpFileState& file = learning.file(name);
  if (file.unreadable) return not_filed(*file.unreadable);
  // A run that looks into such a file ends with failure 6: it is the sysop's to mend first.
  if (static_cast<std::int64_t>(file.content.size()) >= wp_file_limit) {
    return not_filed(too_big(learning, name, file.content.size(), "is"));
  }

  Text home = sender.record_home;
  std::optional<CalendarDate> date;
  Text zipcode;
  std::uint16_t message = sender.newest;
  if (sender.routed) {
    home = sender.routed->home_bbs;
    date = sender.routed->date;
    zipcode = sender.routed->zipcode;
    message = sender.routed_message;
  }
  if (std::optional<Text> refusal = learned_refusal("home BBS", home, message)) {
    return not_filed(*refusal);
  }
  if (std::optional<Text> refusal = learned_refusal("zipcode", zipcode, message)) {
    return not_filed(*refusal);
  }

  const std::optional<WpEntry> existing = found_entry(file, sender.callsign).entry;
  WpEntry entry;
  if (existing) {
    entry = *existing;
    const std::optional<CalendarDate> known = read_wp_date(existing->last_on);
    if (date && (!known || *date > *known)) {
      entry.home_bbs = home;
      entry.last_on = calendar_date_text(*date);
    } else if (entry.home_bbs.empty()) {
      entry.home_bbs = home;
    }
    if (entry.zipcode.empty()) entry.zipcode = zipcode;
    if (entry == *existing) {
      return SenderOutcome{Filing::unchanged,
                           "message " + std::to_string(message) + " tells nothing newer"};
    }
  } else {
    if (home.empty()) {
      return not_filed(
          "no routing header line of its messages names a BBS, and its newest "
          "record (message " +
          std::to_string(sender.newest) + ") names none");
    }
    entry.callsign = sender.callsign;
    entry.home_bbs = home;
    if (date) entry.last_on = calendar_date_text(*date);
    entry.zipcode = zipcode;
  }

  return put_entry(learning, name, file, existing, std::move(entry));
}

// Files what an update line tells into the contents in memory.
SenderOutcome file_update(Learning& learning, const UpdateLine& update, std::uint16_t message) {
  const Text* const name = learning.file_name(update.callsign);
  // The line's reading refuses a callsign that names no WP file already.
  if (!name) return not_filed("the callsign names no WP file");
  WpFileState& file = learning.file(*name);
  if (file.unreadable) return not_filed(*file.unreadable);
  if (static_cast<std::int64_t>(file.content.size()) >= wp_file_limit) {
    return not_filed(too_big(learning, *name, file.content.size(), "is"));
  }
  const auto unchanged = [message] {
    return SenderOutcome{Filing::unchanged,
                         "message " + std::to_string(message) + " tells nothing newer"};
  };
  const WpFileState::Found& found = found_entry(file, update.callsign);
  // Most lines repeat what an earlier (newer) message filed.
  if (found.entry && leaves_entry(*found.entry, found.last_on, update)) return unchanged();
  const std::optional<WpEntry> existing = found.entry;
  WpEntry entry = updated_entry(existing, update);
  if (existing && entry == *existing) return unchanged();
  return put_entry(learning, *name, file, existing, std::move(entry));
}

// The number that LEARN.WPS holds; none when it is not there. A file that holds no message
// number is told on `err` and counts as none. A failure to read it is thrown with its name.
std::optional<std::uint16_t> read_learn_state(Learning& learning, std::ostream& err) {
  const Text name = learn_state_file_name(learning.parms);
  std::optional<FilePart> part;
  try {
    FileSystem fs(learning.files);
    part = fs.read_part(name, 0, 64);
  } catch (const Failure& failed) {
    throw Failure(failed.code(), name);
  }
  if (!part) return std::nullopt;
  const Text item = trim_blanks(part->bytes.substr(0, part->bytes.find_first_of("\r\n,")));
  if (!item.empty() && item.size() <= 5 && std::all_of(item.begin(), item.end(), is_digit) &&
      std::stoi(item) <= 65535) {
    return static_cast<std::uint16_t>(std::stoi(item));
  }
  err << prefix << learning.named(name) << " holds no message number: every message is read\n";
  return std::nullopt;
}

// A line of an update message's text that begins with "On ": where it stands in the text (the
// first line is 1) and its bytes without the LF.
struct TextLine {
  std::size_t number = 0;
  Text bytes;
};

// What the text of an update message gave.
struct UpdateText {
  std::vector<TextLine> lines;
  Text refusal;                // why a run would not read it; empty when it is read
  std::optional<int> failure;  // the failure that stopped its opening or reading
};

// An update text is read in parts of this size, and never past the largest text a run reads:
// what the host appends to it after it was judged is not read either.
constexpr std::size_t update_text_part = 65536;

// The lines of the text that begin with "On ". A text that is not there holds none; one that
// a run would not read, or that cannot be read, gives none and says why.
UpdateText read_update_text(Files& files, const Text& name) {
  UpdateText text;
  FileSystem fs(files);
  MessageText opened;
  try {
    opened = open_message_text(fs, name);
  } catch (const Failure& failed) {
    if (failed.code() != failure::file_not_found) text.failure = failed.code();
    return text;
  }
  if (opened.handle == 0) {
    text.refusal = opened.refusal;
    return text;
  }
  ClosingFile closing(fs, opened.handle);
  std::size_t number = 0;
  Text pending;
  // Only the lines that begin with "On " are kept.
  const auto take = [&text, &number, &pending](std::size_t start, std::size_t end) {
    ++number;
    if (pending.compare(start, 3, "On ") == 0 && end - start >= 3) {
      text.lines.push_back(TextLine{number, pending.substr(start, end - start)});
    }
  };
  // A part no larger than the text as judged, plus a byte to see whether it grew: most texts
  // are read in one call, and no more memory is taken than they need.
  const std::size_t part_size = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(update_text_part),
                             std::max<std::int64_t>(opened.facts.size, 0) + 1));
  try {
    for (std::int64_t offset = 0; offset < max_message_text_size;) {
      const Text part = fs.read_at(opened.handle, offset, part_size);
      offset += static_cast<std::int64_t>(part.size());
      pending += part;
      std::size_t start = 0;
      for (std::size_t lf = pending.find('\n'); lf != Text::npos; lf = pending.find('\n', start)) {
        take(start, lf);
        start = lf + 1;
      }
      pending.erase(0, start);
      // Fewer bytes than asked only at the end of the file.
      if (part.size() < part_size) break;
    }
  } catch (const Failure& failed) {
    text.lines.clear();
    text.failure = failed.code();
    return text;
  }
  // The last line of the text, without a LF behind it.
  if (!pending.empty()) take(0, pending.size());
  return text;
}

}  // namespace

std::optional<LearnOptions> parse_learn_options(const std::vector<std::string>& arguments,
                                                std::string& error) {
  LearnOptions options;
  for (const std::string& argument : arguments) {
    if (argument == "--all") {
      options.all = true;
    } else if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "-n" || argument == "--dry-run") {
      options.dry_run = true;
    } else if (argument.rfind('-', 0) == 0) {
      error = "unknown option " + argument + " (try --help)";
      return std::nullopt;
    } else {
      error = "learn takes no argument but --all, -v and -n (try --help)";
      return std::nullopt;
    }
  }
  return options;
}

int full_year(int two_digits) {
  return two_digits >= 70 ? 1900 + two_digits : 2000 + two_digits;
}

CalendarDate day_after(const CalendarDate& date) {
  CalendarDate next = date;
  if (++next.day > days_in_month(next.year, next.month)) {
    next.day = 1;
    if (++next.month > 12) {
      next.month = 1;
      ++next.year;
    }
  }
  return next;
}

std::optional<RoutingFacts> read_routing_line(const Text& line, const CalendarDate& latest) {
  // The newer form marks the BBS with "@:", the older with "@" alone.
  std::size_t start = line.find("@:");
  if (start != Text::npos) {
    start += 2;
  } else if ((start = line.find('@')) != Text::npos) {
    start += 1;
  } else {
    return std::nullopt;
  }
  RoutingFacts facts;
  facts.home_bbs = word_at(line, start);
  if (facts.home_bbs.empty()) return std::nullopt;
  // "R:" and YYMMDD, the six digits alone: a seventh digit makes them no date.
  if (line.compare(0, 2, "R:") == 0 && (line.size() == 8 || !is_digit(line[8]))) {
    const std::optional<CalendarDate> date =
        calendar_date(two_digit_year(line, 2), digits_at(line, 4, 2), digits_at(line, 6, 2));
    if (date && *date <= latest) facts.date = date;
  }
  if (const std::size_t zip = line.find(" Z:"); zip != Text::npos) {
    facts.zipcode = word_at(line, zip + 3);
  }
  return facts;
}

std::optional<Text> last_routing_line(Files& files, const Text& name, Text& refusal) {
  refusal.clear();
  int handle = 0;
  try {
    handle = files.open_to_judge(name);
  } catch (const Failure&) {
    // A text that is not there, or cannot be read, names no BBS.
    return std::nullopt;
  }
  ReadingFile reading(files, handle);
  try {
    refusal = message_text_refusal(files.handle_facts(handle));
  } catch (const Failure&) {
    return std::nullopt;
  }
  if (!refusal.empty()) return std::nullopt;
  HeaderScan scan;
  Text pending;
  std::array<char, routing_header_part> part{};
  try {
    for (std::int64_t offset = 0;;) {
      const std::size_t got = files.read_at(handle, offset, part.data(), part.size());
      if (got == 0) {
        // The last line of the text, without a LF behind it.
        if (!pending.empty()) scan.take(pending);
        return scan.last;
      }
      offset += static_cast<std::int64_t>(got);
      pending.append(part.data(), got);
      std::size_t start = 0;
      for (std::size_t lf = pending.find('\n'); lf != Text::npos; lf = pending.find('\n', start)) {
        if (!scan.take(pending.substr(start, lf - start))) return scan.last;
        start = lf + 1;
      }
      pending.erase(0, start);
      if (offset >= static_cast<std::int64_t>(routing_header_limit)) return std::nullopt;
    }
  } catch (const Failure&) {
    return std::nullopt;
  }
}

Text sender_callsign(const Text& from) {
  Text callsign = upper_text(from);
  const std::size_t dash = callsign.rfind('-');
  if (dash != Text::npos && dash + 1 < callsign.size() &&
      std::all_of(callsign.begin() + static_cast<std::ptrdiff_t>(dash) + 1, callsign.end(),
                  is_digit)) {
    callsign.resize(dash);
  }
  return callsign;
}

Text learn_state_file_name(const ParmsConfig& parms) {
  return join_text(parms.bbwpag_dir, "LEARN.WPS");
}

int learn_from_messages(const LearnOptions& options, Files& files, const FileNaming& naming,
                        const ParmsConfig& parms, Clock& clock, std::ostream& out,
                        std::ostream& err) {
  Learning learning{files, naming, parms, {}, {}};
  const Text state_name = learn_state_file_name(parms);
  std::optional<std::uint16_t> after;
  std::vector<ReadRecord> records;
  try {
    if (!options.all) after = read_learn_state(learning, err);
    records = read_records(files, parms, after);
  } catch (const Failure& failed) {
    err << prefix << learning.cannot("read", failed.context(), Access::read_only, failed.code())
        << "\n";
    return wp_refused;
  }

  const ClockReading now = clock.now();
  const CalendarDate latest = day_after(CalendarDate{now.year, now.month, now.day});
  const Text own = sender_callsign(parms.bb_sign);
  std::vector<Sender> senders;
  std::map<Text, std::size_t> sender_of;
  // What is filed, in the order the messages came, newest first: a sender at its newest
  // message, an update message at its own.
  struct Work {
    bool update = false;
    std::size_t sender = 0;     // senders[sender], for a sender
    std::uint16_t message = 0;  // the update message
  };
  std::vector<Work> work;
  std::set<std::uint16_t> refusal_named;
  std::optional<std::uint16_t> newest;
  for (const ReadRecord& read : records) {
    if (!newest) newest = read.number;
    if (read.update) work.push_back(Work{true, 0, read.number});
    const Text& from = read.from;
    const Text callsign = sender_callsign(from);
    // The replies a run made carry this BBS's sign.
    if (callsign == own) continue;
    if (const std::optional<Text> refusal = sender_refusal(callsign, parms)) {
      if (options.verbose) {
        out << "message " << read.number << ": sender \"" << printable_text(from)
            << "\" passed over: " << *refusal << "\n";
      }
      continue;
    }
    const auto [at, fresh] = sender_of.try_emplace(callsign, senders.size());
    if (fresh) {
      // Before the message's own update lines: what a sender's routing line tells is older.
      work.insert(read.update ? work.end() - 1 : work.end(), Work{false, senders.size(), 0});
      senders.push_back(Sender{callsign, read.number, read.home, {}, 0});
    }
    Sender& sender = senders[at->second];
    if (sender.routed) continue;
    const Text text_name = text_file_name_for(parms, std::to_string(read.number));
    Text refusal;
    const std::optional<Text> line = last_routing_line(files, text_name, refusal);
    if (!refusal.empty() && options.verbose) {
      out << "message " << read.number << ": its text " << learning.named(text_name)
          << " passed over: " << refusal << "\n";
      refusal_named.insert(read.number);
    }
    if (!line) continue;
    if (std::optional<RoutingFacts> facts = read_routing_line(*line, latest)) {
      sender.routed = std::move(facts);
      sender.routed_message = read.number;
    }
  }

  int learned = 0;
  int refreshed = 0;
  int refused = 0;
  int lines_refused = 0;
  // A callsign filed from several messages counts once, as what it was before this learn.
  std::set<Text> counted;
  std::set<std::pair<Text, Text>> refusals_told;
  const bool listed = options.verbose || options.dry_run;
  const auto report = [&](const Text& callsign, const SenderOutcome& outcome,
                          std::uint16_t message) {
    if (outcome.filing == Filing::unchanged && !options.verbose) return;
    const Text& name = *learning.file_name(callsign);
    const std::string from = ", from message " + std::to_string(message);
    const bool first = outcome.filing == Filing::learned || outcome.filing == Filing::refreshed
                           ? counted.insert(callsign).second
                           : false;
    switch (outcome.filing) {
      case Filing::learned:
        if (first) ++learned;
        if (listed) {
          out << callsign << ": new in " << learning.named(name) << from << ": "
              << printable_text(outcome.text) << "\n";
        }
        break;
      case Filing::refreshed:
        if (first) ++refreshed;
        if (listed) {
          out << callsign << ": refreshed in " << learning.named(name) << from << ": "
              << printable_text(outcome.text) << "\n";
        }
        break;
      case Filing::unchanged:
        if (options.verbose) {
          out << callsign << ": unchanged in " << learning.named(name) << ": " << outcome.text
              << "\n";
        }
        break;
      case Filing::not_filed:
        // The daily update messages name a callsign again and again: the same reason is told
        // once.
        if (!refusals_told.emplace(callsign, outcome.text).second) break;
        ++refused;
        err << prefix << callsign << ": not filed: " << printable_text(outcome.text) << "\n";
        break;
    }
  };
  CallsignVerdicts verdicts;
  for (const Work& item : work) {
    if (!item.update) {
      const Sender& sender = senders[item.sender];
      report(sender.callsign, file_sender(learning, sender),
             sender.routed ? sender.routed_message : sender.newest);
      continue;
    }
    const Text text_name = text_file_name_for(parms, std::to_string(item.message));
    const UpdateText text = read_update_text(files, text_name);
    if (!text.refusal.empty()) {
      if (options.verbose && refusal_named.count(item.message) == 0) {
        out << "message " << item.message << ": its text " << learning.named(text_name)
            << " passed over: " << text.refusal << "\n";
      }
      continue;
    }
    if (text.failure) {
      // What the network sent would be lost without a word: the next learn starts after it.
      err << prefix << learning.cannot("read", text_name, Access::read_only, *text.failure)
          << ": the update lines of message " << item.message << " are not filed\n";
      continue;
    }
    for (const TextLine& line : text.lines) {
      std::string why;
      const std::optional<UpdateLine> update =
          read_update_line(line.bytes, parms, latest, why, &verdicts);
      if (!update) {
        ++lines_refused;
        if (options.verbose) {
          out << "message " << item.message << ", line " << line.number << " not filed: " << why
              << ": " << printable_text(cut_trailing_controls(line.bytes)) << "\n";
        }
        continue;
      }
      report(update->callsign, file_update(learning, *update, item.message), item.message);
    }
  }
  const std::string lines_note =
      lines_refused == 0 ? "" : ", " + plural(lines_refused, "line not filed", "lines not filed");

  if (options.dry_run) {
    out << "would learn " << plural(learned, "new callsign", "new callsigns") << ", refresh "
        << refreshed << ", " << refused << " not filed" << lines_note << "; nothing written\n";
    return wp_done;
  }

  std::map<Text, Text> changed;
  for (const auto& [name, file] : learning.wp) {
    if (file.content != file.before) changed.emplace(name, file.content);
  }
  std::optional<UnwritableFile> unwritable;
  try {
    unwritable = unwritable_directory(files, changed);
  } catch (const Failure& failed) {
    err << prefix << learning.cannot("write", failed.context(), Access::write_only, failed.code())
        << "; nothing changed\n";
    return wp_refused;
  }
  if (unwritable) {
    err << prefix << "cannot write " << learning.named(unwritable->name) << ": the directory "
        << printable_text(unwritable->directory_path) << " cannot be written: "
        << naming.reason(unwritable->directory, Access::write_only, failure::path_file_access_error)
        << "; nothing changed\n";
    return wp_refused;
  }
  for (const auto& [name, content] : changed) {
    try {
      write_wp_files(files, {{name, content}});
    } catch (const Failure& failed) {
      err << prefix << "cannot write " << learning.named(name) << ": "
          << naming.reason(directory_of_name(name), Access::write_only, failed.code())
          << "; it is as it was, and the next learn reads these messages again\n";
      return wp_refused;
    }
  }
  if (newest && newest != after) {
    try {
      FileSystem fs(files);
      fs.replace_file(state_name, real_text(static_cast<Real>(*newest)) + "\r\n");
    } catch (const Failure& failed) {
      err << prefix << learning.cannot("write", state_name, Access::write_only, failed.code())
          << ": what was learned is filed, and the next learn reads these messages again\n";
      return wp_refused;
    }
  }
  out << "learned " << plural(learned, "new callsign", "new callsigns") << ", refreshed "
      << refreshed << ", " << refused << " not filed" << lines_note << "\n";
  return wp_done;
}

}  // namespace kolpar
