// The STC reader on arbitrary bytes: the first byte chooses the version and a count far beyond
// any file, the next two the value count; the rest is the file. Read exactly when the file
// holds the values, never allocating for a count it cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fmrroutines.h"
#include "fuzz_scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fieldmap_fuzz::ScratchFile file("/tmp/fieldmap_stc_fuzz_XXXXXX.stc");
  if (size < 3) return 0;
  const uint8_t choice = data[0];
  morvane::fmrfile record;
  record.fileversion = (choice & 1) ? 4 : 5;
  record.valuecount = data[1] | (data[2] << 8);
  if (choice & 2) record.valuecount <<= 30;
  if (choice & 4) record.valuecount = -record.valuecount;
  const uint8_t* bytes = data + 3;
  const std::size_t length = size - 3;
  if (!file.Write(bytes, length)) return 0;
  const bool read = morvane::readstc(file.path().c_str(), &record);
  const std::size_t skip = record.fileversion < 5 ? 4 : 0;
  const bool fits = record.valuecount >= 0 &&
                    std::uint64_t(record.valuecount) * 2 + skip <= std::uint64_t(length);
  if (read != fits) std::abort();
  if (!read) {
    if (!record.contiguous.empty()) std::abort();
    return 0;
  }
  if (record.contiguous.size() != std::size_t(record.valuecount) ||
      (!record.contiguous.empty() &&
       std::memcmp(record.contiguous.data(), bytes + skip, 2 * record.contiguous.size()) != 0))
    std::abort();
  return 0;
}
