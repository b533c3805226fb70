// The host BBS's index records, decoded and encoded field by field at the offsets of the layout
// table in the header. Nothing is copied as a block of memory: every byte has its field, the two
// ranges that we don't interpret included, so that a record written back unchanged is identical.
#include "store/index_record.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/failure.h"
#include "core/record_print.h"

namespace kolpar {

namespace {

// Offsets of the fields (the length byte of a counted field; its area follows at once).
constexpr std::size_t number_at = 0;
constexpr std::size_t type_at = 2;
constexpr std::size_t status_at = 3;
constexpr std::size_t status_ext_at = 4;
constexpr std::size_t size_at = 5;
constexpr std::size_t to_call_at = 9;
constexpr std::size_t to_bbs_at = 16;
constexpr std::size_t to_hier_at = 27;
constexpr std::size_t from_call_at = 60;
constexpr std::size_t from_bbs_at = 67;
constexpr std::size_t from_hier_at = 78;
constexpr std::size_t unused_111_at = 111;
constexpr std::size_t bid_at = 122;
constexpr std::size_t unused_135_at = 135;
constexpr std::size_t subject_at = 143;

// Widths of the areas.
constexpr std::size_t call_width = 6;
constexpr std::size_t bbs_width = 10;
constexpr std::size_t hier_width = 32;
constexpr std::size_t unused_111_width = 11;
constexpr std::size_t bid_width = 12;
constexpr std::size_t unused_135_width = 8;
constexpr std::size_t subject_width = 128;

static_assert(subject_at + 1 + subject_width == static_cast<std::size_t>(index_record_size),
              "the fields must cover the record exactly");
// The places that the header gives the scan are the ones of this table.
static_assert(place_of(CountedField::to_call).at == to_call_at &&
              place_of(CountedField::to_call).width == call_width);
static_assert(place_of(CountedField::to_bbs).at == to_bbs_at &&
              place_of(CountedField::to_bbs).width == bbs_width);
static_assert(place_of(CountedField::from_call).at == from_call_at &&
              place_of(CountedField::from_call).width == call_width);
static_assert(place_of(CountedField::subject).at == subject_at &&
              place_of(CountedField::subject).width == subject_width);
static_assert(status_at == 3 && number_at == 0);

// Into the field's own area, whose storage already has the width when the record was made
// with its defaults: no allocation a field.
void get_counted(CountedText& field, const Text& bytes, std::size_t at, std::size_t width) {
  field.length = byte_at(bytes, at);
  field.area.assign(bytes, at + 1, width);
}

// A raw area of `width` bytes from `value`: cut when longer, padded with `pad` when shorter, so
// that a record built by hand still encodes to exactly 272 bytes.
void put_area(Text& out, std::size_t at, std::size_t width, const Text& value, char pad) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = i < value.size() ? value[i] : pad;
}

void put_counted(Text& out, std::size_t at, std::size_t width, const CountedText& field) {
  out[at] = static_cast<char>(field.length);
  put_area(out, at + 1, width, field.area, ' ');
}

}  // namespace

Text counted_value(const CountedText& field) {
  // A length byte beyond the area gives the whole area and never more.
  if (field.length >= field.area.size()) return field.area;
  return field.area.substr(0, field.length);
}

void store_counted(CountedText& field, const Text& value) {
  const int width = static_cast<int>(field.area.size());
  field.area = store_field(width, value);
  // Cut to the width so that the host BBS never reads past the area (a value of more than 255
  // bytes could not be counted in one byte either).
  const std::size_t length = value.size() < field.area.size() ? value.size() : field.area.size();
  field.length = static_cast<std::uint8_t>(length);
}

IndexRecord decode_index_record(const Text& bytes) {
  IndexRecord r;
  if (bytes.size() < static_cast<std::size_t>(index_record_size)) {
    fail(failure::invalid_argument, "index record of " + std::to_string(bytes.size()) + " bytes");
  }
  r.number = get_int16_le(bytes, number_at);
  r.type = byte_at(bytes, type_at);
  r.status = byte_at(bytes, status_at);
  r.status_ext = byte_at(bytes, status_ext_at);
  r.size = get_int32_le(bytes, size_at);
  get_counted(r.to_call, bytes, to_call_at, call_width);
  get_counted(r.to_bbs, bytes, to_bbs_at, bbs_width);
  get_counted(r.to_hier, bytes, to_hier_at, hier_width);
  get_counted(r.from_call, bytes, from_call_at, call_width);
  get_counted(r.from_bbs, bytes, from_bbs_at, bbs_width);
  get_counted(r.from_hier, bytes, from_hier_at, hier_width);
  r.unused_111.assign(bytes, unused_111_at, unused_111_width);
  get_counted(r.bid, bytes, bid_at, bid_width);
  r.unused_135.assign(bytes, unused_135_at, unused_135_width);
  get_counted(r.subject, bytes, subject_at, subject_width);
  return r;
}

Text encode_index_record(const IndexRecord& record) {
  Text out(static_cast<std::size_t>(index_record_size), '\0');
  put_int16_le(out, number_at, record.number);
  out[type_at] = static_cast<char>(record.type);
  out[status_at] = static_cast<char>(record.status);
  out[status_ext_at] = static_cast<char>(record.status_ext);
  put_int32_le(out, size_at, record.size);
  put_counted(out, to_call_at, call_width, record.to_call);
  put_counted(out, to_bbs_at, bbs_width, record.to_bbs);
  put_counted(out, to_hier_at, hier_width, record.to_hier);
  put_counted(out, from_call_at, call_width, record.from_call);
  put_counted(out, from_bbs_at, bbs_width, record.from_bbs);
  put_counted(out, from_hier_at, hier_width, record.from_hier);
  put_area(out, unused_111_at, unused_111_width, record.unused_111, '\0');
  put_counted(out, bid_at, bid_width, record.bid);
  put_area(out, unused_135_at, unused_135_width, record.unused_135, '\0');
  put_counted(out, subject_at, subject_width, record.subject);
  return out;
}

std::uint16_t message_number(const IndexRecord& record) {
  // A negative stored number stands for that number + 65536.
  return static_cast<std::uint16_t>(record.number);
}

Real index_record_count(FileSystem& fs, FileHandle index) {
  // Whole records only: the bytes of a partial last record are never examined.
  const std::int32_t whole_records = fs.file_size(index) / index_record_size;
  return static_cast<Real>(whole_records);
}

void write_index_record(FileSystem& fs, FileHandle index, Real record_number,
                        const IndexRecord& record) {
  fs.write_record(index, round_int32(record_number), encode_index_record(record));
}

namespace {

void print_counted(RecordPrinter& printer, const char* length_name, const char* area_name,
                   const CountedText& field) {
  printer.number(length_name, field.length).text(area_name, field.area);
}

}  // namespace

void PrintTo(const CountedText& field, std::ostream* out) {
  RecordPrinter printer(*out);
  print_counted(printer, "length", "area", field);
}

void PrintTo(const IndexRecord& record, std::ostream* out) {
  RecordPrinter printer(*out);
  printer.number("number", record.number)
      .number("type", record.type)
      .number("status", record.status)
      .number("status_ext", record.status_ext)
      .number("size", record.size);
  print_counted(printer, "to_call.length", "to_call", record.to_call);
  print_counted(printer, "to_bbs.length", "to_bbs", record.to_bbs);
  print_counted(printer, "to_hier.length", "to_hier", record.to_hier);
  print_counted(printer, "from_call.length", "from_call", record.from_call);
  print_counted(printer, "from_bbs.length", "from_bbs", record.from_bbs);
  print_counted(printer, "from_hier.length", "from_hier", record.from_hier);
  printer.text("unused_111", record.unused_111);
  print_counted(printer, "bid.length", "bid", record.bid);
  printer.text("unused_135", record.unused_135);
  print_counted(printer, "subject.length", "subject", record.subject);
}

}  // namespace kolpar
