// The description of one Granger run: global settings (with their defaults and the optional
// "GCMPlugin.ini" that overrides them), the reference regions and the conditions.
//
// One engine serves both modules; the few forms in which they differ are a run-time choice
// each module makes once (`selectVariant`).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

struct VOI_Header;

namespace gcm {

// The forms of one module. The multi-subject one writes its results beside the first
// subject's VTC, always computes the INST and dGCM maps ("MapTypesComputed=" is read and left
// aside) and accepts every VTC version from 2 on; the single-subject one takes versions 2 and 3.
struct Variant {
  bool multiSubject;
  const char* version;  // the plug-in's version, in the banner and the result log
  const char* prompt;   // begins the engine's log lines
};
inline constexpr Variant SINGLE_SUBJECT{false, "1.6", "GCM>"};
inline constexpr Variant MULTI_SUBJECT{true, "1.5", "// GCM>"};

// The forms in use: the single-subject ones until a module selects others, which it does
// before it uses the engine.
const Variant& variant();
void selectVariant(const Variant& forms);

enum MapType { REF2VOX = 0, VOX2REF = 1, INST = 2, DGCM = 3, DGCM_IT = 4, DGCM_RC = 5 };
inline constexpr int NUM_MAPTYPES = 6;
// Keywords of the map types, indexed by value.
inline constexpr const char* MAPTYPE_NAMES[NUM_MAPTYPES] = {"REF2VOX", "VOX2REF", "INST",
                                                            "DGCM",    "DGCM_IT", "DGCM_RC"};

// Ordered ascending by value, so every loop over it runs in ascending order.
using MapTypeSet = std::set<MapType>;
extern const MapTypeSet DEF_T_MAPTYPES;
extern const std::vector<float> DEF_QS;

// One interval of one VTC: first and last volume, 1-based, both inclusive.
struct GCM_intv {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

struct GCM_VTC_intv_set {
  std::string srcPath;  // the VTC the reference time course is taken from
  std::string trgPath;  // the VTC whose voxels are analysed
  std::vector<GCM_intv> intvs;
};

struct GCM_Cond_Pars {
  std::string name;
  std::vector<GCM_VTC_intv_set> vtcIntvSets;

  void addVTCPair(const std::string& src, const std::string& trg);
  bool isVTCPairSelected(const std::string& src, const std::string& trg) const;
};

struct GCM_VOI_Pars {
  std::string name;
  int voiIndex = -1;  // in the host's VOI list
  int nrOfVoxels = 0;
  // The host's x, y, z triplets; valid while the host's VOI set stays loaded.
  const int* voxels = nullptr;
  int talairach = 0;  // nonzero: the coordinates are in Talairach space
};

struct GCM_Pars {
  GCM_Pars();

  MapTypeSet mapTypes;
  std::vector<float> qs;  // FDR q values, ascending
  int CVConstantForFDR = 2;
  int AutoRegressionOrder = 1;
  std::string resultPrefix;
  std::uint16_t FirstTimePointInclusionThres = 100;
  bool ShowVerboseProgressLog = true;
  int NumSurrogateSimulations = 1000;
  int NumDiscardedSimulatedTimePoints = 100;
  float DGCM_ITInstLowerThres = 0.05f;
  float DGCM_RCUpperThres = 0.7f;
  bool SeparateSourceTargetVTCs = false;
  float MapScaleFactor = 100.0f;
  std::vector<GCM_VOI_Pars> vois;
  std::vector<GCM_Cond_Pars> conds;
  int XStart = -1, XEnd = -1, YStart = -1, YEnd = -1, ZStart = -1, ZEnd = -1;
  int resolution = -1;
  int nVolsMax = -1;  // the largest volume count of the selected VTCs

  // The name and voxel count come from the host's record.
  void addVOI(int index, const VOI_Header& voi, const int* voxels, int talairach);
  void addCond(const std::string& name);
  bool isCondSelected(const std::string& name) const;
};

// Adds the map type whose keyword is exactly `text`; otherwise writes the message and
// returns false.
bool addMapType(const std::string& text, MapTypeSet& set, std::ostream& msg);

// Reads "GCMPlugin.ini". True when the whole file was valid. On the first bad line the reader
// writes one message (no line end) and returns false; the lines before it stay applied.
bool loadINIFile(std::istream& in, GCM_Pars& pars, std::ostream& msg);

}  // namespace gcm
