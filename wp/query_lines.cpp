// The callsigns of a request: the first word of every query line of its message text, or the
// single callsign of the update form. Each one is checked, counted and looked up, and its
// outcome is kept in the order of the lines.
#include "wp/query_lines.h"

#include <limits>
#include <utility>

namespace kolpar {

namespace {

bool has_digit(const Text& s) {
  for (const char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

enum class Checked { go_on, abandon };

// A callsign without a digit is rejected in the reply; any other is counted before it is looked
// up, so a refused callsign and the one that abandons the request are counted too.
// A callsign that abandons the request is named in `why`.
Checked check_callsign(FileSystem& fs, const ParmsConfig& parms, Answer& answer,
                       const Text& callsign, std::int16_t& query_count, ShortWpFile short_files,
                       Text* why) {
  if (!has_digit(callsign)) {
    answer.outcomes.push_back(CallsignOutcome{OutcomeKind::rejected, callsign, {}});
    return Checked::go_on;
  }
  // The run's count is only shown on the screen: it stops at 32767 instead of failing the run.
  if (query_count < std::numeric_limits<std::int16_t>::max()) ++query_count;
  LookupResult result = lookup_callsign(fs, parms, callsign, short_files);
  switch (result.outcome) {
    case LookupOutcome::found:
      answer.outcomes.push_back(
          CallsignOutcome{OutcomeKind::found, callsign, std::move(result.entry)});
      return Checked::go_on;
    case LookupOutcome::not_found:
      answer.outcomes.push_back(CallsignOutcome{OutcomeKind::not_found, callsign, {}});
      return Checked::go_on;
    case LookupOutcome::refused:
      answer.outcomes.push_back(
          CallsignOutcome{OutcomeKind::refused, callsign, {}, result.failure});
      return Checked::go_on;
    case LookupOutcome::abandon:
      if (why != nullptr) *why = "no WP file group holds callsign " + callsign;
      return Checked::abandon;
  }
  return Checked::go_on;
}

}  // namespace

QueryLine parse_query_line(const Text& line) {
  QueryLine query;
  Text s = upper_text(trim_blanks(line));
  // Empty lines and routing lines count nowhere.
  if (s.empty() || left_text(s, 2) == "R:") return query;
  if (left_text(s, 1) == "?") s = trim_left(mid_text(s, 2));
  // Only a blank ends the first word; a tab is part of it.
  const int blank = find_text(s, " ");
  Text word = blank == 0 ? s : left_text(s, blank - 1);
  if (!has_digit(word)) {
    query.kind = LineKind::invalid;
    return query;
  }
  query.kind = LineKind::callsign;
  query.callsign = std::move(word);
  return query;
}

QueryResult answer_queries(FileSystem& fs, const ParmsConfig& parms, const RequestState& request,
                           Answer& answer, std::int16_t& query_count, ShortWpFile short_files,
                           Text* why) {
  if (request.update_form) {
    // The one callsign of the subject; the message text is not read.
    return check_callsign(fs, parms, answer, request.update_callsign, query_count, short_files,
                          why) == Checked::abandon
               ? QueryResult::abandoned
               : QueryResult::answered;
  }

  // From the top: the header lines are read again and dropped like any other routing line.
  const FileHandle f = fs.open_file(request.text_file_name, FileMode::read);
  ClosingFile text(fs, f);
  while (!fs.at_end(f)) {
    const QueryLine query = parse_query_line(fs.read_line(f));
    if (query.kind == LineKind::invalid) {
      // The count is 16-bit: a request with more invalid lines than it holds is abandoned.
      if (answer.invalid_lines == std::numeric_limits<std::int16_t>::max()) {
        text.close();
        if (why != nullptr) *why = "its text holds more than 32767 invalid lines";
        return QueryResult::abandoned;
      }
      ++answer.invalid_lines;
    } else if (query.kind == LineKind::callsign &&
               check_callsign(fs, parms, answer, query.callsign, query_count, short_files, why) ==
                   Checked::abandon) {
      text.close();
      return QueryResult::abandoned;
    }
  }
  text.close();
  return QueryResult::answered;
}

}  // namespace kolpar
