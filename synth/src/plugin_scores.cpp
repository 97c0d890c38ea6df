/*
 * Scores analysis outputs against the JSON truth written by the generators, each function
 * returning rows for a score table. ScoreGranger takes each region's median of map value over FDR
 * threshold, for each map kind and subject. ScoreIca matches components to true sources, then
 * checks a rebuilt recording against the mixture left after removing the sources those components
 * stand for. ScoreMlr averages held-out r and the correlation of weight maps with the true
 * weights. ScoreCcd measures how far the written channel positions lie from the true ones.
 */
#include "synth/plugin_scores.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "emegfiles/ccd.h"
#include "synth/evaluate.h"
#include "zrfiles/container.h"

namespace zr::synth {
namespace {

using nlohmann::json;

// A file that cannot be opened gives "cannot read <path>"; a parse error is rethrown prefixed with
// the path.
json ReadJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// Takes its argument by value, so the caller's vector stays unsorted. An even count picks the
// upper middle ({1,2,3,4} gives 3), and an empty input gives NaN.
double Median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Lower(std::string s) {
  // Passes each char through unsigned char, because tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Granger -------------------------------------------------------------------------------

// The map kinds scored, by the name after the map name's last ": " (any case).
struct MapKind {
  const char* name;   // in map names, lower case
  const char* label;  // in the table
};
// This table's order sets the row order within each region.
constexpr MapKind kMapKinds[] = {{"ref2vox", "Ref->Vox"},
                                 {"vox2ref", "Vox->Ref"},
                                 {"inst", "instantaneous"},
                                 {"dgcm", "difference (dGCM)"}};
// Regions are looked up by these names in the truth, and appear lower-cased in row keys.
constexpr const char* kRegions[] = {"Driving", "Driven", "Independent"};

struct GrangerMap {
  std::string kind;           // one of kMapKinds' names
  std::vector<float> values;  // z, y, x
  // Stays 0 when the file has no usable threshold column; ScoreGranger then gives NaN ratios.
  double threshold = 0;       // FDR threshold at the smallest q
};

// The maps of one map-set file, each with the threshold of the smallest q among its extras.
std::vector<GrangerMap> ReadGrangerMaps(const std::string& path, int dims[3]) {
  zrfiles::Container c;
  std::string error;
  if (!zrfiles::readContainer(path, c, error)) throw std::runtime_error(path + ": " + error);
  const auto data = c.arrays.find("data"), extras = c.arrays.find("extras");
  if (data == c.arrays.end() || data->second.dtype != zrfiles::DType::Float32 ||
      data->second.shape.size() != 4)
    throw std::runtime_error(path + ": no float maps of (maps, z, y, x)");
  // The shape is read as (maps, z, y, x), and `dims` is filled back out as x, y, z.
  const auto& shape = data->second.shape;
  const std::size_t maps = std::size_t(shape[0]),
                    voxels = std::size_t(shape[1] * shape[2] * shape[3]);
  dims[0] = int(shape[3]);
  dims[1] = int(shape[2]);
  dims[2] = int(shape[1]);
  // The names come from the `maps` field, an array with one object per map carrying "name"; their
  // count must equal the number of maps.
  const json& names = c.fields.value("maps", json::array());
  if (!names.is_array() || names.size() != maps)
    throw std::runtime_error(path + ": the map names do not match the maps");
  // The smallest q among the thresholds "thres q=..."; none: no threshold.
  std::size_t columns = 0, smallest = 0;
  const json& extraNames = c.fields.value("extra_names", json::array());
  // Extras are used only when they are float, shaped (maps, columns), with one name per column.
  if (extras != c.arrays.end() && extras->second.dtype == zrfiles::DType::Float32 &&
      extras->second.shape.size() == 2 && std::size_t(extras->second.shape[0]) == maps &&
      extraNames.is_array() && extraNames.size() == std::size_t(extras->second.shape[1])) {
    columns = extraNames.size();
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < columns; ++k) {
      double q = 0;
      // sscanf returns 1 only for names of the form "thres q=<number>". Given "thres q=0.05" and
      // "thres q=0.01", column 1 is chosen. Among equal q values the first is kept. If none match,
      // best stays infinite and columns is reset to 0.
      if (extraNames[k].is_string() &&
          std::sscanf(extraNames[k].get<std::string>().c_str(), "thres q=%lf", &q) == 1 && q < best)
        best = q, smallest = k;
    }
    if (!std::isfinite(best)) columns = 0;
  }
  std::vector<GrangerMap> result;
  for (std::size_t m = 0; m < maps; ++m) {
    const std::string name = names[m].value("name", std::string());
    const std::size_t colon = name.rfind(": ");
    // "Seed: Ref2Vox" gives "ref2vox", and a name without ": " is taken whole; kinds not in
    // kMapKinds are dropped.
    const std::string kind = Lower(colon == std::string::npos ? name : name.substr(colon + 2));
    if (std::none_of(std::begin(kMapKinds), std::end(kMapKinds),
                     [&](const MapKind& k) { return kind == k.name; }))
      continue;
    GrangerMap map;
    map.kind = kind;
    map.values.resize(voxels);
    // Maps lie back to back, so map m starts at float m * voxels.
    std::memcpy(map.values.data(), data->second.bytes.data() + 4 * m * voxels, 4 * voxels);
    if (columns > 0) {
      float t;
      // Extras are one row per map, so map m's threshold is float m * columns + smallest.
      std::memcpy(&t, extras->second.bytes.data() + 4 * (m * columns + smallest), 4);
      map.threshold = t;
    }
    result.push_back(std::move(map));
  }
  return result;
}

// The grid voxels of the named region of a zrsynth vtc truth, as x, y, z triplets.
std::vector<int> RegionVoxels(const json& truth, const std::string& path, const std::string& name) {
  // at() throws if a field is missing, and the first region with a matching name wins.
  for (const json& region : truth.at("regions"))
    if (region.at("name") == name) return region.at("grid_voxels").get<std::vector<int>>();
  throw std::runtime_error(path + ": no region " + name);
}

// ---- Channel configuration -----------------------------------------------------------------

struct CcdRecords {
  // Owns what ReadCCD allocates. The destructor frees each channel and transformation, then both
  // arrays, and the header last, because the counts are read from it. A null header means nothing
  // to free.
  CCDHeader* header = nullptr;
  CCDChannel** channels = nullptr;
  CCDTransformation** transformations = nullptr;
  ~CcdRecords() {
    if (!header) return;
    for (unsigned i = 0; i < header->NrOfChannels; ++i) delete channels[i];
    for (unsigned i = 0; i < header->NrOfTransformations; ++i) delete transformations[i];
    delete[] channels;
    delete[] transformations;
    delete header;
  }
};

}  // namespace

std::vector<ScoreRow> ScoreGranger(const std::vector<std::string>& truths,
                                   const std::vector<std::string>& maps) {
  if (truths.empty() || maps.empty()) throw std::runtime_error("no truth or no maps to score");
  std::vector<json> truth;
  for (const std::string& path : truths) truth.push_back(ReadJson(path));
  std::vector<ScoreRow> rows;
  // With one truth, every map goes to subject 0. With several, the n-th map of a kind within a
  // file belongs to subject n, counted from 0; for example, a file's second "inst" map belongs to
  // subject 1.
  const bool subjects = truths.size() > 1;
  // Per subject and kind the map to score: the first file holding it gives it.
  std::map<std::pair<std::size_t, std::string>, GrangerMap> chosen;
  int dims[3] = {0, 0, 0};
  for (const std::string& path : maps) {
    std::map<std::string, std::size_t> seen;  // maps of a kind so far in this file
    for (GrangerMap& map : ReadGrangerMaps(path, dims)) {
      const std::size_t subject = subjects ? seen[map.kind]++ : 0;
      if (subject >= truth.size())
        throw std::runtime_error(path + ": more " + map.kind + " maps than subjects");
      for (int a = 0; a < 3; ++a) {
        // Each map's grid must equal its subject's truth vtc dims on x, y and z.
        const int grid = truth[subject].at("vtc").at("dims").at(a).get<int>();
        if (grid != dims[a])
          throw std::runtime_error(path + ": the maps' grid does not match " + truths[subject]);
      }
      // emplace keeps an existing entry, so a later file's map for the same subject and kind is
      // ignored.
      chosen.emplace(std::make_pair(subject, map.kind), std::move(map));
    }
  }
  for (std::size_t s = 0; s < truth.size(); ++s) {
    // Prefixes appear only with several subjects: subject index 1 gives "s2_" and "subject 2: ".
    const std::string prefix = subjects ? "s" + std::to_string(s + 1) + "_" : "";
    const std::string who = subjects ? "subject " + std::to_string(s + 1) + ": " : "";
    for (const char* region : kRegions) {
      const std::vector<int> voxels = RegionVoxels(truth[s], truths[s], region);
      for (const MapKind& kind : kMapKinds) {
        const auto found = chosen.find({s, kind.name});
        if (found == chosen.end()) continue;
        const GrangerMap& map = found->second;
        std::vector<double> ratios;
        // Voxels come as x, y, z triplets; the index (z*dims[1] + y)*dims[0] + x follows the maps'
        // z, y, x layout.
        for (std::size_t v = 0; v + 2 < voxels.size(); v += 3) {
          const int x = voxels[v], y = voxels[v + 1], z = voxels[v + 2];
          if (x < 0 || y < 0 || z < 0 || x >= dims[0] || y >= dims[1] || z >= dims[2])
            throw std::runtime_error(truths[s] + ": a region voxel lies outside the maps");
          const double value = map.values[(std::size_t(z) * dims[1] + y) * dims[0] + x];
          ratios.push_back(map.threshold > 0 ? value / map.threshold
                                             : std::numeric_limits<double>::quiet_NaN());
        }
        // Keys read like "driving_ref2vox" or "s1_driven_dgcm"; the value is the median ratio,
        // formatted with %.3g.
        rows.push_back({prefix + Lower(region) + "_" + kind.name,
                        who + region + ", " + kind.label + " / threshold", "", Median(ratios),
                        "%.3g"});
      }
    }
  }
  // Throws when no subject has any scored kind.
  if (rows.empty()) throw std::runtime_error("the map files hold no Granger map to score");
  return rows;
}

std::vector<ScoreRow> ScoreIca(const std::string& truthPath, const std::string& components,
                               const std::string& selected, const std::vector<int>& removed) {
  const json truth = ReadJson(truthPath);
  const auto sources = truth.at("sources").get<std::vector<std::vector<double>>>();
  const auto mixing = truth.at("mixing").get<std::vector<std::vector<double>>>();
  const auto kinds = truth.at("kinds").get<std::vector<std::string>>();
  const double sourceUv = truth.at("parameters").at("source_uv").get<double>();
  const Channels ics = ReadChannels(components);
  const Channels rebuilt = ReadChannels(selected);
  // n is the sample count of the first source; every component and rebuilt channel must match it.
  const std::size_t n = sources.empty() ? 0 : sources[0].size();
  const auto fits = [&](const std::vector<std::vector<float>>& rows) {
    return std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.size() == n; });
  };
  // Mixing rows are channels and its columns are sources, so mixing[c][k] weights source k in
  // channel c.
  if (sources.empty() || kinds.size() != sources.size() || mixing.empty() ||
      mixing[0].size() != sources.size())
    throw std::runtime_error(truthPath + ": the sources and mixing matrix do not fit");
  if (ics.data.empty() || !fits(ics.data))
    throw std::runtime_error(components + ": the components do not have the truth's samples");
  if (rebuilt.data.size() != mixing.size() || !fits(rebuilt.data))
    throw std::runtime_error(selected + ": the recording does not have the truth's channels");
  std::vector<std::vector<double>> ic(ics.data.size());
  for (std::size_t i = 0; i < ic.size(); ++i) ic[i].assign(ics.data[i].begin(), ics.data[i].end());
  // |r| of every source with every component.
  std::vector<std::vector<double>> r(sources.size(), std::vector<double>(ic.size()));
  for (std::size_t k = 0; k < sources.size(); ++k)
    for (std::size_t i = 0; i < ic.size(); ++i) r[k][i] = std::abs(Correlation(sources[k], ic[i]));
  std::vector<ScoreRow> rows;
  // Adds one row per source, holding the best |r| it reaches with any component.
  for (std::size_t k = 0; k < sources.size(); ++k)
    rows.push_back(
        {"source" + std::to_string(k + 1) + "_match",
         "source " + std::to_string(k + 1) + " (" + kinds[k] + "), best |r| with a component", "",
         *std::max_element(r[k].begin(), r[k].end()), "%.4f"});
  // The sources the removed components stand for.
  std::vector<bool> gone(sources.size(), false);
  std::string removedText;
  // Removed numbers count from 1. Each one marks the source with the highest |r| for that
  // component, the lowest index winning ties. Two components pointing at the same source mark it
  // only once, although the text lists it twice.
  for (int number : removed) {
    if (number < 1 || std::size_t(number) > ic.size())
      throw std::runtime_error("component " + std::to_string(number) + " is not among the " +
                               std::to_string(ic.size()) + " of " + components);
    std::size_t best = 0;
    for (std::size_t k = 1; k < sources.size(); ++k)
      if (r[k][number - 1] > r[best][number - 1]) best = k;
    gone[best] = true;
    if (!removedText.empty()) removedText += ',';
    removedText += std::to_string(best + 1);
  }
  std::vector<double> correlation, residual;
  // The expected channel c sums sourceUv * mixing[c][k] * sources[k][t] over the sources not
  // marked gone.
  for (std::size_t c = 0; c < mixing.size(); ++c) {
    std::vector<double> expected(n, 0.0), got(rebuilt.data[c].begin(), rebuilt.data[c].end());
    for (std::size_t k = 0; k < sources.size(); ++k)
      if (!gone[k])
        for (std::size_t t = 0; t < n; ++t) expected[t] += sourceUv * mixing[c][k] * sources[k][t];
    double error = 0, power = 0;
    for (std::size_t t = 0; t < n; ++t) {
      error += (got[t] - expected[t]) * (got[t] - expected[t]);
      power += expected[t] * expected[t];
    }
    correlation.push_back(Correlation(got, expected));
    // Error power is taken relative to the expected power; a channel with zero expected power
    // scores infinity.
    residual.push_back(power > 0 ? error / power : std::numeric_limits<double>::infinity());
  }
  // Reports the number of distinct sources marked gone, followed by the medians over channels.
  rows.push_back({"", "sources removed (the removed components' best)", removedText,
                  double(std::count(gone.begin(), gone.end(), true)), "%.0f"});
  rows.push_back({"selection_correlation", "rebuilt vs mixture without them, r", "",
                  Median(correlation), "%.4f"});
  rows.push_back(
      {"selection_residual", "  error power / their power", "", Median(residual), "%.3g"});
  return rows;
}

std::vector<ScoreRow> ScoreMlr(const std::string& truthPath, const std::vector<std::string>& maps) {
  const json truth = ReadJson(truthPath);
  const auto weights = truth.at("weights").get<std::vector<std::vector<double>>>();
  const int predictors = truth.at("predictors").get<int>();
  if (predictors < 1 || weights.empty() ||
      std::any_of(weights.begin(), weights.end(),
                  [&](const auto& w) { return w.size() != std::size_t(predictors); }))
    throw std::runtime_error(truthPath + ": the weights do not fit the predictors");
  std::vector<ScoreRow> rows;
  for (std::size_t k = 0; k < maps.size(); ++k) {
    zrfiles::Container c;
    std::string error;
    if (!zrfiles::readContainer(maps[k], c, error))
      throw std::runtime_error(maps[k] + ": " + error);
    // Requires float maps of rank 4 and, per map, at least two float extras.
    const auto data = c.arrays.find("data"), extras = c.arrays.find("extras");
    if (data == c.arrays.end() || data->second.dtype != zrfiles::DType::Float32 ||
        data->second.shape.size() != 4 || extras == c.arrays.end() ||
        extras->second.dtype != zrfiles::DType::Float32 || extras->second.shape.size() != 2 ||
        extras->second.shape[0] != data->second.shape[0] || extras->second.shape[1] < 2)
      throw std::runtime_error(maps[k] + ": no float maps with two extra values each");
    const std::size_t count = std::size_t(data->second.shape[0]);
    // voxels is the float count divided by the map count. max() keeps the division away from zero,
    // and a count of 0 is rejected just below.
    const std::size_t voxels = data->second.count() / std::max<std::size_t>(count, 1);
    const std::size_t columns = std::size_t(extras->second.shape[1]);
    // Map m is compared with predictor m % predictors; with 3 predictors and 6 maps, maps 3, 4 and
    // 5 are compared with predictors 0, 1 and 2.
    if (voxels != weights.size() || count == 0 || count % std::size_t(predictors) != 0)
      throw std::runtime_error(maps[k] +
                               ": the maps do not cover the truth's voxels and predictors");
    double heldOut = 0, mapR = 0;
    for (std::size_t m = 0; m < count; ++m) {
      float r;
      // Column 1 of each map's extras row is read as its held-out r and summed.
      std::memcpy(&r, extras->second.bytes.data() + 4 * (m * columns + 1), 4);
      heldOut += r;
      std::vector<double> map(voxels), truthMap(voxels);
      for (std::size_t v = 0; v < voxels; ++v) {
        float value;
        std::memcpy(&value, data->second.bytes.data() + 4 * (m * voxels + v), 4);
        map[v] = value;
        // Truth weights are taken at the same flat voxel position v as the map value.
        truthMap[v] = weights[v][m % std::size_t(predictors)];
      }
      mapR += Correlation(map, truthMap);
    }
    // The algorithm number is the file's position in `maps`, counted from 1.
    const std::string alg = "alg" + std::to_string(k + 1);
    rows.push_back({alg + "_heldout_r", "algorithm " + std::to_string(k + 1) + ": held-out r, mean",
                    std::to_string(count) + " maps", heldOut / double(count), "%.3f"});
    rows.push_back(
        {alg + "_map_r", "  weight maps vs truth, r, mean", "", mapR / double(count), "%.3f"});
  }
  return rows;
}

std::vector<ScoreRow> ScoreCcd(const std::string& truthPath, const std::string& ccd) {
  const json truth = ReadJson(truthPath);
  const auto positions = truth.at("ccd_positions").get<std::vector<std::vector<double>>>();
  CcdRecords records;
  if (!ReadCCD(ccd.c_str(), records.header, records.channels, records.transformations))
    throw std::runtime_error("cannot read the channel configuration " + ccd);
  const std::size_t channels = records.header->NrOfChannels;
  std::vector<double> distances;
  // Only the first min(channels, positions) channels are compared. Extra channels on either side
  // go unscored, though the channels row reports both counts.
  for (std::size_t i = 0; i < std::min(channels, positions.size()); ++i) {
    if (positions[i].size() != 3)
      throw std::runtime_error(truthPath + ": a position is not x, y, z");
    double d2 = 0;
    for (int a = 0; a < 3; ++a) {
      const double d = double(records.channels[i]->Position[a]) - positions[i][a];
      d2 += d * d;
    }
    distances.push_back(std::sqrt(d2));
  }
  // Distances 3 and 4 give a largest of 4 and an RMS of sqrt((9 + 16) / 2) ≈ 3.54; with no
  // distances, both are NaN.
  double largest = distances.empty() ? std::numeric_limits<double>::quiet_NaN() : 0, sum = 0;
  for (double d : distances) largest = std::max(largest, d), sum += d * d;
  const double rms = distances.empty() ? largest : std::sqrt(sum / distances.size());
  // The first row's value is the channel count read from the file, and its third entry carries the
  // truth's position count.
  return {
      {"channels", "channels written", std::to_string(positions.size()), double(channels), "%.0f"},
      {"position_error_max", "position error, largest (mm)", "", largest, "%.3g"},
      {"position_error_rms", "position error, RMS (mm)", "", rms, "%.3g"}};
}

}  // namespace zr::synth
