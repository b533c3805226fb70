// Every file operation of a run, failed and stopped in turn: the run after it, without faults,
// must leave the files byte for byte as a run that met no fault does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::Bbs;
using testing::crlf_lines;
using testing::default_parms;
using testing::Message;

using Snapshot = std::map<Text, Text>;

Snapshot snapshot(const MemoryFiles& files) {
  Snapshot out;
  for (const Text& name : files.names()) out[name] = files.get(name).value();
  return out;
}

// Requests of every kind that writes: found, not found and an invalid line; the update form
// found, not found and rejected; a query without text; a lookup that deletes a short WP file;
// a message that is no request.
void fill(Bbs& bbs, bool earlier_files) {
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Pat L~Sample town"}));
  bbs.put("WP\\0F.WP", crlf_lines({"C~Q3DEF Q~Q0HUB N~Kim"}));
  bbs.put("WP\\0Z.WP", "x\r");
  bbs.index({
      Message{100},
      Message{101, "WP", "", "Q2ABC", "I Q3DEF"},
      Message{102, "WP", "", "Q2ABC", "I Q9NONE"},
      Message{103, "WPAGE", "", "Q4ABC", "Q"},
      Message{104, "WP", "", "Q5ABC", "I QRZ"},
      Message{105, "ALL", "", "Q9ABC", "Q"},
      Message{106, "REQWP", "", "Q6ABC", ""},
  });
  bbs.text(100, crlf_lines({"R:261201/0930z @:Q0OTHR.#NRW.DEU.EU", "N0CALL", "Q2XYZ", "HELLO"}));
  bbs.text(106, crlf_lines({"Q1XYZ", "Q3DEF"}));
  bbs.text(105, crlf_lines({"N0CALL"}));
  if (earlier_files) {
    bbs.put("WP\\KOLPAR.LOG",
            "SP Q0BBS < Q0BBS\r\nKOLPAR log >12-21-2026 09:00:00\r\n\r\n"
            "\r\nMsg.#7 12-21-2026 09:00:00 < Q7ABC #NRW.DEU.EU@Q0OTHR Query ** OK **\r\n\r\n");
    bbs.put("CONTINUE.OUT", "SP OLD $ < X\r\nQuery\r\n\r\nA1 WP\r\n\r\n/EX\r\n\x1a");
    bbs.put("WP\\LAST.WPS", " 50\r\n");
  }
}

struct Fault {
  const char* name;
  int code;  // 0: stop
  bool from_then_on;
};

TEST(FaultSweep, EveryOperationFailedOrStoppedThenRunAgainEndsAsARunWithoutFaults) {
  const Fault faults[] = {
      {"no room", failure::disk_full, false},
      {"device failed", failure::device_io_error, false},
      {"refused", failure::path_file_access_error, false},
      {"no more handles", failure::too_many_files, false},
      {"no room from then on", failure::disk_full, true},
      {"stopped", 0, false},
  };
  for (const bool earlier_files : {false, true}) {
    SCOPED_TRACE(earlier_files ? "a log and a forward file from earlier runs" : "first run");
    Bbs reference;
    fill(reference, earlier_files);
    reference.run();
    const Snapshot expected = snapshot(reference.memory);
    const std::vector<FileOperation> operations = reference.memory.operations();
    ASSERT_FALSE(expected.count("KOLPAR.JNL"));

    for (std::size_t n = 1; n <= operations.size(); ++n) {
      for (const Fault& fault : faults) {
        const FileOperation& op = operations[n - 1];
        // A WP file that fails to open skips its callsign: the answer is another one, by rule.
        const bool wp_opening =
            (op.op == FileOp::open || op.op == FileOp::identity) && op.name.ends_with(".WP");
        if (fault.code != 0 && !fault.from_then_on && wp_opening) continue;

        Bbs faulty;
        fill(faulty, earlier_files);
        if (fault.code == 0) {
          faulty.memory.stop_at(n);
        } else {
          faulty.memory.fail_at(n, fault.code, fault.from_then_on);
        }
        try {
          faulty.run();
        } catch (const Stopped&) {
        }

        Bbs next;
        for (const auto& [name, bytes] : snapshot(faulty.memory)) next.put(name, bytes);
        next.run();
        const Snapshot got = snapshot(next.memory);
        if (got != expected) {
          ADD_FAILURE() << fault.name << " at operation " << n << " (" << static_cast<int>(op.op)
                        << " " << op.name << ")";
          for (const auto& [name, bytes] : expected) {
            const auto found = got.find(name);
            if (found == got.end()) {
              ADD_FAILURE() << "  missing " << name;
            } else if (found->second != bytes) {
              EXPECT_EQ(found->second, bytes) << name;
            }
          }
          for (const auto& [name, bytes] : got) {
            if (!expected.count(name)) ADD_FAILURE() << "  left over " << name;
          }
          return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kolpar
