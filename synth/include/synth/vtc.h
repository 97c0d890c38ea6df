// Synthetic VTCs for the Granger tests, the demo and the benchmarks: a box of AR(1) noise on a
// baseline with a linear drift, and regions whose series are coupled in known directions and
// at known lags; written as a VTC file, its VOIs (the host's container), an optional protocol
// and the truth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

// ---- The VTC writer of the generators --------------------------------------------------

// What a written VTC header holds. Version 2 always has a protocol-name field and 16-bit
// values; version 3 has the linked-protocol count (the name only when it is 1) and a data type.
struct VtcFileHeader {
  int version = 3;
  std::string source = "synthetic.fmr";
  bool linked = false;  // version 3: one linked protocol
  std::string protocol;
  bool floatData = true;  // version 3 only; version 2 is always 16-bit
  int volumes = 0;
  int resolution = 3;
  int box[6] = {};  // XStart, XEnd, YStart, YEnd, ZStart, ZEnd (VMR coordinates)
  float tr = 2000.0f;
  int referenceSpace = 1;  // version 3's second flag byte
};

// The header's bytes (little-endian); throws std::invalid_argument for a layout the format
// cannot hold (versions other than 2 and 3, names with a NUL, fields beyond 16 bits).
std::vector<uint8_t> VtcHeaderBytes(const VtcFileHeader& header);
// Writes header and values (voxel by voxel, x fastest, each voxel's volumes together): float,
// or 16-bit words rounded and clamped to 0..32767. Throws std::runtime_error naming the file
// when it cannot be written whole.
void WriteVtc(const std::string& path, const VtcFileHeader& header,
              const std::vector<float>& values);

// ---- Coupled regions ---------------------------------------------------------------------

struct VtcSettings {
  int dims[3] = {12, 12, 8};  // grid voxels along x, y, z
  int volumes = 200;
  int resolution = 3;
  int start[3] = {60, 60, 60};  // box start in VMR coordinates
  double tr_ms = 2000;
  int version = 3;
  bool float_data = true;
  std::string protocol = "none";  // none, volumes or msec
  int block = 20;                 // protocol block length in volumes
  bool talairach = false;         // VOIs in Talairach coordinates
  double ar = 0.5;                // AR(1) coefficient of every series
  double coupling = 0.6;          // coefficient of each coupling
  int lag = 1;                    // in volumes
  double radius = 1.5;            // of each region, in grid voxels
  double baseline = 1000;
  double drift = 0.05;        // per volume
  double amplitude = 20;      // of the region series and the background noise
  double region_noise = 0.1;  // voxel noise inside a region, relative to the amplitude
  uint64_t seed = 1;
};

struct VtcRegion {
  std::string name;
  int centre[3];               // grid voxel
  std::vector<int> grid;       // x, y, z per grid voxel
  std::vector<int32_t> vois;   // the VOI's x, y, z triplets (VMR or Talairach coordinates)
  std::vector<double> series;  // amplitude · the region's coupled series, per volume
};

struct VtcCoupling {
  std::string from, to;
  int lag;
  double coefficient;
};

struct ProtocolInterval {
  int first, last;  // volumes, 1-based, inclusive
};
struct ProtocolBlock {
  std::string name;
  std::vector<ProtocolInterval> intervals;
};

struct SynthVtc {
  VtcSettings settings;
  VtcFileHeader header;
  std::vector<float> values;  // voxel by voxel, volumes together
  std::vector<VtcRegion> regions;
  std::vector<VtcCoupling> couplings;
  std::vector<ProtocolBlock> protocol;  // empty without a protocol
};

// Regions "Reference", "Driven" (by the reference), "Driving" (the reference) and
// "Independent"; every other voxel is independent AR(1) noise.
SynthVtc MakeVtc(const VtcSettings& settings);

// Writes NAME.vtc, NAME_vois.zrc, NAME_truth.json and, with a protocol, NAME.prt, for `out` =
// NAME.vtc.
void WriteSynthVtc(const SynthVtc& vtc, const std::string& out);

}  // namespace zr::synth
