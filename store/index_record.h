// store/: the host's message index, request selection and the message text reader; it may
// call config/ and core/.
//
// The host BBS's message index: a file of 272-byte records numbered from 1, with no header.
//
// Offset  Size  Field       Meaning
//   0       2   number      message number, signed 16-bit, read as unsigned (0 to 65535)
//   2       1   type        message type letter; the reply carries "P"
//   3       1   status      status byte; above 33 the record is passed over
//   4       1   status_ext  cleared with status in the reply
//   5       4   size        size of the message text file, signed 32-bit
//   9    1+6    to_call     TO (counted: length byte, then the area)
//  16   1+10    to_bbs      AT; length byte 0 means no BBS
//  27   1+32    to_hier     hierarchical address that goes with AT
//  60    1+6    from_call   FROM
//  67   1+10    from_bbs    the sender's BBS
//  78   1+32    from_hier   hierarchical address of the sender's BBS
// 111      11   unused_111  not interpreted, kept byte for byte
// 122   1+12    bid         message identifier
// 135       8   unused_135  not interpreted, kept byte for byte
// 143  1+128    subject     subject
//
// Integers are little-endian. Every byte is decoded into the record and encoded back, so a
// record read and written unchanged is identical to the byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "core/files.h"
#include "core/text.h"

namespace kolpar {

inline constexpr int index_record_size = 272;

// A length byte followed by a fixed-width area. The value is the first `length` bytes of the
// area, or the whole area when the length byte is above the width.
struct CountedText {
  std::uint8_t length = 0;
  Text area;  // always exactly the field's width
  friend bool operator==(const CountedText&, const CountedText&) = default;
};
void PrintTo(const CountedText& field, std::ostream* out);

Text counted_value(const CountedText& field);
// Stores a value: the area gets its first W bytes padded with blanks; the length byte gets the
// value's length, cut to W so that the host never reads past the area.
void store_counted(CountedText& field, const Text& value);

struct IndexRecord {
  std::int16_t number = 0;
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint8_t status_ext = 0;
  std::int32_t size = 0;
  CountedText to_call{0, Text(6, ' ')};
  CountedText to_bbs{0, Text(10, ' ')};
  CountedText to_hier{0, Text(32, ' ')};
  CountedText from_call{0, Text(6, ' ')};
  CountedText from_bbs{0, Text(10, ' ')};
  CountedText from_hier{0, Text(32, ' ')};
  Text unused_111 = Text(11, '\0');
  CountedText bid{0, Text(12, ' ')};
  Text unused_135 = Text(8, '\0');
  CountedText subject{0, Text(128, ' ')};
  friend bool operator==(const IndexRecord&, const IndexRecord&) = default;
};
void PrintTo(const IndexRecord& record, std::ostream* out);

// 272 bytes in, one record out; fewer bytes fail with 5.
IndexRecord decode_index_record(const Text& bytes);
Text encode_index_record(const IndexRecord& record);
// The stored number read as unsigned.
std::uint16_t message_number(const IndexRecord& record);

// A record's bytes as read, for the scan: it looks at a few fields of every record of the index,
// so it reads them where they lie instead of decoding the whole record.
using IndexRecordBytes = std::array<char, index_record_size>;

// The counted fields that selection looks at.
enum class CountedField { to_call, to_bbs, from_call, subject };

// Inline, with the places of the table above: the scan reads them for every record.
struct CountedPlace {
  std::size_t at;     // the length byte; the area follows at once
  std::size_t width;  // of the area
};
constexpr CountedPlace place_of(CountedField field) {
  switch (field) {
    case CountedField::to_call:
      return {9, 6};
    case CountedField::to_bbs:
      return {16, 10};
    case CountedField::from_call:
      return {60, 6};
    case CountedField::subject:
      return {143, 128};
  }
  return {9, 6};
}

inline std::uint8_t record_status(const IndexRecordBytes& bytes) {
  return static_cast<std::uint8_t>(bytes[3]);
}
// The stored number read as unsigned, as message_number gives it.
inline std::uint16_t record_message_number(const IndexRecordBytes& bytes) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                    (static_cast<std::uint8_t>(bytes[1]) << 8));
}
inline std::uint8_t counted_length(const IndexRecordBytes& bytes, CountedField field) {
  return static_cast<std::uint8_t>(bytes[place_of(field).at]);
}
// What counted_value gives for the decoded field, in place: a length byte beyond the area gives
// the whole area and never more.
inline std::string_view counted_view(const IndexRecordBytes& bytes, CountedField field) {
  const CountedPlace place = place_of(field);
  const std::size_t length = counted_length(bytes, field);
  return {bytes.data() + place.at + 1, length < place.width ? length : place.width};
}

// The index file opened for record access. It is never created: an index that is not there is
// a typo in MSG_FILE or a host not yet set up, and an empty one made here would be the wrong
// user's file and would reset the state file to 0; it fails with 53 (76 without its directory).
// Inline, like read_index_record: the scan calls both for every record, and each call level that
// a system call returns through costs a mispredicted return.
inline FileHandle open_index_file(FileSystem& fs, const Text& msg_file) {
  return fs.open_existing_file(msg_file, FileMode::record, index_record_size);
}
// The number of whole records; a partial last record is ignored.
Real index_record_count(FileSystem& fs, FileHandle index);
inline IndexRecord read_index_record(FileSystem& fs, FileHandle index, Real record_number) {
  return decode_index_record(fs.read_record(index, round_int32(record_number)));
}
void write_index_record(FileSystem& fs, FileHandle index, Real record_number,
                        const IndexRecord& record);

}  // namespace kolpar
