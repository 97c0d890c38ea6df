/*
 * Reads and writes the host's container: an eight-byte magic, the JSON header's length as eight
 * little-endian bytes, the JSON header, then the raw bytes of each array at the offset the header
 * gives it. readContainer checks the header's kind, fields and arrays entries, and each array's
 * size and place against the source and the 2 GiB limit, before it allocates. It hands back a
 * result only when every array was read. encodeContainer lays out the same form: each array sits
 * on a 64-byte boundary behind a header padded with blanks to a fixed length, and readContainer
 * reads that form back.
 */
#include "zrfiles/container.h"

namespace zrfiles {
namespace {
constexpr char kMagic[8] = {'Z', 'R', 'H', 'O', 'S', 'T', 'C', '1'};
// Headers longer than 16 MiB are refused before their text is allocated.
constexpr std::uint64_t kMaxHeader = 16 << 20;
// Every array's offset in a written file is a multiple of this.
constexpr std::uint64_t kAlignment = 64;

bool fail(std::string& error, const std::string& what) {
  error = "container: " + what;
  return false;
}

// A JSON integer that is not negative. Floating-point numbers and negative integers are no counts,
// so a checked value read as std::uint64_t keeps its value.
bool isCount(const nlohmann::json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}
}  // namespace

bool readContainer(Source& source, Container& out, std::string& error) {
  std::uint8_t preamble[16];
  // Bytes 0 to 7 must be the magic and bytes 8 to 15 hold the header length. A source shorter than
  // 16 bytes fails this read, so `source.size() - 16` below cannot wrap.
  if (!source.read(0, preamble, 16) || std::memcmp(preamble, kMagic, 8) != 0)
    return fail(error, "not a host container file");
  std::uint64_t headerLength = 0;
  // Byte 15 is the length's highest byte.
  for (int i = 7; i >= 0; --i) headerLength = headerLength << 8 | preamble[8 + i];
  if (headerLength > kMaxHeader || headerLength > source.size() - 16)
    return fail(error, "the header is truncated");
  std::string text(headerLength, '\0');
  if (!source.read(16, text.data(), headerLength)) return fail(error, "the header is truncated");

  // Parsing throws no exception: malformed text gives a discarded value, which is checked next.
  nlohmann::json header = nlohmann::json::parse(text, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return fail(error, "the header is not JSON");
  if (!header.contains("kind") || !header["kind"].is_string())
    return fail(error, "the header names no kind");
  // A missing fields or arrays entry reads as an empty object, so a header with only a kind is a
  // container with no arrays.
  const auto fields = header.value("fields", nlohmann::json::object());
  const auto arrays = header.value("arrays", nlohmann::json::object());
  if (!fields.is_object() || !arrays.is_object())
    return fail(error, "\"fields\" and \"arrays\" must be objects");

  Container container;
  container.kind = header["kind"].get<std::string>();
  container.fields = fields;
  // Array data may not start inside the preamble or the header.
  const std::uint64_t dataStart = 16 + headerLength;
  std::uint64_t total = 0;
  for (const auto& [name, entry] : arrays.items()) {
    const std::string where = "array \"" + name + "\": ";
    if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() ||
        !entry.contains("shape") || !entry["shape"].is_array() || !entry.contains("offset") ||
        !isCount(entry["offset"]))
      return fail(error, where + "needs \"dtype\", \"shape\" and \"offset\"");
    auto dtype = dtypeOf(entry["dtype"].get<std::string>());
    if (!dtype) return fail(error, where + "element type is not one of <f4, <i2, <u2, |u1, <i4");
    Array array{*dtype, {}, {}};
    // The size is the item size times each extent. Each product is checked against the limit
    // before it is taken, so it cannot overflow, and a zero extent makes the array empty. Example:
    // <f4 with shape [10, 20] gives 4 * 10 * 20 = 800 bytes.
    std::uint64_t bytes = itemSize(*dtype);
    for (const auto& extent : entry["shape"]) {
      if (!isCount(extent) || array.shape.size() >= 32)
        return fail(error, where + "shape must be a list of sizes");
      const auto n = extent.get<std::uint64_t>();
      if (n != 0 && bytes > kMaxDocumentBytes / n)
        return fail(error, where + "larger than the host's limit of 2 GiB");
      bytes *= n;
      array.shape.push_back(static_cast<std::int64_t>(n));
    }
    const auto offset = entry["offset"].get<std::uint64_t>();
    // offset <= size is known before `size - offset` is taken, so no sum here can overflow.
    if (offset < dataStart || offset > source.size() || bytes > source.size() - offset)
      return fail(error, where + "lies outside the file");
    total += bytes;
    // The limit holds for all arrays together, not only for each one.
    if (total > kMaxDocumentBytes)
      return fail(error, "arrays larger than the host's limit of 2 GiB");
    array.bytes.resize(bytes);
    if (!source.read(offset, array.bytes.data(), bytes))
      return fail(error, where + "cannot be read");
    container.arrays.emplace(name, std::move(array));
  }
  // out is replaced only after every array was read; a failure leaves it as it was.
  out = std::move(container);
  return true;
}

bool readContainer(const std::string& path, Container& out, std::string& error) {
  return readFile(path, error, [&](Source& source) { return readContainer(source, out, error); });
}

std::vector<std::uint8_t> encodeContainer(const Container& container) {
  // The header's length decides the offsets it holds: place the arrays behind a header
  // written with generous offsets, grown until it fits.
  std::uint64_t reserve = 1024;
  for (;;) {
    nlohmann::json arrays = nlohmann::json::object();
    // The first array starts at the first multiple of 64 at or past the padded header's end: with
    // reserve 1024, 16 + 1024 = 1040 rounds up to 1088. Each later array starts at the next
    // multiple of 64 after the previous array's bytes.
    std::uint64_t at = (16 + reserve + kAlignment - 1) / kAlignment * kAlignment;
    for (const auto& [name, array] : container.arrays) {
      arrays[name] = {{"dtype", descr(array.dtype)}, {"shape", array.shape}, {"offset", at}};
      at = (at + array.bytes.size() + kAlignment - 1) / kAlignment * kAlignment;
    }
    nlohmann::json header = {
        {"kind", container.kind}, {"fields", container.fields}, {"arrays", arrays}};
    std::string text = header.dump();
    // A longer header pushes back every offset in it, so the layout is redone with twice the
    // text's length as room, and the loop repeats until the text fits.
    if (text.size() > reserve) {
      reserve = text.size() * 2;
      continue;
    }
    // Blanks pad the text to exactly reserve bytes, the length the preamble states.
    text.append(reserve - text.size(), ' ');
    std::vector<std::uint8_t> bytes(kMagic, kMagic + 8);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(reserve >> (8 * i)));
    bytes.insert(bytes.end(), text.begin(), text.end());
    for (const auto& [name, array] : container.arrays) {
      // Zero bytes fill the gap up to each array's offset. container.arrays is walked in the same
      // order as when the offsets were assigned, so the offsets only grow.
      bytes.resize(arrays[name]["offset"].get<std::uint64_t>(), 0);
      bytes.insert(bytes.end(), array.bytes.begin(), array.bytes.end());
    }
    return bytes;
  }
}

bool writeContainer(const std::string& path, const Container& container, std::string& error) {
  return writeFileAtomically(path, encodeContainer(container), error);
}

}  // namespace zrfiles
