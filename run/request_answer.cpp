// Reading a request into its answer. A packet message is outside input: no message may stop the
// server. A failure that its own text causes while it is read abandons it, as a callsign that no
// WP file group holds does, so the scan goes on and every later run passes it by; failures of the
// files around it still go to the error policy, where the sysop can mend them.
#include "run/request_answer.h"

#include "core/failure.h"
#include "store/text_reader.h"
#include "wp/query_lines.h"

namespace kolpar {

bool made_by_its_text(int failure_code) {
  return failure_code == failure::invalid_argument || failure_code == failure::input_past_end;
}

Text text_words(FileSystem& fs, const Text& name) {
  return printable_text(name) + " (" + printable_text(fs.path_of(name)) + ")";
}

RequestAnswer gather_answer(FileSystem& fs, const ParmsConfig& parms, RequestState& request,
                            Answer& answer, std::int16_t& query_count, ShortWpFile short_files) {
  try {
    const TextHeaderResult header = read_text_header(fs, parms, request);
    // Anybody who may write the message directory may put anything under a text's name: what
    // is not read is left, and the scan goes on.
    if (header == TextHeaderResult::refused) {
      return {true, text_words(fs, request.text_file_name) + " " + request.text_refusal};
    }
    answer.no_text = header == TextHeaderResult::reply_at_once;
    if (answer.no_text) return {};
    switch (answer_queries(fs, parms, request, answer, query_count, short_files)) {
      case QueryResult::answered:
        return {};
      case QueryResult::no_group:
        return {true,
                "callsign " + printable_text(answer.abandoned_at) + " belongs to no WP file group"};
      case QueryResult::too_many_invalid_lines:
        return {true, "its text holds more than 32767 invalid lines"};
      case QueryResult::reply_too_long:
        return {true, "its reply would pass 32767 bytes at callsign " +
                          printable_text(answer.abandoned_at)};
      case QueryResult::text_refused:
        return {true, text_words(fs, request.text_file_name) + " " + answer.text_refusal};
    }
    return {};
  } catch (const Failure& failure) {
    if (!made_by_its_text(failure.code())) throw;
    // The message text may still be open; nothing was written for the request.
    fs.close_all_files();
    return {true, failure.code() == failure::input_past_end
                      ? "its text yields no line"
                      : "a line of its text is longer than 32767 bytes"};
  }
}

}  // namespace kolpar
