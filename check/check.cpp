// The check of a BBS directory: the subjects' checks in the order a run meets what they look
// at, then the findings.
#include "check/check.h"

#include <optional>
#include <string>
#include <vector>

#include "check/findings.h"
#include "core/platform.h"

namespace kolpar {

int check_bbs(PosixFiles& files, std::ostream& out) {
  using namespace checking;
  const ProcessUser user = effective_user();
  const Text uid = std::to_string(user.uid);
  out << "Checking as user " << user.name.value_or(uid) << " (uid " << uid << ")\n";
  Check check(files);
  if (const std::optional<int> status = take_parms(check, out)) return *status;
  const UsableDirectories usable = check_parms_values(check);
  const ParmsConfig& config = check.parms.config;
  check_index(check);
  if (usable.wp) check_wp_files(check);
  check_bbs_directory(check);
  if (usable.msg) check_requests(check);
  std::vector<Text> temporary_directories = {Text()};
  if (usable.wp) temporary_directories.push_back(config.bbwpag_dir);
  if (usable.msg) temporary_directories.push_back(config.msg_dir);
  check_lock_files(check, temporary_directories);
  std::vector<Text> tree = temporary_directories;
  if (!config.msg_file.empty()) tree.push_back(directory_of_name(config.msg_file));
  check_shared_directories(check, tree);
  // The checks that need no value of "PARMS.BB" beyond the directories found usable.
  check_writable_files(check, usable.wp, usable.msg);
  if (usable.wp) check_state_file(check);
  check_journal(check);
  check_temporaries(check, temporary_directories);
  return write_findings(check, out);
}

}  // namespace kolpar
