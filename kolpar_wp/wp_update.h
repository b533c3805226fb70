// The lines by which white-pages servers of the packet network keep each other current: a BBS
// sends its regional server a message to "WP" with the subject "WP Update", one line a user:
//   On 261130 Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 50667 Hans Koeln
// "On", the date the facts are from (YYMMDD; a year of 70 or more is 19YY), the callsign and
// its home BBS, "@" and the home BBS with its hierarchy, "zip" and the zipcode, the name (one
// word) and the location (the rest of the line, blanks kept); one blank between the parts, "?"
// for a part that is not known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/parms.h"
#include "core/text.h"
#include "run/journal.h"
#include "store/answer.h"
#include "wp/wp_edit.h"

namespace kolpar {

// What one update line tells of a user; an empty value is one the line gives as "?".
struct UpdateLine {
  Text callsign;  // upper-cased, an SSID removed
  Text home_bbs;  // the part after "@", upper-cased
  CalendarDate date;
  Text zipcode;
  Text name;
  Text location;
  friend bool operator==(const UpdateLine&, const UpdateLine&) = default;
};

// Whether a line is one that an update message's reading judges: it begins with "On ".
bool is_update_line(const Text& line);

// The facts of an update line (its blanks, CR and other control bytes at the end aside); none,
// with `why` saying what is wrong, for a line in no such form, a callsign that may not be filed,
// a date that is no real date or lies after `latest`, or a value that holds "~" or a control
// byte.
// `verdicts`, when given, keeps what callsign_refusal said of each callsign met, for a reading of
// many lines that name the same callsigns again and again.
using CallsignVerdicts = std::unordered_map<Text, std::optional<Text>>;
std::optional<UpdateLine> read_update_line(const Text& raw, const ParmsConfig& parms,
                                           const CalendarDate& latest, std::string& why,
                                           CallsignVerdicts* verdicts = nullptr);

// The entry after an update line is filed: a new callsign gets what the line knows; an entry
// gets the home BBS and the last-on date only when the line's date is newer than its last-on
// date (none that reads counts as older), and a name, zipcode and location only where it has
// none (what the sysop typed wins).
WpEntry updated_entry(const std::optional<WpEntry>& existing, const UpdateLine& update);
// The entry's last-on date as updated_entry reads it; none when it has none that reads.
std::optional<CalendarDate> entry_last_on(const WpEntry& entry);
// True when updated_entry would leave the entry, whose entry_last_on is `last_on`, as it is
// because the line is no newer and gives nothing it lacks; without making the entry. False
// tells nothing: the entry is then to be made.
bool leaves_entry(const WpEntry& entry, const std::optional<CalendarDate>& last_on,
                  const UpdateLine& update);

// The update line that tells the network of an entry of this BBS's own, without its line end:
// its last-on date (read in any form a WP file holds; `today` where it has none that reads),
// the callsign with BB_SIGN, its home BBS (with the BBS's hierarchy where the entry's holds
// none), zipcode, name and location (up to the next tag), "?" for each that it lacks. With
// `dated` false the date is left out: what tells whether an entry without a date changed.
Text update_line_of(const WpEntry& entry, const ParmsConfig& parms, const CalendarDate& today,
                    bool dated = true);

// Whether the entry's home BBS is this BBS: its part up to the first "." is BB_SIGN, letter case
// aside.
bool is_home_entry(const WpEntry& entry, const ParmsConfig& parms);

// At most this many lines go into one update message; further messages take the rest.
inline constexpr std::size_t max_update_lines = 100;

// What one sending tells the network.
struct UpdateSending {
  std::vector<Text> messages;  // each the bytes of one message for the forward file
  std::vector<Text> lines;     // the lines sent, newest first
  Text state;                  // the new content of the state file
  std::size_t left = 0;        // lines due that one sending cannot hold: the next one sends them
};

// The messages that tell the network of the entries of this BBS's own users filed or changed
// since the sending that left `sent` (the state file's content; empty the first time): newest
// last-on date first, at most max_update_lines a message, each "SP WP @ " + the forward-to BBS
// + " < " + BB_SIGN, "WP Update", the lines and "/EX", each line ended by CR LF. An entry is
// changed when the hash of its line differs from the one sent (of the line without its date
// for an entry that has none, so that it is not sent again each day). No messages when nothing
// changed. One sending makes at most max_update_messages messages, none longer than a journal's
// text (max_journal_text): the state keeps only what they hold, so that the next sending sends
// the rest. The state file's name is updates_state_file_name (run/journal.h).
UpdateSending plan_update_sending(const std::vector<WpEntry>& entries, const ParmsConfig& parms,
                                  const CalendarDate& today, const Text& sent);

}  // namespace kolpar
