// Little-endian integers inside host BBS records. Byte order: least significant byte first,
// two's complement. This is the only place that packs or unpacks integers from bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kolpar {

inline std::uint8_t byte_at(const std::string& s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

inline std::int16_t get_int16_le(const std::string& s, std::size_t offset) {
  const auto u = static_cast<std::uint16_t>(byte_at(s, offset) | (byte_at(s, offset + 1) << 8));
  return static_cast<std::int16_t>(u);
}

inline std::int32_t get_int32_le(const std::string& s, std::size_t offset) {
  const std::uint32_t u = static_cast<std::uint32_t>(byte_at(s, offset)) |
                          (static_cast<std::uint32_t>(byte_at(s, offset + 1)) << 8) |
                          (static_cast<std::uint32_t>(byte_at(s, offset + 2)) << 16) |
                          (static_cast<std::uint32_t>(byte_at(s, offset + 3)) << 24);
  return static_cast<std::int32_t>(u);
}

inline void put_int16_le(std::string& s, std::size_t offset, std::int16_t value) {
  const auto u = static_cast<std::uint16_t>(value);
  s[offset] = static_cast<char>(u & 0xFF);
  s[offset + 1] = static_cast<char>(u >> 8);
}

inline void put_int32_le(std::string& s, std::size_t offset, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) s[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

}  // namespace kolpar
