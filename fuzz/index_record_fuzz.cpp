// Decoding and encoding index records: 272 bytes decoded and encoded again are the same 272
// bytes, counted values never reach past their areas, and a value stored into a field reads back
// as its first W bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "store/index_record.h"

using kolpar::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr auto record_size = static_cast<std::size_t>(kolpar::index_record_size);
  if (size < record_size) return 0;
  const kolpar::Text bytes = kolpar::fuzzing::bytes_of(data, record_size);
  // The bytes after the record are a value to store.
  const kolpar::Text value = kolpar::fuzzing::bytes_of(data + record_size, size - record_size);

  kolpar::IndexRecord record = kolpar::decode_index_record(bytes);
  check(kolpar::encode_index_record(record) == bytes, "an unchanged record encodes to its bytes");
  check(kolpar::message_number(record) ==
            static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                       static_cast<unsigned char>(bytes[1]) << 8),
        "the number is the first two bytes, little-endian, unsigned");

  kolpar::CountedText* fields[] = {&record.to_call,   &record.to_bbs,   &record.to_hier,
                                   &record.from_call, &record.from_bbs, &record.from_hier,
                                   &record.bid,       &record.subject};
  for (kolpar::CountedText* field : fields) {
    check(kolpar::counted_value(*field).size() <= field->area.size(),
          "a counted value stays inside its area");
    const std::size_t width = field->area.size();
    kolpar::store_counted(*field, value);
    check(field->area.size() == width, "storing keeps the area's width");
    check(kolpar::counted_value(*field) == value.substr(0, width),
          "a stored value reads back as its first W bytes");
  }
  const kolpar::Text stored = kolpar::encode_index_record(record);
  check(stored.size() == record_size, "a record always encodes to 272 bytes");
  check(kolpar::encode_index_record(kolpar::decode_index_record(stored)) == stored,
        "a stored record decodes and encodes to the same bytes");
  check(stored.substr(111, 11) == bytes.substr(111, 11) &&
            stored.substr(135, 8) == bytes.substr(135, 8),
        "bytes that are not interpreted are kept");
  return 0;
}
