// The 64-bit FNV-1a hash, for what a journal or a state file must recognise again (the bytes a
// file held, a line once sent): no defence against anybody who chooses the bytes, and none is
// needed, since whoever may write those files may write the bytes they are compared with too.
#pragma once

#include <cstdint>
#include <string_view>

namespace kolpar {

// Bytes added piece by piece hash as the same bytes added at once.
struct Hash64 {
  std::uint64_t value = 14695981039346656037ULL;
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      value ^= static_cast<unsigned char>(c);
      value *= 1099511628211ULL;
    }
  }
};

inline std::uint64_t fnv1a(std::string_view bytes) {
  Hash64 hash;
  hash.add(bytes);
  return hash.value;
}

}  // namespace kolpar
