// What every fuzz target shares: a check that stops the fuzzer with a message when a property
// does not hold, and the fuzzer's bytes as a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace kolpar::fuzzing {

// A property that must hold for every input; a breach is a finding, reported like a crash.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline Text bytes_of(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? Text() : Text(reinterpret_cast<const char*>(data), size);
}

// No byte a to z.
inline bool is_upper_cased(const Text& s) {
  for (const char c : s) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

}  // namespace kolpar::fuzzing
