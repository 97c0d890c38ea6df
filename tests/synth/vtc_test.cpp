// The synthetic VTC: its bytes read back by a reader of the test's own (header fields, sizes,
// data) against the truth, the regions' voxels against their series, the couplings' direction
// in the series, and the protocol through the host's PRT reader.
#include "synth/vtc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "zrfiles/container.h"
#include "zrfiles/prt.h"
#include "zrtest/support.h"

namespace {
using namespace zr::synth;
using nlohmann::json;

// A VTC header parsed field by field from the bytes.
struct Parsed {
  // Version 2 files carry no protocol count or data type, so those stay 0 and 1, and such a file
  // never reads as float.
  int version = 0, protocols = 0, dataType = 1, volumes = 0, resolution = 0;
  std::string source, protocol;
  int box[6] = {};
  float tr = 0;
  std::size_t dataOffset = 0;
};
// Walks the header in file order; the offset reached after TR, plus 12 more bytes for version 2,
// is where the voxel data begin, which is checked below against the truth file and the file size.
Parsed Parse(const zrtest::Bytes& b) {
  Parsed p;
  std::size_t at = 0;
  // Reads a signed 16-bit field and advances two bytes, so the fields must be taken in exactly the
  // order the writer laid them out.
  const auto i16 = [&] {
    const int v = int16_t(zrtest::U16At(b, at));
    at += 2;
    return v;
  };
  // Steps past the terminating zero as well, so an empty name still takes one byte.
  const auto name = [&] {
    std::string s;
    while (b.at(at) != 0) s.push_back(char(b[at++]));
    ++at;
    return s;
  };
  p.version = i16();
  p.source = name();
  if (p.version == 3) p.protocols = i16();
  // Version 2 always has a name slot, which is empty when no protocol is linked; version 3 has one
  // only when the count is 1.
  if (p.version == 2 || p.protocols == 1) p.protocol = name();
  if (p.version == 3) {
    i16();
    p.dataType = i16();
  }
  p.volumes = i16();
  p.resolution = i16();
  for (int& c : p.box) c = i16();
  at += 2;
  p.tr = zrtest::F32At(b, at);
  at += 4;
  if (p.version == 2) at += 12;
  p.dataOffset = at;
  return p;
}

json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// With lagA = 1 and 120 volumes this pairs a[0..118] with b[1..119], so a high value means a leads
// b by one volume.
double Correlation(const std::vector<double>& a, int lagA, const std::vector<double>& b) {
  // corr(a[t - lagA], b[t]) over the common range.
  std::vector<double> x, y;
  for (std::size_t t = lagA; t < b.size(); ++t) x.push_back(a[t - lagA]), y.push_back(b[t]);
  return zrtest::Correlation(x, y, 0, x.size());
}

TEST(SynthVtc, BytesHeaderAndRegionsAgreeWithTheTruth) {
  struct Case {
    int version;
    bool floatData;
    const char* protocol;
    bool talairach;
  };
  const Case cases[] = {{2, false, "volumes", false},
                        {3, true, "none", false},
                        {3, false, "msec", true},
                        {3, true, "volumes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " " << c.protocol);
    VtcSettings s;
    s.dims[0] = 10, s.dims[1] = 9, s.dims[2] = 6;
    s.volumes = 120;
    s.resolution = 2;
    s.version = c.version;
    s.float_data = c.floatData;
    s.protocol = c.protocol;
    s.block = 15;
    s.talairach = c.talairach;
    s.tr_ms = 1500;
    s.seed = 11;
    zrtest::TempDir dir("synth_vtc");
    WriteSynthVtc(MakeVtc(s), dir / "run.vtc");
    const json truth = ReadJson(dir / "run_truth.json");
    const zrtest::Bytes bytes = zrtest::ReadFileBytes(dir / "run.vtc");
    const Parsed p = Parse(bytes);

    EXPECT_EQ(p.version, truth["vtc"]["version"].get<int>());
    EXPECT_EQ(p.volumes, 120);
    EXPECT_EQ(p.resolution, 2);
    EXPECT_EQ(p.tr, 1500.0f);
    // Each axis starts at 60 and spans dims times resolution: 10 * 2 = 20 gives 80, 9 * 2 = 18
    // gives 78, and 6 * 2 = 12 gives 72.
    const int box[6] = {60, 80, 60, 78, 60, 72};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(p.box[k], box[k]) << k;
    EXPECT_EQ(p.dataOffset, truth["vtc"]["data_offset"].get<std::size_t>());
    const bool isFloat = p.version == 3 && p.dataType == 2;
    EXPECT_EQ(isFloat, c.floatData);
    EXPECT_EQ(truth["vtc"]["data_type"], isFloat ? "float" : "uint16");
    const bool linked = std::string(c.protocol) != "none";
    EXPECT_EQ(p.protocol, linked ? "run.prt" : "");
    EXPECT_EQ(p.protocols, c.version == 3 && linked ? 1 : 0);
    const std::size_t valueSize = isFloat ? 4 : 2;
    // The data end the file: 540 voxels times 120 volumes is 64800 values, which is 129600 bytes
    // as uint16 or 259200 as float.
    ASSERT_EQ(bytes.size(), p.dataOffset + std::size_t(10 * 9 * 6) * 120 * valueSize);

    // The region voxels hold baseline + drift + the region's series + a little noise.
    const auto value = [&](int x, int y, int z, int t) {
      // Each voxel's time course is contiguous, with x fastest among voxels: voxel (1, 2, 3) at
      // volume 5 is value (3 * 9 + 2) * 10 + 1 = 291, then 291 * 120 + 5 = 34925.
      const std::size_t at =
          p.dataOffset + ((std::size_t(z * 9 + y) * 10 + x) * 120 + t) * valueSize;
      return isFloat ? double(zrtest::F32At(bytes, at)) : double(zrtest::U16At(bytes, at));
    };
    std::map<std::string, std::vector<double>> series;
    for (const json& r : truth["regions"]) {
      const std::vector<int> grid = r["grid_voxels"].get<std::vector<int>>();
      const auto s_r = r["series"].get<std::vector<double>>();
      series[r["name"]] = s_r;
      ASSERT_EQ(s_r.size(), 120u);
      // Grid entries are x, y, z triples, and each functional voxel at resolution 2 covers 2 x 2 x
      // 2 anatomical voxels.
      ASSERT_GE(grid.size(), 3u * 7);  // at least the centre and its six neighbours
      EXPECT_EQ(r["voi_voxels"].get<std::size_t>(), grid.size() / 3 * 8);  // 2 x 2 x 2 each
      // The tolerance is 10.5 around the expected value; the drift adds 0.05 per volume, which is
      // 5.95 by volume 119.
      for (std::size_t g = 0; g < grid.size(); g += 3)
        for (int t = 0; t < 120; ++t)
          ASSERT_NEAR(value(grid[g], grid[g + 1], grid[g + 2], t), 1000 + 0.05 * t + s_r[t],
                      0.1 * 20 * 5 + 0.5);
    }
    // Driving leads Reference and Reference leads Driven by one volume; Independent follows
    // neither.
    EXPECT_GT(Correlation(series["Driving"], 1, series["Reference"]), 0.3);
    EXPECT_GT(Correlation(series["Reference"], 1, series["Driven"]), 0.3);
    // The reverse direction must trail by at least 0.2, so the coupling has a direction and is not
    // just shared signal.
    EXPECT_LT(Correlation(series["Driven"], 1, series["Reference"]),
              Correlation(series["Reference"], 1, series["Driven"]) - 0.2);
    EXPECT_LT(std::fabs(Correlation(series["Reference"], 1, series["Independent"])), 0.3);

    zrfiles::Container set;
    std::string error;
    ASSERT_TRUE(zrfiles::readContainer(dir / "run_vois.zrc", set, error)) << error;
    EXPECT_EQ(set.fields["reference_space"].get<int>(), c.talairach ? 3 : 1);
    EXPECT_EQ(set.fields["names"][0], "Reference");

    // Protocol "none" writes no PRT, and the protocol checks below do not apply to it.
    if (!linked) {
      EXPECT_FALSE(zrtest::FileExists(dir / "run.prt"));
      continue;
    }
    zrfiles::Protocol prt;
    ASSERT_TRUE(zrfiles::readProtocol(dir / "run.prt", prt, error)) << error;
    ASSERT_EQ(prt.conditions.size(), 2u);
    const bool msec = std::string(c.protocol) == "msec";
    EXPECT_EQ(prt.timeResolution, msec ? 2 : 1);
    for (int k = 0; k < 2; ++k) {
      const json& cond = truth["protocol"]["conditions"][k];
      EXPECT_EQ(prt.conditions[k].name, cond["name"].get<std::string>());
      ASSERT_EQ(prt.conditions[k].starts.size(), cond["intervals"].size());
      for (std::size_t i = 0; i < cond["intervals"].size(); ++i) {
        const int first = cond["intervals"][i][0], last = cond["intervals"][i][1];
        // Milliseconds map back to volumes as a driver reads them: round(ms / TR) (+1 first).
        const int start = prt.conditions[k].starts[i], end = prt.conditions[k].ends[i];
        // For example, a start of 22500 ms with TR 1500 gives int(15 + 0.5) + 1 = 16; ends are
        // rounded without the +1.
        EXPECT_EQ(msec ? int(start / 1500.0 + 0.5) + 1 : start, first);
        EXPECT_EQ(msec ? int(end / 1500.0 + 0.5) : end, last);
      }
    }
    // A block of 15 makes the two conditions alternate in 15-volume blocks.
    EXPECT_EQ(truth["protocol"]["conditions"][0]["intervals"][0], json({1, 15}));
    EXPECT_EQ(truth["protocol"]["conditions"][1]["intervals"][0], json({16, 30}));
  }
}

TEST(SynthVtc, SettingsTheFormatCannotHoldAreRefused) {
  VtcSettings s;
  // Lowering the version alone makes the default float data unwritable.
  s.version = 2;  // float data by default
  EXPECT_THROW(MakeVtc(s), std::invalid_argument);
  s = VtcSettings();
  s.dims[0] = 3;
  EXPECT_THROW(MakeVtc(s), std::invalid_argument);
  s = VtcSettings();
  s.radius = 4;  // four regions no longer fit apart in 12 x 12 x 8
  EXPECT_THROW(MakeVtc(s), std::invalid_argument);
  EXPECT_THROW(WriteSynthVtc(MakeVtc(VtcSettings()), "run.vmr"), std::invalid_argument);
}

}  // namespace
