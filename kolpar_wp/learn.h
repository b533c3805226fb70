// kolpar-wp learn: the home BBS and the last-on date of every user who sent a message through
// the host, taken from the host's own message index and texts and filed in the white-pages
// database. The index and the texts are only ever opened for reading.
//
// Every message text that came through the network begins with routing header lines, one
// added by each BBS on the way; the last of them was written by the BBS where the sender
// entered the message:
//   R:261224/1532Z @:K7ABC.#SEA.WA.USA.NOAM [Seattle] #:4711 Z:98101
//   R:261224/1532 4711@K7ABC.#SEA.WA.USA.NOAM                 (older BBSes)
// The home BBS is the text after "@:" (or "@") up to the first blank, the date the six digits
// after "R:" (YYMMDD), the zipcode the word after " Z:".
//
// In the same pass it files the update messages other white-pages servers send (to WP at this
// BBS or at none, the subject "WP Update"): each line of their texts that begins with "On " is
// read as the network writes it (wp_update.h) and filed, and the lines in no such form are
// counted.
#pragma once

#include <compare>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/parms.h"
#include "core/platform.h"
#include "core/text.h"
#include "wp/wp_edit.h"

namespace kolpar {

struct FileNaming;

struct LearnOptions {
  bool all = false;      // --all: every message, not only those after the one LEARN.WPS holds
  bool verbose = false;  // -v: a line for every callsign
  bool dry_run = false;  // -n, --dry-run: say what would change, write nothing
};

// The options after the word "learn"; none, with `error` set to the message, for anything else.
std::optional<LearnOptions> parse_learn_options(const std::vector<std::string>& arguments,
                                                std::string& error);

// A year of two digits: 70 to 99 are 1970 to 1999, 00 to 69 are 2000 to 2069.
int full_year(int two_digits);
CalendarDate day_after(const CalendarDate& date);

// What a routing header line tells of the BBS where its message was entered.
struct RoutingFacts {
  Text home_bbs;                     // never empty
  std::optional<CalendarDate> date;  // none when the line carries no date that can be read
  Text zipcode;                      // empty when the line has none
  friend bool operator==(const RoutingFacts&, const RoutingFacts&) = default;
};
// The facts of a routing header line (as last_routing_line gives it); none when it names no
// BBS. A date after `latest` is no date: a forged line cannot pin an entry to the future.
std::optional<RoutingFacts> read_routing_line(const Text& line, const CalendarDate& latest);

// The header's limits: a text is read in parts of this size, and a header that has not ended
// after the limit is taken to name no BBS.
inline constexpr std::size_t routing_header_part = 4096;
inline constexpr std::size_t routing_header_limit = 65536;
// The last routing header line of a message text: after the blank lines at its top, the lines
// that begin with "R:" (leading blanks aside) up to the first that does not. Given without its
// leading blanks and without the blanks and control bytes at its end. Only the header is read.
// None when the text has no such line, is not there or cannot be read.
// A text that a run would not read (message_text_refusal, judged on the file opened) names none
// either: `refusal` then says why.
std::optional<Text> last_routing_line(Files& files, const Text& name, Text& refusal);

// The sender of a record's FROM: upper-cased, an SSID ("-" and digits at the end) removed.
Text sender_callsign(const Text& from);

// Where learn keeps the newest message number it has read: bbwpag_dir + "LEARN.WPS".
Text learn_state_file_name(const ParmsConfig& parms);

// Learns from the messages of the BBS in the current directory and files what it learned (or,
// with dry_run, says what it would file). Listings (the update lines not filed among them) and
// the summary go to `out`, the callsigns not filed and the failures to `err`. Gives the exit
// status: 0 when it finished, senders not filed or not; 1 when the index or another file could not
// be read or written.
int learn_from_messages(const LearnOptions& options, Files& files, const FileNaming& naming,
                        const ParmsConfig& parms, Clock& clock, std::ostream& out,
                        std::ostream& err);

}  // namespace kolpar
