// Synthetic maps for the map similarity plot: S studies x C classes of volume and surface
// maps, each map its class's pattern plus its study's pattern plus noise, labelled in both of
// the host's naming schemes ("Study : Class" and "Class_Trial"), with a VOI set, a POI set, a
// mask over the map grid, a mesh for the surface maps and the truth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

struct MdssSettings {
  int studies = 2;
  int classes = 3;
  int dims[3] = {6, 5, 4};  // map grid, x y z
  int start[3] = {100, 100, 100};
  int resolution = 3;
  int vertices = 120;
  double classWeight = 1.0;  // scale of the class patterns
  double studyWeight = 0.4;  // scale of the study patterns
  double noise = 0.3;        // sd of every map's own noise
  uint64_t seed = 1;
};

struct SynthMdss {
  MdssSettings settings;
  std::vector<std::string> classNames, studyNames;
  // volume[s][c] (grid voxels, x fastest) and surface[s][c] (vertices) of study s, class c.
  std::vector<std::vector<std::vector<float>>> volume, surface;
  std::vector<float> meshVertices;  // x, y, z per vertex
};

SynthMdss MakeMdss(const MdssSettings& settings);

// The map names of study s and class c in the two schemes.
std::string StudyFormName(const SynthMdss& m, int study, int cls);
std::string TrialFormName(const SynthMdss& m, int study, int cls);

// Writes, in the host's container: BASE_study.vmp and BASE_trial.vmp (volume maps, ordered
// study by study and class by class), BASE_study.smp and BASE_trial.smp (surface maps, the
// same), BASE_vois.zrc (VMR space: "Block" and "Row"), BASE_pois.zrc ("Patch"),
// BASE_mask.zrc; and BASE_mesh.npy (the mesh, (vertices, 3) <f4) and BASE_truth.json (each
// map's study and class per file, the regions as grid cells or vertices). Throws
// std::runtime_error naming a file that cannot be written.
void WriteMdss(const SynthMdss& m, const std::string& base);

// The plots of all maps ("Unclassified") a zrhost transcript recorded, scored against the
// truth of the map file they show: the mean distance between points of one class and between
// points of different classes.
struct MdssPlotSummary {
  std::string title;
  int points = 0;
  double within = 0, between = 0;
  bool Separates() const { return between > within; }
};
// Throws std::runtime_error when a file cannot be read or does not hold what it should.
std::vector<MdssPlotSummary> SummariseMdss(const std::string& transcript, const std::string& truth,
                                           const std::string& mapsFile);

}  // namespace zr::synth
