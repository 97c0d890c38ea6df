/*
 * Builds a synthetic multi-study data set, writes it out, and later scores point plots made from
 * it. MakeMdss draws one random pattern per class and one per study, and makes each map of study s
 * and class c their sum plus fresh noise, both on a voxel grid and on a set of surface vertices.
 * It also scatters a sphere mesh. WriteMdss stores the maps twice per kind, in study order and in
 * class order, together with regions, a patch, a mask, the mesh and a JSON truth that lists every
 * file's maps with their study and class. SummariseMdss reads that truth back to learn each map's
 * class, then compares point distances within a class and between classes.
 */
#include "synth/mdss.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_file.h"
#include "synth/random.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"

namespace zr::synth {
namespace {

// Names for the first six classes; MakeMdss names any later class "Class <n>", so the seventh
// becomes "Class 7".
constexpr const char* kClassNames[] = {"Faces", "Houses", "Tools", "Bodies", "Words", "Scenes"};

// Returns n values, each one scale times a single rng.Gaussian() draw, taken in index order, so
// the same generator state always yields the same pattern.
std::vector<float> pattern(Random& rng, std::size_t n, double scale) {
  std::vector<float> p(n);
  for (float& v : p) v = static_cast<float>(scale * rng.Gaussian());
  return p;
}

// Turns a refused container write into an exception that carries the writer's own message.
void write(const std::string& path, const zrfiles::Container& container) {
  std::string error;
  if (!zrfiles::writeContainer(path, container, error)) throw std::runtime_error(error);
}

// Map order of a file: study by study (study form) or class by class (trial form).
std::vector<std::pair<int, int>> order(const SynthMdss& m, bool trialForm) {
  // Pairs are (study, class). For 2 studies and 3 classes, the study form yields
  // (0,0),(0,1),(0,2),(1,0),(1,1),(1,2) and the trial form yields
  // (0,0),(1,0),(0,1),(1,1),(0,2),(1,2). The map writers and the truth both call this function, so
  // map i of a file and entry i of the truth's list name the same cell.
  std::vector<std::pair<int, int>> cells;
  const int S = m.settings.studies, C = m.settings.classes;
  if (trialForm) {
    for (int c = 0; c < C; ++c)
      for (int s = 0; s < S; ++s) cells.emplace_back(s, c);
  } else {
    for (int s = 0; s < S; ++s)
      for (int c = 0; c < C; ++c) cells.emplace_back(s, c);
  }
  return cells;
}

// Study-form names read "S1 : Faces" and trial-form names read "Faces_1"; both count studies from
// one.
std::string nameOf(const SynthMdss& m, int s, int c, bool trialForm) {
  return trialForm ? TrialFormName(m, s, c) : StudyFormName(m, s, c);
}

// Packs every map into one volume-map container: a header per map in `maps`, and all voxel values
// in one float array of shape (maps, z, y, x). The box gives the grid's start and end on each
// axis.
void writeVolumeMaps(const SynthMdss& m, const std::string& path, bool trialForm,
                     const int box[6]) {
  const MdssSettings& st = m.settings;
  zrfiles::Container set;
  set.kind = "NR-VMP set";
  auto& f = set.fields;
  f["box"] = std::vector<int>(box, box + 6);
  f["resolution"] = st.resolution;
  f["time_points"] = 0;
  f["extra_values"] = 0;
  f["display_range"] = {0, 0};
  f["vtc_name"] = "";
  f["protocol_name"] = "";
  f["voi_name"] = "";
  f["extra_names"] = nlohmann::json::array();
  f["maps"] = nlohmann::json::array();
  std::vector<float> data;
  const auto cells = order(m, trialForm);
  // Header i and slab i of `data` are appended in the same pass, so each header describes the
  // values that follow it.
  for (const auto& [s, c] : cells) {
    f["maps"].push_back({{"name", nameOf(m, s, c, trialForm)},
                         {"type", 15},
                         {"lower_threshold", 0.5},
                         {"upper_threshold", 3.0},
                         {"df1", 0},
                         {"df2", 0},
                         {"display_setting", 0},
                         {"colours", {0, 0, 0, 0}},
                         {"use_own_colours", 0},
                         {"factor", 1.0},
                         {"flag", 0}});
    data.insert(data.end(), m.volume[s][c].begin(), m.volume[s][c].end());
  }
  // The empty time-course and extras arrays still get one row per map, so their first dimension
  // matches that of `data`.
  const auto n = static_cast<int64_t>(cells.size());
  set.arrays["data"] =
      zrfiles::makeArray(zrfiles::DType::Float32, {n, st.dims[2], st.dims[1], st.dims[0]}, data);
  set.arrays["time_courses"] =
      zrfiles::makeArray(zrfiles::DType::Float32, {n, 0}, std::vector<float>{});
  set.arrays["extras"] = zrfiles::makeArray(zrfiles::DType::Float32, {n, 0}, std::vector<float>{});
  write(path, set);
}

// Surface counterpart of writeVolumeMaps: names go into a list and vertex values into a (maps,
// vertices) float array, in the same cell order.
void writeSurfaceMaps(const SynthMdss& m, const std::string& path, bool trialForm) {
  zrfiles::Container set;
  set.kind = "surface-map set";
  set.fields["names"] = nlohmann::json::array();
  std::vector<float> data;
  const auto cells = order(m, trialForm);
  for (const auto& [s, c] : cells) {
    set.fields["names"].push_back(nameOf(m, s, c, trialForm));
    data.insert(data.end(), m.surface[s][c].begin(), m.surface[s][c].end());
  }
  set.arrays["maps"] = zrfiles::makeArray(
      zrfiles::DType::Float32, {static_cast<int64_t>(cells.size()), m.settings.vertices}, data);
  write(path, set);
}

}  // namespace

std::string StudyFormName(const SynthMdss& m, int study, int cls) {
  return m.studyNames[study] + " : " + m.classNames[cls];
}

std::string TrialFormName(const SynthMdss& m, int study, int cls) {
  return m.classNames[cls] + "_" + std::to_string(study + 1);
}

// Rejects a study, class, grid or resolution value below one, and fewer than three vertices,
// before anything is drawn.
SynthMdss MakeMdss(const MdssSettings& s) {
  if (s.studies < 1 || s.classes < 1 || s.resolution < 1 || s.dims[0] < 1 || s.dims[1] < 1 ||
      s.dims[2] < 1 || s.vertices < 3)
    throw std::invalid_argument(
        "mdss: studies, classes, dims and resolution must be positive, vertices at least 3");
  SynthMdss m;
  m.settings = s;
  for (int c = 0; c < s.classes; ++c)
    m.classNames.push_back(c < 6 ? kClassNames[c]
                                 : std::string("Class ").append(std::to_string(c + 1)));
  for (int st = 0; st < s.studies; ++st)
    m.studyNames.push_back(std::string("S").append(std::to_string(st + 1)));

  // The voxel count is formed in size_t, so the product of the three dims is not computed in int.
  const std::size_t voxels = static_cast<std::size_t>(s.dims[0]) * s.dims[1] * s.dims[2];
  const std::size_t vertices = static_cast<std::size_t>(s.vertices);
  // Three generators share the seed but take different second arguments. Patterns, noise and mesh
  // each draw only from their own generator, so changing how much noise is drawn leaves the
  // patterns and the mesh as they were.
  Random patterns(s.seed, 0x6d647373), noise(s.seed, 0x6e6f6973), mesh(s.seed, 0x6d657368);
  std::vector<std::vector<float>> classVolume, classSurface, studyVolume, studySurface;
  // All class patterns are drawn before any study pattern, alternating volume and surface. Class
  // patterns therefore depend only on the seed and the class index, while study patterns also
  // depend on how many classes came first.
  for (int c = 0; c < s.classes; ++c) {
    classVolume.push_back(pattern(patterns, voxels, s.classWeight));
    classSurface.push_back(pattern(patterns, vertices, s.classWeight));
  }
  for (int st = 0; st < s.studies; ++st) {
    studyVolume.push_back(pattern(patterns, voxels, s.studyWeight));
    studySurface.push_back(pattern(patterns, vertices, s.studyWeight));
  }
  // Adds a class pattern and a study pattern element by element, plus s.noise times one fresh
  // `noise` draw per element. Both inputs come from pattern() with the same n, so their lengths
  // agree.
  auto mix = [&](const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(a.size());
    for (std::size_t k = 0; k < a.size(); ++k)
      out[k] = a[k] + b[k] + static_cast<float>(s.noise * noise.Gaussian());
    return out;
  };
  // Maps are indexed [study][class]. Cells are filled study by study, volume before surface, which
  // fixes the order in which noise is drawn.
  m.volume.assign(s.studies, {});
  m.surface.assign(s.studies, {});
  for (int st = 0; st < s.studies; ++st)
    for (int c = 0; c < s.classes; ++c) {
      m.volume[st].push_back(mix(classVolume[c], studyVolume[st]));
      m.surface[st].push_back(mix(classSurface[c], studySurface[st]));
    }
  // A sphere of radius 50 about the VMR's centre.
  for (std::size_t v = 0; v < vertices; ++v) {
    // With z and the angle drawn uniformly, points spread evenly over the sphere. r is the radius
    // of the circle at height z, so every point lies 50 from (128,128,128); for example, z = 0 and
    // phi = 0 give (178,128,128).
    const double z = mesh.Uniform(-1, 1), phi = mesh.Uniform(0, 6.283185307179586);
    const double r = std::sqrt(1 - z * z);
    m.meshVertices.insert(m.meshVertices.end(), {static_cast<float>(128 + 50 * r * std::cos(phi)),
                                                 static_cast<float>(128 + 50 * r * std::sin(phi)),
                                                 static_cast<float>(128 + 50 * z)});
  }
  return m;
}

// Writes every file named from `base`. A failed write throws at once, and files written before it
// stay on disk.
void WriteMdss(const SynthMdss& m, const std::string& base) {
  const MdssSettings& s = m.settings;
  // Each axis end is start + dims * resolution; for example, start 100 with 4 cells of 3 gives the
  // span 100..112.
  const int box[6] = {s.start[0], s.start[0] + s.dims[0] * s.resolution,
                      s.start[1], s.start[1] + s.dims[1] * s.resolution,
                      s.start[2], s.start[2] + s.dims[2] * s.resolution};
  writeVolumeMaps(m, base + "_study.vmp", false, box);
  writeVolumeMaps(m, base + "_trial.vmp", true, box);
  writeSurfaceMaps(m, base + "_study.smp", false);
  writeSurfaceMaps(m, base + "_trial.smp", true);

  // Regions: "Block" the cells with x < 2 and y < 2, "Row" the cells with y = 0 and z = 0,
  // each given by the VMR voxel at its cell's start.
  auto voxelOf = [&](int x, int y, int z) {
    // Gives the VMR coordinate at a cell's start; neighbouring cells lie `resolution` apart.
    return std::vector<int32_t>{s.start[0] + x * s.resolution, s.start[1] + y * s.resolution,
                                s.start[2] + z * s.resolution};
  };
  std::vector<int32_t> block, row;
  nlohmann::json blockCells = nlohmann::json::array(), rowCells = nlohmann::json::array();
  // Looping z outermost and x innermost numbers cells in the same x-fastest order as the map
  // arrays. With dims 4×3×2, cell (1,1,1) is 1 + 4*(1 + 3*1) = 17.
  for (int z = 0; z < s.dims[2]; ++z)
    for (int y = 0; y < s.dims[1]; ++y)
      for (int x = 0; x < s.dims[0]; ++x) {
        const auto voxel = voxelOf(x, y, z);
        const int cell = x + s.dims[0] * (y + s.dims[1] * z);
        // Block takes four cells per z slice when dims[0] and dims[1] are at least 2, and fewer
        // otherwise. Row takes dims[0] cells.
        if (x < 2 && y < 2) {
          block.insert(block.end(), voxel.begin(), voxel.end());
          blockCells.push_back(cell);
        }
        if (y == 0 && z == 0) {
          row.insert(row.end(), voxel.begin(), voxel.end());
          rowCells.push_back(cell);
        }
      }
  zrfiles::Container vois;
  vois.kind = "VOI set";
  vois.fields["reference_space"] = 1;
  vois.fields["names"] = {"Block", "Row"};
  // Each row of a VOI array is one (x, y, z) triplet, so the row count is size / 3.
  vois.arrays["voi_0"] =
      zrfiles::makeArray(zrfiles::DType::Int32, {static_cast<int64_t>(block.size() / 3), 3}, block);
  vois.arrays["voi_1"] =
      zrfiles::makeArray(zrfiles::DType::Int32, {static_cast<int64_t>(row.size() / 3), 3}, row);
  write(base + "_vois.zrc", vois);

  // "Patch": the even vertices of the first half.
  std::vector<int32_t> patch;
  // Stops below vertices / 2: 10 vertices give 0, 2, 4, and 3 vertices give vertex 0 only.
  for (int v = 0; v < s.vertices / 2; v += 2) patch.push_back(v);
  zrfiles::Container pois;
  pois.kind = "POI set";
  pois.fields["names"] = {"Patch"};
  pois.arrays["poi_0"] =
      zrfiles::makeArray(zrfiles::DType::Int32, {static_cast<int64_t>(patch.size())}, patch);
  write(base + "_pois.zrc", pois);

  // Mask: every cell with an even x.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(s.dims[0]) * s.dims[1] * s.dims[2]);
  // In x-fastest order, i % dims[0] is the x of cell i; with dims[0] = 3 every row reads 1, 0, 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % s.dims[0]) % 2 == 0 ? 1 : 0;
  zrfiles::Container mask;
  mask.kind = "mask";
  mask.fields = {{"box", box}, {"resolution", s.resolution}};
  mask.arrays["mask"] =
      zrfiles::makeArray(zrfiles::DType::UInt8, {s.dims[2], s.dims[1], s.dims[0]}, bytes);
  write(base + "_mask.zrc", mask);

  std::string error;
  // The mesh is written as a (vertices, 3) float array, one x, y, z row per vertex.
  if (!zrfiles::writeNpy(base + "_mesh.npy",
                         zrfiles::makeArray(zrfiles::DType::Float32,
                                            {static_cast<int64_t>(s.vertices), 3}, m.meshVertices),
                         error))
    throw std::runtime_error(error);

  nlohmann::json truth;
  truth["studies"] = m.studyNames;
  truth["classes"] = m.classNames;
  truth["dims"] = s.dims;
  truth["box"] = box;
  truth["resolution"] = s.resolution;
  truth["vertices"] = s.vertices;
  truth["class_weight"] = s.classWeight;
  truth["study_weight"] = s.studyWeight;
  truth["noise_sd"] = s.noise;
  truth["seed"] = s.seed;
  // For each form, lists the maps in file order with their study and class indices. The same list
  // is stored under the .vmp and .smp names, since both files use the same order.
  for (const bool trialForm : {false, true}) {
    nlohmann::json maps = nlohmann::json::array();
    for (const auto& [st, c] : order(m, trialForm))
      maps.push_back({{"name", nameOf(m, st, c, trialForm)}, {"study", st}, {"class", c}});
    const std::string form = trialForm ? "trial" : "study";
    // If there is no '/', npos + 1 wraps to 0 and the whole base is used. "out/run" gives the key
    // "run_study.vmp", which is the name SummariseMdss looks up.
    truth["maps"][base.substr(base.find_last_of('/') + 1) + "_" + form + ".vmp"] = maps;
    truth["maps"][base.substr(base.find_last_of('/') + 1) + "_" + form + ".smp"] = maps;
  }
  // In the truth, regions are cell indices (vertex numbers for Patch), not the VMR coordinates
  // stored in the VOI file.
  truth["regions"] = {{"Block", blockCells}, {"Row", rowCells}, {"Patch", patch}};
  truth["mask"] = "cells with an even x";
  WriteJsonFile(truth, base + "_truth.json", 1);
}

namespace {

// A file that cannot be opened gives "cannot read <path>"; a parse error is rethrown prefixed with
// the path.
nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace

// A plot counts only if its first call is zrPlotPoints with four arguments, the last being
// "Unclassified". Arguments 1 and 2 are then read as one x and one y per map. All other plots are
// skipped, and a transcript with no such plot gives an empty result.
std::vector<MdssPlotSummary> SummariseMdss(const std::string& transcriptPath,
                                           const std::string& truthPath,
                                           const std::string& mapsFile) {
  const nlohmann::json transcript = readJson(transcriptPath), truth = readJson(truthPath);
  if (!truth.contains("maps") || !truth["maps"].contains(mapsFile))
    throw std::runtime_error(truthPath + " holds no maps of " + mapsFile);
  // classOf[i] is the truth's class for map i of mapsFile; point i is matched to it by position.
  std::vector<int> classOf;
  for (const auto& map : truth["maps"][mapsFile]) classOf.push_back(map.at("class").get<int>());

  std::vector<MdssPlotSummary> summaries;
  for (const auto& plot : transcript.value("plots", nlohmann::json::array())) {
    const auto& calls = plot.at("calls");
    if (calls.empty() || calls[0].at("call") != "zrPlotPoints" ||
        calls[0].at("arguments").size() != 4 || calls[0]["arguments"][3] != "Unclassified")
      continue;
    const auto& x = calls[0]["arguments"][1];
    const auto& y = calls[0]["arguments"][2];
    // A plot that qualifies but has the wrong point count throws rather than being skipped.
    if (!x.is_array() || !y.is_array() || x.size() != classOf.size() || y.size() != x.size())
      throw std::runtime_error("a plot of all maps does not hold one point per map of " + mapsFile);
    MdssPlotSummary summary;
    summary.title = plot.value("title", "");
    summary.points = static_cast<int>(x.size());
    double within = 0, between = 0;
    int nWithin = 0, nBetween = 0;
    // Visits each unordered pair once. With classes 0, 0, 1, pair (0,1) counts as within, and
    // pairs (0,2) and (1,2) count as between.
    for (std::size_t i = 0; i < x.size(); ++i)
      for (std::size_t j = i + 1; j < x.size(); ++j) {
        if (!x[i].is_number() || !y[i].is_number() || !x[j].is_number() || !y[j].is_number())
          throw std::runtime_error("a plot of all maps holds a point that is not finite");
        const double d = std::hypot(x[i].get<double>() - x[j].get<double>(),
                                    y[i].get<double>() - y[j].get<double>());
        if (classOf[i] == classOf[j])
          within += d, ++nWithin;
        else
          between += d, ++nBetween;
      }
    // A kind with no pairs scores 0; with one point per class, for example, `within` is 0.
    summary.within = nWithin > 0 ? within / nWithin : 0;
    summary.between = nBetween > 0 ? between / nBetween : 0;
    summaries.push_back(summary);
  }
  return summaries;
}

}  // namespace zr::synth
