// The synthetic anatomy: region sizes against a plain count of lattice points in a ball, and
// its files read back through the host's readers.
#include "synth/anatomy.h"

#include <gtest/gtest.h>

#include "zrfiles/container.h"
#include "zrtest/support.h"

namespace {
using namespace zr::synth;

// Lattice points within radius r of a lattice point, counted over the enclosing cube.
std::size_t BallPoints(double r) {
  std::size_t count = 0;
  // The reach is the integer part of r plus one, so the cube from -reach to reach holds every
  // point with a coordinate of magnitude up to r. For example, r = 2.5 gives reach 3, a 7 by 7 by
  // 7 cube, of which 81 points have x² + y² + z² ≤ 6.25.
  const int reach = static_cast<int>(r) + 1;
  for (int z = -reach; z <= reach; ++z)
    for (int y = -reach; y <= reach; ++y)
      for (int x = -reach; x <= reach; ++x)
        if ((long double)x * x + (long double)y * y + (long double)z * z <= (long double)r * r)
          ++count;
  return count;
}

// Each case gives the cube's edge, the number of regions and their radius, and each case is
// checked both in memory and after a round trip through the files.
TEST(SynthAnatomy, RegionsAreBallsMarkedInTheVolumeAndWrittenForTheHost) {
  const struct {
    int dim, regions;
    double radius;
  } cases[] = {{24, 2, 2.5}, {32, 3, 4.0}, {16, 1, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dim << " " << c.radius);
    AnatomySettings settings{c.dim, c.regions, c.radius, 7};
    const Anatomy anatomy = MakeAnatomy(settings);
    ASSERT_EQ(anatomy.voxels.size(), std::size_t(c.dim) * c.dim * c.dim);
    ASSERT_EQ(anatomy.regions.size(), std::size_t(c.regions));
    for (const auto& region : anatomy.regions) {
      // A region's voxels are flat x, y, z triples, so a third of the size is its point count,
      // which must equal the full ball. For example, radius 1.0 gives 7 points: the centre and its
      // six neighbours.
      EXPECT_EQ(region.voxels.size() / 3, BallPoints(c.radius));
      for (std::size_t v = 0; v < region.voxels.size(); v += 3) {
        const int* p = &region.voxels[v];
        // The volume is indexed with x fastest, as (z·dim + y)·dim + x, and every point of every
        // region must carry the value 200.
        EXPECT_EQ(anatomy.voxels[(std::size_t(p[2]) * c.dim + p[1]) * c.dim + p[0]], 200);
      }
    }
    EXPECT_EQ(anatomy.voxels[0], 0);  // a corner lies outside the head

    zrtest::TempDir folder("anatomy");
    // Only the volume's path is given; the region set and the truth are looked for next to it,
    // named from its stem.
    WriteAnatomy(anatomy, folder / "anat.npy");
    zrfiles::Array volume;
    zrfiles::Container set;
    std::string error;
    ASSERT_TRUE(zrfiles::readNpy(folder / "anat.npy", volume, error)) << error;
    EXPECT_EQ(volume.shape, (std::vector<std::int64_t>{c.dim, c.dim, c.dim}));
    EXPECT_EQ(volume.bytes, anatomy.voxels);
    ASSERT_TRUE(zrfiles::readContainer(folder / "anat_vois.zrc", set, error)) << error;
    EXPECT_EQ(set.kind, "VOI set");
    ASSERT_EQ(set.fields["names"].size(), std::size_t(c.regions));
    const auto& first = set.arrays["voi_0"];
    // The container's voi_0 array holds the region's ints at four bytes each, and memcmp requires
    // them byte for byte.
    ASSERT_EQ(first.bytes.size(), anatomy.regions[0].voxels.size() * 4);
    EXPECT_EQ(std::memcmp(first.bytes.data(), anatomy.regions[0].voxels.data(), first.bytes.size()),
              0);
    EXPECT_TRUE(zrtest::FileExists(folder / "anat_truth.json"));
  }
  EXPECT_THROW(MakeAnatomy({8, 1, 2.0, 1}), std::invalid_argument);  // radius too large
  // An output ending in .vmr is refused with invalid_argument.
  EXPECT_THROW(WriteAnatomy(MakeAnatomy({}), "anat.vmr"), std::invalid_argument);
}

}  // namespace
