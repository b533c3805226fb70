// The callsigns of a request: the first word of every query line of its message text, or the
// single callsign of the update form. Each one is checked, counted and looked up, and its
// outcome is kept in the order of the lines.
#include "wp/query_lines.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "store/text_reader.h"

namespace kolpar {

namespace {

bool has_digit(const Text& s) {
  for (const char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

// Adds an outcome unless its entry would make the reply text longer than one text holds.
// `reply_size` is the size of the entries so far.
QueryResult add_outcome(const ParmsConfig& parms, Answer& answer, CallsignOutcome outcome,
                        std::size_t& reply_size) {
  const std::size_t size = reply_entry_size(outcome, parms.fwd_wp_to_bbs);
  if (reply_size + size > static_cast<std::size_t>(max_text_length)) {
    answer.abandoned_at = outcome.callsign;
    return QueryResult::reply_too_long;
  }
  reply_size += size;
  answer.outcomes.push_back(std::move(outcome));
  return QueryResult::answered;
}

// A callsign without a digit is rejected in the reply; any other is counted before it is looked
// up, so a refused callsign and the one that abandons the request are counted too.
QueryResult check_callsign(FileSystem& fs, const ParmsConfig& parms, Answer& answer,
                           const Text& callsign, std::int16_t& query_count, std::size_t& reply_size,
                           ShortWpFile short_files) {
  if (!has_digit(callsign)) {
    // Rejected, it would begin a line of the reply, which the host forwards: "/EX..." there
    // would end that message. It is skipped as a callsign with a digit that begins with "/" is.
    if (left_text(callsign, 1) == "/") {
      return add_outcome(
          parms, answer,
          CallsignOutcome{OutcomeKind::refused, callsign, {}, failure::bad_file_name, {}},
          reply_size);
    }
    return add_outcome(parms, answer, CallsignOutcome{OutcomeKind::rejected, callsign, {}},
                       reply_size);
  }
  // The run's count is only shown on the screen: it stops at 32767 instead of failing the run.
  if (query_count < std::numeric_limits<std::int16_t>::max()) ++query_count;
  LookupResult result = lookup_callsign(fs, parms, callsign, short_files);
  switch (result.outcome) {
    case LookupOutcome::found:
      return add_outcome(parms, answer,
                         CallsignOutcome{OutcomeKind::found, callsign, std::move(result.entry)},
                         reply_size);
    case LookupOutcome::not_found:
      return add_outcome(parms, answer, CallsignOutcome{OutcomeKind::not_found, callsign, {}},
                         reply_size);
    case LookupOutcome::refused:
      return add_outcome(
          parms, answer,
          CallsignOutcome{
              OutcomeKind::refused, callsign, {}, result.failure, std::move(result.refused_file)},
          reply_size);
    case LookupOutcome::abandon:
      answer.abandoned_at = callsign;
      return QueryResult::no_group;
  }
  return QueryResult::answered;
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
                           Answer& answer, std::int16_t& query_count, ShortWpFile short_files) {
  // The reply text is measured as its entries come, so that an entry that would make it too
  // long abandons the request there, before any later callsign is looked up.
  std::size_t reply_size = 0;
  for (const CallsignOutcome& outcome : answer.outcomes) {
    reply_size += reply_entry_size(outcome, parms.fwd_wp_to_bbs);
  }
  if (request.update_form) {
    // The one callsign of the subject; the message text is not read.
    return check_callsign(fs, parms, answer, request.update_callsign, query_count, reply_size,
                          short_files);
  }

  // From the top: the header lines are read again and dropped like any other routing line.
  const MessageText opened = open_message_text(fs, request.text_file_name);
  if (opened.handle == 0) {
    answer.text_refusal = opened.refusal;
    return QueryResult::text_refused;
  }
  const FileHandle f = opened.handle;
  ClosingFile text(fs, f);
  while (!fs.at_end(f)) {
    const QueryLine query = parse_query_line(fs.read_line(f));
    if (query.kind == LineKind::invalid) {
      // The count is 16-bit: a request with more invalid lines than it holds is abandoned.
      if (answer.invalid_lines == std::numeric_limits<std::int16_t>::max()) {
        text.close();
        return QueryResult::too_many_invalid_lines;
      }
      ++answer.invalid_lines;
    } else if (query.kind == LineKind::callsign) {
      const QueryResult result =
          check_callsign(fs, parms, answer, query.callsign, query_count, reply_size, short_files);
      if (result != QueryResult::answered) {
        text.close();
        return result;
      }
    }
  }
  text.close();
  return QueryResult::answered;
}

}  // namespace kolpar
