/*
 * Builds a synthetic VTC data set and writes it with its companions. MakeVtc checks the settings
 * and generates four AR(1) region series with lagged coupling. It places each region as a sphere
 * in the grid, fills every voxel's time course and optionally lays out alternating Rest and Task
 * blocks. WriteSynthVtc then writes an optional PRT, the VTC, a VOI container and a truth JSON.
 * VtcHeaderBytes serialises the header for versions 2 or 3, both for writing and for the data
 * offset recorded in the truth.
 */
#include "synth/vtc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_file.h"
#include "synth/prt.h"
#include "synth/random.h"
#include "zrfiles/container.h"

namespace zr::synth {
namespace {

// Each stream number goes with the seed to its own Random object: the region series, the
// background noise and the per-voxel noise of regions. Draws in one therefore never move the
// sequence of another.
constexpr uint64_t kBackgroundStream = 50, kRegionStream = 51, kRegionNoiseStream = 52;

// Little-endian two's complement, low byte first: -1 becomes 0xFF 0xFF. A value outside 16 bits
// throws and names the field.
void PutI16(std::vector<uint8_t>& b, int v, const char* field) {
  if (v < -32768 || v > 32767) throw std::invalid_argument(std::string(field) + " beyond 16 bits");
  b.push_back(uint8_t(v & 0xFF));
  b.push_back(uint8_t((v >> 8) & 0xFF));
}
// The float's bits are written low byte first, taken from the integer value of its bit pattern.
void PutF32(std::vector<uint8_t>& b, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(u >> (8 * i)));
}
// Names are NUL-terminated on disk, so an embedded NUL would cut the name short; such a name is
// refused.
void PutName(std::vector<uint8_t>& b, const std::string& name) {
  if (name.find('\0') != std::string::npos) throw std::invalid_argument("VTC name with a NUL");
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
}

// The regions' series: c drives the reference x, x drives b, d is on its own; all AR(1).
std::vector<std::vector<double>> CoupledSeries(const VtcSettings& s) {
  // One generator feeds all four series in a fixed draw order per step (c, x, b, d). Reordering
  // the lines changes every series for a given seed.
  Random random(s.seed, kRegionStream);
  // The series start at zero, and 100 + lag leading steps are discarded. With lag 2 and 50
  // volumes, n is 152 and samples 102 to 151 are kept.
  const int burnIn = 100 + s.lag;
  const int n = burnIn + s.volumes;
  std::vector<double> x(n, 0.0), b(n, 0.0), c(n, 0.0), d(n, 0.0);
  for (int t = 1; t < n; ++t) {
    // During the first lag steps from is clamped to 0, so coupling reads the zero start value;
    // these steps fall inside the burn-in.
    const int from = std::max(t - s.lag, 0);
    c[t] = s.ar * c[t - 1] + random.Gaussian();
    x[t] = s.ar * x[t - 1] + s.coupling * c[from] + random.Gaussian();
    b[t] = s.ar * b[t - 1] + s.coupling * x[from] + random.Gaussian();
    d[t] = s.ar * d[t - 1] + random.Gaussian();
  }
  std::vector<std::vector<double>> series;
  // The output order x, b, c, d matches MakeVtc's names Reference, Driven, Driving, Independent,
  // which index series by position.
  for (const auto* v : {&x, &b, &c, &d}) {
    std::vector<double> kept(v->begin() + burnIn, v->end());
    // Scaling after generation multiplies the whole series, coupling terms included, by amplitude.
    for (double& k : kept) k *= s.amplitude;
    series.push_back(std::move(kept));
  }
  return series;
}

// VMR offsets d from a grid voxel's corner coordinate that round back to it:
// floor(d / resolution + 0.5) = 0.
std::vector<int> RoundingOffsets(int resolution) {
  std::vector<int> d;
  // Yields resolution offsets centred on zero. Resolution 1 gives {0}, 2 gives {-1, 0}, 3 gives
  // {-1, 0, 1} and 4 gives {-2, -1, 0, 1}. For resolution 2, d = 1 would give floor(1) = 1, so it
  // is excluded.
  for (int k = -(resolution / 2); k <= (resolution + 1) / 2 - 1; ++k) d.push_back(k);
  return d;
}

// Range checks run before any generation, and each message names the command-line option that is
// out of range.
void Validate(const VtcSettings& s) {
  for (int d : s.dims)
    if (d < 4 || d > 256) throw std::invalid_argument("--dims must lie in 4..256 per axis");
  if (s.volumes < 10 || s.volumes > 5000)
    throw std::invalid_argument("--volumes must lie in 10..5000");
  if (s.resolution < 1 || s.resolution > 8)
    throw std::invalid_argument("--resolution must lie in 1..8");
  // The box end, start + dims x resolution, must not pass 256. Start 60, 12 voxels at resolution 3
  // end at 96.
  for (int k = 0; k < 3; ++k)
    if (s.start[k] < 0 || s.start[k] + s.dims[k] * s.resolution > 256)
      throw std::invalid_argument("the box must lie inside a 256 VMR");
  if (s.version != 2 && s.version != 3) throw std::invalid_argument("--version must be 2 or 3");
  if (s.version == 2 && s.float_data)
    throw std::invalid_argument("a version-2 VTC holds 16-bit data only");
  if (s.protocol != "none" && s.protocol != "volumes" && s.protocol != "msec")
    throw std::invalid_argument("--protocol must be none, volumes or msec");
  if (s.block < 2) throw std::invalid_argument("--block must be at least 2");
  // The negated form also rejects NaN, as do the checks on radius and TR below.
  if (!(std::fabs(s.ar) < 1)) throw std::invalid_argument("--ar must lie in (-1, 1)");
  if (s.lag < 1 || s.lag > 10) throw std::invalid_argument("--lag must lie in 1..10");
  if (!(s.radius >= 0 && s.radius <= 4)) throw std::invalid_argument("--radius must lie in 0..4");
  if (!(s.tr_ms > 0)) throw std::invalid_argument("--tr must be positive");
}

}  // namespace

// Field order differs by version. Version 3 adds a protocol count, a reserved word, a data-type
// code and a reference-space byte. Version 2 always writes a protocol name and ends with two zero
// floats and two reserved words.
std::vector<uint8_t> VtcHeaderBytes(const VtcFileHeader& h) {
  if (h.version != 2 && h.version != 3) throw std::invalid_argument("VTC version 2 or 3 only");
  std::vector<uint8_t> b;
  PutI16(b, h.version, "version");
  PutName(b, h.source);
  if (h.version == 3) PutI16(b, h.linked ? 1 : 0, "protocols");
  // Version 2 writes the name even when unlinked; an empty name becomes a single NUL byte.
  if (h.version == 2 || h.linked) PutName(b, h.protocol);
  if (h.version == 3) {
    PutI16(b, 0, "reserved");
    // Data-type code 2 marks float values, 1 marks 16-bit values.
    PutI16(b, h.floatData ? 2 : 1, "data type");
  }
  PutI16(b, h.volumes, "volumes");
  PutI16(b, h.resolution, "resolution");
  // The six box values are the start and end per axis, as MakeVtc stores them.
  for (int c : h.box) PutI16(b, c, "box");
  if (h.version == 3) {
    // Version 3 stores a zero byte, then the reference-space code as one byte (MakeVtc sets 3 with
    // Talairach, 1 otherwise).
    b.push_back(0);
    b.push_back(uint8_t(h.referenceSpace));
  } else {
    PutI16(b, 0, "reserved");
  }
  PutF32(b, h.tr);
  if (h.version == 2) {
    PutF32(b, 0);
    PutF32(b, 0);
    PutI16(b, 0, "reserved");
    PutI16(b, 0, "reserved");
  }
  return b;
}

void WriteVtc(const std::string& path, const VtcFileHeader& h, const std::vector<float>& values) {
  std::vector<uint8_t> bytes = VtcHeaderBytes(h);
  // Float values are written only for version 3 with floatData; any other header gets 16-bit
  // values, whatever floatData says.
  const bool isFloat = h.version == 3 && h.floatData;
  // Reserves room for the values after the header: 4 bytes each for float, 2 for 16-bit.
  bytes.reserve(bytes.size() + values.size() * (isFloat ? 4 : 2));
  for (float v : values) {
    if (isFloat) {
      PutF32(bytes, v);
    } else {
      // The 16-bit path maps NaN to 0, clamps to 0..32767 and rounds: -5 gives 0, 40000 gives
      // 32767 and 100.6 gives 101.
      const long w = std::isnan(v) ? 0 : std::lround(std::clamp(v, 0.0f, 32767.0f));
      bytes.push_back(uint8_t(w & 0xFF));
      bytes.push_back(uint8_t(w >> 8));
    }
  }
  WritePlainFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Returns the header, regions, couplings, voxel values and protocol that WriteSynthVtc turns into
// files. Invalid settings throw before any work.
SynthVtc MakeVtc(const VtcSettings& s) {
  Validate(s);
  SynthVtc v;
  v.settings = s;
  VtcFileHeader& h = v.header;
  h.version = s.version;
  h.floatData = s.float_data;
  h.volumes = s.volumes;
  h.resolution = s.resolution;
  for (int k = 0; k < 3; ++k) {
    // The box end is start + dims x resolution. Start 60 with 12 voxels at resolution 3 gives the
    // pair 60, 96.
    h.box[2 * k] = s.start[k];
    h.box[2 * k + 1] = s.start[k] + s.dims[k] * s.resolution;
  }
  h.tr = float(s.tr_ms);
  h.referenceSpace = s.talairach ? 3 : 1;

  const std::vector<std::vector<double>> series = CoupledSeries(s);
  // Names match the order of CoupledSeries' output, so series[r] belongs to names[r].
  const char* const names[] = {"Reference", "Driven", "Driving", "Independent"};
  // Centres lie at a quarter or three quarters of each in-plane axis and at mid-depth. With nx 12,
  // x is lround(2.75) = 3 or lround(8.25) = 8; with nz 8, z is lround(3.5) = 4.
  const double where[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  const int nx = s.dims[0], ny = s.dims[1], nz = s.dims[2];
  // Grid index is (z x ny + y) x nx + x, with x fastest. A value of -1 marks background, anything
  // else the owning region; the voxel loop below uses the same index.
  std::vector<int> owner(std::size_t(nx) * ny * nz, -1);
  // Reach is the radius rounded up, giving the bounding cube; the squared-distance test then keeps
  // the sphere. A radius of 0 keeps only the centre.
  const int reach = int(std::ceil(s.radius));
  const std::vector<int> offsets = RoundingOffsets(s.resolution);
  for (int r = 0; r < 4; ++r) {
    VtcRegion region{names[r],
                     {int(std::lround(where[r][0] * (nx - 1))),
                      int(std::lround(where[r][1] * (ny - 1))), int(std::lround(0.5 * (nz - 1)))},
                     {},
                     {},
                     series[r]};
    for (int z = region.centre[2] - reach; z <= region.centre[2] + reach; ++z)
      for (int y = region.centre[1] - reach; y <= region.centre[1] + reach; ++y)
        for (int x = region.centre[0] - reach; x <= region.centre[0] + reach; ++x) {
          const int dx = x - region.centre[0], dy = y - region.centre[1], dz = z - region.centre[2];
          // Voxels outside the grid are dropped, so a region near an edge is clipped rather than
          // refused.
          if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz ||
              dx * dx + dy * dy + dz * dz > s.radius * s.radius)
            continue;
          int& o = owner[(std::size_t(z) * ny + y) * nx + x];
          // A voxel claimed by two regions throws, so the regions never share voxels.
          if (o >= 0) throw std::invalid_argument("--dims too small for four separate regions");
          o = r;
          // Both grid and vois are flat x, y, z triples.
          region.grid.insert(region.grid.end(), {x, y, z});
          // Each grid voxel expands into resolution-cubed VMR voxels, whose offsets round back to
          // that grid voxel.
          for (int ez : offsets)
            for (int ey : offsets)
              for (int ex : offsets) {
                const int vx = s.start[0] + x * s.resolution + ex;
                const int vy = s.start[1] + y * s.resolution + ey;
                const int vz = s.start[2] + z * s.resolution + ez;
                // Example: VMR voxel (60, 63, 72) becomes (128 - 72, 128 - 60, 128 - 63) = (56,
                // 68, 65).
                if (s.talairach)
                  region.vois.insert(region.vois.end(), {128 - vz, 128 - vx, 128 - vy});
                else
                  region.vois.insert(region.vois.end(), {vx, vy, vz});
              }
        }
    v.regions.push_back(std::move(region));
  }
  // This records what CoupledSeries built: c (Driving) feeds x (Reference), which feeds b
  // (Driven), both at the same lag and coefficient.
  v.couplings = {{"Driving", "Reference", s.lag, s.coupling},
                 {"Reference", "Driven", s.lag, s.coupling}};

  // Voxels: baseline, drift, and either a region's series with a little voxel noise or
  // AR(1) background noise of the same amplitude.
  Random background(s.seed, kBackgroundStream), regionNoise(s.seed, kRegionNoiseStream);
  // With innovations scaled by sqrt(1 - ar²), the AR(1) background keeps standard deviation
  // amplitude, the same as its first value drawn below. Example: ar 0.6, amplitude 10 gives
  // innovation 8.
  const double innovation = s.amplitude * std::sqrt(1 - s.ar * s.ar);
  v.values.resize(owner.size() * std::size_t(s.volumes));
  for (std::size_t voxel = 0; voxel < owner.size(); ++voxel) {
    // Values are stored voxel by voxel, all volumes of one voxel contiguous.
    float* out = &v.values[voxel * std::size_t(s.volumes)];
    // One background draw is made for every voxel, region or not, so the background sequence
    // depends on which voxels the regions cover.
    double noise = s.amplitude * background.Gaussian();
    for (int t = 0; t < s.volumes; ++t) {
      const double level = s.baseline + s.drift * t;
      // Voxels of one region share its series and differ only by their own noise of SD
      // region_noise x amplitude. Baseline and drift apply to every voxel.
      if (owner[voxel] >= 0) {
        out[t] = float(level + series[owner[voxel]][t] +
                       s.region_noise * s.amplitude * regionNoise.Gaussian());
      } else {
        if (t > 0) noise = s.ar * noise + innovation * background.Gaussian();
        out[t] = float(level + noise);
      }
    }
  }

  if (s.protocol != "none") {
    ProtocolBlock rest{"Rest", {}}, task{"Task", {}};
    // Blocks of block volumes, counted from 1, alternate starting with Rest, and the last block is
    // cut at volumes. With 10 volumes and block 4: Rest 1-4, Task 5-8, Rest 9-10.
    for (int first = 1, k = 0; first <= s.volumes; first += s.block, ++k)
      (k % 2 == 0 ? rest : task)
          .intervals.push_back({first, std::min(first + s.block - 1, s.volumes)});
    v.protocol = {rest, task};
  }
  return v;
}

void WriteSynthVtc(const SynthVtc& v, const std::string& out) {
  const std::string suffix = ".vtc";
  // The name must end in ".vtc" and be longer than it, so ".vtc" alone is refused. All companion
  // names derive from base.
  if (out.size() <= suffix.size() ||
      out.compare(out.size() - suffix.size(), suffix.size(), suffix) != 0)
    throw std::invalid_argument("--out must end in .vtc");
  const std::string base = out.substr(0, out.size() - suffix.size());
  const VtcSettings& s = v.settings;
  // Linking is set on a copy, so v.header keeps linked false and no protocol name.
  VtcFileHeader h = v.header;
  const std::string prtPath = base + ".prt";
  if (!v.protocol.empty()) {
    h.linked = true;
    // Only the PRT's file name goes into the header, not its folder.
    h.protocol = std::filesystem::path(prtPath).filename().string();
    const bool msec = s.protocol == "msec";
    std::vector<PrtCondition> conditions;
    for (const ProtocolBlock& b : v.protocol) {
      PrtCondition c{b.name, {}, {}};
      // In milliseconds, volume k spans [(k - 1) TR, k TR).
      for (const ProtocolInterval& i : b.intervals)
        c.intervals.emplace_back(msec ? (i.first - 1) * s.tr_ms : i.first,
                                 msec ? i.last * s.tr_ms - 1 : i.last);
      // Rest gets grey (128 on each channel); Task keeps the colour its initialisation gave.
      if (b.name != "Task") c.colour[0] = c.colour[1] = c.colour[2] = 128;
      conditions.push_back(std::move(c));
    }
    // The PRT is written before the VTC, then the VOI set and the truth follow. A throw at a later
    // step leaves the earlier files on disk.
    WritePrt(prtPath, msec ? PrtTime::Msec : PrtTime::Volumes, "Synthetic Granger run", conditions);
  }
  WriteVtc(out, h, v.values);

  zrfiles::Container set;
  set.kind = "VOI set";
  set.fields["reference_space"] = s.talairach ? 3 : 1;
  set.fields["names"] = nlohmann::json::array();
  for (std::size_t k = 0; k < v.regions.size(); ++k) {
    const VtcRegion& r = v.regions[k];
    set.fields["names"].push_back(r.name);
    // Each region becomes an N x 3 int32 array of its VMR voxels, named by its position in the
    // regions list.
    set.arrays["voi_" + std::to_string(k)] = zrfiles::makeArray(
        zrfiles::DType::Int32, {static_cast<int64_t>(r.vois.size() / 3), 3}, r.vois);
  }
  std::string error;
  // writeContainer reports failure through its return value and error, which is rethrown.
  if (!zrfiles::writeContainer(base + "_vois.zrc", set, error)) throw std::runtime_error(error);

  nlohmann::json truth;
  truth["vtc"] = {{"version", h.version},
                  {"data_type", h.version == 3 && h.floatData ? "float" : "uint16"},
                  {"volumes", h.volumes},
                  {"resolution", h.resolution},
                  {"box", h.box},
                  {"dims", s.dims},
                  {"tr_ms", h.tr},
                  {"data_offset", VtcHeaderBytes(h).size()},
                  {"linked_protocol", h.version == 2 || h.linked ? h.protocol : ""}};
  truth["baseline"] = s.baseline;
  truth["drift_per_volume"] = s.drift;
  truth["amplitude"] = s.amplitude;
  truth["ar_coefficient"] = s.ar;
  truth["region_noise"] = s.region_noise;
  truth["reference_space"] = s.talairach ? "Talairach" : "VMR";
  truth["seed"] = s.seed;
  truth["regions"] = nlohmann::json::array();
  for (const VtcRegion& r : v.regions)
    truth["regions"].push_back({{"name", r.name},
                                {"centre", r.centre},
                                {"grid_voxels", r.grid},
                                {"voi_voxels", r.vois.size() / 3},
                                {"series", r.series}});
  truth["couplings"] = nlohmann::json::array();
  for (const VtcCoupling& c : v.couplings)
    truth["couplings"].push_back(
        {{"from", c.from}, {"to", c.to}, {"lag", c.lag}, {"coefficient", c.coefficient}});
  if (!v.protocol.empty()) {
    truth["protocol"] = {{"file", h.protocol}, {"unit", s.protocol}};
    for (const ProtocolBlock& b : v.protocol) {
      nlohmann::json intervals = nlohmann::json::array();
      for (const ProtocolInterval& i : b.intervals) intervals.push_back({i.first, i.last});
      truth["protocol"]["conditions"].push_back({{"name", b.name}, {"intervals", intervals}});
    }
  }
  WriteJsonFile(truth, base + "_truth.json", 2);
}

}  // namespace zr::synth
