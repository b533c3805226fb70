// kolpar-wp send-updates: tells the network's white pages of this BBS's own users, by update
// messages appended to the forward file for the host to send.
#pragma once

#include <ostream>

#include "config/parms.h"
#include "core/platform.h"
#include "kolpar_wp/wp_tool.h"

namespace kolpar {

// Completes any journal a stopped run or sending left, then appends to CONTINUE.OUT the
// messages that tell the forward-to BBS of the entries of this BBS's users filed or changed
// since the last sending, and keeps what it sent in UPDATES.WPS, both through one journal.
// With `dry_run` it prints the messages and writes nothing. What it did goes to `out`,
// refusals and failures to `err`. Gives the exit status: 0 sent or nothing to send; 1 refused
// (no forward-to BBS) or failed.
int send_updates(bool dry_run, Files& files, const FileNaming& naming, const ParmsConfig& parms,
                 Clock& clock, std::ostream& out, std::ostream& err);

}  // namespace kolpar
