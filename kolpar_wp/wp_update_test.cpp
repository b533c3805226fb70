// The network's update lines: what each form of line files against no entry, an older one and a
// newer one, and the line this BBS sends for each of its own entries.
#include "kolpar_wp/wp_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kolpar {
namespace {

// The BBS the tests stand in for. It leaves the forward-to BBS unset, so each sending test sets
// fwd_wp_to_bbs itself. The hierarchy is given without a leading dot, and the lines expected below
// show it joined as Q0XYZ.#NRW.DEU.EU.
ParmsConfig home_parms() {
  ParmsConfig parms;
  parms.bb_sign = "Q0XYZ";
  parms.bb_hier_addr = "#NRW.DEU.EU";
  parms.wp_file_type = "S";
  return parms;
}

// Passed as `latest`, which is itself still allowed: 261203 files, while 261204 is refused as
// lying in the future.
const CalendarDate tomorrow{2026, 12, 3};

TEST(UpdateLine, TakesTheFullFormAndRefusesEveryOtherWithAReason) {
  struct Row {
    const char* line;
    std::optional<UpdateLine> filed;  // none: not filed
    const char* why;                  // part of the reason, for a line not filed
  };
  // The refused rows are near misses of an accepted form. 26113 is a digit short, 26II30 has
  // letters and 260230 has six digits but names no real day. A second blank between parts is
  // refused, while one inside the location is kept. A CR at the line's end is dropped, but one
  // inside the location refuses the line, since what follows it could start a line of its own.
  // Q0XYZZ shows that the home BBS is compared up to its end, not as a prefix.
  const Row rows[] = {
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 50667 Hans Koeln",
       UpdateLine{"Q5ABC", "Q0XYZ.#NRW.DEU.EU", {2026, 11, 30}, "50667", "Hans", "Koeln"}, ""},
      {"On 261130 q5abc-7/q0xyz @ q0xyz zip ? ? ?",
       UpdateLine{"Q5ABC", "Q0XYZ", {2026, 11, 30}, "", "", ""}, ""},
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZ.#NRW zip 50667 Hans Bad  Muenster am Stein \r\n",
       UpdateLine{"Q5ABC", "Q0XYZ.#NRW", {2026, 11, 30}, "50667", "Hans", "Bad  Muenster am Stein"},
       ""},
      {"On 991231 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?",
       UpdateLine{"Q5ABC", "Q0XYZ", {1999, 12, 31}, "", "Hans", ""}, ""},
      {"On 700101 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?",
       UpdateLine{"Q5ABC", "Q0XYZ", {1970, 1, 1}, "", "Hans", ""}, ""},
      {"On 261203 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?",
       UpdateLine{"Q5ABC", "Q0XYZ", {2026, 12, 3}, "", "Hans", ""}, ""},
      {"On 261204 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", std::nullopt, "lies in the future"},
      {"On 26113 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", std::nullopt, "is no date"},
      {"On 26II30 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", std::nullopt, "is no date"},
      {"On 260230 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", std::nullopt, "is no date"},
      {"On 261130 QABC/Q0XYZ @ Q0XYZ zip ? Hans ?", std::nullopt, "the callsign QABC"},
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Ha~ns ?", std::nullopt, "the name holds \"~\""},
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip 5\x1a ? ?", std::nullopt, "the zipcode holds a control"},
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? ? Koeln\rSP ALL", std::nullopt,
       "the location holds a control"},
      {"On 261130 Q5ABC/Q0XYZ Q0XYZ zip ? Hans ?", std::nullopt, "is not in the form"},
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZ 50667 Hans ?", std::nullopt, "is not in the form"},
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans", std::nullopt, "is not in the form"},
      {"On 261130  Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", std::nullopt, "is not in the form"},
      {"On 261130 Q5ABC @ Q0XYZ zip ? Hans ?", std::nullopt, "is not in the form"},
      {"On 261130 Q5ABC/Q0XYZ @ Q9EVE.#NRW zip ? Hans ?", std::nullopt, "is not that of Q0XYZ"},
      {"On 261130 Q5ABC/Q0XYZ @ Q0XYZZ zip ? Hans ?", std::nullopt, "is not that of Q0XYZ"},
  };
  for (const Row& row : rows) {
    // Made anew for each row, so that the reason found for one line cannot satisfy the check of
    // the next.
    std::string why;
    const std::optional<UpdateLine> got = read_update_line(row.line, home_parms(), tomorrow, why);
    // Compares the optionals whole: two empty ones are equal, and two filled ones must agree in
    // every field.
    EXPECT_EQ(got, row.filed) << row.line;
    if (!row.filed) {
      EXPECT_NE(why.find(row.why), std::string::npos) << row.line << ": " << why;
    }
  }
}

TEST(UpdateLine, OnlyANewerDateMovesAnEntryAndOnlyWhatItLacksIsFilled) {
  // Its date lies between those of the older and the newer entry below. The zipcode stands before
  // the name here, but after it in a WpEntry, so take care when adding rows to either.
  const UpdateLine update{"Q5ABC", "Q0XYZ.#NRW", {2026, 11, 30}, "50667", "Hans", "Koeln"};
  struct Row {
    const char* name;
    std::optional<WpEntry> existing;
    WpEntry filed;
  };
  // The date decides over the home BBS and the last-on date alone. In the last row 12-01 is newer
  // than the line's 11-30, so Q1NEW and its date stay, yet the missing name and location are still
  // filled and the zipcode 1234 is kept.
  const Row rows[] = {
      {"no entry",
       std::nullopt,
       {"Q5ABC", "Q0XYZ.#NRW", "11-30-2026", "", "Hans", "50667", "Koeln"}},
      {"an older entry",
       WpEntry{"Q5ABC", "Q1OLD", "11-01-2026", "", "Johann", "", ""},
       {"Q5ABC", "Q0XYZ.#NRW", "11-30-2026", "", "Johann", "50667", "Koeln"}},
      {"an entry without a date",
       WpEntry{"Q5ABC", "Q1OLD", "", "", "", "", "Bonn"},
       {"Q5ABC", "Q0XYZ.#NRW", "11-30-2026", "", "Hans", "50667", "Bonn"}},
      {"a newer entry",
       WpEntry{"Q5ABC", "Q1NEW", "12-01-2026", "", "", "1234", ""},
       {"Q5ABC", "Q1NEW", "12-01-2026", "", "Hans", "1234", "Koeln"}},
  };
  for (const Row& row : rows) EXPECT_EQ(updated_entry(row.existing, update), row.filed) << row.name;

  // "?" files nothing: the entry keeps what it has and gets nothing empty.
  const UpdateLine unknown{"Q5ABC", "Q0XYZ", {2026, 11, 30}, "", "", ""};
  const WpEntry existing{"Q5ABC", "Q1OLD", "11-01-2026", "", "Johann", "4711", "Bonn"};
  // The line is newer than 11-01, so the home BBS and the date move, while its empty values do not
  // wipe out Johann, 4711 and Bonn.
  EXPECT_EQ(updated_entry(existing, unknown),
            (WpEntry{"Q5ABC", "Q0XYZ", "11-30-2026", "", "Johann", "4711", "Bonn"}));
}

TEST(UpdateLine, TheLineSentForAnEntryOfThisBbsReadsBackAsTheEntry) {
  const ParmsConfig parms = home_parms();
  // Serves twice: as the date of an entry that has none, and as `latest` when the line is read
  // back. The second row's 261202 therefore passes only because that bound is inclusive.
  const CalendarDate today{2026, 12, 2};
  struct Row {
    WpEntry entry;
    const char* line;
  };
  // The third row takes the untidy forms a file may hold: a CR after the home BBS, a date written
  // as YYMMDD, and a tag after the location, at which the location is cut to "Bad Ems".
  const Row rows[] = {
      {{"Q5ABC", "Q0XYZ.#NRW.DEU.EU", "11-30-2026", "", "Hans", "50667", "Koeln"},
       "On 261130 Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 50667 Hans Koeln"},
      {{"Q5ABC", "Q0XYZ", "", "", "", "", ""},
       "On 261202 Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip ? ? ?"},
      {{"Q5ABC", "Q0XYZ\r", "991231", "", "Hans", "", "Bad Ems E~12-31-2027"},
       "On 991231 Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip ? Hans Bad Ems"},
  };
  for (const Row& row : rows) {
    const Text line = update_line_of(row.entry, parms, today);
    EXPECT_EQ(line, row.line);
    std::string why;
    // Checks only that the reader accepts the line; the values themselves are held by the
    // comparison with the literal above.
    EXPECT_TRUE(read_update_line(line, parms, today, why)) << line << ": " << why;
  }
  // Without the date the callsign follows "On" directly. This text is for telling whether an entry
  // changed, not for sending.
  EXPECT_EQ(update_line_of(rows[0].entry, parms, today, false),
            "On Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 50667 Hans Koeln");
  EXPECT_TRUE(is_home_entry(rows[0].entry, parms));
  EXPECT_TRUE(is_home_entry(WpEntry{"Q5ABC", "q0xyz", "", "", "", "", ""}, parms));
  // The part before the first dot must match as a whole, so a longer sign that merely begins with
  // Q0XYZ belongs to another BBS.
  EXPECT_FALSE(is_home_entry(WpEntry{"Q5ABC", "Q0XYZZ.#NRW", "", "", "", "", ""}, parms));
  EXPECT_FALSE(is_home_entry(WpEntry{"Q5ABC", "", "", "", "", "", ""}, parms));
}

TEST(UpdateSending, SendsTheEntriesOfThisBbsNewestFirstAndThenOnlyWhatChanged) {
  ParmsConfig parms = home_parms();
  parms.fwd_wp_to_bbs = "Q0HUB";
  const CalendarDate today{2026, 12, 2};
  // Deliberately not in date order, so that the newest-first order of the message has to come from
  // the planning.
  std::vector<WpEntry> entries = {
      {"Q5OLD", "Q0XYZ", "10-01-2026", "", "Otto", "", "Bonn"},
      {"Q5NEW", "Q0XYZ.#NRW.DEU.EU", "11-30-2026", "", "", "", ""},
      {"Q7FAR", "Q9FAR.#BAY", "12-01-2026", "", "Fritz", "", ""},  // another BBS's user
      {"Q5NOD", "Q0XYZ", "", "", "Nora", "", ""},                  // no date: today's
  };
  const UpdateSending first = plan_update_sending(entries, parms, today, "");
  // An assertion that ends the test here, because the next check indexes the first message.
  ASSERT_EQ(first.messages.size(), 1U);
  EXPECT_EQ(first.messages[0],
            "SP WP @ Q0HUB < Q0XYZ\r\n"
            "WP Update\r\n"
            "On 261202 Q5NOD/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip ? Nora ?\r\n"
            "On 261130 Q5NEW/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip ? ? ?\r\n"
            "On 261001 Q5OLD/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip ? Otto Bonn\r\n"
            "/EX\r\n");

  // Nothing changed, a day later: nothing is sent, not even the entry without a date.
  const UpdateSending second = plan_update_sending(entries, parms, {2026, 12, 3}, first.state);
  // With today one day on, the dated line of Q5NOD would read 261203 instead of 261202. It stays
  // unsent because its hash is taken from the line without the date.
  EXPECT_TRUE(second.messages.empty());
  EXPECT_EQ(second.state, first.state);

  // Changes the line of Q5OLD but not its last-on date: a changed value alone makes the entry due,
  // and it goes out under the old date 261001.
  entries[0].zipcode = "53111";
  const UpdateSending third = plan_update_sending(entries, parms, today, first.state);
  ASSERT_EQ(third.messages.size(), 1U);
  EXPECT_EQ(third.lines,
            std::vector<Text>{"On 261001 Q5OLD/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 53111 Otto Bonn"});

  std::vector<WpEntry> many;
  many.reserve(250);
  for (int i = 0; i < 250; ++i) {
    // The two letters count i in base 26, which keeps the 250 callsigns distinct. For i = 27 this
    // gives Q7UBB.
    many.push_back(WpEntry{"Q" + std::to_string(i % 10) + "U" +
                               std::string(1, static_cast<char>('A' + i / 26 % 26)) +
                               std::string(1, static_cast<char>('A' + i % 26)),
                           "Q0XYZ", "11-30-2026", "", "", "", ""});
  }
  const UpdateSending big = plan_update_sending(many, parms, today, "");
  ASSERT_EQ(big.messages.size(), 3U);
  EXPECT_EQ(big.lines.size(), 250U);
  const auto lines_in = [](const Text& message) {
    // Takes off the three lines that are not update lines: the address, the subject and "/EX".
    return std::count(message.begin(), message.end(), '\n') - 3;
  };
  EXPECT_EQ(lines_in(big.messages[0]), 100);
  EXPECT_EQ(lines_in(big.messages[2]), 50);
}

// What one journal holds: no message longer than a journal's text, at most max_update_messages
// messages; the state keeps only what was sent, so the next sending sends the rest.
TEST(UpdateSending, OneSendingHoldsWhatOneJournalHoldsAndLeavesTheRestForTheNext) {
  ParmsConfig parms = home_parms();
  parms.fwd_wp_to_bbs = "Q0HUB";
  const CalendarDate today{2026, 12, 2};
  // Thirty more than one sending could hold even if every message were filled to its line limit,
  // so a remainder is certain.
  const std::size_t count = max_update_messages * max_update_lines + 30;
  std::vector<WpEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const auto letter = [](std::size_t n) {
      return std::string(1, static_cast<char>('A' + n % 26));
    };
    // The newest 200 with a location of 1000 bytes: some 60 of their lines fill a message.
    entries.push_back(WpEntry{
        "Q" + std::to_string(i % 10) + letter(i / 260) + letter(i / 10) + letter(i), "Q0XYZ",
        i < 200 ? "12-01-2026" : "11-30-2026", "", "", "", i < 200 ? Text(1000, 'L') : ""});
  }
  const UpdateSending first = plan_update_sending(entries, parms, today, "");
  ASSERT_EQ(first.messages.size(), max_update_messages);
  for (const Text& message : first.messages) EXPECT_LE(message.size(), max_journal_text);
  // The long lines are the newest and so come first. The size limit closes this message before the
  // limit of 100 lines does.
  EXPECT_LT(std::count(first.messages[0].begin(), first.messages[0].end(), '\n') - 3, 100);
  // Every entry is either sent or counted as left, so none drops out between two sendings.
  EXPECT_EQ(first.lines.size() + first.left, count);
  EXPECT_GT(first.left, 0U);

  const UpdateSending second = plan_update_sending(entries, parms, today, first.state);
  EXPECT_EQ(second.lines.size(), first.left);
  EXPECT_EQ(second.left, 0U);
  // Empty only if the second state still holds what the first sending told as well as its own
  // lines; otherwise the first sending's entries would be due again.
  EXPECT_TRUE(plan_update_sending(entries, parms, today, second.state).messages.empty());
}

}  // namespace
}  // namespace kolpar
