// The check of a BBS directory: one small fixture per slip with the exact line it gives, the
// clean sample, and a check that leaves every byte and modification time as it found them.
#include "check/check.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "run/journal.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::make_directory;
using testing::read_file;
using testing::write_file;

using Lines = std::vector<std::string>;

// A small sound BBS: the parameter file as the sample writes it, an index of two records and
// one WP file.
const Lines sound_parms = {
    ";BBWPAG_DIR=WP\\",                     // 1
    ";FWD_WP_TO_BBS=Q0HUB.#NRW.DEU.EU WP",  // 2
    ";WP_FILE_TYPE=S",                      // 3
    "BB_SIGN=Q0BBS",                        // 4
    "BB_ADDR=Q0BBS",                        // 5
    "BB_HIER_ADDR=.#NRW.DEU.EU",            // 6
    "BID_SIGN=Q0BBS",                       // 7
    "H_LOOKUP_FILE=HLOOKUP.DAT",            // 8
    "MSG_FILE=MSG\\MAIL.IDX",               // 9
    "MSG_DIR=MSG\\",                        // 10
    "SEND_WP_TO_BBS=Q0WPS",                 // 11
};
const std::string sound_wp = "C~N0CALL Q~Q0BBS N~Pat L~Town\r\n";

// The last line gets its CR LF as well, so an entry appended to the vector stands on a line of its
// own. Element i becomes line i + 1 of the file: p[5] is reported as PARMS.BB:6.
std::string crlf(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The names are relative, so a scratch directory must be the current directory first. The
// parameter lines may name other directories, but MSG and WP are made regardless; a slip that
// wants "MSGS\" or "IDX\MAIL.IDX" absent relies on that. The index is 544 zero bytes, two whole
// records of 272, and gives no finding by itself.
void write_bbs(const Lines& parms) {
  write_file("PARMS.BB", crlf(parms));
  make_directory("MSG");
  make_directory("WP");
  write_file("MSG/MAIL.IDX", std::string(std::size_t{2} * 272, '\0'));
  write_file("WP/0L.WP", sound_wp);
}

// The status starts at -1, which is none of the results 0, 1 and 2 that check_bbs gives, so a
// value never filled in cannot pass for a real result.
struct Checked {
  int status = -1;
  std::string out;
};

// Runs the check inside the test process, with that process's user and current directory. With the
// default empty `drives` no letter is mapped, which is what the slips naming C: and D: depend on;
// a test that wants a drive passes its root here.
Checked check_here(const DriveRoots& drives = {}) {
  PosixFiles files(drives);
  std::ostringstream out;
  const int status = check_bbs(files, out);
  return {status, out.str()};
}

// The first line of a check by the user with this uid.
std::string user_line(uid_t uid) {
  // getpwuid gives null for a uid without an entry, and the number then stands in for the name as
  // well: "Checking as user 54321 (uid 54321)". Its result lies in storage that a later call may
  // overwrite, so the name is copied into a string at once.
  const passwd* entry = getpwuid(uid);
  const std::string number = std::to_string(uid);
  return "Checking as user " + (entry != nullptr ? std::string(entry->pw_name) : number) +
         " (uid " + number + ")\n";
}

// A finding line with each "~/" standing for the path of the current directory, and "(~)" for
// that path alone.
std::string here_in(std::string line) {
  // The path is kept with its closing slash so that it can replace "~/" whole: with /tmp/x as the
  // current directory, "(~/WP)" becomes "(/tmp/x/WP)". The lone "(~)" takes the same path without
  // the slash.
  const std::string here = std::filesystem::current_path().string() + "/";
  if (const std::size_t at = line.find("(~)"); at != std::string::npos) {
    // Position at + 1 steps over the opening parenthesis, so just the "~" is replaced and both
    // parentheses stay.
    line.replace(at + 1, 1, here.substr(0, here.size() - 1));
  }
  // A tilde counts only when a slash follows, so the tag in texts such as "C~Q1AL" is left alone.
  for (std::size_t at = line.find("~/"); at != std::string::npos; at = line.find("~/", at)) {
    line.replace(at, 2, here);
    // The search goes on behind the inserted path. Were it to start again at `at`, a current
    // directory whose own path contained "~/" would be expanded again and again.
    at += here.size();
  }
  return line;
}

// What a check by the user with this uid writes for these findings.
std::string findings(const Lines& lines, uid_t uid = geteuid()) {
  // Builds the whole output, from the user line to the count, so a comparison with it also fails
  // on an extra finding, a lost one or a changed order. `uid` must be the user the check ran as,
  // which is not the test's own user when check_as changes it.
  std::string text = user_line(uid);
  for (const std::string& line : lines) text += here_in(line) + "\n";
  // One finding is written in the singular, "1 finding"; zero takes the plural, "0 findings".
  return text + std::to_string(lines.size()) + (lines.size() == 1 ? " finding\n" : " findings\n");
}

// One row of a table for expect_each_slip. `name` serves as the label of a failure, and `expected`
// holds finding lines in the short form that here_in expands, in the order the check writes them.
struct Slip {
  const char* name;
  std::function<void(Lines&)> edit_parms;  // the sound parameter file changed
  std::function<void()> edit_files;        // then the other files changed
  Lines expected;
};

// Rows without a change pass these two functions instead of leaving the member empty, because
// calling an empty std::function throws std::bad_function_call.
void none(Lines&) {}
void no_files() {}

// Each slip made in a sound BBS of its own gives exactly its findings, and the status 1.
void expect_each_slip(std::span<const Slip> slips) {
  for (const Slip& slip : slips) {
    // A new directory for each row keeps the files of one slip from adding findings to the next.
    // It must exist before write_bbs runs and live until the check and the comparison are over,
    // since here_in reads the current directory too.
    testing::ScratchDir dir;
    // The row edits a copy, so sound_parms stays whole for the rows after it.
    Lines parms = sound_parms;
    slip.edit_parms(parms);
    write_bbs(parms);
    // This comes after write_bbs because the edits remove, overwrite or add to files that it has
    // just made; the other way round write_bbs would put the sound index and WP file back.
    slip.edit_files();
    const Checked checked = check_here();
    // EXPECT, not ASSERT, lets the loop go on, so one run of the test reports each row that fails.
    EXPECT_EQ(checked.out, findings(slip.expected)) << slip.name;
    EXPECT_EQ(checked.status, 1) << slip.name;
  }
}

TEST(Check, EverySlipGivesItsLine) {
  const Slip slips[] = {
      {"a ; setting after the eighth counted key",
       [](Lines& p) {
         p.erase(p.begin() + 2);
         p.push_back(";WP_FILE_TYPE=L");
       },
       no_files,
       {"PARMS.BB:11 (~/PARMS.BB): ;WP_FILE_TYPE after the eighth counted key (line 10): a run "
        "never reads it and uses \"S\" (the default)"}},
      {"the WP directory given again after the eighth counted key",
       [](Lines& p) { p.push_back(";BBWPAG_DIR=OTHER\\"); },
       no_files,
       {"PARMS.BB:12 (~/PARMS.BB): ;BBWPAG_DIR after the eighth counted key (line 11): a run "
        "never reads it and uses \"WP\\\" (~/WP) (line 1)"}},
      {"a counted key given again after the eighth",
       [](Lines& p) { p.push_back("MSG_DIR=OTHER\\"); },
       no_files,
       {"PARMS.BB:12 (~/PARMS.BB): MSG_DIR given again after the eighth counted key (line 11): a "
        "run never reads it and uses \"MSG\\\" (line 10)"}},
      {"a counted key read twice pushes the last one past the eighth",
       [](Lines& p) { p.insert(p.begin() + 4, "BB_SIGN=Q0BBS"); },
       no_files,
       {"PARMS.BB:12 (~/PARMS.BB): SEND_WP_TO_BBS after the eighth counted key (line 11): a run "
        "never reads it and leaves it empty, so ;FWD_WP_TO_BBS has no default"}},
      {"a counted key missing",
       [](Lines& p) { p.erase(p.begin() + 6); },
       no_files,
       {"PARMS.BB (~/PARMS.BB): BID_SIGN missing: reply identifiers end in \"_\""}},
      {"a value cut at 60 characters, leading blanks included",
       [](Lines& p) { p[5] = "BB_HIER_ADDR=" + std::string(59, ' ') + "#NRW"; },
       no_files,
       {"PARMS.BB:6 (~/PARMS.BB): BB_HIER_ADDR value longer than 60 characters: a run takes only "
        "its first 60, \"#\""}},
      {"MSG_DIR without its closing backslash",
       [](Lines& p) { p[9] = "MSG_DIR=MSG"; },
       no_files,
       {"PARMS.BB:10 (~/PARMS.BB): MSG_DIR \"MSG\" (~/MSG) does not end in \"\\\": a run reads the "
        "message texts as \"MSGBB<number>.MSG\" (~/MSGBB<number>.MSG), finds none and answers "
        "every "
        "request that lists callsigns \"No requests reached this server\""}},
      {";BBWPAG_DIR without its closing backslash",
       [](Lines& p) { p[0] = ";BBWPAG_DIR=WP"; },
       no_files,
       {"PARMS.BB:1 (~/PARMS.BB): ;BBWPAG_DIR \"WP\" (~/WP) does not end in \"\\\": a run keeps "
        "\"WPLAST.WPS\" (~/WPLAST.WPS) and \"WPKOLPAR.LOG\" (~/WPKOLPAR.LOG) and looks callsigns "
        "up in files such as \"WP0L.WP\" (~/WP0L.WP)"}},
      {"MSG_DIR names no existing directory",
       [](Lines& p) { p[9] = "MSG_DIR=MSGS\\"; },
       no_files,
       {"PARMS.BB:10 (~/PARMS.BB): MSG_DIR \"MSGS\\\" (~/MSGS) names no existing directory: a run "
        "stops with error 76 at the first request"}},
      {"a drive letter without its variable",
       [](Lines& p) { p[8] = "MSG_FILE=C:\\BB\\MAIL.IDX"; },
       no_files,
       {"PARMS.BB:9 (~/PARMS.BB): MSG_FILE \"C:\\BB\\MAIL.IDX\" names drive C: but KOLPAR_DRIVE_C "
        "is not set: a run stops with error 76 at its start"}},
      {"a directory on a drive without its variable",
       [](Lines& p) { p[0] = ";BBWPAG_DIR=D:\\WP\\"; },
       no_files,
       {"PARMS.BB:1 (~/PARMS.BB): ;BBWPAG_DIR \"D:\\WP\\\" names drive D: but KOLPAR_DRIVE_D is "
        "not set: a run stops with error 76 at its start"}},
      {"an empty forward address",
       [](Lines& p) {
         // Both addresses must be emptied to get this finding, as SEND_WP_TO_BBS is the default
         // for ;FWD_WP_TO_BBS. The keys stay in the file with empty values, which keeps the line
         // numbers and avoids the different finding that a counted key left out altogether can
         // give, as BID_SIGN does.
         p[1] = ";FWD_WP_TO_BBS=";
         p[10] = "SEND_WP_TO_BBS=";
       },
       no_files,
       {"PARMS.BB:2 (~/PARMS.BB): no forward address (;FWD_WP_TO_BBS and SEND_WP_TO_BBS are "
        "empty): replies would read \" sent to  for processing\" and the forward messages would "
        "have no addressee"}},
      {"BB_SIGN over 6 bytes",
       [](Lines& p) { p[3] = "BB_SIGN=Q0ABCDE"; },
       no_files,
       {"PARMS.BB:4 (~/PARMS.BB): BB_SIGN \"Q0ABCDE\" is longer than 6 bytes: a reply record holds "
        "only its first 6, \"Q0ABCD\", as its sender"}},
      {"BB_SIGN of 19 bytes",
       [](Lines& p) { p[3] = "BB_SIGN=Q0ABCDEFGHIJKLMNOPQ"; },
       no_files,
       {"PARMS.BB:4 (~/PARMS.BB): BB_SIGN \"Q0ABCDEFGHIJKLMNOPQ\" is longer than 6 bytes: a reply "
        "record holds only its first 6, \"Q0ABCD\", as its sender",
        "PARMS.BB:4 (~/PARMS.BB): BB_SIGN \"Q0ABCDEFGHIJKLMNOPQ\" has 19 bytes or more: the log's "
        "header alone is then 81 bytes or more, so a run never deletes KOLPAR.LOG"}},
      {"BB_ADDR over 10 bytes and BB_HIER_ADDR over 32",
       [](Lines& p) {
         // "Q0BBS.#NRW1" has 11 bytes, one over the limit of 10, so the cut takes off the final
         // "1".
         p[4] = "BB_ADDR=Q0BBS.#NRW1";
         // The leading dot is not part of the length: the value has 34 bytes, and the finding
         // shows the 33 behind the dot, one over the limit of 32.
         p[5] = "BB_HIER_ADDR=." + std::string(33, 'H');
       },
       no_files,
       {"PARMS.BB:5 (~/PARMS.BB): BB_ADDR \"Q0BBS.#NRW1\" is longer than 10 bytes: a reply record "
        "holds only its first 10, \"Q0BBS.#NRW\", as its sender BBS",
        "PARMS.BB:6 (~/PARMS.BB): BB_HIER_ADDR \"" + std::string(33, 'H') +
            "\" is longer than 32 bytes: a reply record holds only its first 32, \"" +
            std::string(32, 'H') + "\", as its hierarchical address"}},
      {"a BID_SIGN that overflows the identifier of five-digit numbers",
       [](Lines& p) { p[6] = "BID_SIGN=ABCDEFG"; },
       no_files,
       {"PARMS.BB:7 (~/PARMS.BB): BID_SIGN \"ABCDEFG\" makes message identifiers longer than 12 "
        "bytes: replies to messages from 10000 on get identifiers cut to 12 bytes"}},
      {"a BID_SIGN of 11 bytes, too long for every identifier",
       [](Lines& p) { p[6] = "BID_SIGN=ABCDEFGHIJK"; },
       no_files,
       {"PARMS.BB:7 (~/PARMS.BB): BID_SIGN \"ABCDEFGHIJK\" makes message identifiers longer than "
        "12 bytes: replies to messages from 0 on get identifiers cut to 12 bytes"}},
      {"a BID_SIGN of 12 bytes",
       [](Lines& p) { p[6] = "BID_SIGN=ABCDEFGHIJKL"; },
       no_files,
       {"PARMS.BB:7 (~/PARMS.BB): BID_SIGN \"ABCDEFGHIJKL\" makes message identifiers longer than "
        "12 bytes: replies to messages from 0 on get identifiers cut to 12 bytes"}},
      {"the message index missing",
       none,
       [] { std::filesystem::remove("MSG/MAIL.IDX"); },
       {"MSG\\MAIL.IDX (~/MSG/MAIL.IDX): missing: a run shows \"Cant find MSG\\MAIL.IDX\" and "
        "ends, answering nothing and leaving LAST.WPS as it is"}},
      {"the message index missing, and so is its directory",
       [](Lines& p) { p[8] = "MSG_FILE=IDX\\MAIL.IDX"; },
       no_files,
       {"IDX\\MAIL.IDX (~/IDX/MAIL.IDX): missing, and so is its directory: a run stops with error "
        "76 at its start"}},
      {"a partial last index record",
       none,
       [] { write_file("MSG/MAIL.IDX", std::string(2 * 272 + 5, '\0')); },
       {"MSG\\MAIL.IDX (~/MSG/MAIL.IDX): 549 bytes, not a whole number of 272-byte records: a run "
        "ignores its last 5 bytes"}},
      {"a WP file of 32768 bytes",
       none,
       [] { write_file("WP/0B.WP", std::string(32766, ' ') + "\r\n"); },
       {"WP\\0B.WP (~/WP/0B.WP): 32768 bytes, over 32767: the first lookup in it ends the run with "
        "error 6"}},
      {"a WP file under 4 bytes",
       none,
       [] { write_file("WP/0X.WP", "C~\n"); },
       {"WP\\0X.WP (~/WP/0X.WP): 3 bytes, under 4: a lookup deletes it"}},
      {"an entry filed where the file type never looks for it",
       none,
       [] { write_file("WP/0L.WP", sound_wp + "C~Q1AB N~Kim\r\n"); },
       {"WP\\0L.WP:2 (~/WP/0L.WP): entry Q1AB is filed where ;WP_FILE_TYPE \"S\" never looks for "
        "it: a lookup of Q1AB reads \"WP\\0B.WP\" (~/WP/0B.WP)"}},
      {"entries filed by groups for the file type S",
       none,
       [] { write_file("WP/5L.WP", sound_wp + "C~Q1ALL N~Kim\r\n"); },
       {"WP\\5L.WP (~/WP/5L.WP): a file that ;WP_FILE_TYPE \"S\" never reads: its entries (2) are "
        "never found"}},
      {"entries filed for the file type S when the groups are in force",
       [](Lines& p) { p[2] = ";WP_FILE_TYPE=L"; },
       no_files,
       {"WP\\0L.WP:1 (~/WP/0L.WP): entry N0CALL is filed where ;WP_FILE_TYPE \"L\" never looks for "
        "it: a lookup of N0CALL reads \"WP\\5L.WP\" (~/WP/5L.WP)"}},
      {"a group-9 file is read when the groups are in force",
       [](Lines& p) { p[2] = ";WP_FILE_TYPE=L"; },
       [] { write_file("WP/9L.WP", "C~Q1AXL N~Kim\r\n"); },
       {"WP\\0L.WP:1 (~/WP/0L.WP): entry N0CALL is filed where ;WP_FILE_TYPE \"L\" never looks for "
        "it: a lookup of N0CALL reads \"WP\\5L.WP\" (~/WP/5L.WP)"}},
      {"a callsign followed by CR, not by a blank",
       none,
       [] { write_file("WP/0L.WP", sound_wp + "C~Q1AL\r\n"); },
       {"WP\\0L.WP:2 (~/WP/0L.WP): entry \"C~Q1AL\" is followed by CR, not a blank: a lookup never "
        "finds it"}},
      {"an entry in lower case",
       none,
       [] { write_file("WP/0L.WP", sound_wp + "c~q1al n~kim\r\n"); },
       {"WP\\0L.WP:2 (~/WP/0L.WP): entry \"c~q1al\" is in lower case: a lookup searches for "
        "\"C~Q1AL \" and never finds it"}},
      {"an entry whose callsign alone is in lower case",
       none,
       [] { write_file("WP/0I.WP", "C~Q4ghi N~Kim\r\n"); },
       {"WP\\0I.WP:1 (~/WP/0I.WP): entry \"C~Q4ghi\" is in lower case: a lookup searches for "
        "\"C~Q4GHI \" and never finds it"}},
      {"an entry whose tag alone is in lower case",
       none,
       [] { write_file("WP/0L.WP", sound_wp + "c~Q4JKL N~Kim\r\n"); },
       {"WP\\0L.WP:2 (~/WP/0L.WP): entry \"c~Q4JKL\" is in lower case: a lookup searches for "
        "\"C~Q4JKL \" and never finds it"}},
      {"a second entry for a callsign",
       none,
       [] { write_file("WP/0L.WP", sound_wp + "C~N0CALL N~Other\r\n"); },
       {"WP\\0L.WP:2 (~/WP/0L.WP): second entry for N0CALL (first on line 1): a lookup uses only "
        "the first"}},
      {"a last line without LF",
       none,
       [] { write_file("WP/0L.WP", sound_wp + "C~Q1AL N~Kim"); },
       {"WP\\0L.WP:2 (~/WP/0L.WP): last line without LF: a lookup reads an entry there to the end "
        "of the file, and a line added to the file later joins it"}},
  };
  // Each row must give at least one finding, because the status 1 is expected for all of them; a
  // sound setup belongs in a test that expects 0.
  expect_each_slip(slips);
}

// The bytes of a whole journal of one request for each message number.
std::string journal_of(const std::vector<std::uint16_t>& numbers) {
  // The requests get running record numbers from 1, whatever their message numbers: {101, 102,
  // 105} takes records 1, 2 and 3. The finding lists the message numbers.
  Journal journal;
  std::int32_t record = 0;
  for (const std::uint16_t number : numbers) {
    RequestWrites w;
    w.message_number = number;
    w.record_number = ++record;
    w.reply = "\r\nreply\r\n";
    // The reply record is a copy of the record before it. No run applies this journal in these
    // tests, so the two need not differ; what counts is that both have the form of a record.
    w.record_before = testing::record_bytes(testing::Message{number});
    w.reply_record = w.record_before;
    journal.requests.push_back(w);
  }
  // The encoded bytes are a complete journal. Tests that need a torn one cut this string instead
  // of building damaged bytes by hand.
  return encode_journal(journal);
}

// A journal as a run leaves it: its user's own, 0600.
void write_journal(const std::string& bytes, mode_t mode = 0600) {
  write_file("KOLPAR.JNL", bytes);
  // The mode is set by chmod after the writing because the umask does not touch it there. That
  // makes 0600 and 0660 exact on any machine, and the finding about a journal writable by the
  // group depends on those bits.
  chmod("KOLPAR.JNL", mode);
}

// The shared end of the findings about a refused journal. It is a plain character pointer, and two
// of those cannot be added, which is why the rows using it wrap their first part in std::string.
const char* const stops_on_journal =
    ": the next run stops with error 75 at its start, naming it, and answers nothing until it is "
    "gone";

// What a stopped run leaves, or anything else under the names a run makes its own files under:
// the journal in the current directory, temporaries there, in the WP and in the message
// directory.
TEST(Check, LeftoversUnderTheRunsOwnNames) {
  // A vector, where the other table is an array, because two rows are added below when the test
  // runs as root.
  std::vector<Slip> slips = {
      {"a whole journal of one request",
       none,
       [] { write_journal(journal_of({101})); },
       {"KOLPAR.JNL (~/KOLPAR.JNL): a journal left by a stopped run, holding the request of "
        "message 101: the next run completes it before anything else"}},
      {"a whole journal of three requests",
       none,
       [] {
         // Three numbers show both separators of the list, the comma and the closing "and"; the
         // row before, with one number, shows the singular "request of message".
         write_journal(journal_of({101, 102, 105}));
       },
       {"KOLPAR.JNL (~/KOLPAR.JNL): a journal left by a stopped run, holding the requests of "
        "messages 101, 102 and 105: the next run completes it before anything else"}},
      {"a whole journal of a sending of update messages",
       none,
       [] {
         Journal journal;
         // The updates part must be created before it is filled through `->`. With no requests
         // beside it the journal is reported as one of kolpar-wp send-updates, not of a run.
         journal.updates.emplace();
         // One forward gives "1 update message" in the finding, and the state text set next is
         // what the finding calls the new UPDATES.WPS.
         journal.updates->forwards.push_back(AppendStep{"SP WP @ Q0HUB < Q0BBS\r\n/EX\r\n", {}, 0});
         journal.updates->state = "N0CALL 0123456789ABCDEF\r\n";
         write_journal(encode_journal(journal));
       },
       {"KOLPAR.JNL (~/KOLPAR.JNL): a journal left by a stopped kolpar-wp send-updates, holding "
        "1 update message and the new UPDATES.WPS: the next run completes it before anything "
        "else"}},
      {"a torn journal",
       none,
       [] {
         // Half of a good journal has a sound beginning and no end, like a file whose writing was
         // broken off. The finding then says that nothing was applied, in contrast to the whole
         // journal, which the next run completes.
         const std::string whole = journal_of({101});
         write_journal(whole.substr(0, whole.size() / 2));
       },
       {"KOLPAR.JNL (~/KOLPAR.JNL): a journal that a stopped run never committed: the next run "
        "removes it: nothing of it was applied, and its requests are answered again"}},
      {"a journal writable by the group",
       none,
       [] { write_journal(journal_of({101}), 0660); },
       {std::string("KOLPAR.JNL (~/KOLPAR.JNL): a file, refused as a journal since it is writable "
                    "by group or others") +
        stops_on_journal}},
      {"a journal with a second link",
       none,
       [] {
         // The journal is whole and has the mode 0600, so the link count is the one reason left to
         // refuse it. The second name lies in MSG and resembles no temporary, hence it brings no
         // finding of its own.
         write_journal(journal_of({101}));
         link("KOLPAR.JNL", "MSG/SAVED.JNL");
       },
       {std::string("KOLPAR.JNL (~/KOLPAR.JNL): a file, refused as a journal since it has more "
                    "than one link") +
        stops_on_journal}},
      {"a directory under the journal's name",
       none,
       [] { make_directory("KOLPAR.JNL"); },
       {std::string("KOLPAR.JNL (~/KOLPAR.JNL): a directory, refused as a journal since it is not "
                    "a regular file") +
        stops_on_journal}},
      {"a FIFO under the journal's name, never opened",
       none,
       [] { mkfifo("KOLPAR.JNL", 0600); },
       {std::string("KOLPAR.JNL (~/KOLPAR.JNL): a FIFO, socket or device, refused as a journal "
                    "since it is not a regular file") +
        stops_on_journal}},
      {"a link to a whole journal, in any case",
       none,
       [] {
         // The target would be accepted under the journal's own name, with its contents whole and
         // its mode 0600. The refusal therefore comes from the link itself and shows that it is
         // not followed.
         write_file("MSG/J", journal_of({101}));
         chmod("MSG/J", 0600);
         // The link's target is relative to the directory holding the link, here the BBS
         // directory. The name in lower case is still matched as KOLPAR.JNL, and the finding gives
         // both spellings: the name a run uses and the path found on disk.
         symlink("MSG/J", "kolpar.jnl");
       },
       {std::string("KOLPAR.JNL (~/kolpar.jnl): a symbolic link, refused as a journal since it is "
                    "not a regular file") +
        stops_on_journal}},
      {"a temporary of an older version",
       none,
       [] { write_file("KOLPAR.TMP", " 7\r\n"); },
       {"KOLPAR.TMP (~/KOLPAR.TMP): a temporary file left by an older version of Kolpar: a run "
        "never reads it, and it may be removed"}},
      {"a temporary of a stopped run in the WP directory, and names that are no run's",
       none,
       [] {
         // The one name of the four that fits: "KOLPAR-", eight hex digits in upper case, ".TMP".
         // The finding must name this file and no other.
         write_file("WP/KOLPAR-0A1B2C3D.TMP", "C~N0CALL");
         write_file("WP/KOLPAR-0a1b2c3d.TMP", "x");  // a run's hex digits are upper case
         // Eight characters, but G is not a hex digit.
         write_file("WP/KOLPAR-0A1B2C3G.TMP", "x");
         // Hex digits throughout, but seven of them where eight are needed.
         write_file("WP/KOLPAR-0A1B2C3.TMP", "x");
       },
       {"WP\\KOLPAR-0A1B2C3D.TMP (~/WP/KOLPAR-0A1B2C3D.TMP): a temporary file left by a stopped "
        "run: a run never reads it, and it may be removed while no run is going on"}},
      {"a directory and a link under temporaries' names in the message directory",
       none,
       [] {
         // The three names are made in a different order from that of the findings, where
         // KOLPAR.TMP comes first and the numbered names follow in ascending order.
         make_directory("MSG/KOLPAR-00000000.TMP");
         // "BB1.MSG" does not exist, so the link leads nowhere. It is still reported as a symbolic
         // link, which takes a look at the link and not at its target.
         symlink("BB1.MSG", "MSG/KOLPAR-FFFFFFFF.TMP");
         make_directory("MSG/kolpar.tmp");
       },
       {"MSG\\KOLPAR.TMP (~/MSG/kolpar.tmp): a directory under a temporary file's name: a run "
        "never touches it",
        "MSG\\KOLPAR-00000000.TMP (~/MSG/KOLPAR-00000000.TMP): a directory under a temporary "
        "file's name: a run never touches it",
        "MSG\\KOLPAR-FFFFFFFF.TMP (~/MSG/KOLPAR-FFFFFFFF.TMP): a symbolic link under a temporary "
        "file's name: a run never touches it"}},
      {"one directory for WP files and messages is looked at once",
       [](Lines& p) { p[9] = "MSG_DIR=wp\\"; },
       [] { write_file("WP/KOLPAR-12345678.TMP", ""); },
       {"WP\\KOLPAR-12345678.TMP (~/WP/KOLPAR-12345678.TMP): a temporary file left by a stopped "
        "run: a run never reads it, and it may be removed while no run is going on"}},
  };
  // Another user's files can be made only by root.
  if (geteuid() == 0) {
    // Ownership is the single difference from the sound journal: the contents are whole and the
    // mode is 0600.
    slips.push_back({"another user's journal",
                     none,
                     [] {
                       write_journal(journal_of({101}));
                       // chown comes after the writing, since write_journal creates the file as
                       // root. ASSERT_EQ leaves just this lambda when it fails; the check still
                       // runs, and its comparison is likely to report the row as well.
                       ASSERT_EQ(chown("KOLPAR.JNL", 65534, 65534), 0);
                     },
                     {std::string("KOLPAR.JNL (~/KOLPAR.JNL): a file, refused as a journal since "
                                  "it is owned by another user") +
                      stops_on_journal}});
    slips.push_back({"another user's file under a temporary's name",
                     none,
                     [] {
                       write_file("WP/KOLPAR-0A1B2C3D.TMP", "");
                       // An owner other than the checking user turns the finding from "may be
                       // removed" into "never touches it", although name and kind of file are
                       // those of a stopped run's temporary.
                       ASSERT_EQ(chown("WP/KOLPAR-0A1B2C3D.TMP", 65534, 65534), 0);
                     },
                     {"WP\\KOLPAR-0A1B2C3D.TMP (~/WP/KOLPAR-0A1B2C3D.TMP): another user's file "
                      "under a temporary file's name: a run never touches it"}});
  }
  expect_each_slip(slips);
}

TEST(Check, SoundDirectoryAndMissingParameterFile) {
  testing::ScratchDir dir;
  // This call makes the directories, the index and the WP file; the parameter file it writes is
  // replaced straight after by one with drive names.
  write_bbs(sound_parms);
  // The drive's names go through the same mapping as a run's, letter case folded.
  write_file("PARMS.BB", crlf({";BBWPAG_DIR=C:\\WP\\", ";FWD_WP_TO_BBS=Q0HUB", "BB_SIGN=Q0BBS",
                               "BB_ADDR=Q0BBS", "BB_HIER_ADDR=", "BID_SIGN=Q0BBS",
                               "H_LOOKUP_FILE=", "MSG_FILE=C:\\MSG\\MAIL.IDX", "MSG_DIR=c:\\msg\\",
                               "SEND_WP_TO_BBS="}));
  // Letter case now differs in both directions: "C:\WP\" must find wp, and "c:\msg\" must find
  // MSG. The rename has to wait until write_bbs has filled WP.
  std::filesystem::rename("WP", "wp");
  // Drive C is mapped to the scratch directory, so "C:\MSG\MAIL.IDX" and MSG/MAIL.IDX are the same
  // file.
  const Checked sound = check_here({{'C', dir.path()}});
  // The empty H_LOOKUP_FILE, BB_HIER_ADDR and SEND_WP_TO_BBS give no finding. For the last this
  // holds because ;FWD_WP_TO_BBS has a value.
  EXPECT_EQ(sound.out, findings({}));
  EXPECT_EQ(sound.status, 0);

  // The rest of the directory stays in place, so the single finding shows that the check ends
  // there when it cannot read the parameter file.
  std::filesystem::remove("PARMS.BB");
  const Checked missing = check_here();
  EXPECT_EQ(missing.out, findings({"PARMS.BB (~/PARMS.BB): cannot be read (error 53): a run shows "
                                   "\"Cant find PARMS.BB\" and ends"}));
  // The output counts one finding, yet the status is 2 and not 1: a caller can tell a check that
  // could not be made from one that found slips.
  EXPECT_EQ(missing.status, 2);
}

// The user a check without privileges runs as: nobody when the test runs as root, who may write
// everything, else the test's own user.
uid_t unprivileged_uid() {
  return geteuid() == 0 ? 65534 : geteuid();
}

// Runs the check in a child that has become the user `uid`, owner of everything under the
// current directory, when the test runs as root; as the test's own user otherwise. Gives
// nothing when that user cannot be taken on.
std::optional<Checked> check_as(uid_t uid = unprivileged_uid()) {
  // Without root the test's own user is already bound by the mode bits and owns the files it made,
  // so neither a child nor a change of owner is needed.
  if (geteuid() != 0) return check_here();
  // The iterator below does not give the starting directory itself, so "." is handed over
  // separately. Its owner matters for setups such as a BBS directory of mode 0555.
  if (lchown(".", uid, uid) != 0) return std::nullopt;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    // lchown changes a symbolic link itself, not the file it leads to, which might lie elsewhere.
    // All of this comes before the fork because the child gives up the right to change owners.
    if (lchown(entry.path().c_str(), uid, uid) != 0) return std::nullopt;
  }
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  // A separate process is used because setuid by root cannot be undone: done in the test process
  // itself, it would leave all later tests without root.
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    // The groups go first and the uid last; after setuid the process would no longer be allowed to
    // change its groups. Dropping the supplementary groups keeps root's groups from granting
    // access that the plain user lacks.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(99);
    const Checked checked = check_here();
    const std::string& out = checked.out;
    // The whole output must go through in one write, and a shorter one ends the child with 98. Its
    // text cannot then be mistaken for a check that wrote less.
    if (write(pipe_ends[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(98);
    // _exit ends the child without destructors or exit handlers, so the scratch directory is left
    // to the parent, and output still buffered from the parent is not written a second time.
    _exit(checked.status);
  }
  // The parent has to close its own writing end, or the read below would never see the end of the
  // data and would wait for ever.
  close(pipe_ends[1]);
  std::string out;
  char buffer[4096];
  ssize_t got = 0;
  // The pipe is emptied before waitpid. In the other order an output larger than the pipe could
  // hold the child in its write while the parent waits for its exit.
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
  // 98 and 99 are the child's own failures and lie outside the check's results 0 to 2. They, and a
  // child ended by a signal, become "nothing" and not a result to compare.
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) >= 98) return std::nullopt;
  return Checked{WEXITSTATUS(raw), out};
}

TEST(Check, FilesThatARunWritesMustBeWritable) {
  testing::ScratchDir dir;
  write_bbs(sound_parms);
  // The files are made before their directory is closed: with WP at 0555 an ordinary user could no
  // longer create LAST.WPS in it.
  write_file("CONTINUE.OUT", "");
  write_file("WP/LAST.WPS", " 7\r\n");
  chmod("CONTINUE.OUT", 0444);
  chmod("WP/LAST.WPS", 0444);
  // Mode 0555 still lets the check list and read WP but not create names in it. That one change
  // gives two findings, one for the lock file that cannot be made and one for the log.
  chmod("WP", 0555);
  const std::optional<Checked> checked = check_as();
  // The whole test depends on a user bound by mode bits, so it is skipped where none can be had.
  if (!checked) GTEST_SKIP() << "no user without privileges to run the check as";
  EXPECT_EQ(checked->out,
            findings({"WP\\ (~/WP): not writable for this user, and it holds no KOLPAR.LCK: a run "
                      "cannot lock it, so two BBSes sharing it are not kept apart (make the lock "
                      "file once, as the directory's owner: install -m 0600 /dev/null "
                      "~/WP/KOLPAR.LCK, or -m 0660 with the group that runs Kolpar)",
                      "CONTINUE.OUT (~/CONTINUE.OUT): not writable for this user: a run stops with "
                      "error 75 at the first request that forwards a callsign",
                      "WP\\LAST.WPS (~/WP/LAST.WPS): not writable for this user: a run stops with "
                      "error 75 at its start",
                      "WP\\ (~/WP): the log's directory is not writable for this user: a run "
                      "cannot create or delete its log KOLPAR.LOG there"},
                     unprivileged_uid()));
  EXPECT_EQ(checked->status, 1);
}

// An index of the start record and a request from Q1ABC for each message number.
std::string request_index(const std::vector<int>& numbers) {
  // The request numbers follow a record of message 1 from SYSOP, so request_index({106}) has two
  // records and the request is the second. An empty list gives the start record alone.
  std::string index = testing::record_bytes(testing::Message{1, "SYSOP"});
  for (const int number : numbers) index += testing::record_bytes(testing::Message{number});
  return index;
}

// What a run will meet and the check foresees, one setup a finding. What the user may not write
// is checked by a user without privileges.
TEST(Check, SeesWhatARunWillMeet) {
  // Like Slip, with the choice of user added. `unprivileged` is needed where the setup works
  // through mode bits, as root may write a 0444 file and would give no such finding.
  struct Setup {
    const char* name;
    std::function<void(Lines&)> edit_parms;
    std::function<void()> edit_files;
    bool unprivileged;
    Lines expected;
  };
  std::vector<Setup> setups = {
      {"the message index not writable",
       none,
       [] { chmod("MSG/MAIL.IDX", 0444); },
       true,
       {"MSG\\MAIL.IDX (~/MSG/MAIL.IDX): not writable for this user: a run stops with error 75 at "
        "the first request it answers, which it leaves half answered, and every later run stops "
        "there again"}},
      {"the message index missing in a directory that is not writable",
       [](Lines& p) { p[8] = "MSG_FILE=idx\\MAIL.IDX"; },
       [] {
         // The parameter file says "idx\", the directory is IDX, and the finding writes IDX
         // throughout. That the directory exists decides the text: a missing index alone lets a
         // run end with its message, while a missing directory stops it with error 76.
         make_directory("IDX");
         chmod("IDX", 0555);
       },
       true,
       {"IDX\\MAIL.IDX (~/IDX/MAIL.IDX): missing: a run shows \"Cant find IDX\\MAIL.IDX\" and "
        "ends, "
        "answering nothing and leaving LAST.WPS as it is"}},
      {"the message directory not writable",
       none,
       [] { chmod("MSG", 0555); },
       true,
       {"MSG\\ (~/MSG): not writable for this user, and it holds no KOLPAR.LCK: a run cannot lock "
        "it, so two BBSes sharing it are not kept apart (make the lock file once, as the "
        "directory's owner: install -m 0600 /dev/null ~/MSG/KOLPAR.LCK, or -m 0660 with the group "
        "that runs Kolpar)",
        "MSG\\ (~/MSG): the message directory is not writable for this user: a run writes each "
        "reply over its request's text in place, without atomic replacement, and stops with error "
        "75 at a request whose text is missing"}},
      // Not locked, so a read-only WP directory still answers: the check says how to lock it.
      {"the WP directory not writable, LAST.WPS and the log writable, no lock file",
       none,
       [] {
         // With LAST.WPS and the log both present and writable, the findings left concern the
         // directory alone: no lock file can be made in it, and LAST.WPS cannot be replaced
         // atomically. The log's name in lower case is accepted as the log, as no finding says
         // that it cannot be created.
         write_file("WP/LAST.WPS", " 7\r\n");
         write_file("WP/kolpar.log", "");
         chmod("WP", 0555);
       },
       true,
       {"WP\\ (~/WP): not writable for this user, and it holds no KOLPAR.LCK: a run cannot lock "
        "it, so two BBSes sharing it are not kept apart (make the lock file once, as the "
        "directory's owner: install -m 0600 /dev/null ~/WP/KOLPAR.LCK, or -m 0660 with the group "
        "that runs Kolpar)",
        "WP\\ (~/WP): the WP directory is not writable for this user: a run writes LAST.WPS in "
        "place, without atomic replacement"}},
      {"the BBS directory not writable",
       none,
       [] {
         // CONTINUE.OUT is put there first, while the directory can still be written. The finding
         // about the directory then stands alone.
         write_file("CONTINUE.OUT", "");
         chmod(".", 0555);
       },
       true,
       {". (~): the BBS directory is not writable for this user (the journal, KOLPAR.LCK and "
        "CONTINUE.OUT go there): every request fails: a run stops with error 75 when it makes its "
        "journal"}},
      {"a request whose text is missing",
       none,
       [] { write_file("MSG/MAIL.IDX", request_index({106})); },
       false,
       {"MSG\\BB106.MSG (~/MSG/BB106.MSG): the text of message 106 from Q1ABC is missing: a run "
        "answers it \"No requests reached this server\""}},
      {"a request whose text is a FIFO, and one below the state file's number",
       none,
       [] {
         // Neither request has a text at first. 105 is not above the number in LAST.WPS, so its
         // missing text goes unreported, while 110 is above it and is looked at.
         write_file("MSG/MAIL.IDX", request_index({105, 110}));
         write_file("WP/LAST.WPS", " 105\r\n");
         // Opening a FIFO for reading can block until a writer comes. Nothing writes to this one,
         // so the test ending at all is part of what it shows.
         mkfifo("MSG/BB110.MSG", 0600);
       },
       false,
       {"MSG\\BB110.MSG (~/MSG/BB110.MSG): the text of message 110 from Q1ABC is a FIFO, socket "
        "or device: a run leaves the request unanswered"}},
      {"a WP file that cannot be read, with the reason",
       none,
       [] { chmod("WP/0L.WP", 0); },
       true,
       {"WP\\0L.WP (~/WP/0L.WP): cannot be read: Permission denied: a run skips the callsigns it "
        "would look up there"}},
      {"a lock file that others may read and write",
       none,
       [] {
         write_file("KOLPAR.LCK", "");
         // The mode is set separately because the umask would commonly take the write bits from a
         // newly made file, and the finding quotes 0666.
         chmod("KOLPAR.LCK", 0666);
       },
       false,
       {"KOLPAR.LCK (~/KOLPAR.LCK): others may read or write it (mode 0666): any user may hold the "
        "lock and stop every run (chmod 0600 it, or 0660 with the group that runs Kolpar)"}},
      {"an empty WP directory",
       none,
       [] { std::filesystem::remove("WP/0L.WP"); },
       false,
       {"WP\\ (~/WP): holds no WP files: a run finds no callsign and forwards every one"}},
      {"a LAST.WPS that does not read as a number",
       none,
       [] { write_file("WP/LAST.WPS", "abc\r\n"); },
       false,
       {"WP\\LAST.WPS (~/WP/LAST.WPS): \"abc\" does not read as a number: a run takes it as 0 and "
        "answers every request in the index again"}},
      {"a LAST.WPS of \"&H\" without a hex digit",
       none,
       [] { write_file("WP/LAST.WPS", "&HZ\r\n"); },
       false,
       {"WP\\LAST.WPS (~/WP/LAST.WPS): \"&HZ\" does not read as a number: a run takes it as 0 and "
        "answers every request in the index again"}},
      {"a LAST.WPS of control bytes, shown as such",
       none,
       [] { write_file("WP/last.wps", "\x1b[2J\x7f" + std::string(40, 'x')); },
       false,
       {"WP\\LAST.WPS (~/WP/last.wps): \"\\x1B[2J\\x7F" + std::string(35, 'x') +
        "...\" does not read as a number: a run takes it as 0 and answers every request in the "
        "index again"}},
      {"a LAST.WPS beyond the range of a number",
       none,
       [] { write_file("WP/LAST.WPS", "1E39\r\n"); },
       false,
       {"WP\\LAST.WPS (~/WP/LAST.WPS): \"1E39\" is no number a run can take (error 6): a run stops "
        "with error 6 at its start"}},
  };
  // A root run in a tree that others may write: only root may look at it as root.
  if (geteuid() == 0) {
    setups.push_back({"under root, a group-writable directory without the sticky bit",
                      none,
                      [] {
                        // 02775 gives the group write permission and sets the setgid bit, but not
                        // the sticky bit, 01000, which would keep users from renaming or removing
                        // one another's files.
                        chmod("MSG", 02775);
                        // The finding names the group, so it is fixed as gid 0 and does not depend
                        // on the one the scratch directory happened to get.
                        chown("MSG", 0, 0);
                      },
                      false,
                      {"MSG\\ (~/MSG): writable by group root without the sticky bit, and this "
                       "check runs as root: those users may swap or link what a root run reads "
                       "and writes there (run Kolpar as the BBS's own user)"}});
    setups.push_back({"under root, a request's text of two links",
                      none,
                      [] {
                        write_file("MSG/MAIL.IDX", request_index({106}));
                        write_file("MSG/BB106.MSG", "N0CALL\r\n");
                        // The second name raises the link count of BB106.MSG to 2. The text itself
                        // is present and readable, so the count is the sole ground for the
                        // finding.
                        link("MSG/BB106.MSG", "MSG/KEPT.MSG");
                      },
                      false,
                      {"MSG\\BB106.MSG (~/MSG/BB106.MSG): the text of message 106 from Q1ABC is a "
                       "file of 2 links under root: a run leaves the request unanswered"}});
  }
  for (const Setup& setup : setups) {
    testing::ScratchDir dir;
    Lines parms = sound_parms;
    setup.edit_parms(parms);
    write_bbs(parms);
    setup.edit_files();
    // The setups without the flag run in this process, as root when the test does; the rows added
    // for root depend on that.
    const std::optional<Checked> checked = setup.unprivileged ? check_as() : check_here();
    if (!checked) {
      // Recorded as a failure for this setup, not as a skip: GTEST_SKIP would leave the test
      // function and drop the setups after it.
      ADD_FAILURE() << setup.name << ": no user without privileges to run the check as";
      continue;
    }
    // The expected first line names the user of the check, so this choice must mirror the one made
    // for running it.
    const uid_t uid = setup.unprivileged ? unprivileged_uid() : geteuid();
    EXPECT_EQ(checked->out, findings({setup.expected}, uid)) << setup.name;
    EXPECT_EQ(checked->status, 1) << setup.name;
  }
}

// A state file that reads as a number in any of the forms a run reads, or that holds nothing (a
// first run's), gives no finding.
TEST(Check, NumbersInLastWpsInEveryForm) {
  // The forms cover leading blanks, signs, fractions and the & prefixes in either letter case,
  // with or without the O for octal. "1 2 3" has blanks inside and "" is an empty file. They are
  // the counterpart of "abc" and "&HZ" above, which are refused.
  for (const char* content : {" 109\r\n", "0", "05", ".05", "&HFF\r\n", "&H0A", "&O17", "&17",
                              "&o17", "-3\r\n", ".5", "1 2 3", ""}) {
    testing::ScratchDir dir;
    write_bbs(sound_parms);
    write_file("WP/LAST.WPS", content);
    const Checked checked = check_here();
    EXPECT_EQ(checked.out, findings({})) << content;
    EXPECT_EQ(checked.status, 0) << content;
  }
}

// The first line names the user the check runs as, by the uid alone when it has no name.
TEST(Check, FirstLineNamesTheUser) {
  testing::ScratchDir dir;
  write_bbs(sound_parms);
  // The count is written out here instead of taken from findings(), so the helper's own ending is
  // held against a fixed text once.
  EXPECT_EQ(check_here().out, user_line(geteuid()) + "0 findings\n");
  // The skip comes after the part that any user can run, so that part is tested in either case.
  if (geteuid() != 0) GTEST_SKIP() << "only root may become a user without a name";
  // 54321 is just a starting point; the loop moves up to the first uid without an entry on this
  // machine.
  uid_t unnamed = 54321;
  while (getpwuid(unnamed) != nullptr) ++unnamed;
  const std::optional<Checked> checked = check_as(unnamed);
  // ASSERT stops the test here, because the lines below read through the optional.
  ASSERT_TRUE(checked);
  const std::string number = std::to_string(unnamed);
  EXPECT_EQ(checked->out, "Checking as user " + number + " (uid " + number + ")\n0 findings\n");
}

// Every entry under the current directory with its bytes and modification time.
std::map<std::string, std::string> snapshot() {
  // The map is keyed by path, so two snapshots differ when an entry is added, removed or renamed,
  // and also when its state text changes.
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    struct stat st {};
    // lstat describes a symbolic link itself, so a link put in place of a file would show.
    EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
    // Seconds, nanoseconds and mode go into one text; a plain file of mode 0644 ends in 33188,
    // which is 0100644 in octal. The nanoseconds reveal a rewrite with the same bytes within one
    // second. The access time is left out, since reading alone may change it.
    std::string state = std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode);
    if (entry.is_regular_file()) state += " " + read_file(entry.path().string());
    entries[entry.path().string()] = state;
  }
  return entries;
}

// The program's own --check, on the sample and on a copy with slips in it, while another
// process holds the run lock: nothing is changed, created or deleted, and no lock is waited for.
TEST(Check, TheProgramChangesNothingAndTakesNoLock) {
  for (const char* sample : {"bbs", "bbs-groups"}) {
    testing::ScratchDir dir;
    std::filesystem::copy(std::string(KOLPAR_SOURCE_DIR) + "/examples/" + sample, ".",
                          std::filesystem::copy_options::recursive);
    // The lock is held from before the first snapshot to the end of the iteration, across both
    // runs of the program. Anything the holder puts in the directory is thus in both snapshots,
    // and a check that waited for the lock would not come back.
    const testing::HeldRunLock held(".");

    // The output goes to the parent directory. Inside the current one the file would appear in the
    // later snapshot and look like a change made by the check.
    const std::string command = std::string(KOLPAR_BINARY) + " --check >../" + sample + ".out";
    const auto before = snapshot();
    int raw = std::system(command.c_str());
    EXPECT_EQ(read_file("../" + std::string(sample) + ".out"), findings({})) << sample;
    // std::system gives a wait status, not the exit code, so WEXITSTATUS is read only once
    // WIFEXITED has shown a normal end.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << sample;
    EXPECT_EQ(snapshot(), before) << sample;

    // Slips that a run would act on: a lookup would delete the short file, a run would create
    // the glued names.
    std::string parms = read_file("PARMS.BB");
    // The 12 characters are "MSG_DIR=" (8), "MSG" (3) and the backslash (1), and the replacement
    // drops the last. If the sample did not contain the text, replace would throw
    // std::out_of_range on npos and the test would fail.
    parms.replace(parms.find("MSG_DIR=MSG\\"), 12, "MSG_DIR=MSG");
    write_file("PARMS.BB", parms);
    write_file("WP/0X.WP", "ab");
    // What a stopped run left: a run removes the torn journal, nothing of the check does.
    const std::string whole = journal_of({101});
    write_journal(whole.substr(0, whole.size() / 2));
    write_file("WP/KOLPAR-0A1B2C3D.TMP", "x");
    // Taken after the edits, so the comparison below covers the second run of the program alone.
    const auto broken = snapshot();
    raw = std::system(command.c_str());
    // The four are the open MSG_DIR, the 2-byte 0X.WP, the torn journal and the temporary. The
    // count is enough here, since the exact lines are compared in the tests above.
    EXPECT_NE(read_file("../" + std::string(sample) + ".out").find("4 findings\n"),
              std::string::npos)
        << sample;
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << sample;
    EXPECT_EQ(snapshot(), broken) << sample;

    // The output file lies outside the current directory, so it is removed by name.
    std::filesystem::remove("../" + std::string(sample) + ".out");
  }
}

}  // namespace
}  // namespace kolpar
