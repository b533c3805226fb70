// kolpar-wp expire. An entry's E~ is taken as a run takes it apart, so the date judged is the
// one a reply shows; a date in a form not read here is never guessed at: its entry stays.
#include "kolpar_wp/expire.h"

#include <map>

#include "core/failure.h"

namespace kolpar {

namespace {

// "kolpar-wp: WP\0L.WP (/srv/bbs/WP/0L.WP): N0CALL: kept: its expiry date E~12/32/26 is in
// none of the forms ...".
void tell_unreadable(const Tool& tool, const Text& file, const WpEntry& entry) {
  tool.err << wp_prefix << tool.named(file) << ": " << printable_text(entry.callsign)
           << ": kept: its expiry date E~" << printable_text(entry.expires_on)
           << " is in none of the forms " << wp_date_forms << "\n";
}

}  // namespace

Expiry expiry_of(const WpEntry& entry, const CalendarDate& day) {
  if (entry.expires_on.empty()) return Expiry::kept;
  const std::optional<CalendarDate> date = read_wp_date(entry.expires_on);
  if (!date) return Expiry::unreadable;
  return *date < day ? Expiry::expired : Expiry::kept;
}

std::vector<WpListed> expired_entries(const Tool& tool, const ParmsConfig& parms,
                                      const CalendarDate& day) {
  std::vector<WpListed> expired;
  for (WpListed& item : list_entries(tool.files, parms)) {
    const Expiry expiry = expiry_of(item.entry, day);
    if (expiry == Expiry::unreadable) tell_unreadable(tool, item.file, item.entry);
    if (expiry == Expiry::expired) expired.push_back(std::move(item));
  }
  return expired;
}

int expire_entries(const Tool& tool, const ParmsConfig& parms, const CalendarDate& day,
                   bool dry_run, std::ostream& out) {
  std::map<Text, Text> before;
  std::map<Text, Text> contents;
  int removed = 0;
  for (const Text& name : wp_file_names(tool.files, parms)) {
    const std::optional<Text> content = read_whole_file(tool.files, name);
    if (!content) continue;
    Text kept;
    int gone = 0;
    for (const WpLine& line : split_wp_lines(*content)) {
      const Expiry expiry = line.callsign.empty() ? Expiry::kept : expiry_of(line_entry(line), day);
      if (expiry == Expiry::unreadable) tell_unreadable(tool, name, line_entry(line));
      if (expiry == Expiry::expired) {
        ++gone;
      } else {
        kept += line.bytes;
      }
    }
    if (gone == 0) continue;
    removed += gone;
    before.emplace(name, *content);
    contents.emplace(name, std::move(kept));
  }
  const Text date = calendar_date_text(day);
  if (removed == 0) {
    out << "no entry expiring before " << date << "\n";
    return wp_done;
  }
  if (refused_directory(tool, contents)) return wp_refused;
  if (dry_run) {
    show_changes(out, before, contents);
  } else {
    // Each file is replaced whole; should one fail, say how far it went.
    std::size_t done = 0;
    for (const auto& [name, content] : contents) {
      try {
        write_wp_files(tool.files, {{name, content}});
      } catch (const Failure& failed) {
        tool.err << wp_prefix << tool.cannot_write(name, failed.code())
                 << "; the expired entries are gone from " << done << " of " << contents.size()
                 << " files, the others are as they were\n";
        return wp_refused;
      }
      ++done;
    }
  }
  out << (dry_run ? "would remove " : "removed ") << plural(removed, "entry", "entries")
      << " expiring before " << date << " from "
      << plural(static_cast<int>(contents.size()), "file", "files")
      << (dry_run ? nothing_written : "") << "\n";
  return wp_done;
}

}  // namespace kolpar
