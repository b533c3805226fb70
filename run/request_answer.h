// The part of answering a request that reads it: its text header, its callsigns with their
// lookups, and its reply built in memory. Nothing is written for the request here; only a WP
// file under 4 bytes may be deleted by a lookup.
#pragma once

#include <cstdint>

#include "config/parms.h"
#include "core/files.h"
#include "store/request_state.h"

namespace kolpar {

enum class RequestAnswer { answered, abandoned };

// Fills the request's accumulators. Abandoned when a callsign cannot be placed in a WP file
// group, and when the request's own text makes it unanswerable: a line or the reply beyond
// 32767 bytes (5), a text that yields no line (62), more invalid lines than their count holds.
// Every other failure (a WP file too large, a missing directory, a refused opening) is thrown.
// `query_count` is the run's count of accepted callsigns.
RequestAnswer gather_answer(FileSystem& fs, const ParmsConfig& parms, RequestState& request,
                            std::int16_t& query_count);

}  // namespace kolpar
