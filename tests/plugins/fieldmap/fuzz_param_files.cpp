// The parameter-file and file-list readers on arbitrary bytes (the first byte picks the
// reader): every text read stays within its limit, a list never holds more names than the file
// has words, and a list read whole is written and read back unchanged.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_scratch_file.h"
#include "paramfiles.h"

namespace {

bool fuzzword(const std::string& text, std::size_t limit) {
  if (text.empty() || text.size() > limit) return false;
  for (const char c : text)
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fieldmap_fuzz::ScratchFile input("/tmp/fieldmap_params_fuzz_XXXXXX.txt");
  static const fieldmap_fuzz::ScratchFile output("/tmp/fieldmap_params_out_XXXXXX.txt");
  if (size < 1 || !input.Write(data + 1, size - 1)) return 0;
  switch (data[0] % 3) {
    case 0: {
      morvane::fieldmapparams params;
      morvane::readacquisitionparams(input.path(), &params);
      if (params.status != 89 && params.status != 92) std::abort();
      break;
    }
    case 1: {
      morvane::fmgparams params;
      morvane::readfmgparams(input.path(), &params);
      if (params.status == 89 && (!fuzzword(params.qualitymode, morvane::kMaxQualityMode) ||
                                  !fuzzword(params.maskfile, morvane::kMaxListedName) ||
                                  !fuzzword(params.crosscorrfile, morvane::kMaxListedName) ||
                                  !fuzzword(params.phaseimagename, morvane::kMaxListedName)))
        std::abort();
      if (params.status != 89 && params.status != 92) std::abort();
      break;
    }
    default: {
      std::vector<std::string> names;
      const bool whole = morvane::readfilelistfile(input.path(), names);
      if (names.size() > size / 2) std::abort();
      for (const auto& name : names)
        if (!fuzzword(name, morvane::kMaxListedName)) std::abort();
      if (!whole) break;
      if (!morvane::writefilelist(output.path(), names)) std::abort();
      std::vector<std::string> again;
      if (!morvane::readfilelistfile(output.path(), again) || again != names) std::abort();
    }
  }
  return 0;
}
