/*
 * Checks a mask file against a given grid and returns an empty string when it matches; otherwise
 * it returns a sentence naming the first problem. The file must begin with an eight-byte tag and
 * an eight-byte header length, followed by a JSON header that gives a box, a resolution and a byte
 * array "mask". The checks run in order and stop at the first failure.
 */
#include "MDSSMaskFile.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace mdss {
namespace {

// A header longer than this is no host container's.
constexpr std::uint64_t kLongestHeader = 16 << 20;

// Only JSON integers count, so 3.0 is refused. An unsigned value above the int64 maximum is
// refused rather than wrapped.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
               ? std::optional<std::int64_t>(value.get<std::int64_t>())
               : std::nullopt;
  return value.get<std::int64_t>();
}

std::optional<std::int32_t> field32(const nlohmann::json& value) {
  const auto number = wholeNumber(value);
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return std::int32_t(*number);
}

}  // namespace

// Gives, for example, "box (0, 64, 0, 64, 0, 32) at resolution 2".
std::string maskGridText(const MaskGrid& grid) {
  std::string text = "box (";
  for (int i = 0; i < 6; ++i) text += (i ? ", " : "") + std::to_string(grid.box[i]);
  return text + ") at resolution " + std::to_string(grid.resolution);
}

std::string maskFileProblem(std::istream& in, std::uint64_t size, const MaskGrid& grid,
                            const std::string& gridName) {
  char preamble[16];
  if (size < 16 || !in.read(preamble, 16) || std::memcmp(preamble, "ZRHOSTC1", 8) != 0)
    return "not a mask file: it does not begin as the host's files do";
  std::uint64_t length = 0;
  // Bytes 8 to 15 hold the length little-endian, with byte 8 the least significant.
  for (int i = 7; i >= 0; --i) length = length << 8 | std::uint8_t(preamble[8 + i]);
  // Checked before the buffer below is allocated, so a corrupt length cannot ask for a huge one.
  // size - 16 cannot wrap, because size is at least 16 here.
  if (length > kLongestHeader || length > size - 16)
    return "its header is cut short: " + std::to_string(length) + " bytes stated, " +
           std::to_string(size - 16) + " in the file";
  std::string text(length, '\0');
  if (!in.read(text.data(), std::streamsize(length))) return "its header cannot be read";
  // Parsing with exceptions off: malformed text gives a discarded value instead of throwing.
  const nlohmann::json header = nlohmann::json::parse(text, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return "its header is not readable";
  const auto kind = header.find("kind");
  if (kind == header.end() || !kind->is_string()) return "its header names no kind of file";
  if (*kind != "mask") return "a file of kind \"" + kind->get<std::string>() + "\", not a mask";

  const nlohmann::json none;
  // A missing member, or a lookup in something that is not an object, gives the null value none.
  // Chained lookups therefore never throw, and they fail the type checks that follow.
  const auto member = [&](const nlohmann::json& object, const char* name) -> const nlohmann::json& {
    if (!object.is_object()) return none;
    const auto found = object.find(name);
    return found == object.end() ? none : *found;
  };
  const nlohmann::json& fields = member(header, "fields");
  const nlohmann::json& box = member(fields, "box");
  MaskGrid mask;
  bool boxRead = box.is_array() && box.size() == 6;
  for (std::size_t i = 0; boxRead && i < 6; ++i) {
    const auto value = field32(box[i]);
    boxRead = value.has_value();
    if (boxRead) mask.box[i] = *value;
  }
  const auto resolution = field32(member(fields, "resolution"));
  if (!boxRead || !resolution || *resolution < 1)
    return "its header gives no box of six whole numbers and resolution of at least 1";
  mask.resolution = *resolution;
  std::int64_t dims[3];
  for (int axis = 0; axis < 3; ++axis) {
    // Computed in 64 bits so that extreme int32 bounds cannot overflow. The division truncates:
    // bounds 0 and 10 at resolution 3 give 3 voxels.
    dims[axis] = (std::int64_t{mask.box[2 * axis + 1]} - mask.box[2 * axis]) / mask.resolution;
    if (dims[axis] < 1) return "its " + maskGridText(mask) + " holds no voxels";
  }

  const nlohmann::json& array = member(member(header, "arrays"), "mask");
  const nlohmann::json& shape = member(array, "shape");
  const auto offset = wholeNumber(member(array, "offset"));
  const bool shaped = shape.is_array() && shape.size() == 3 && wholeNumber(shape[0]) == dims[2] &&
                      wholeNumber(shape[1]) == dims[1] && wholeNumber(shape[2]) == dims[0];
  if (member(array, "dtype") != "|u1" || !shaped || !offset)
    return "it holds no byte array \"mask\" of shape (" + std::to_string(dims[2]) + ", " +
           std::to_string(dims[1]) + ", " + std::to_string(dims[0]) + ") for its " +
           maskGridText(mask);
  // The grid's byte count, or more than the file when it would not fit one.
  std::uint64_t bytes = 1;
  for (const std::int64_t extent : dims)
    bytes = std::uint64_t(extent) > size / bytes ? size + 1 : bytes * std::uint64_t(extent);
  // The array must start after the header (16 + length) and end within the file.
  if (*offset < 0 || std::uint64_t(*offset) < 16 + length || std::uint64_t(*offset) > size ||
      bytes > size - std::uint64_t(*offset))
    return "its mask array lies beyond the end of the file";

  // Compared last, so a mismatch is reported with the file's own box and resolution.
  if (std::memcmp(mask.box, grid.box, sizeof mask.box) != 0 || mask.resolution != grid.resolution)
    return "its " + maskGridText(mask) + " is not " + gridName + ", " + maskGridText(grid);
  return "";
}

}  // namespace mdss
