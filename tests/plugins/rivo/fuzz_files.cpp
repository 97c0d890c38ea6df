// Fuzz targets of the plug-in's own file readers (ZR_FUZZ_READER: 1 FMR, 2 DMR, 3 MAP). For the
// datasets the input is the header text, one NUL byte, then the data file's bytes; a header
// that reads is loaded with its data and saved under a new name, so the writers run too.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "DMR.h"
#include "FMR.h"
#include "MAP.h"

namespace {

// One folder per process, removed when it ends (the name lives on past static destruction,
// which runs before the removal).
const std::string& folder() {
  static const std::string* path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "rivo-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return new std::string(pattern);
  }();
  return *path;
}

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(folder() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

template <class Document>
void roundTrip(const char* header, const char* data, const uint8_t* bytes, size_t size) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(bytes, 0, size));
  const size_t headerSize = nul ? static_cast<size_t>(nul - bytes) : size;
  writeFile(header, bytes, headerSize);
  const size_t rest = nul ? size - headerSize - 1 : 0;
  writeFile(data, nul ? nul + 1 : bytes, rest);
  try {
    Document document(folder() + "/" + header, true);
    document.SaveAs(folder() + "/out" + std::strchr(header, '.'));
  } catch (const std::exception&) {
    // Refusals are the expected outcome of most inputs.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if ZR_FUZZ_READER == 1
  roundTrip<FMR>("f.fmr", "f.stc", data, size);
#elif ZR_FUZZ_READER == 2
  roundTrip<DMR>("f.dmr", "f.dwi", data, size);
#else
  writeFile("m.map", data, size);
  try {
    MAP map(folder() + "/m.map", true);
  } catch (const std::exception&) {
  }
#endif
  return 0;
}
