// Keeping the white-pages database: which callsigns and values a run could read back, and what
// a change makes of a file, line for line.
#include "wp/wp_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_files.h"

namespace kolpar {
namespace {

// The file name is made by plain appending, so the directory must end in a backslash: N0CALL gives
// WP\0L.WP under "S" and WP\5L.WP under "L".
ParmsConfig parms_of_type(const Text& type) {
  ParmsConfig parms;
  parms.bbwpag_dir = "WP\\";
  parms.wp_file_type = type;
  return parms;
}

TEST(CallsignRefusal, TakesOnlyCallsignsARunCanFind) {
  struct Case {
    const char* callsign;
    const char* refusal;  // the start of the reason; null when the callsign is taken
  };
  // N0C~12 is refused because its line would begin "C~N0C~12 ", and the pattern "C~12 " of another
  // lookup matches inside it. "7" counts as its own second-to-last character and so has a file.
  const Case cases[] = {
      {"N0CALL", nullptr},
      {"7", nullptr},
      {"?N0CALL", nullptr},  // the line ??N0CALL gives it
      {"R:11", nullptr},     // the line ?R:11 gives it
      {"", "no callsign given"},
      {"N0 CALL", "holds a blank"},
      {"N0\tCALL", "holds a CR, LF, tab"},
      {"N0\rCALL", "holds a CR, LF, tab"},
      {"QRZ", "holds no digit"},
      {"N0C~12", "holds \"C~\""},  // the lookup of 12 would find its line
      {"n0call", "holds lower-case letters"},
      {"/N0CALL", "begins with \"/\""},
      {"N0CALL/P", "its second-to-last character belongs to no WP file group"},
      {"N0CAL.", "its last character cannot stand in a file name"},
      {"N0CAL*", "its last character cannot stand in a file name"},
  };
  // The type changes the digit of a file name, not whether there is one: the "/" in N0CALL/P has
  // no group under "S" either.
  for (const char* type : {"S", "L"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + " " + c.callsign);
      const std::optional<Text> refusal = callsign_refusal(c.callsign, parms_of_type(type));
      if (c.refusal == nullptr) {
        EXPECT_EQ(refusal, std::nullopt);
      } else {
        ASSERT_TRUE(refusal.has_value());
        // rfind from position 0 can match only at the start, so this compares a prefix.
        EXPECT_EQ(refusal->rfind(c.refusal, 0), 0u) << *refusal;
      }
    }
  }
}

TEST(EntryRefusal, TakesOnlyValuesARunReadsBackAsGiven) {
  struct Case {
    const char* field;
    // A pointer to member lets a row fill one field and leave the others empty, so a refusal comes
    // from that value.
    Text WpEntry::*value;
    Text given;
    const char* refusal;  // null when the entry is taken
  };
  // A run takes the first occurrence of a tag. "N~AZ~5 Z~" therefore yields zipcode "5", while N~
  // and Q~ in the location do no harm, being written after the real ones. The literal "1\x1a" "2"
  // is split because the hex escape would otherwise take in the 2 as well.
  const Case cases[] = {
      {"location with blanks", &WpEntry::location, "Old mill  by the river", nullptr},
      {"a tag of an earlier field", &WpEntry::location, "see N~ and Q~", nullptr},
      {"name with a blank", &WpEntry::name, "Pat Doe",
       "the name holds a blank, where a run cuts it off: only the location may hold blanks "
       "(put the words in the location)"},
      {"home with a CR", &WpEntry::home_bbs, "Q0\rBBS",
       "the home BBS holds a CR, LF or end-of-file byte"},
      {"zipcode with byte 26", &WpEntry::zipcode,
       "1\x1a"
       "2",
       "the zipcode holds a CR, LF or end-of-file byte"},
      {"last on with a tab", &WpEntry::last_on, "12\t01",
       "the last on holds a tab, which separates the fields of an export"},
      {"location naming another entry", &WpEntry::location, "ask C~Q1ABC about it",
       "the location holds \"C~\", where a run would see the entry of another callsign"},
      {"name holding the zipcode's tag", &WpEntry::name, "AZ~5",
       "a run would read the zipcode back as \"5\" (a value holds the tag of a later field)"},
      {"name with a NUL", &WpEntry::name, Text("P\0t", 3),
       "the name holds the control byte 0: no value may hold a byte below 32, or 127"},
      {"location with an escape", &WpEntry::location, "Sample \x1b[2Jtown",
       "the location holds the control byte 27: no value may hold a byte below 32, or 127"},
      {"home with DEL", &WpEntry::home_bbs, "Q0\x7f",
       "the home BBS holds the control byte 127: no value may hold a byte below 32, or 127"},
      {"bytes above 127", &WpEntry::location, "K\xf6ln", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    WpEntry entry;
    entry.callsign = "N0CALL";
    entry.*c.value = c.given;
    // What is judged is the entry after trimming. The tab in "12\t01" stands between digits, so it
    // is still there and is refused.
    const std::optional<Text> refusal = entry_refusal(stored_entry(entry));
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      EXPECT_EQ(refusal, Text(c.refusal));
    }
  }
}

// An empty field still writes its tag and a blank, as "E~ " shows, so a lookup finds a blank right
// behind the tag and reads an empty value. The location stands last because it is read to the end
// of the line.
TEST(WpEntryLine, WritesEveryTagInOrderAndStoresWhatARunWouldTrimTrimmed) {
  WpEntry entry;
  entry.callsign = "N0CALL";
  entry.home_bbs = "Q0BBS";
  entry.last_on = "12/01/26\t";
  entry.name = "Pat ";
  entry.location = "  Sample town  ";
  const WpEntry stored = stored_entry(entry);
  EXPECT_EQ(stored.last_on, "12/01/26");
  EXPECT_EQ(stored.name, "Pat");
  EXPECT_EQ(stored.location, "  Sample town");  // a run keeps leading blanks of the location
  EXPECT_EQ(wp_entry_line(stored), "C~N0CALL Q~Q0BBS O~12/01/26 E~ N~Pat Z~ L~  Sample town\r\n");
  EXPECT_EQ(entry_refusal(stored), std::nullopt);
}

// A line is replaced when it begins with "C~N0CALL" and a blank, so "C~N0CALLX" and a bare
// "C~N0CALL" stay. The new line takes the place of the first such line and the others go. If a
// kept line further up holds the pattern, as "x C~N0CALL N~Odd" does, the new line goes ahead of
// it, or a run would answer with the odd line.
TEST(WpFileChange, ReplacesEveryEntryOfTheCallsignAndKeepsOddLinesAsTheyAre) {
  WpEntry entry;
  entry.callsign = "N0CALL";
  entry.name = "Pat";
  const Text line = wp_entry_line(entry);
  struct Case {
    const char* what;
    Text before;
    Text after_adding;
    // One count serves both calls: adding replaces the same lines that removing takes out.
    int replaced;
    Text after_removing;
  };
  const Case cases[] = {
      {"an empty file", "", line, 0, ""},
      {"entries of others", "C~Q1ABC N~Kim\r\n", "C~Q1ABC N~Kim\r\n" + line, 0,
       "C~Q1ABC N~Kim\r\n"},
      {"two entries and odd lines between them",
       "; kept\r\nC~N0CALL N~Old\r\nC~N0CALLX N~Other\r\n\r\nC~N0CALL N~Older\nC~N0CALL\r\n",
       "; kept\r\n" + line + "C~N0CALLX N~Other\r\n\r\nC~N0CALL\r\n", 2,
       "; kept\r\nC~N0CALLX N~Other\r\n\r\nC~N0CALL\r\n"},
      {"a last line without its line end", "C~Q1ABC N~Kim", "C~Q1ABC N~Kim\r\n" + line, 0,
       "C~Q1ABC N~Kim"},
      {"an odd line a run would find first", "x C~N0CALL N~Odd\r\nC~N0CALL N~Old\r\n",
       line + "x C~N0CALL N~Odd\r\n", 1, "x C~N0CALL N~Odd\r\n"},
      {"an odd line found only after the entry: it keeps its place",
       "C~Q1ABC N~Kim\r\nC~N0CALL N~Old\r\nx C~N0CALL N~Odd\r\n",
       "C~Q1ABC N~Kim\r\n" + line + "x C~N0CALL N~Odd\r\n", 1,
       "C~Q1ABC N~Kim\r\nx C~N0CALL N~Odd\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WpFileChange added = with_entry(c.before, entry);
    EXPECT_EQ(added.content, c.after_adding);
    EXPECT_EQ(added.replaced, c.replaced);
    // Removing leaves a last line without its line end as it is. Adding has to close that line
    // with CR LF first, or the new entry would run on in it.
    const WpFileChange removed = without_callsign(c.before, "N0CALL");
    EXPECT_EQ(removed.content, c.after_removing);
    EXPECT_EQ(removed.replaced, c.replaced);
  }
}

// A batch is filed in one pass over the file, each line where with_entry would file it alone.
TEST(WpFileChange, ABatchFilesEachLineInOnePass) {
  const auto line = [](const Text& callsign, const Text& name) {
    WpEntry entry;
    entry.callsign = callsign;
    entry.name = name;
    return WpLine{wp_entry_line(entry), callsign};
  };
  const WpLine pat = line("N0CALL", "Pat");
  const WpLine kim = line("Q1ABC", "Kim");
  const WpLine kim2 = line("Q1ABC", "Kim2");
  struct Case {
    const char* what;
    Text before;
    std::vector<WpLine> batch;
    Text after;
    // One count for each batch line, in batch order. In the last case the old line of Q1ABC counts
    // for both kim and kim2, giving {1, 0, 1}, although kim2 alone is written.
    std::vector<int> replaced;
  };
  // New callsigns go to the end in batch order, hence pat before kim in the second case. In the
  // third, the kept line of Q2XYZ holds "C~N0CALL ", so pat moves ahead of it. In the fourth, that
  // text sits in a line which kim replaces, so pat simply takes the place of its own old line.
  const Case cases[] = {
      {"in place and at the end",
       "; a\r\nC~Q1ABC N~Old\r\n; b\r\nC~Q1ABC N~Older\r\n",
       {pat, kim},
       "; a\r\n" + kim.bytes + "; b\r\n" + pat.bytes,
       {0, 2}},
      {"a last line without its line end",
       "; a",
       {pat, kim},
       "; a\r\n" + pat.bytes + kim.bytes,
       {0, 0}},
      {"a line kept that a run would find first",
       "C~Q2XYZ N~x C~N0CALL N~Odd\r\nC~N0CALL N~Old\r\nC~Q1ABC N~Old\r\n",
       {kim, pat},
       pat.bytes + "C~Q2XYZ N~x C~N0CALL N~Odd\r\n" + kim.bytes,
       {1, 1}},
      {"a shadow in a line the batch replaces is none",
       "C~Q1ABC N~x C~N0CALL N~Odd\r\nC~N0CALL N~Old\r\n",
       {kim, pat},
       kim.bytes + pat.bytes,
       {1, 1}},
      {"the last line of a callsign counts",
       "C~Q1ABC N~Old\r\n; a\r\n",
       {kim, pat, kim2},
       kim2.bytes + "; a\r\n" + pat.bytes,
       {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WpBatchChange change = with_lines(c.before, c.batch);
    EXPECT_EQ(change.content, c.after);
    EXPECT_EQ(change.replaced, c.replaced);
  }
}

TEST(PlanEntries, RefusesAFileOfTheLimitAndNamesItsSize) {
  MemoryFiles files;
  const ParmsConfig parms = parms_of_type("S");
  WpEntry entry;
  entry.callsign = "N0CALL";
  const Text line = wp_entry_line(entry);
  // The sizes meet the limit exactly: room - 2 bytes, the added CR LF and the entry make 32768,
  // which is refused. With room - 3 bytes and their own CR LF the result is 32767, the largest
  // size a lookup still reads.
  const std::size_t room = static_cast<std::size_t>(wp_file_limit) - line.size();
  // A last line without its LF gains a CR LF before the entry.
  files.put("WP\\0L.WP", Text(room - 2, 'x'));

  WpPlan plan = plan_entries(files, parms, {entry});
  EXPECT_EQ(plan.too_big, std::vector<Text>{"WP\\0L.WP"});
  EXPECT_EQ(plan.contents.at("WP\\0L.WP").size(), 32768u);

  files.put("WP\\0L.WP", Text(room - 3, 'x') + "\r\n");
  plan = plan_entries(files, parms, {entry});
  EXPECT_FALSE(plan.refuses_any());
  EXPECT_EQ(plan.contents.at("WP\\0L.WP").size(), 32767u);

  // A file beyond the limit already may still be made smaller.
  files.put("WP\\0L.WP", Text(40000, 'x') + "\r\n" + line + line);
  // Of the two lines of N0CALL one is replaced and the other dropped. The result is still beyond
  // 40000 bytes but shorter than before, so the plan accepts it.
  plan = plan_entries(files, parms, {entry});
  EXPECT_FALSE(plan.refuses_any());
  EXPECT_EQ(plan.replaced, std::vector<int>{2});
}

TEST(ListEntries, TellsWhyARunNeverAnswersWithAnEntry) {
  MemoryFiles files;
  files.put("WP\\0L.WP",
            "C~N0CALL N~Pat\r\nC~N0CALL N~Twice\r\nC~Q1AML N~Here\r\nC~n0call N~Low\r\n; note\r\n");
  files.put("WP\\5L.WP", "C~Q1AML N~Grouped\r\n");
  // 32768 bytes, an LF and the 13 bytes of the entry with its CR LF make the 32782 that the reason
  // names.
  files.put("WP\\0P.WP", Text(32768, 'x') + "\nC~Q9P N~Big\r\n");
  files.put("WP\\NOTES.TXT", "C~Q1ABC N~Elsewhere\r\n");
  struct Row {
    Text file;
    Text line;
    std::optional<Text> unused;
  };
  const auto rows = [&](const Text& type) {
    std::vector<Row> out;
    for (const WpListed& item : list_entries(files, parms_of_type(type))) {
      out.push_back(Row{item.file, item.line, item.unused});
    }
    return out;
  };
  const std::optional<Text> live;
  const Text big = "the file is 32782 bytes: a run that looks into it ends with failure 6";
  // This reason goes before that of the wrong file: under "L" the second-to-last l belongs to
  // group 9, not 0, yet the row tells of the letters.
  const Text low =
      "the callsign holds lower-case letters, which no query line gives: a run "
      "upper-cases them";
  const Text twice = "a run finds an earlier line of N0CALL first";
  // Rows come in the order of the file names, then of the lines. Under "L" the second-to-last
  // letters L and M send N0CALL and Q1AML to 5L.WP; Q9P belongs in 0P.WP under both types, as 9 is
  // in group 0. The note line and NOTES.TXT give no row.
  const std::vector<std::pair<Text, std::vector<Row>>> expected = {
      {"S",
       {{"WP\\0L.WP", "C~N0CALL N~Pat", live},
        {"WP\\0L.WP", "C~N0CALL N~Twice", twice},
        {"WP\\0L.WP", "C~Q1AML N~Here", live},
        {"WP\\0L.WP", "C~n0call N~Low", low},
        {"WP\\0P.WP", "C~Q9P N~Big", big},
        {"WP\\5L.WP", "C~Q1AML N~Grouped", "a run looks for Q1AML in WP\\0L.WP"}}},
      {"L",
       {{"WP\\0L.WP", "C~N0CALL N~Pat", "a run looks for N0CALL in WP\\5L.WP"},
        {"WP\\0L.WP", "C~N0CALL N~Twice", "a run looks for N0CALL in WP\\5L.WP"},
        {"WP\\0L.WP", "C~Q1AML N~Here", "a run looks for Q1AML in WP\\5L.WP"},
        {"WP\\0L.WP", "C~n0call N~Low", low},
        {"WP\\0P.WP", "C~Q9P N~Big", big},
        {"WP\\5L.WP", "C~Q1AML N~Grouped", live}}},
  };
  for (const auto& [type, want] : expected) {
    SCOPED_TRACE(type);
    const std::vector<Row> got = rows(type);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].file, want[i].file) << i;
      EXPECT_EQ(got[i].line, want[i].line) << i;
      EXPECT_EQ(got[i].unused, want[i].unused) << i;
    }
  }
}

TEST(ReadWpDate, ReadsEachFormAndNoDayTheCalendarLacks) {
  // Two-digit years are split between 69 and 70: "691231" is 2069 and "01/01/70" is 1970. February
  // 29 follows the Gregorian rule, so it is taken for 2000 and refused for 1900. Nothing is
  // trimmed: a blank at either end refuses the value.
  const struct {
    const char* value;
    std::optional<CalendarDate> date;
  } cases[] = {
      {"12-01-2026", CalendarDate{2026, 12, 1}},
      {"12/01/26", CalendarDate{2026, 12, 1}},
      {"12/01/1999", CalendarDate{1999, 12, 1}},
      {"261201", CalendarDate{2026, 12, 1}},
      {"2026-12-01", CalendarDate{2026, 12, 1}},
      {"01/01/70", CalendarDate{1970, 1, 1}},
      {"691231", CalendarDate{2069, 12, 31}},
      {"02/29/24", CalendarDate{2024, 2, 29}},
      {"02/29/2000", CalendarDate{2000, 2, 29}},
      {"02/29/1900", std::nullopt},
      {"01/31/26", CalendarDate{2026, 1, 31}},
      {"01/32/26", std::nullopt},
      {"2027-13-45", std::nullopt},
      {"tomorrow", std::nullopt},
      {"02/30/26", std::nullopt},
      {"13/01/26", std::nullopt},
      {"00-10-2026", std::nullopt},
      {"12-00-2026", std::nullopt},
      {"12-01-26", std::nullopt},  // dashes take four digits of the year
      {"12/01-2026", std::nullopt},
      {"2026/12/01", std::nullopt},
      {"1/5/26", std::nullopt},
      {"12/O1/26", std::nullopt},
      {"2612011", std::nullopt},
      {" 261201", std::nullopt},
      {"12/01/2026 ", std::nullopt},
      {"26120", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(read_wp_date(c.value), c.date);
  }
  // Month and day are padded to two digits, which gives the dashed month-day-year form that
  // read_wp_date takes back.
  EXPECT_EQ(calendar_date_text(CalendarDate{2026, 3, 7}), "03-07-2026");
}

}  // namespace
}  // namespace kolpar
