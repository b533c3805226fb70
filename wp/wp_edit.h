// Keeping the white-pages database: entries checked so that a run reads back exactly what was
// given, filed in the one WP file a run looks into for their callsign, and every change made
// to a whole file at once.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "config/parms.h"
#include "core/platform.h"
#include "core/text.h"
#include "wp/wp_files.h"

namespace kolpar {

// A run reads a WP file whole into one text: a file of this many bytes or more ends the first
// run that looks into it.
inline constexpr std::int64_t wp_file_limit = 32768;

// Why a run could never find an entry of this callsign; none when it can: a query line gives
// it, it names a WP file, and no run skips or abandons it.
std::optional<Text> unfindable(const Text& callsign, const ParmsConfig& parms);
// Why no entry of this callsign (given upper-cased) may be filed: it is unfindable, or its line
// would answer for another callsign; none when it may.
std::optional<Text> callsign_refusal(const Text& callsign, const ParmsConfig& parms);

// The entry as it is stored: the values a run cuts its trailing blanks and control bytes from
// have them cut already.
WpEntry stored_entry(WpEntry entry);
// Why the stored entry cannot be written so that a run reads back these very values; none when
// it can. The callsign is checked by callsign_refusal.
std::optional<Text> entry_refusal(const WpEntry& entry);
// Why a value as given may not be filed for its bytes: a control byte (below 32, or 127)
// anywhere in it, also where storing would cut it off; none when every byte may stand there.
std::optional<Text> control_byte_refusal(const WpEntry& entry);
// The entry's line: the tags in the order C~ Q~ O~ E~ N~ Z~ L~, ended by CR LF.
Text wp_entry_line(const WpEntry& entry);

// One line of a WP file: its bytes with their line end, and the callsign of the entry it holds.
// A line holds an entry when it begins with "C~" and a callsign followed by a blank; every
// other line is kept as it is.
struct WpLine {
  Text bytes;
  Text callsign;  // empty for a line that holds no entry
};
std::vector<WpLine> split_wp_lines(const Text& content);
// The entry of a line that holds one, as a run takes it apart.
WpEntry line_entry(const WpLine& line);

// A file's content after a change, and how many entries of the callsign the change took out.
struct WpFileChange {
  Text content;
  int replaced = 0;
};
// The entry in place of every entry of its callsign: at the first of them, else at the end.
// Should a line that holds no entry still make a run find the callsign before it, the entry
// goes first in the file.
WpFileChange with_entry(const Text& content, const WpEntry& entry);
// The change a batch of lines (each one that holds an entry, with its line end) makes to one
// file, and for each line how many entries it took the place of.
struct WpBatchChange {
  Text content;
  std::vector<int> replaced;
};
// Each line in place of every entry of its callsign, as with_entry places one entry; of lines of
// one callsign the last is filed, where the first would have gone, and each later one counts as
// taking the place of the one before it. The file is taken apart once, whatever the batch holds.
WpBatchChange with_lines(const Text& content, const std::vector<WpLine>& batch);
WpFileChange without_callsign(const Text& content, const Text& callsign);

// A file's bytes through the door; none when there is no such file. Any other refusal is
// thrown as Failure, with the file's name as its context.
std::optional<Text> read_whole_file(Files& files, const Text& name);
// Writes each file whole, each replaced in one step and never written in place (a directory
// that may not be written refuses it); an empty content removes the file (when it is there). A
// failure is thrown with the name of the file it stopped at as its context.
void write_wp_files(Files& files, const std::map<Text, Text>& contents);
// A file of a change whose directory may not be written: no file could be replaced or removed
// there.
struct UnwritableFile {
  Text name;            // the file
  Text directory;       // where its replacement is made, as the door names it
  Text directory_path;  // that directory's Linux path
};
// The first such file of the change; none when every directory may be written. A directory that
// is not there fails as an opening does, the file's name the context.
std::optional<UnwritableFile> unwritable_directory(Files& files,
                                                   const std::map<Text, Text>& contents);

// What a batch of entries does to the database, worked out before anything is written.
struct WpPlan {
  std::vector<std::optional<Text>> refused;  // for each entry, why it is refused
  std::vector<Text> too_big;                 // each file that would reach the limit
  std::map<Text, Text> contents;             // the new content of every file changed, by name
  std::map<Text, Text> before;   // the content of each of them as it was read ("" when none)
  std::vector<int> replaced;     // for each entry, how many entries it took the place of
  std::vector<Text> file_names;  // for each entry, the file it goes to
  bool refuses_any() const;
};
// Entries with their callsign upper-cased and their values as given. Entries of one callsign
// later in the batch take the place of earlier ones. Each file is read once and taken apart
// once, however many entries go into it.
WpPlan plan_entries(Files& files, const ParmsConfig& parms, const std::vector<WpEntry>& entries);
// True when a file's new content reaches the limit and is not smaller than the old one: a file
// that was too big already may still be made smaller.
bool would_reach_limit(const Text& content, const Text& before);

// One entry of the database as a listing shows it.
struct WpListed {
  Text file;                   // the file's name as found in the WP directory
  Text line;                   // the line, its CR LF removed
  WpEntry entry;               // as a run takes it apart
  std::optional<Text> unused;  // why a run never answers with it; none for a live entry
};
// Every WP file in the WP directory (a digit or other character, another one, ".WP"), as
// found, in byte order of their names. A directory that cannot be listed fails with the WP
// directory's name as the context.
std::vector<Text> wp_file_names(Files& files, const ParmsConfig& parms);
// Every entry of every WP file in the WP directory, files in byte order of their names. A
// directory that cannot be listed fails with the WP directory's name as the context.
std::vector<WpListed> list_entries(Files& files, const ParmsConfig& parms);

// A day of the calendar.
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};
// The day a date of a WP file gives in one of the forms sysops type and hosts write:
// MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD or YYYY-MM-DD; a two-digit year of 70 or more is
// 19YY, one below 70 is 20YY. None for a value in none of these forms, and for a day the
// calendar does not have (02/30/26).
std::optional<CalendarDate> read_wp_date(const Text& value);
// The forms read_wp_date reads, as the messages name them.
inline constexpr const char* wp_date_forms = "MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD, YYYY-MM-DD";
// Why a last-on or expiry date given for an entry may not be filed: a value that is there and
// is no day read_wp_date reads (2027-13-45, tomorrow), which expire and every later listing
// could only pass over; none when both are empty or such days.
std::optional<Text> date_refusal(const WpEntry& entry);
// The day as the system writes dates: MM-DD-YYYY.
Text calendar_date_text(const CalendarDate& date);

}  // namespace kolpar
