// A power loss at any instant of a run: what a file's bytes or a directory's entries were since
// they were last brought to the disk is lost, for each file and each directory independently of
// the others; the next run must end with the files of a run that met no loss.
//
// The door below keeps, beside the in-memory file system it forwards to, what the disk itself
// holds, as the real door brings it there: `sync` a file's bytes, `replace` the directory of its
// rename, `sync_directory` a directory's entries, `sync_file_systems` everything (one file
// system holds every name here). A run through it records the disk and the cache after every
// operation that changed either; each such cut, with every choice of lost and kept among the
// files and directories it left unflushed, gives the files a machine would boot with. Besides, a
// disk writes each 512-byte sector of a write on its own and may bring a file's new size there
// before its bytes: every write of the run, until its file is brought to the disk, also leaves
// states in which some of its sectors hold the old bytes (zeros where the file grew). Each distinct
// state is run, under another boot, then once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_files.h"
#include "run/driver.h"
#include "run/journal.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::Bbs;
using testing::crlf_lines;
using testing::default_parms;
using testing::Message;
using testing::operation_number;

using Snapshot = std::map<Text, Text>;  // every file by its name, with its bytes

Snapshot snapshot(const MemoryFiles& files) {
  Snapshot out;
  for (const Text& name : files.names()) out[name] = files.get(name).value();
  return out;
}

const char* op_name(FileOp op) {
  switch (op) {
    case FileOp::open:
      return "open";
    case FileOp::read:
      return "read";
    case FileOp::write:
      return "write";
    case FileOp::size:
      return "size";
    case FileOp::truncate:
      return "truncate";
    case FileOp::identity:
      return "identity";
    case FileOp::sync:
      return "sync";
    case FileOp::close:
      return "close";
    case FileOp::list:
      return "list";
    case FileOp::remove:
      return "remove";
    case FileOp::replace:
      return "replace";
    case FileOp::facts:
      return "facts";
    case FileOp::sync_file_systems:
      return "sync_file_systems";
    case FileOp::replace_target:
      return "replace_target";
    case FileOp::create_new:
      return "create_new";
    case FileOp::attributes:
      return "attributes";
    case FileOp::sync_directory:
      return "sync_directory";
  }
  return "?";
}

// Names as the memory file system keys them: "\" between directories.
Text key_of(const Text& name) {
  Text key = name;
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// The directory a name lies in: everything before its last "\" ("" for the current one).
Text directory_of(const Text& key) {
  const std::size_t last = key.rfind('\\');
  return last == Text::npos ? Text() : key.substr(0, last);
}

// The disk and the cache over it. A file is an inode under a name in its directory; a removed
// or replaced inode is kept, since a directory that loses its change brings it back.
struct Disk {
  struct Inode {
    Text bytes;
    Text durable;  // as last brought to the disk; empty when it never was
  };
  using Entries = std::map<Text, std::uint64_t>;  // whole names (keys) to inodes
  struct Directory {
    Entries entries;
    Entries durable;
  };
  std::map<std::uint64_t, Inode> inodes;
  std::map<Text, Directory> directories;
};

// The disk and the cache right after an operation of the run.
struct Cut {
  std::size_t operation = 0;  // numbered as MemoryFiles numbers them, from 1
  FileOperation what;
  Disk disk;
};

// A write of the run: into which inode, where, over what (the bytes the file held of the range,
// fewer where it ended inside it), and the cut right after it.
struct Write {
  std::uint64_t inode = 0;
  std::size_t offset = 0;
  Text was;
  Text now;
  std::size_t cut = 0;
};

// Which flushes reach the disk, by the kind of the call (sync, replace, sync_file_systems) and
// its number among the calls of that kind, from 1: every one, unless a row leaves one out.
using FlushRule = std::function<bool(FileOp, int)>;

bool every_flush(FileOp, int) {
  return true;
}

// The door that models the disk under the memory file system, which gives every answer and
// every failure; the model follows each call that succeeded.
class PowerLossFiles : public Files {
 public:
  PowerLossFiles(MemoryFiles& inner, FlushRule reaches_disk)
      : inner_(inner), reaches_disk_(std::move(reaches_disk)) {
    // What the BBS holds before the run is on the disk.
    for (const Text& name : inner_.names()) {
      const std::uint64_t inode = next_inode_++;
      const Text bytes = inner_.get(name).value();
      disk_.inodes[inode] = Disk::Inode{bytes, bytes};
      Disk::Directory& directory = disk_.directories[directory_of(name)];
      directory.entries[name] = inode;
      directory.durable[name] = inode;
    }
  }

  int open(const Text& name, Access access, bool create) override {
    const int handle = inner_.open(name, access, create);
    const Text key = key_of(name);
    Disk::Entries& entries = disk_.directories[directory_of(key)].entries;
    if (entries.count(key) == 0) {
      entries[key] = new_inode();
      changed_ = true;
    }
    handles_[handle] = entries[key];
    after();
    return handle;
  }
  std::size_t read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) override {
    return inner_.read_at(handle, offset, buffer, n);
  }
  void write_at(int handle, std::int64_t offset, std::string_view bytes) override {
    inner_.write_at(handle, offset, bytes);
    Text& data = inode(handle).bytes;
    const auto start = static_cast<std::size_t>(offset);
    Write write;
    write.inode = handles_.at(handle);
    write.offset = start;
    write.was = data.substr(std::min(start, data.size()), bytes.size());
    write.now = Text(bytes);
    write.cut = cuts_.size();
    writes_.push_back(std::move(write));
    if (data.size() < start + bytes.size()) data.resize(start + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(start));
    changed_ = true;
    after();
  }
  std::int64_t size(int handle) override { return inner_.size(handle); }
  void truncate(int handle, std::int64_t length) override {
    inner_.truncate(handle, length);
    inode(handle).bytes.resize(static_cast<std::size_t>(length), '\0');
    changed_ = true;
    after();
  }
  FileIdentity identity(int handle) override { return inner_.identity(handle); }
  // fsync: the file's bytes, and nothing of its directory.
  void sync(int handle) override {
    inner_.sync(handle);
    if (flushes(FileOp::sync)) {
      Disk::Inode& synced = inode(handle);
      synced.durable = synced.bytes;
      changed_ = true;
    }
    after();
  }
  void close(int handle) override {
    handles_.erase(handle);
    inner_.close(handle);
  }
  std::vector<Text> matching_names(const Text& name) override {
    return inner_.matching_names(name);
  }
  FileIdentity identity_of(const Text& name) override { return inner_.identity_of(name); }
  void remove(const Text& name) override {
    inner_.remove(name);
    const Text key = key_of(name);
    disk_.directories[directory_of(key)].entries.erase(key);
    changed_ = true;
    after();
  }
  // rename, then (when asked) fsync of the directory: every entry of that directory reaches the
  // disk.
  void replace(const Text& from, const Text& to, bool sync_directory) override {
    inner_.replace(from, to, sync_directory);
    const Text from_key = key_of(from);
    const Text to_key = key_of(to);
    Disk::Directory& directory = disk_.directories[directory_of(to_key)];
    if (from_key != to_key) {
      directory.entries[to_key] = directory.entries.at(from_key);
      directory.entries.erase(from_key);
    }
    if (sync_directory && flushes(FileOp::replace)) directory.durable = directory.entries;
    changed_ = true;
    after();
  }
  FileFacts facts(const Text& name) override { return inner_.facts(name); }
  FileFacts handle_facts(int handle) override { return inner_.handle_facts(handle); }
  std::uint32_t run_user() override { return inner_.run_user(); }
  ReplaceTarget replace_target(const Text& name) override { return inner_.replace_target(name); }
  std::uint32_t temporary_number() override { return inner_.temporary_number(); }
  void set_attributes(int handle, const Text& like) override {
    inner_.set_attributes(handle, like);
  }
  std::optional<int> create_new(const Text& name) override {
    const std::optional<int> opened = inner_.create_new(name);
    if (!opened) return opened;
    const int handle = *opened;
    const Text key = key_of(name);
    const std::uint64_t created = new_inode();
    disk_.directories[directory_of(key)].entries[key] = created;
    handles_[handle] = created;
    changed_ = true;
    after();
    return handle;
  }
  // syncfs of the one file system: every file's bytes and every directory's entries.
  void sync_file_systems(const std::vector<Text>& names) override {
    inner_.sync_file_systems(names);
    if (!names.empty() && flushes(FileOp::sync_file_systems)) {
      for (auto& entry : disk_.inodes) entry.second.durable = entry.second.bytes;
      for (auto& entry : disk_.directories) entry.second.durable = entry.second.entries;
    }
    changed_ = true;
    after();
  }
  // fsync of a directory: its entries.
  void sync_directory(const Text& directory) override {
    inner_.sync_directory(directory);
    if (flushes(FileOp::sync_directory)) {
      Text key = key_of(directory);
      if (!key.empty() && key.back() == '\\') key.pop_back();
      Disk::Directory& synced = disk_.directories[key];
      synced.durable = synced.entries;
    }
    changed_ = true;
    after();
  }
  Text boot_identity() override { return inner_.boot_identity(); }
  void hold_directory(const Text& directory) override { inner_.hold_directory(directory); }

  const std::vector<Cut>& cuts() const { return cuts_; }
  const std::vector<Write>& writes() const { return writes_; }
  // Whether the model's files stayed the memory file system's at every cut.
  bool mirrored() const { return mirrored_; }

 private:
  std::uint64_t new_inode() {
    const std::uint64_t created = next_inode_++;
    disk_.inodes[created] = Disk::Inode{};
    return created;
  }
  Disk::Inode& inode(int handle) { return disk_.inodes.at(handles_.at(handle)); }
  bool flushes(FileOp op) { return reaches_disk_(op, ++flush_calls_[op]); }
  // A cut after every operation that changed the disk or the cache.
  void after() {
    if (!changed_) return;
    changed_ = false;
    Cut cut;
    cut.operation = inner_.operations().size();
    cut.what = inner_.operations().back();
    cut.disk = disk_;
    cuts_.push_back(std::move(cut));
    Snapshot current;
    for (const auto& [path, directory] : disk_.directories) {
      for (const auto& [name, inode] : directory.entries)
        current[name] = disk_.inodes.at(inode).bytes;
    }
    if (current != snapshot(inner_)) mirrored_ = false;
  }

  MemoryFiles& inner_;
  FlushRule reaches_disk_;
  Disk disk_;
  std::map<int, std::uint64_t> handles_;
  std::map<FileOp, int> flush_calls_;
  std::uint64_t next_inode_ = 1;
  bool changed_ = false;
  bool mirrored_ = true;
  std::vector<Cut> cuts_;
  std::vector<Write> writes_;
};

// A file or a directory that a power loss at a cut can take back to the disk's version.
struct Unflushed {
  bool directory = false;
  Text name;                // the directory, or a name the file stands under
  std::uint64_t inode = 0;  // the file
};

// Every directory whose entries, and every file (under a name on the disk or in the cache)
// whose bytes, are not the disk's.
std::vector<Unflushed> unflushed(const Disk& disk) {
  std::vector<Unflushed> out;
  std::map<std::uint64_t, Text> reachable;
  for (const auto& [path, directory] : disk.directories) {
    if (directory.entries != directory.durable) out.push_back(Unflushed{true, path, 0});
    for (const Disk::Entries* entries : {&directory.entries, &directory.durable}) {
      for (const auto& [name, inode] : *entries) reachable.emplace(inode, name);
    }
  }
  for (const auto& [inode, name] : reachable) {
    const Disk::Inode& file = disk.inodes.at(inode);
    if (file.bytes != file.durable) out.push_back(Unflushed{false, name, inode});
  }
  return out;
}

// The files a machine boots with when every object in `lost` (by its place in `objects`) is
// lost and every other one kept.
Snapshot after_loss(const Disk& disk, const std::vector<Unflushed>& objects,
                    const std::vector<bool>& lost) {
  std::set<Text> lost_directories;
  std::set<std::uint64_t> lost_inodes;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!lost[i]) continue;
    if (objects[i].directory) {
      lost_directories.insert(objects[i].name);
    } else {
      lost_inodes.insert(objects[i].inode);
    }
  }
  Snapshot out;
  for (const auto& [path, directory] : disk.directories) {
    const Disk::Entries& entries =
        lost_directories.count(path) != 0 ? directory.durable : directory.entries;
    for (const auto& [name, inode] : entries) {
      const Disk::Inode& file = disk.inodes.at(inode);
      out[name] = lost_inodes.count(inode) != 0 ? file.durable : file.bytes;
    }
  }
  return out;
}

Text describe_loss(const std::vector<Unflushed>& objects, const std::vector<bool>& lost) {
  Text out;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!lost[i]) continue;
    out += out.empty() ? "lost " : ", ";
    out += objects[i].directory ? "the entries of directory \"" + objects[i].name + "\""
                                : "the bytes of " + objects[i].name;
  }
  return out.empty() ? Text("nothing lost") : out;
}

// Up to this many unflushed objects every choice of lost and kept is tried; beyond, all kept,
// all lost and a fixed number of choices drawn from a fixed seed.
constexpr std::size_t every_choice_up_to = 10;
constexpr int drawn_choices = 64;

std::vector<std::vector<bool>> loss_choices(std::size_t objects, std::size_t cut) {
  std::vector<std::vector<bool>> out;
  if (objects <= every_choice_up_to) {
    for (std::uint32_t mask = 0; mask < (1U << objects); ++mask) {
      std::vector<bool> lost(objects);
      for (std::size_t i = 0; i < objects; ++i) lost[i] = ((mask >> i) & 1U) != 0;
      out.push_back(std::move(lost));
    }
    return out;
  }
  out.emplace_back(objects, false);
  out.emplace_back(objects, true);
  std::mt19937_64 random(20261222U + cut);
  for (int n = 0; n < drawn_choices; ++n) {
    std::vector<bool> lost(objects);
    for (std::size_t i = 0; i < objects; ++i) lost[i] = (random() & 1U) != 0;
    out.push_back(std::move(lost));
  }
  return out;
}

// Where a state comes from: the cut and the choice of losses.
struct Origin {
  std::size_t operation;
  FileOperation what;
  Text loss;
};

// Every distinct state a power loss during the run leaves, with the first few places it comes
// from and the operations after which it can happen.
struct LossStates {
  struct From {
    std::vector<Origin> examples;
    std::set<std::size_t> operations;
  };
  std::map<Snapshot, From> states;
  std::size_t choices = 0;  // cuts times choices, before equal states are merged
};

LossStates loss_states(const std::vector<Cut>& cuts) {
  LossStates out;
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    const Cut& cut = cuts[c];
    const std::vector<Unflushed> objects = unflushed(cut.disk);
    for (const std::vector<bool>& lost : loss_choices(objects.size(), c)) {
      ++out.choices;
      LossStates::From& from = out.states[after_loss(cut.disk, objects, lost)];
      from.operations.insert(cut.operation);
      if (from.examples.size() < 3) {
        from.examples.push_back(Origin{cut.operation, cut.what, describe_loss(objects, lost)});
      }
    }
  }
  return out;
}

// Where each piece of a write of `size` bytes at `offset` ends, from the write's start: at the
// end of a sector, or of the write.
std::vector<std::size_t> piece_ends(std::size_t offset, std::size_t size) {
  std::vector<std::size_t> ends;
  for (std::size_t at = offset; at < offset + size;) {
    at = std::min(offset + size, (at / 512 + 1) * 512);
    ends.push_back(at - offset);
  }
  return ends;
}

// Which of a write's pieces hold their old bytes, for each state tried: each piece alone, each
// alone new, every prefix new and every suffix new.
std::set<std::vector<bool>> torn_pieces(std::size_t pieces) {
  std::set<std::vector<bool>> out;
  for (std::size_t k = 0; k < pieces; ++k) {
    std::vector<bool> alone(pieces, false);
    alone[k] = true;
    out.insert(alone);
    alone.flip();
    out.insert(alone);
    std::vector<bool> prefix(pieces, true);
    std::fill(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(k), false);
    out.insert(prefix);
    prefix.flip();
    out.insert(prefix);
  }
  return out;
}

// Adds the states that each write leaves torn, at its own cut and at every later one until its
// file is brought to the disk or written over: every name as the cache has it, but some pieces
// of the write with their old bytes, or zeros past where the file ended.
void add_torn_writes(const std::vector<Cut>& cuts, const std::vector<Write>& writes,
                     LossStates& out) {
  for (const Write& write : writes) {
    const std::vector<std::size_t> ends = piece_ends(write.offset, write.now.size());
    const std::set<std::vector<bool>> choices = torn_pieces(ends.size());
    for (std::size_t c = write.cut; c < cuts.size(); ++c) {
      const Disk& disk = cuts[c].disk;
      const Disk::Inode& file = disk.inodes.at(write.inode);
      // On the disk whole since, or written over.
      const auto holds = [&](const Text& bytes) {
        return bytes.size() >= write.offset + write.now.size() &&
               bytes.compare(write.offset, write.now.size(), write.now) == 0;
      };
      if (holds(file.durable) || !holds(file.bytes)) break;
      for (const std::vector<bool>& old : choices) {
        Text bytes = file.bytes;
        Text loss = "a torn write of " + std::to_string(write.now.size()) + " bytes at " +
                    std::to_string(write.offset) + ", old pieces";
        for (std::size_t k = 0, from = 0; k < ends.size(); from = ends[k++]) {
          if (!old[k]) continue;
          loss += " " + std::to_string(k);
          for (std::size_t i = from; i < ends[k]; ++i) {
            bytes[write.offset + i] = i < write.was.size() ? write.was[i] : '\0';
          }
        }
        Snapshot state;
        for (const auto& [path, directory] : disk.directories) {
          for (const auto& [name, inode] : directory.entries) {
            state[name] = inode == write.inode ? bytes : disk.inodes.at(inode).bytes;
          }
        }
        ++out.choices;
        LossStates::From& from = out.states[state];
        from.operations.insert(cuts[c].operation);
        if (from.examples.size() < 3) {
          from.examples.push_back(Origin{cuts[c].operation, cuts[c].what, loss});
        }
      }
    }
  }
}

// The files that the next run, booted afresh on `state`, and one more after it end with; and
// what they wrote to standard error.
std::pair<Snapshot, Text> next_run(const Snapshot& state) {
  Snapshot files = state;
  Text errors;
  for (const char* boot : {"boot-2", "boot-3"}) {
    Bbs next;
    for (const auto& [name, bytes] : files) next.put(name, bytes);
    next.memory.set_boot_identity(boot);
    next.run();
    files = snapshot(next.memory);
    errors += next.errors.str();
  }
  return {files, errors};
}

Text differences(const Snapshot& expected, const Snapshot& got) {
  std::ostringstream out;
  for (const auto& [name, bytes] : expected) {
    const auto found = got.find(name);
    if (found == got.end()) {
      out << "  missing " << name << "\n";
    } else if (found->second != bytes) {
      out << "  " << name << " is\n"
          << ::testing::PrintToString(found->second) << "\n  instead of\n"
          << ::testing::PrintToString(bytes) << "\n";
    }
  }
  for (const auto& [name, bytes] : got) {
    if (expected.count(name) == 0) out << "  left over " << name << "\n";
  }
  return out.str();
}

// A run recorded through the model, from the files `fill` leaves.
struct Recorded {
  Snapshot expected;  // the files the run ends with
  std::vector<Cut> cuts;
  std::vector<Write> writes;
};

Recorded record_run(const std::function<void(Bbs&)>& fill, const FlushRule& reaches_disk) {
  Bbs bbs;
  fill(bbs);
  PowerLossFiles files(bbs.memory, reaches_disk);
  run_kolpar("", files, bbs.screen, bbs.clock, bbs.errors);
  EXPECT_EQ(bbs.errors.str(), "");
  EXPECT_TRUE(files.mirrored()) << "the model lost track of the memory file system";
  EXPECT_FALSE(bbs.memory.exists(journal_file_name));
  return Recorded{snapshot(bbs.memory), files.cuts(), files.writes()};
}

// Three requests in one journal: 101 finds N0CALL, 102 forwards Q2XYZ, 103 finds one and
// forwards another (a second forward message behind the first) and its lookup deletes a WP
// file under 4 bytes. `earlier` adds a forward file, a log and a state file from earlier runs;
// without it the run creates all three.
void fill(Bbs& bbs, bool earlier) {
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Pat"}));
  bbs.put("WP\\0Z.WP", "x\r");
  bbs.index({Message{99, "ALL"}, Message{101}, Message{102}, Message{103}});
  bbs.text(101, crlf_lines({"N0CALL"}));
  bbs.text(102, crlf_lines({"Q2XYZ"}));
  bbs.text(103, crlf_lines({"N0CALL", "Q4XYZ", "QRZ"}));
  if (earlier) {
    bbs.put("WP\\LAST.WPS", " 98\r\n");
    bbs.put("WP\\KOLPAR.LOG",
            "SP Q0BBS < Q0BBS\r\nKOLPAR log >12-21-2026 09:00:00\r\n\r\n"
            "\r\nMsg.#7 12-21-2026 09:00:00 < Q7ABC #NRW.DEU.EU@Q0OTHR Query ** OK **\r\n\r\n");
    bbs.put("CONTINUE.OUT", "SP OLD $ < X\r\nQuery\r\n\r\nA1 WP\r\n\r\n/EX\r\n\x1a");
  }
}

// Three requests whose texts are written in place (each has a second name, which must see the
// reply), one over a text longer than its reply, two over shorter ones, the replies each over
// more than one sector; their records lie across a sector's end 144, 48 and 16 bytes in, each
// field of them that the passes write differing on both sides of it.
void fill_in_place(Bbs& bbs) {
  bbs.put("PARMS.BB", default_parms());
  // Twelve callsigns of one white-pages file: N0AAL to N0ALL.
  std::vector<std::string> calls;
  calls.reserve(12);
  for (char c = 'A'; c < 'A' + 12; ++c) calls.push_back(std::string("N0A") + c + "L");
  std::vector<std::string> found;
  found.reserve(calls.size());
  for (const std::string& call : calls) found.push_back("C~" + call + " Q~Q0BBS N~Pat");
  bbs.put("WP\\0L.WP", crlf_lines(found));
  std::vector<Message> messages;
  for (int number = 92; number <= 106; ++number) {
    Message message(number, "ALL");
    if (number == 98 || number == 104 || number == 106) {
      message = Message(number, "WP", "", "Q1ABC", "Q" + std::string(119, 'S'));
      message.from_hier = "#NRW.DEU.EU.EARTH.SOL.MILKYWAY.X";
    }
    messages.push_back(message);
  }
  bbs.index(messages);
  std::vector<std::string> long_lines(calls.begin(), calls.begin() + 6);
  for (int i = 0; i < 150; ++i) long_lines.push_back("not a callsign at all");
  bbs.text(98, crlf_lines(long_lines));
  bbs.text(104, crlf_lines(calls));
  bbs.text(106, crlf_lines(std::vector<std::string>(calls.begin(), calls.begin() + 6)));
  for (const int number : {98, 104, 106}) {
    bbs.memory.set_facts("MSG\\BB" + std::to_string(number) + ".MSG", true, 2, 0644);
  }
}

// The files of a run of `fill(bbs, true)` killed right after its first forward message was
// appended: a journal with steps done and marked, under the same boot.
Snapshot killed_after_first_forward() {
  std::size_t n = 0;
  {
    Bbs counted;
    fill(counted, true);
    counted.run();
    n = operation_number(counted.memory.operations(), FileOp::write, "CONTINUE.OUT");
  }
  EXPECT_NE(n, 0u);
  Bbs killed;
  fill(killed, true);
  killed.memory.stop_at(n + 1);
  EXPECT_THROW(killed.run(), Stopped);
  Snapshot files = snapshot(killed.memory);
  EXPECT_EQ(files.count(journal_file_name), 1u);
  return files;
}

struct Scenario {
  const char* name;
  std::function<void(Bbs&)> fill;
};

std::vector<Scenario> scenarios() {
  const Snapshot killed = killed_after_first_forward();
  return {
      {"CONTINUE.OUT, the log and the state file created by the run",
       [](Bbs& b) { fill(b, false); }},
      {"a forward file, a log and a state file from earlier runs", [](Bbs& b) { fill(b, true); }},
      {"texts written in place, records across a sector's end", fill_in_place},
      {"a journal left by a killed run, completed",
       [killed](Bbs& b) {
         for (const auto& [name, bytes] : killed) b.put(name, bytes);
       }},
  };
}

TEST(PowerLoss, APowerLossAnywhereLeavesWhatTheNextRunCompletesToTheFilesOfARunWithoutOne) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    const Recorded run = record_run(scenario.fill, every_flush);
    ASSERT_FALSE(run.cuts.empty());
    LossStates losses = loss_states(run.cuts);
    add_torn_writes(run.cuts, run.writes, losses);
    int failing = 0;
    for (const auto& [state, from] : losses.states) {
      const auto [got, errors] = next_run(state);
      if (got == run.expected && errors.empty()) continue;
      ++failing;
      std::ostringstream where;
      where << "after operations";
      for (const std::size_t n : from.operations) where << " " << n;
      for (const Origin& origin : from.examples) {
        where << "\n  e.g. after operation " << origin.operation << " (" << op_name(origin.what.op)
              << " " << origin.what.name << "), " << origin.loss;
      }
      ADD_FAILURE() << where.str() << "\n"
                    << differences(run.expected, got)
                    << (errors.empty() ? "" : "  standard error: " + errors);
    }
    EXPECT_EQ(failing, 0) << losses.states.size() << " distinct states from " << losses.choices
                          << " losses at " << run.cuts.size() << " cuts";
  }
}

// A power loss after a run that finished brings nothing of it back, above all not its journal:
// the next run would judge it afresh and send again the forward messages that the host took in
// meanwhile. Without the flush of the BBS directory after the journal's removal, it does.
TEST(PowerLoss, AfterARunThatFinishedItsJournalStaysRemoved) {
  const struct {
    const char* name;
    FlushRule reaches_disk;
    bool ends_right;
  } rows[] = {
      {"every flush", every_flush, true},
      {"the BBS directory's flush left out",
       [](FileOp op, int) { return op != FileOp::sync_directory; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Recorded run = record_run([](Bbs& b) { fill(b, true); }, row.reaches_disk);
    ASSERT_FALSE(run.cuts.empty());
    Snapshot expected = run.expected;
    ASSERT_EQ(expected.erase("CONTINUE.OUT"), 1u);
    const Disk& disk = run.cuts.back().disk;
    const std::vector<Unflushed> objects = unflushed(disk);
    int wrong = 0;
    for (const std::vector<bool>& lost : loss_choices(objects.size(), 0)) {
      Snapshot state = after_loss(disk, objects, lost);
      // The host takes the forward messages in before the next run.
      state.erase("CONTINUE.OUT");
      const auto [got, errors] = next_run(state);
      if (got == expected && errors.empty()) continue;
      ++wrong;
      if (row.ends_right) {
        ADD_FAILURE() << describe_loss(objects, lost) << "\n"
                      << differences(expected, got)
                      << (errors.empty() ? "" : "  standard error: " + errors);
      }
    }
    EXPECT_EQ(wrong != 0, !row.ends_right) << wrong << " of the states end wrong";
  }
}

// The same test over a door that leaves out a flush the run relies on must find a state that
// ends wrong: the test sees a missing flush.
TEST(PowerLoss, AFlushLeftOutIsSeen) {
  const auto first_run = [](Bbs& b) { fill(b, false); };
  // The run's flushes of everything: the lookup's deletion, the journal's commit, and the one
  // before the journal is removed.
  Bbs reference;
  first_run(reference);
  reference.run();
  std::vector<Text> flushes;
  for (const FileOperation& call : reference.memory.operations()) {
    if (call.op == FileOp::sync_file_systems) flushes.push_back(call.name);
  }
  ASSERT_EQ(flushes, (std::vector<Text>{"WP\\0Z.WP", "", ""}));
  const int last = static_cast<int>(flushes.size());

  struct Row {
    const char* left_out;
    FlushRule reaches_disk;
  };
  const Row rows[] = {
      {"every flush", [](FileOp, int) { return false; }},
      {"the flush of the lookup's deletion",
       [](FileOp op, int nth) { return !(op == FileOp::sync_file_systems && nth == 1); }},
      {"the flush before the journal is removed",
       [last](FileOp op, int nth) { return !(op == FileOp::sync_file_systems && nth == last); }},
      // It brings the journal and the replies staged beside the texts to the disk at once.
      {"the flush that commits the journal",
       [](FileOp op, int nth) { return !(op == FileOp::sync_file_systems && nth == 2); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.left_out);
    const Recorded run = record_run(first_run, row.reaches_disk);
    const LossStates losses = loss_states(run.cuts);
    bool seen = false;
    for (const auto& entry : losses.states) {
      if (next_run(entry.first).first != run.expected) {
        seen = true;
        break;
      }
    }
    EXPECT_TRUE(seen) << "no state of " << losses.states.size() << " ends wrong";
  }
}

}  // namespace
}  // namespace kolpar
