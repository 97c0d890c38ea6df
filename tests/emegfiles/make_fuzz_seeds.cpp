// Writes the seed corpora of the emegfiles fuzz targets: small valid files of every layout.
// Usage: emegfiles_fuzz_seeds CORPUS_ROOT (the folder holding one folder per target).
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures.h"

using namespace emegtest;

namespace {

// Seed creates the target folder and any missing parents first, because WriteFileBytes only opens
// the file and throws when it cannot be written.
void Seed(const std::string& root, const std::string& target, const std::string& name,
          const Bytes& bytes) {
  std::filesystem::create_directories(root + "/" + target);
  WriteFileBytes(root + "/" + target + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count ends the program with status 2 before anything is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_ROOT\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  // Four data types times four orderings gives sixteen seeds, each named after its pair, for
  // example type3-order4.ctc.
  for (uint32_t dataType : {1u, 3u, 4u, 5u}) {
    for (uint32_t ordering : {1u, 2u, 4u, 6u}) {
      CtcFixture f;
      f.dataType = dataType;
      f.ordering = ordering;
      f.channels = 3;
      uint64_t elements = 3 * 5;
      // Orderings 1 and 2 take a plain sample count and keep 3 x 5 = 15 elements. Orderings 4 and
      // 6 set the trials, pre and post lists instead, and use 3 x (5 + 2 x 3) = 33 elements.
      if (ordering <= 2) {
        f.samples = 5;
      } else {
        f.trials = {0, 2};
        f.pre = {2, 1};
        f.post = {3, 2};
        elements = 3 * (5 + 2 * 3);
      }
      // Data types 3 and 5 also get three offsets and three scales, one of each per channel, since
      // channels is 3.
      if (dataType >= 3) f.offsets = {0.5f, 1, 2}, f.scales = {1, 0.25f, 2};
      // The data block is sized from the element count worked out above, so it matches the layout
      // chosen for this seed.
      f.data = CtcData(dataType, elements);
      Seed(root, "emegfiles_fuzz_ctc",
           "type" + std::to_string(dataType) + "-order" + std::to_string(ordering) + ".ctc",
           f.File());
    }
  }
  CtcFixture compressed = CtcIndexed(2, 2, 4);
  compressed.compression = 3;
  compressed.compressionParams = {1, 2};
  Seed(root, "emegfiles_fuzz_ctc", "compressed.ctc", compressed.File());

  CcdFixture ccd;
  Seed(root, "emegfiles_fuzz_ccd", "two-channels.ccd", ccd.File());
  // The same fixture with zero channels and zero transformations gives the empty seed.
  ccd.channels = 0;
  ccd.transformations = 0;
  Seed(root, "emegfiles_fuzz_ccd", "empty.ccd", ccd.File());

  TfdFixture tfd;
  Seed(root, "emegfiles_fuzz_tfd", "two-channels.tfd", tfd.File());
  // A single channel, no extras and dimensions of 1 shrink the second seed to its smallest form.
  tfd.channelList = {1};
  tfd.extras.clear();
  tfd.dimA = tfd.dimC = 1;
  Seed(root, "emegfiles_fuzz_tfd", "one-channel.tfd", tfd.File());

  CvxFixture cvx;
  Seed(root, "emegfiles_fuzz_cvx", "one-matrix.cvx", cvx.File());
  // Setting itemsB and itemsC on the same fixture turns the one-matrix seed into the two-matrix
  // one.
  cvx.itemsB = {4, 5};
  cvx.itemsC = {6};
  Seed(root, "emegfiles_fuzz_cvx", "two-matrices.cvx", cvx.File());
  return 0;
}
