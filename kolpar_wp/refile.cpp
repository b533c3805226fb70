// kolpar-wp refile.
//
// Implementation notes:
// - Entries move as the lines they are, byte for byte, so a run reads each back as before.
// - The files that only take entries in are written first, then the files the entries leave,
//   each once the files its entries go to hold them. A file that both loses entries and takes
//   others in, in a ring of such files each waiting for the next, takes its new entries in first
//   and keeps its leaving ones for a moment: it is written twice.
// - A file that stands in the WP directory is written under the name it was found by.
#include "kolpar_wp/refile.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/failure.h"
#include "wp/wp_edit.h"

namespace kolpar {

namespace {

// The last part of a name, upper-cased: the one file a name stands for in its directory.
Text file_key(const Text& name) {
  const std::size_t separator = name.find_last_of("\\/:");
  return upper_text(separator == Text::npos ? name : name.substr(separator + 1));
}

Text without_line_end(Text bytes) {
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return bytes;
}

}  // namespace

RefilePlan plan_refile(Files& files, const ParmsConfig& parms) {
  RefilePlan plan;
  std::map<Text, Text> found;   // by the name as found
  std::map<Text, Text> by_key;  // the name as found, by file_key
  for (const Text& name : wp_file_names(files, parms)) {
    std::optional<Text> content = read_whole_file(files, name);
    if (!content) continue;
    by_key.try_emplace(file_key(name), name);
    found.emplace(name, std::move(*content));
  }
  // Where the entries of each callsign stand: files in byte order of their names, lines in
  // their order.
  struct Place {
    Text file;
    std::size_t line;
  };
  std::map<Text, std::vector<Place>> places;
  std::map<Text, std::vector<WpLine>> lines_of;
  for (const auto& [name, content] : found) {
    std::vector<WpLine>& lines = lines_of[name];
    lines = split_wp_lines(content);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const WpLine& line = lines[k];
      if (line.callsign.empty()) continue;
      if (const std::optional<Text> why = unfindable(line.callsign, parms)) {
        plan.left.push_back(LeftEntry{name, line.callsign, "the callsign " + *why});
        continue;
      }
      places[line.callsign].push_back(Place{name, k});
    }
  }
  std::map<Text, std::set<std::size_t>> leaving;  // the lines that leave each file
  std::map<Text, std::set<Text>> goes_to;         // the files they go to
  std::map<Text, std::vector<WpLine>> arriving;   // the lines each file takes in
  for (const auto& [callsign, at] : places) {
    const Text home = *wp_file_name(callsign, parms);
    const auto known = by_key.find(file_key(home));
    const Text destination = known == by_key.end() ? home : known->second;
    // The entry a run answers stays; only where the file a run reads holds none does one move
    // there, the first. Every other one is a line a run never reads: moving it would put it in
    // the place of the answered one, or beside it.
    const Place* answered = nullptr;
    for (const Place& place : at) {
      if (place.file == destination) {
        answered = &place;
        break;
      }
    }
    const bool moves = answered == nullptr;
    if (moves) {
      answered = &at.front();
      leaving[answered->file].insert(answered->line);
      goes_to[answered->file].insert(destination);
      WpLine moved = lines_of[answered->file][answered->line];
      if (moved.bytes.back() != '\n') moved.bytes += "\r\n";
      arriving[destination].push_back(std::move(moved));
      ++plan.moved;
    }
    const Text answered_bytes = without_line_end(lines_of[answered->file][answered->line].bytes);
    for (const Place& place : at) {
      // A later line in the file a run reads is a duplicate there, not an entry filed astray.
      if (&place == answered || place.file == destination) continue;
      // The very line of the answered entry is what a move that was stopped leaves behind:
      // taking it out loses nothing, and so refile run again finishes that move.
      if (without_line_end(lines_of[place.file][place.line].bytes) == answered_bytes) {
        leaving[place.file].insert(place.line);
        if (moves) goes_to[place.file].insert(destination);
        ++plan.copies;
        continue;
      }
      plan.strays.push_back(StrayEntry{place.file, place.line, callsign, answered->file,
                                       moves ? destination : Text()});
    }
  }
  std::sort(plan.strays.begin(), plan.strays.end(), [](const StrayEntry& a, const StrayEntry& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  plan.from_files = static_cast<int>(leaving.size());
  plan.into_files = static_cast<int>(arriving.size());

  // Each file's content at the end, and, for one that also loses entries, with its new entries
  // in and its leaving ones still there.
  std::map<Text, Text> final_content;
  std::map<Text, Text> passing;
  std::set<Text> pending;
  for (const auto& [name, content] : found) {
    if (leaving.count(name) == 0) continue;
    Text kept;
    std::size_t k = 0;
    for (const WpLine& line : split_wp_lines(content)) {
      if (leaving[name].count(k++) == 0) kept += line.bytes;
    }
    final_content[name] = std::move(kept);
    pending.insert(name);
  }
  for (const auto& [name, lines] : arriving) {
    const auto at = found.find(name);
    const Text old = at == found.end() ? Text() : at->second;
    const auto kept = final_content.find(name);
    WpBatchChange change = with_lines(kept == final_content.end() ? old : kept->second, lines);
    if (kept != final_content.end()) passing[name] = with_lines(old, lines).content;
    final_content[name] = std::move(change.content);
    pending.insert(name);
  }
  for (const Text& name : pending) {
    const auto at = found.find(name);
    plan.before[name] = at == found.end() ? Text() : at->second;
  }

  std::map<Text, Text> current = plan.before;
  std::set<Text> holding;  // the files that hold the entries they take in
  const auto step = [&](const Text& name, const Text& content) {
    if (would_reach_limit(content, current[name]) && plan.too_big_steps.count(name) == 0) {
      plan.too_big.push_back(name);
      plan.too_big_steps.emplace(name, content);
    }
    plan.steps.push_back(RefileStep{name, content});
    current[name] = content;
    if (arriving.count(name) != 0) holding.insert(name);
  };
  const auto ready = [&](const Text& name) {
    for (const Text& destination : goes_to[name]) {
      if (holding.count(destination) == 0) return false;
    }
    return true;
  };
  while (!pending.empty()) {
    bool wrote = false;
    for (auto at = pending.begin(); at != pending.end();) {
      if (ready(*at)) {
        step(*at, final_content[*at]);
        at = pending.erase(at);
        wrote = true;
      } else {
        ++at;
      }
    }
    if (wrote) continue;
    // A ring: some file that waits is waited for too, and takes its entries in first; one that
    // stays under the limit meanwhile, where there is one.
    const Text* breaker = nullptr;
    for (const Text& name : pending) {
      if (arriving.count(name) == 0 || holding.count(name) != 0) continue;
      if (breaker == nullptr) breaker = &name;
      if (!would_reach_limit(passing[name], current[name])) {
        breaker = &name;
        break;
      }
    }
    // Never none: a file waits for one that takes entries in and does not hold them yet.
    if (breaker == nullptr) break;
    step(*breaker, passing[*breaker]);
  }
  for (const auto& [name, content] : plan.before) plan.after[name] = current[name];
  return plan;
}

int refile_entries(const Tool& tool, const ParmsConfig& parms, bool dry_run, std::ostream& out) {
  const RefilePlan plan = plan_refile(tool.files, parms);
  for (const LeftEntry& left : plan.left) {
    tool.err << wp_prefix << tool.named(left.file) << ": " << printable_text(left.callsign)
             << ": left where it is: " << left.reason << "\n";
  }
  for (const StrayEntry& stray : plan.strays) {
    tool.err << wp_prefix << printable_text(stray.callsign) << " in " << printable_text(stray.file)
             << " is never answered: left where it is; the one in "
             << printable_text(stray.answered_file);
    if (stray.moved_into.empty()) {
      tool.err << " kept\n";
    } else {
      tool.err << " moved into " << printable_text(stray.moved_into) << "\n";
    }
  }
  if (plan.steps.empty()) {
    out << (plan.strays.empty()
                ? "every entry is in the file a run looks in for it: nothing to move\n"
                : "nothing to move\n");
    return wp_done;
  }
  if (told_too_big(tool, parms, plan.too_big, plan.too_big_steps)) {
    tool.err << wp_prefix
             << "nothing moved: " << plural(static_cast<int>(plan.too_big.size()), "file", "files")
             << " would be too big for a run\n";
    return wp_refused;
  }
  if (refused_directory(tool, plan.after)) return wp_refused;
  if (dry_run) {
    show_changes(out, plan.before, plan.after);
  } else {
    std::size_t done = 0;
    for (const RefileStep& step : plan.steps) {
      try {
        write_wp_files(tool.files, {{step.file, step.content}});
      } catch (const Failure& failed) {
        tool.err << wp_prefix << tool.cannot_write(step.file, failed.code())
                 << (done == 0 ? "; nothing changed"
                               : "; every entry is where it was or where it goes, and kolpar-wp "
                                 "refile run again finishes the move")
                 << "\n";
        return wp_refused;
      }
      ++done;
    }
  }
  const std::string copies =
      plural(plan.copies, "copy", "copies") + " of an entry already in its file";
  if (plan.moved > 0) {
    out << (dry_run ? "would move " : "moved ") << plural(plan.moved, "entry", "entries")
        << " from " << plural(plan.from_files, "file", "files") << " into "
        << plural(plan.into_files, "file", "files");
    if (plan.copies > 0) out << (dry_run ? ", and would take out " : ", and took out ") << copies;
  } else {
    out << (dry_run ? "would take out " : "took out ") << copies << " from "
        << plural(plan.from_files, "file", "files");
  }
  out << (dry_run ? nothing_written : "") << "\n";
  return wp_done;
}

}  // namespace kolpar
