// The generated GLM data sets: the series read back with the host's own readers, the GLM
// container checked against OLS and residual autocorrelations computed here in long double,
// and the truth against the generator's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "synth/glm.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrfiles/series.h"
#include "zrfiles/vtc.h"
#include "zrtest/support.h"

namespace {

using LD = long double;

// Reads the array's raw bytes as floats in stored order: the vector is sized by count() but filled
// with bytes.size() bytes, so the two must agree, at four bytes per value.
std::vector<float> Floats(const zrfiles::Array& array) {
  std::vector<float> values(array.count());
  std::memcpy(values.data(), array.bytes.data(), array.bytes.size());
  return values;
}

// The stored series, voxel by voxel, read with the host's readers.
std::vector<float> ReadBack(const std::string& path, bool fmr, int nvox, int nt) {
  std::vector<float> values(std::size_t(nvox) * nt);
  std::string error;
  if (fmr) {
    zrfiles::SliceSeries series;
    EXPECT_TRUE(zrfiles::readSeries(path, zrfiles::SeriesKind::Fmr, series, error)) << error;
    // The slice-series reader hands back one volume per time point, so this loop transposes it
    // into voxel-major order; 16-bit words become floats exactly.
    for (int t = 0; t < nt; ++t)
      for (int v = 0; v < nvox; ++v)
        values[std::size_t(v) * nt + t] =
            series.floatData ? series.floats[t][v] : float(series.words[t][v]);
    return values;
  }
  zrfiles::Vtc vtc;
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(zrfiles::readVtcHeader(path, vtc, error)) << error;
  EXPECT_TRUE(zrfiles::readVtcData(path, vtc, bytes, error)) << error;
  // The VTC payload is indexed straight by i, so it already lies voxel-major: four bytes per float
  // sample, or two per signed 16-bit word.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (vtc.floatData()) {
      std::memcpy(&values[i], bytes.data() + 4 * i, 4);
    } else {
      std::int16_t word;
      std::memcpy(&word, bytes.data() + 2 * i, 2);
      values[i] = word;
    }
  }
  return values;
}

TEST(ZrsynthGlm, DataGLMAndTruthAgree) {
  struct Case {
    const char* out;
    bool floatData;
    int order;
    double ar[2];
    bool percent;
  } cases[] = {
      {"a.fmr", true, 1, {0.5, 0}, false},
      {"b.fmr", false, 2, {0.3, 0.2}, false},
      {"c.vtc", true, 1, {0.3, 0}, true},
      {"d.vtc", false, 1, {0.4, 0}, false},
  };
  zrtest::TempDir dir("zrsynth_glm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    zr::synth::GlmSettings s;
    s.dims[0] = 10;
    s.dims[1] = 9;
    s.dims[2] = 5;
    s.volumes = 120;
    s.floatData = c.floatData;
    s.order = c.order;
    s.ar[0] = c.ar[0];
    s.ar[1] = c.ar[1];
    s.percent = c.percent;
    s.baseline = 30000;  // 16-bit samples near the top of their range stay below 32768
    s.noise = 30;
    s.effect = 60;
    const std::string out = c.out;
    const bool fmr = out.ends_with(".fmr");
    s.format = fmr ? "fmr" : "vtc";
    const auto glm = zr::synth::MakeGlm(s);
    zr::synth::WriteGlm(glm, dir / out);
    const std::string base = dir / out.substr(0, 1);

    // P is the design's column count. Column 0 is the box-car and column 2 the constant, as
    // checked below; the contrast names Task and Trend cover the first two.
    const int nvox = 10 * 9 * 5, nt = 120, P = 3;
    const std::vector<float> y = ReadBack(dir / out, fmr, nvox, nt);
    EXPECT_EQ(y, glm.values);
    for (float value : y) {
      ASSERT_GE(value, 0.0f);
      ASSERT_LT(value, 32768.0f);
      if (!c.floatData) {
        ASSERT_EQ(value, std::round(value));
      }
    }

    zrfiles::Container container;
    std::string error;
    ASSERT_TRUE(zrfiles::readContainer(base + ".glm", container, error)) << error;
    EXPECT_EQ(container.kind, "GLM");
    EXPECT_EQ(container.fields["serial_correlation_order"], c.order);
    EXPECT_EQ(container.fields["percent_signal_change"], c.percent ? 1 : 0);
    EXPECT_EQ(container.fields["contrast_names"], (std::vector<std::string>{"Task", "Trend"}));
    const auto maps = container.arrays.at("maps");
    // The maps are stacked with x fastest. Betas sit at map 2 + j and lag-k autocorrelations at
    // map 2P + 2 + k; for order 1 that is 10 maps, with the betas at 2..4 and lag 1 at map 9.
    ASSERT_EQ(maps.shape, (std::vector<std::int64_t>{2 * P + 3 + c.order, 5, 9, 10}));
    const std::vector<float> stack = Floats(maps), X = Floats(container.arrays.at("X")),
                             M = Floats(container.arrays.at("inverse"));
    EXPECT_EQ(Floats(container.arrays.at("contrasts")), (std::vector<float>{1, 0, 0, 0, 1, 0}));
    for (int t = 0; t < nt; ++t) {
      // The box-car switches every s.block volumes and is on in the odd-numbered blocks.
      EXPECT_EQ(X[t * P], (t / s.block) % 2 == 1 ? 1.0f : 0.0f);
      EXPECT_EQ(X[t * P + 2], 1.0f);
    }
    // XᵀX times the stored inverse must give the identity to 1e-5; accumulating in long double
    // keeps the check's own rounding well below that.
    LD xtx[3][3] = {};
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j)
        for (int t = 0; t < nt; ++t) xtx[i][j] += LD(X[t * P + i]) * X[t * P + j];
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j) {
        LD product = 0;
        for (int k = 0; k < P; ++k) product += xtx[i][k] * M[k * P + j];
        EXPECT_NEAR(double(product), i == j ? 1.0 : 0.0, 1e-5);
      }

    // Betas: the normal equations hold at every voxel; autocorrelations of the residuals.
    LD meanR1 = 0;
    for (int v = 0; v < nvox; ++v) {
      std::vector<LD> series(nt);
      LD mean = 0;
      for (int t = 0; t < nt; ++t) mean += (series[t] = y[std::size_t(v) * nt + t]);
      mean /= nt;
      // In percent mode the series is rescaled to its own mean before the residuals are formed,
      // matching how the stored betas were fitted.
      if (c.percent)
        for (LD& value : series) value *= 100 / mean;
      std::vector<LD> u(nt);
      LD power = 0, scale = 0;
      for (int t = 0; t < nt; ++t) {
        u[t] = series[t];
        for (int j = 0; j < P; ++j) u[t] -= LD(X[t * P + j]) * stack[(2 + j) * nvox + v];
        power += u[t] * u[t];
        scale = std::max(scale, std::fabs(series[t]));
      }
      for (int j = 0; j < P; ++j) {
        LD dot = 0;
        for (int t = 0; t < nt; ++t) dot += LD(X[t * P + j]) * u[t];
        // Xᵀu = 0 is the normal equations. The tolerance grows with the largest sample and with nt
        // because the float betas round each residual in proportion to the data's scale.
        ASSERT_NEAR(double(dot), 0.0, double(scale) * nt * 1e-6) << v << " " << j;
      }
      for (int k = 1; k <= c.order; ++k) {
        LD lagged = 0;
        for (int t = k; t < nt; ++t) lagged += u[t] * u[t - k];
        // The lag-k value is Σ u_t·u_{t−k} / Σ u_t² without removing a mean. The constant column
        // already makes the residuals sum to zero.
        ASSERT_NEAR(stack[(2 * P + 2 + k) * nvox + v], double(lagged / power), 2e-3) << v;
      }
      meanR1 += stack[(2 * P + 3) * nvox + v];
    }
    // The residuals' lag-1 autocorrelation follows the noise: φ1 for AR(1), φ1 / (1 - φ2) for
    // AR(2), less the small-sample bias of a few hundredths.
    const double r1 = c.order == 1 ? c.ar[0] : c.ar[0] / (1 - c.ar[1]);
    EXPECT_NEAR(double(meanR1 / nvox), r1 - 0.03, 0.05);

    std::ifstream truthFile(base + "_truth.json");
    const auto truth = nlohmann::json::parse(truthFile);
    ASSERT_EQ(truth["active_blocks"].size(), 2u);
    EXPECT_EQ(truth["active_blocks"][0]["effect"], s.effect);
    EXPECT_EQ(truth["active_blocks"][1]["effect"], -s.effect);
    EXPECT_EQ(truth["ar"][0], c.ar[0]);
    EXPECT_EQ(truth["ar"][1], c.order == 2 ? c.ar[1] : 0.0);
    EXPECT_EQ(truth["task_volumes"][0], (std::vector<int>{10, 19}));
    // The active blocks' box-car betas carry their effect (in percent of the baseline when so
    // fitted; the baseline varies by up to 8 % between voxels).
    for (const auto& b : glm.blocks) {
      LD sum = 0;
      int count = 0;
      // The index x + 10·(yy + 9·z) matches the 10×9×5 grid with x fastest; map 2 holds the
      // box-car beta.
      for (int z = b.first[2]; z <= b.last[2]; ++z)
        for (int yy = b.first[1]; yy <= b.last[1]; ++yy)
          for (int x = b.first[0]; x <= b.last[0]; ++x, ++count)
            sum += stack[2 * nvox + x + 10 * (yy + 9 * z)];
      // With an effect of 60 over a baseline of 30000 × 1.04, the percent target is about 0.192,
      // checked to within 30 %.
      const double effect = c.percent ? 100 * b.effect / (s.baseline * 1.04) : b.effect;
      EXPECT_NEAR(double(sum / count), effect, std::fabs(effect) * 0.3);
    }
  }
}

}  // namespace
