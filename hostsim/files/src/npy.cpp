// The .npy layout: the magic "\x93NUMPY", the format version (two bytes), the header length
// (2 bytes in version 1, 4 in versions 2 and 3), a Python dict literal with 'descr',
// 'fortran_order' and 'shape', blanks and a line feed up to a multiple of 64, then the data.
#include "zrfiles/npy.h"

#include <cctype>

namespace zrfiles {
namespace {

// The six bytes a .npy file begins with.
constexpr std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
constexpr std::uint32_t kMaxHeader = 1 << 20;  // numpy's own headers are a few hundred bytes

struct DTypeName {
  DType dtype;
  const char* descr;
  std::size_t size;
};
// The element types the host reads and writes, each with the descr text numpy writes and its size
// in bytes. descr, itemSize and dtypeOf all search this table.
constexpr DTypeName kDTypes[] = {{DType::Float32, "<f4", 4},
                                 {DType::Int16, "<i2", 2},
                                 {DType::UInt16, "<u2", 2},
                                 {DType::UInt8, "|u1", 1},
                                 {DType::Int32, "<i4", 4}};

// A reader of the header's dict literal, which holds only what numpy writes there: quoted
// keys, a quoted text, True or False, and a tuple of non-negative integers.
class DictReader {
 public:
  explicit DictReader(std::string_view text) : text_(text) {}

  // Reads the dict from its opening brace to its closing one, after which only blanks may follow.
  // Keys may come in any order, a repeated key takes its last value, a comma before the closing
  // brace is accepted, and any key besides the three is refused.
  bool parse(std::string& descr, bool& fortran, std::vector<std::int64_t>& shape,
             std::string& error) {
    bool haveDescr = false, haveOrder = false, haveShape = false;
    if (!take('{')) return fail(error, "the header is not a dict");
    while (!take('}')) {
      std::string key;
      if (!quoted(key) || !take(':')) return fail(error, "the header's dict is malformed");
      if (key == "descr") {
        if (!quoted(descr)) return fail(error, "'descr' is not a text");
        haveDescr = true;
      } else if (key == "fortran_order") {
        if (word("True"))
          fortran = true;
        else if (word("False"))
          fortran = false;
        else
          return fail(error, "'fortran_order' is neither True nor False");
        haveOrder = true;
      } else if (key == "shape") {
        if (!tuple(shape)) return fail(error, "'shape' is not a tuple of sizes");
        haveShape = true;
      } else {
        return fail(error, "unknown header key '" + key + "'");
      }
      // After a value comes either a comma or the closing brace; the brace itself is taken at the
      // loop's head.
      if (!take(',') && !peek('}')) return fail(error, "the header's dict is malformed");
    }
    skipBlanks();
    if (at_ != text_.size()) return fail(error, "text after the header's dict");
    if (!haveDescr || !haveOrder || !haveShape)
      return fail(error, "the header lacks 'descr', 'fortran_order' or 'shape'");
    return true;
  }

 private:
  static bool fail(std::string& error, const std::string& what) {
    error = what;
    return false;
  }
  void skipBlanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool peek(char c) {
    skipBlanks();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // Matches the exact text, so True and False must be capitalised as Python writes them.
  bool word(std::string_view w) {
    skipBlanks();
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // Takes the text between matching single or double quotes, without escapes: the first matching
  // quote ends it.
  bool quoted(std::string& out) {
    skipBlanks();
    if (at_ >= text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return false;
    const char quote = text_[at_++];
    const std::size_t end = text_.find(quote, at_);
    if (end == std::string_view::npos) return false;
    out.assign(text_.substr(at_, end - at_));
    at_ = end + 1;
    return true;
  }
  // Reads a tuple such as (3, 4) or (3,); () gives an empty shape. Each entry must be a run of
  // decimal digits, so signs are refused, and at most 32 entries are taken.
  bool tuple(std::vector<std::int64_t>& values) {
    if (!take('(')) return false;
    while (!take(')')) {
      skipBlanks();
      std::int64_t value = 0;
      std::size_t digits = 0;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
        if (value > (std::int64_t{1} << 48)) return false;  // far past any size we accept
        value = value * 10 + (text_[at_++] - '0');
        ++digits;
      }
      if (digits == 0 || values.size() >= 32) return false;
      values.push_back(value);
      if (!take(',') && !peek(')')) return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Assembles n bytes with the last one highest: bytes 0x10 0x02 give 0x0210 = 528.
std::uint32_t littleEndian(const std::uint8_t* bytes, int n) {
  std::uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

const char* descr(DType dtype) {
  for (const auto& d : kDTypes)
    if (d.dtype == dtype) return d.descr;
  // An unknown type has no descr, and itemSize gives it 0.
  return "";
}

std::size_t itemSize(DType dtype) {
  for (const auto& d : kDTypes)
    if (d.dtype == dtype) return d.size;
  return 0;
}

std::optional<DType> dtypeOf(std::string_view text) {
  for (const auto& d : kDTypes)
    if (text == d.descr) return d.dtype;
  return std::nullopt;
}

// The number of elements; an empty shape counts as one, a numpy scalar.
std::uint64_t Array::count() const {
  std::uint64_t n = 1;
  for (auto extent : shape) n *= static_cast<std::uint64_t>(extent);
  return n;
}

bool readNpy(Source& source, Array& out, std::string& error) {
  // Twelve bytes leave room for the four-byte length of versions 2 and 3; only the first ten are
  // read here.
  std::uint8_t preamble[12];
  if (!source.read(0, preamble, 10) || std::memcmp(preamble, kMagic, 6) != 0) {
    error = "not a .npy file";
    return false;
  }
  // Byte 6 is the major version; byte 7 is not checked.
  const int version = preamble[6];
  if (version < 1 || version > 3) {
    error = ".npy format version " + std::to_string(version) + " is not supported";
    return false;
  }
  std::uint64_t start = 10;
  std::uint32_t headerLength = littleEndian(preamble + 8, 2);
  if (version > 1) {
    if (!source.read(10, preamble + 10, 2)) {
      error = "the .npy header is truncated";
      return false;
    }
    headerLength = littleEndian(preamble + 8, 4);
    start = 12;
  }
  // The reads above succeeded, so the source holds at least start bytes and the subtraction cannot
  // wrap.
  if (headerLength > kMaxHeader || headerLength > source.size() - start) {
    error = "the .npy header is truncated";
    return false;
  }
  std::string header(headerLength, '\0');
  if (!source.read(start, header.data(), headerLength)) {
    error = "the .npy header is truncated";
    return false;
  }
  std::string descrText;
  bool fortran = false;
  std::vector<std::int64_t> shape;
  if (!DictReader(header).parse(descrText, fortran, shape, error)) {
    error = ".npy header: " + error;
    return false;
  }
  auto dtype = dtypeOf(descrText);
  if (!dtype) {
    error = ".npy element type '" + descrText + "' is not one of <f4, <i2, <u2, |u1, <i4";
    return false;
  }
  if (fortran) {
    error = ".npy arrays in Fortran order are not supported";
    return false;
  }
  // Each product is checked against the limit before it is taken. Example: <i2 with shape (3, 4)
  // needs 2 * 3 * 4 = 24 bytes.
  std::uint64_t bytes = itemSize(*dtype);
  for (auto extent : shape) {
    if (extent != 0 && bytes > kMaxDocumentBytes / static_cast<std::uint64_t>(extent)) {
      error = ".npy array larger than the host's limit of 2 GiB";
      return false;
    }
    bytes *= static_cast<std::uint64_t>(extent);
  }
  if (bytes > kMaxDocumentBytes) {
    error = ".npy array larger than the host's limit of 2 GiB";
    return false;
  }
  const std::uint64_t dataStart = start + headerLength;
  // The data must fill the rest of the file exactly: extra bytes are refused as well as missing
  // ones.
  if (source.size() - dataStart != bytes) {
    error = ".npy data of " + std::to_string(source.size() - dataStart) +
            " bytes where the shape needs " + std::to_string(bytes);
    return false;
  }
  Array array{*dtype, std::move(shape), std::vector<std::uint8_t>(bytes)};
  if (!source.read(dataStart, array.bytes.data(), bytes)) {
    error = "cannot read the .npy data";
    return false;
  }
  // out is replaced only when everything was read.
  out = std::move(array);
  return true;
}

bool readNpy(const std::string& path, Array& out, std::string& error) {
  return readFile(path, error, [&](Source& source) { return readNpy(source, out, error); });
}

// Writes the header the way numpy does, padded so the data start on a 64-byte boundary. Example,
// version 1, <f4 with shape (3,): the dict text is 57 characters, and 10 + 57 + 1 = 68 rounds up
// to 128. So 60 blanks and the line feed follow, and the length field says 118.
std::vector<std::uint8_t> encodeNpy(const Array& array, int version) {
  std::string header =
      std::string("{'descr': '") + descr(array.dtype) + "', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < array.shape.size(); ++i)
    header += (i ? ", " : "") + std::to_string(array.shape[i]);
  if (array.shape.size() == 1) header += ',';  // a Python 1-tuple
  header += "), }";
  // Version 1 stores the header length in two bytes and later versions in four, which decides
  // where the header begins.
  const std::size_t preamble = version == 1 ? 10 : 12;
  const std::size_t total = (preamble + header.size() + 1 + 63) / 64 * 64;
  header.append(total - preamble - header.size() - 1, ' ');
  header += '\n';

  std::vector<std::uint8_t> bytes(kMagic, kMagic + 6);
  bytes.push_back(static_cast<std::uint8_t>(version));
  // The minor version, always 0.
  bytes.push_back(0);
  // The header length, little-endian, counting the blanks and the line feed.
  for (std::size_t i = 0; i < preamble - 8; ++i)
    bytes.push_back(static_cast<std::uint8_t>(header.size() >> (8 * i)));
  bytes.insert(bytes.end(), header.begin(), header.end());
  // The array's bytes follow the header unchanged.
  bytes.insert(bytes.end(), array.bytes.begin(), array.bytes.end());
  return bytes;
}

bool writeNpy(const std::string& path, const Array& array, std::string& error, int version) {
  return writeFileAtomically(path, encodeNpy(array, version), error);
}

}  // namespace zrfiles
