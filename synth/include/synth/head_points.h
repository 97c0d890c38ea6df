// Head points for the channel-configuration update: three fiducials and EEG electrodes on a
// spherical scalp in the MEG head frame (x to the nose, y to the left ear, z up, millimetres),
// written as an SFH file that the host has registered to a head mesh (its registration block
// appended: translation, rotation angles in degrees about X, Y and Z, scale, and centre), with
// the truth: every electrode's position in the host frame and as a channel configuration
// stores it (128 less in each coordinate).
//
// The registration maps a head-frame point (x, y, z) to the host frame by the axis change
// p = (c1 - y, c2 - z, c3 - x), the rotation q = Rz(a3) Ry(a2) Rx(a1) p, the translation
// r = q + t and the scaling about the centre (r - c) * s + c.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

struct HeadPointSettings {
  unsigned electrodes = 8;
  double radius_mm = 90;
  std::array<double, 3> translation{2.5, -1.25, 4};
  std::array<double, 3> angles{10, -20, 30};  // degrees about X, Y, Z
  std::array<double, 3> scale{1.05, 0.95, 1.1};
  std::array<double, 3> centre{127.5, 130, 126};
  std::string mesh = "head.srf";  // the mesh named in the registration block
  uint64_t seed = 1;
};

struct HeadPoint {
  std::string label;
  std::array<double, 3> head;  // MEG head frame, as written to the file
  std::array<double, 3> host;  // host frame after the registration
};

struct HeadPoints {
  HeadPointSettings settings;     // with the registration as written to the file
  std::vector<HeadPoint> points;  // the fiducials Nz, LPA, RPA, then the electrodes
};

// Throws std::invalid_argument for settings that make no head (no electrodes, a radius that
// is not positive, a scale factor of 0).
HeadPoints MakeHeadPoints(const HeadPointSettings& settings);

// The registration of a head-frame point into the host frame (see above).
std::array<double, 3> RegisterHeadPoint(const HeadPointSettings& registration,
                                        const std::array<double, 3>& point);

// Writes NAME.sfh and NAME_truth.json for `out` = NAME.sfh; throws std::runtime_error when a
// file cannot be written, std::invalid_argument when the name does not end in ".sfh".
void WriteHeadPoints(const HeadPoints& points, const std::string& out);

}  // namespace zr::synth
