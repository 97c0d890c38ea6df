// Replays every file of a seed corpus through a fuzz target once. Used where libFuzzer is
// not available, so that the targets compile in every build and their seeds run under the
// sanitizers with the rest of the tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input as libFuzzer hands it over: a valid pointer even when there are no bytes (an
// empty vector's data() may be null).
void Run(const std::vector<uint8_t>& bytes) {
  static const uint8_t kNoBytes = 0;
  LLVMFuzzerTestOneInput(bytes.empty() ? &kNoBytes : bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  // The empty input first, as libFuzzer tries it before any seed.
  Run({});
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Run(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>()));
    ++count;
  }
  if (count == 0) {
    std::fprintf(stderr, "no seed files in %s\n", argv[1]);
    return 1;
  }
  std::printf("replayed the empty input and %d seed files\n", count);
  return 0;
}
