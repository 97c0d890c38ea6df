// The head-point generator and the scores of plug-in outputs, on outputs whose score is known
// by construction: the truth itself, the truth moved by a known amount, the uncorrected input.
#include "synth/plugin_scores.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>

#include "emegfiles/ccd.h"
#include "emegfiles/ctc.h"
#include "support.h"
#include "synth/eeg.h"
#include "synth/evaluate.h"
#include "synth/head_points.h"
#include "synth/scorecard.h"
#include "zrfiles/container.h"

namespace {
using namespace zr::synth;
using nlohmann::json;
using V3 = std::array<double, 3>;

// R = Rz(a3) Ry(a2) Rx(a1) as matrices, in long double.
V3 Rotated(const V3& a, const V3& p) {
  using M = std::array<std::array<long double, 3>, 3>;
  // Degrees to radians, in long double.
  const auto r = [](double deg) {
    return (long double)deg * std::numbers::pi_v<long double> / 180;
  };
  const long double x = r(a[0]), y = r(a[1]), z = r(a[2]);
  const M rx = {{{1, 0, 0}, {0, std::cos(x), -std::sin(x)}, {0, std::sin(x), std::cos(x)}}};
  const M ry = {{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
  const M rz = {{{std::cos(z), -std::sin(z), 0}, {std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
  const auto apply = [](const M& m, std::array<long double, 3> v) {
    std::array<long double, 3> out{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i] += m[i][j] * v[j];
    return out;
  };
  // Rx is applied first and Rz last, so the point becomes Rz Ry Rx p.
  const auto q = apply(rz, apply(ry, apply(rx, {p[0], p[1], p[2]})));
  return {double(q[0]), double(q[1]), double(q[2])};
}

TEST(HeadPoints, RegistrationFollowsItsClosedForms) {
  HeadPointSettings g;
  g.translation = {0, 0, 0};
  g.angles = {0, 0, 0};
  g.scale = {1, 1, 1};
  g.centre = {128, 128, 128};
  // No registration: the axis change alone.
  const V3 plain = RegisterHeadPoint(g, {10, 20, 30});
  EXPECT_DOUBLE_EQ(plain[0], 108);
  EXPECT_DOUBLE_EQ(plain[1], 98);
  EXPECT_DOUBLE_EQ(plain[2], 118);
  // 90 degrees about X turn (0, -1, 0) into (0, 0, -1).
  g.centre = {0, 0, 0};
  g.angles = {90, 0, 0};
  // With the centre at 0 the axis change turns (0, 0, 1) into (0, -1, 0), and 90 degrees about x
  // sends that to (0, 0, -1).
  const V3 turned = RegisterHeadPoint(g, {0, 0, 1});
  EXPECT_NEAR(turned[0], 0, 1e-12);
  EXPECT_NEAR(turned[1], 0, 1e-12);
  EXPECT_NEAR(turned[2], -1, 1e-12);
  // A scale of 2 about the centre doubles the distance from it.
  g.angles = {0, 0, 0};
  g.centre = {100, 120, 140};
  g.scale = {2, 2, 2};
  const V3 p = {15, -7, 33};
  // The same point is registered with and without scaling, so only the scale differs.
  const V3 once = RegisterHeadPoint(g, p);
  g.scale = {1, 1, 1};
  const V3 unscaled = RegisterHeadPoint(g, p);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(once[k] - g.centre[k], 2 * (unscaled[k] - g.centre[k]), 1e-12);
  // A general registration against the matrices.
  g.translation = {2.5, -1.25, 4};
  g.angles = {10, -20, 30};
  g.scale = {1.05, 0.95, 1.1};
  g.centre = {127.5, 130, 126};
  // The reference: swap and reflect the axes about the centre, rotate, then translate and scale
  // about the centre, in that order.
  const V3 q = Rotated(g.angles, {g.centre[0] - p[1], g.centre[1] - p[2], g.centre[2] - p[0]});
  const V3 got = RegisterHeadPoint(g, p);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(got[k], (q[k] + g.translation[k] - g.centre[k]) * g.scale[k] + g.centre[k], 1e-9);
}

// The file as the channel-configuration update reads it, and the truth computed from what it
// holds.
TEST(HeadPoints, FileHoldsThePointsAndTheRegistrationTheTruthIsMadeOf) {
  synthtest::TempDir dir;
  HeadPointSettings s;
  s.electrodes = 5;
  s.seed = 4;
  // Writes the points file and its head_truth.json beside it.
  WriteHeadPoints(MakeHeadPoints(s), dir.Path("head.sfh"));
  std::ifstream in(dir.Path("head.sfh"));
  std::string word;
  int n = 0;
  in >> word >> n;
  // Five electrodes plus three leading named points, with Nz first and E1 at index 3.
  ASSERT_EQ(n, 8);
  std::vector<V3> head(n);
  std::vector<std::string> labels(n);
  for (int i = 0; i < n; ++i) {
    // Each point line holds a label, three coordinates and four integers, the first of which must
    // be 3.
    int d, r, g, b;
    in >> labels[i] >> head[i][0] >> head[i][1] >> head[i][2] >> d >> r >> g >> b;
    ASSERT_TRUE(in) << i;
    EXPECT_EQ(d, 3);
  }
  EXPECT_EQ(labels[0], "Nz");
  EXPECT_EQ(labels[3], "E1");
  std::string line;
  std::getline(in, line);  // end of the last point
  std::getline(in, line);
  EXPECT_EQ(line, "Coregistration to mesh: head.srf");
  HeadPointSettings read;
  for (auto* v : {&read.translation, &read.angles, &read.scale})
    in >> (*v)[0] >> (*v)[1] >> (*v)[2];
  // Six lines lie between the scale and the centre.
  for (int skip = 0; skip < 6; ++skip) std::getline(in, line);
  in >> read.centre[0] >> read.centre[1] >> read.centre[2];
  ASSERT_TRUE(in);
  // The angles and centre must read back exactly; translation and scale are only used for the
  // truth check below.
  EXPECT_EQ(read.angles, s.angles);
  EXPECT_EQ(read.centre, s.centre);

  std::ifstream truthFile(dir.Path("head_truth.json"));
  const json truth = json::parse(truthFile);
  ASSERT_EQ(truth["ccd_positions"].size(), 5u);
  // Only electrodes have a truth position: the registration from the file's own values, less 128
  // on every axis.
  for (int i = 3; i < n; ++i) {
    const V3 host = RegisterHeadPoint(read, head[i]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(truth["ccd_positions"][i - 3][k].get<double>(), host[k] - 128, 1e-9) << i;
    // On the scalp: the generated radius from the origin of the head frame.
    EXPECT_NEAR(std::hypot(head[i][0], head[i][1], head[i][2]), s.radius_mm, 1e-4);
  }
}

TEST(HeadPoints, RefusesSettingsThatMakeNoHead) {
  synthtest::TempDir dir;
  HeadPointSettings s;
  s.electrodes = 0;
  EXPECT_THROW(MakeHeadPoints(s), std::invalid_argument);
  s = HeadPointSettings();
  s.scale = {1, 0, 1};
  EXPECT_THROW(MakeHeadPoints(s), std::invalid_argument);
  s = HeadPointSettings();
  s.radius_mm = -5;
  EXPECT_THROW(MakeHeadPoints(s), std::invalid_argument);
  // A points file name ending in .txt is refused.
  EXPECT_THROW(WriteHeadPoints(MakeHeadPoints(HeadPointSettings()), dir.Path("head.txt")),
               std::invalid_argument);
}

// Builds one channel record per position and passes an array of pointers to the writer; the
// records must outlive the call.
void WriteCcd(const std::string& path, const std::vector<V3>& positions) {
  CCDHeader header;
  header.NrOfChannels = uint16_t(positions.size());
  header.NrOfExportedChannels = uint16_t(positions.size());
  std::vector<CCDChannel> records(positions.size());
  std::vector<CCDChannel*> pointers;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (int k = 0; k < 3; ++k) records[i].Position[k] = positions[i][k];
    pointers.push_back(&records[i]);
  }
  ASSERT_TRUE(WriteCCD(path.c_str(), &header, pointers.data(), nullptr, pointers.size(), 0));
}

// Finds the row of a figure by name; when it is absent, it records a failure and returns a NaN row
// so the test can go on.
const ScoreRow& RowOf(const std::vector<ScoreRow>& rows, const std::string& figure) {
  for (const ScoreRow& r : rows)
    if (r.figure == figure) return r;
  static const ScoreRow none{"", "missing", "", std::nan(""), ""};
  ADD_FAILURE() << "no figure " << figure;
  return none;
}

TEST(CcdScore, MeasuresHowFarEachChannelLiesFromItsTruth) {
  synthtest::TempDir dir;
  HeadPointSettings s;
  s.electrodes = 4;
  WriteHeadPoints(MakeHeadPoints(s), dir.Path("head.sfh"));
  std::ifstream truthFile(dir.Path("head_truth.json"));
  const auto truth = json::parse(truthFile)["ccd_positions"].get<std::vector<V3>>();
  std::vector<V3> moved = truth;
  // Channel 1 is 3 mm off and channel 2 is 4 mm off, so the largest error is 4 and the RMS over 4
  // channels is sqrt((9 + 16) / 4) = 2.5.
  moved[1][0] += 3;  // 3 mm off along x
  moved[2][1] -= 4;  // 4 mm off along y
  WriteCcd(dir.Path("exact.ccd"), truth);
  WriteCcd(dir.Path("moved.ccd"), moved);
  const auto exact = ScoreCcd(dir.Path("head_truth.json"), dir.Path("exact.ccd"));
  EXPECT_EQ(RowOf(exact, "channels").value, 4);
  EXPECT_EQ(RowOf(exact, "position_error_max").value, 0);
  const auto off = ScoreCcd(dir.Path("head_truth.json"), dir.Path("moved.ccd"));
  EXPECT_NEAR(RowOf(off, "position_error_max").value, 4, 1e-9);
  EXPECT_NEAR(RowOf(off, "position_error_rms").value, std::sqrt((9.0 + 16.0) / 4), 1e-9);
  // A CCD file that does not exist is refused with runtime_error.
  EXPECT_THROW(ScoreCcd(dir.Path("head_truth.json"), dir.Path("absent.ccd")), std::runtime_error);
}

// A map set as the host saves it: (maps, z, y, x) floats with per-map thresholds named by q.
void WriteMaps(const std::string& path, const std::vector<std::string>& names,
               const std::vector<std::vector<float>>& maps, int dims[3],
               const std::vector<std::vector<float>>& thresholds) {
  zrfiles::Container c;
  c.kind = "NR-VMP set";
  std::vector<float> data, extras;
  for (const auto& m : maps) data.insert(data.end(), m.begin(), m.end());
  for (const auto& t : thresholds) extras.insert(extras.end(), t.begin(), t.end());
  // One float volume per map, in maps, z, y, x order.
  c.arrays["data"] = zrfiles::makeArray(zrfiles::DType::Float32,
                                        {int64_t(maps.size()), dims[2], dims[1], dims[0]}, data);
  // Two thresholds per map, in the order of extra_names.
  c.arrays["extras"] =
      zrfiles::makeArray(zrfiles::DType::Float32, {int64_t(maps.size()), 2}, extras);
  c.fields["extra_names"] = {"thres q=0.100", "thres q=0.010"};
  c.fields["maps"] = json::array();
  for (const std::string& n : names) c.fields["maps"].push_back({{"name", n}});
  std::string error;
  ASSERT_TRUE(zrfiles::writeContainer(path, c, error)) << error;
}

TEST(GrangerScore, RegionMediansAgainstTheThresholdOfTheSmallestQ) {
  synthtest::TempDir dir;
  int dims[3] = {4, 3, 2};
  // Driving: voxels (0,0,0) (1,0,0) (2,0,0); Driven: (0,2,1) (1,2,1) (3,2,1); Independent: (3,1,0).
  const json truth = {{"vtc", {{"dims", {4, 3, 2}}}},
                      {"regions",
                       {{{"name", "Driving"}, {"grid_voxels", {0, 0, 0, 1, 0, 0, 2, 0, 0}}},
                        {{"name", "Driven"}, {"grid_voxels", {0, 2, 1, 1, 2, 1, 3, 2, 1}}},
                        {{"name", "Independent"}, {"grid_voxels", {3, 1, 0}}}}}};
  std::ofstream(dir.Path("truth.json")) << truth.dump();
  // x-fastest index of a grid voxel, the same layout as the data array.
  const auto at = [&](int x, int y, int z) { return std::size_t((z * dims[1] + y) * dims[0] + x); };
  std::vector<float> dgcm(24, 0.0f), inst(24, 0.0f);
  dgcm[at(0, 0, 0)] = -10, dgcm[at(1, 0, 0)] = -30, dgcm[at(2, 0, 0)] = -20;  // median -20
  dgcm[at(0, 2, 1)] = 50, dgcm[at(1, 2, 1)] = 40, dgcm[at(3, 2, 1)] = 60;     // median 50
  dgcm[at(3, 1, 0)] = 2;
  inst[at(3, 1, 0)] = 7;
  // Thresholds: q=0.1 first, q=0.01 second; the score takes the second.
  WriteMaps(dir.Path("one.gcm"), {"Task: dGCM", "Task: INST", "Task: dGCM IT"}, {dgcm, inst, dgcm},
            dims, {{5, 10}, {1, 2}, {1, 1}});
  const auto rows = ScoreGranger({dir.Path("truth.json")}, {dir.Path("one.gcm")});
  // Each figure is the region's median divided by the map's second threshold: -20 / 10 = -2, 50 /
  // 10 = 5, 2 / 10 = 0.2, and INST 7 / 2 = 3.5.
  EXPECT_DOUBLE_EQ(RowOf(rows, "driving_dgcm").value, -2);
  EXPECT_DOUBLE_EQ(RowOf(rows, "driven_dgcm").value, 5);
  EXPECT_DOUBLE_EQ(RowOf(rows, "independent_dgcm").value, 0.2);
  EXPECT_DOUBLE_EQ(RowOf(rows, "independent_inst").value, 3.5);
  // Six figures, from three regions times the dGCM and INST maps.
  EXPECT_EQ(rows.size(), 6u);  // dGCM IT is not one of the maps scored

  // Group files: one map a subject, the k-th for the k-th truth, figures per subject.
  WriteMaps(dir.Path("group.vmp"), {"Subject S01: dGCM", "Subject S02: dGCM"}, {dgcm, inst}, dims,
            {{1, 10}, {1, 1}});
  // Two truths take the two subject maps in order: subject 2's map is inst with threshold 1, so
  // its Independent median 7 stays 7.
  const auto group =
      ScoreGranger({dir.Path("truth.json"), dir.Path("truth.json")}, {dir.Path("group.vmp")});
  EXPECT_DOUBLE_EQ(RowOf(group, "s1_driven_dgcm").value, 5);
  EXPECT_DOUBLE_EQ(RowOf(group, "s2_independent_dgcm").value, 7);
  // A map without a threshold cannot meet a target.
  WriteMaps(dir.Path("zero.gcm"), {"Task: dGCM"}, {dgcm}, dims, {{0, 0}});
  // A second threshold of 0 yields NaN rather than a number.
  EXPECT_TRUE(std::isnan(
      RowOf(ScoreGranger({dir.Path("truth.json")}, {dir.Path("zero.gcm")}), "driven_dgcm").value));
  // Maps of another grid do not belong to the truth.
  int other[3] = {4, 3, 3};
  // A 4 x 3 x 3 grid does not match the truth's 4 x 3 x 2 and must be refused.
  WriteMaps(dir.Path("other.gcm"), {"Task: dGCM"}, {std::vector<float>(36, 0.0f)}, other, {{1, 1}});
  EXPECT_THROW(ScoreGranger({dir.Path("truth.json")}, {dir.Path("other.gcm")}), std::runtime_error);
}

void WriteFloatCtc(const std::string& path, const std::vector<std::vector<double>>& rows) {
  // The fifth and sixth words carry the row count and the row length; rows must not be empty.
  const uint32_t header[8] = {1, 0, 1, 1, uint32_t(rows.size()), uint32_t(rows[0].size()), 0, 0};
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), 24);
  const float rate = 100;
  out.write(reinterpret_cast<const char*>(&rate), 4);
  // After the first six words and the rate comes one zero word, then the samples row by row as
  // floats.
  out.write(reinterpret_cast<const char*>(&header[7]), 4);
  for (const auto& row : rows)
    for (double v : row) {
      const float f = float(v);
      out.write(reinterpret_cast<const char*>(&f), 4);
    }
}

TEST(IcaScore, TheRebuiltRecordingAgainstTheMixtureWithoutTheRemovedSources) {
  synthtest::TempDir dir;
  const std::size_t n = 400;
  std::vector<std::vector<double>> s(2, std::vector<double>(n));
  for (std::size_t t = 0; t < n; ++t) {
    s[0][t] = std::sin(0.1 * double(t));
    // A ±1 square wave with a period of 50 samples.
    s[1][t] = (t / 25) % 2 ? 1.0 : -1.0;
  }
  const std::vector<std::vector<double>> mixing = {{1, 0.5}, {-0.5, 2}, {0.25, 1}};
  const double uv = 10;
  const json truth = {{"sources", s},
                      {"mixing", mixing},
                      {"kinds", {"sine", "square"}},
                      {"parameters", {{"source_uv", uv}}}};
  std::ofstream(dir.Path("truth.json")) << truth.dump();
  std::vector<std::vector<double>> full(3, std::vector<double>(n)), kept(3, std::vector<double>(n));
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t t = 0; t < n; ++t) {
      // kept is the sine's part only; full adds the square wave's part.
      kept[c][t] = uv * mixing[c][0] * s[0][t];
      full[c][t] = kept[c][t] + uv * mixing[c][1] * s[1][t];
    }
  // Components in the other order and scaled: the square wave is component 1.
  std::vector<std::vector<double>> ics = {s[1], s[0]};
  // Flipping the sign and scaling by 3 checks that the matching ignores both.
  for (double& v : ics[0]) v *= -3;
  WriteFloatCtc(dir.Path("ics.ctc"), ics);
  WriteFloatCtc(dir.Path("kept.ctc"), kept);
  WriteFloatCtc(dir.Path("full.ctc"), full);
  // Components are numbered from 1, so {1} removes the square wave.
  const auto good =
      ScoreIca(dir.Path("truth.json"), dir.Path("ics.ctc"), dir.Path("kept.ctc"), {1});
  EXPECT_NEAR(RowOf(good, "source1_match").value, 1, 1e-6);
  EXPECT_NEAR(RowOf(good, "source2_match").value, 1, 1e-6);
  EXPECT_NEAR(RowOf(good, "selection_correlation").value, 1, 1e-6);
  EXPECT_NEAR(RowOf(good, "selection_residual").value, 0, 1e-10);
  // Nothing removed: what is left over is the square wave's part, in closed form per channel
  // (mixing 0.5 vs 1, 2 vs -0.5, 1 vs 0.25, powers of unit-RMS waves).
  const auto bad = ScoreIca(dir.Path("truth.json"), dir.Path("ics.ctc"), dir.Path("full.ctc"), {1});
  std::vector<double> shares;
  for (std::size_t c = 0; c < 3; ++c) {
    long double e = 0, p = 0;
    for (std::size_t t = 0; t < n; ++t) {
      e += (long double)(full[c][t] - kept[c][t]) * (full[c][t] - kept[c][t]);
      p += (long double)kept[c][t] * kept[c][t];
    }
    // The share is the left-over power over the power of what should remain; channel 0 gives about
    // 0.25 / 0.5 = 0.5.
    shares.push_back(double(e / p));
  }
  std::sort(shares.begin(), shares.end());
  // The expected residual is the median of the three channel shares.
  EXPECT_NEAR(RowOf(bad, "selection_residual").value, shares[1], 1e-4 * shares[1]);
  // Component 3 does not exist among two components, so it is refused.
  EXPECT_THROW(ScoreIca(dir.Path("truth.json"), dir.Path("ics.ctc"), dir.Path("kept.ctc"), {3}),
               std::runtime_error);
}

TEST(ObsScore, CleanOutputKeepsNoPulseAndTheInputKeepsAll) {
  synthtest::TempDir dir;
  EegSettings s = synthtest::ShortScan(2, 500, 20, 5);
  // No gradient artefact, and a heart source, so the pulse is the only artefact to score.
  s.gradient_uv = 0;
  s.heart = true;
  const EegRecording r = GenerateEeg(s);
  const EegFileNames names =
      WriteEegFiles(r, dir.Path("run.ctc"), SampleType::kFloat32, SampleOrder::kChannelMajor);
  // The clean signal is scored as though it were the corrected output.
  ObsRunFiles files{names.truth, names.recording, names.clean, names.clean};
  const ObsRunScore clean = ScoreObsRun(files);
  ASSERT_EQ(clean.channels.size(), 2u);
  EXPECT_GT(clean.beats, 10u);
  for (const ObsChannelScore& c : clean.channels) {
    EXPECT_GT(c.pulse_before, 0.3);
    // Scoring the clean signal must leave no pulse and match the clean signal exactly.
    EXPECT_NEAR(c.pulse_after, 0, 1e-6);
    EXPECT_NEAR(c.correlation_after, 1, 1e-9);
    EXPECT_LT(c.correlation_before, 0.95);
  }
  files.corrected = names.recording;
  // With the uncorrected input as the output, nothing changes, so the before and after figures
  // must be equal.
  for (const ObsChannelScore& c : ScoreObsRun(files).channels) {
    EXPECT_DOUBLE_EQ(c.pulse_after, c.pulse_before);
    EXPECT_DOUBLE_EQ(c.correlation_after, c.correlation_before);
  }
}

// The score table: a missed target marks its line and gives status 1; a figure that is not a
// number misses every target; a target naming an unknown figure is refused.
TEST(Scorecard, MarksEveryTargetAndFailsOnAMiss) {
  synthtest::TempDir dir;
  // Each line holds a figure, a comparison, a bound and a label.
  std::ofstream(dir.Path("t.targets")) << "a >= 1  enough\nb <= 0.5  little\n";
  const std::vector<ScoreRow> met = {{"a", "figure a", "", 2, "%.3g"},
                                     {"b", "figure b", "", 0.1, "%.3g"}};
  // Both targets are met, so the status is 0.
  EXPECT_EQ(PrintScorecard(met, dir.Path("t.targets")), 0);
  // a at 0.5 is below its bound and b is NaN, so both targets are missed, reported as low and
  // high.
  const std::vector<ScoreRow> missed = {{"a", "figure a", "", 0.5, "%.3g"},
                                        {"b", "figure b", "", std::nan(""), "%.3g"}};
  testing::internal::CaptureStdout();
  const int status = PrintScorecard(missed, dir.Path("t.targets"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("low"), std::string::npos) << out;
  EXPECT_NE(out.find("high"), std::string::npos) << out;
  EXPECT_NE(out.find("2 of 2 targets missed"), std::string::npos) << out;
  // With no targets file nothing can be missed, so the status is 0.
  EXPECT_EQ(PrintScorecard(missed, ""), 0);
  std::ofstream(dir.Path("u.targets")) << "c >= 1  unknown\n";
  // A target naming figure c, which no row has, is refused.
  EXPECT_THROW(PrintScorecard(met, dir.Path("u.targets")), std::runtime_error);
}

}  // namespace
