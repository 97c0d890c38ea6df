/*
 * Generates head-surface points (three fiducials and randomly placed electrodes on a sphere), maps
 * each into host coordinates through a known registration, and writes them as an .sfh file plus a
 * JSON truth. MakeHeadPoints rounds every registration value and head coordinate to the six
 * decimals the file holds before RegisterHeadPoint is applied, so the truth agrees with what a
 * reader computes from the file. WriteHeadPoints needs the result of MakeHeadPoints because it
 * treats the first three points as the fiducials.
 */
#include "synth/head_points.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "json_file.h"
#include "synth/random.h"

namespace zr::synth {
namespace {

// The value as the file holds it ("%f", six decimals), so that the truth is computed from
// what a reader of the file gets.
double AsWritten(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return std::strtod(text, nullptr);
}

// Rotates (a, b) counter-clockwise in their plane by the given number of degrees; 90 turns (1, 0)
// into (0, 1).
void Rotate(double angle_deg, double& a, double& b) {
  const double r = angle_deg * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
  const double a2 = c * a - s * b, b2 = s * a + c * b;
  a = a2;
  b = b2;
}

}  // namespace

std::array<double, 3> RegisterHeadPoint(const HeadPointSettings& g,
                                        const std::array<double, 3>& in) {
  const auto& c = g.centre;
  // Maps head axes to host axes, each flipped about the centre: host x comes from head y, y from
  // head z, and z from head x. With centre 128 on every axis and R = 100, Nz (100, 0, −10) becomes
  // (128, 138, 28) before rotation.
  double x = c[0] - in[1], y = c[1] - in[2], z = c[2] - in[0];
  Rotate(g.angles[0], y, z);  // about X
  Rotate(g.angles[1], z, x);  // about Y
  Rotate(g.angles[2], x, y);  // about Z
  const double r[3] = {x + g.translation[0], y + g.translation[1], z + g.translation[2]};
  std::array<double, 3> out;
  // Scaling is applied about the centre, so the centre itself does not move.
  for (int k = 0; k < 3; ++k) out[k] = (r[k] - c[k]) * g.scale[k] + c[k];
  return out;
}

HeadPoints MakeHeadPoints(const HeadPointSettings& settings) {
  if (settings.electrodes == 0 || settings.electrodes > 1000)
    throw std::invalid_argument("--electrodes must lie in 1 to 1000");
  // The negated comparison also rejects NaN.
  if (!(settings.radius_mm > 0) || !std::isfinite(settings.radius_mm))
    throw std::invalid_argument("--radius must be a positive number of millimetres");
  HeadPoints result;
  result.settings = settings;
  for (auto* v : {&result.settings.translation, &result.settings.angles, &result.settings.scale,
                  &result.settings.centre})
    for (double& x : *v) {
      if (!std::isfinite(x)) throw std::invalid_argument("the registration must be finite");
      // Registration values are rounded to their written form before use, so a scale of 1e-7
      // becomes 0 and is rejected just below.
      x = AsWritten(x);
    }
  for (double s : result.settings.scale)
    if (s == 0) throw std::invalid_argument("--scale must not be 0");
  const double R = settings.radius_mm;
  std::vector<HeadPoint>& points = result.points;
  // The fiducials come first, in the order Nz, LPA, RPA, because WriteHeadPoints reads positions
  // 0–2 as fiducials.
  points.push_back({"Nz", {R, 0, -0.1 * R}, {}});
  points.push_back({"LPA", {0, 0.8 * R, -0.25 * R}, {}});
  points.push_back({"RPA", {0, -0.8 * R, -0.25 * R}, {}});
  // Electrodes spread over the scalp above the ears: polar angle 10-80 degrees from the top.
  Random random(settings.seed, 1);
  for (unsigned e = 0; e < settings.electrodes; ++e) {
    // The polar angle is measured from the top, so z = R·cos(polar) stays above the level of the
    // equator.
    const double polar = random.Uniform(10, 80) * std::numbers::pi / 180;
    const double azimuth = random.Uniform(0, 2 * std::numbers::pi);
    // Electrodes are labelled E1, E2, and so on, in generation order.
    points.push_back({std::string("E").append(std::to_string(e + 1)),
                      {R * std::sin(polar) * std::cos(azimuth),
                       R * std::sin(polar) * std::sin(azimuth), R * std::cos(polar)},
                      {}});
  }
  for (HeadPoint& p : points) {
    for (double& x : p.head) x = AsWritten(x);
    p.host = RegisterHeadPoint(result.settings, p.head);
  }
  return result;
}

void WriteHeadPoints(const HeadPoints& h, const std::string& out) {
  // The path needs at least one character before ".sfh".
  if (out.size() < 5 || out.substr(out.size() - 4) != ".sfh")
    throw std::invalid_argument("--out must end in .sfh");
  const std::string base = out.substr(0, out.size() - 4);
  const HeadPointSettings& g = h.settings;
  {
    std::string file;
    char line[512];
    std::snprintf(line, sizeof line, "NrOfPoints: %zu\n", h.points.size());
    file += line;
    for (const HeadPoint& p : h.points) {
      // Each point is written in the head frame, followed by four fixed integers.
      std::snprintf(line, sizeof line, "%s \t %f \t %f \t %f \t %i \t %i \t %i \t %i\n",
                    p.label.c_str(), p.head[0], p.head[1], p.head[2], 3, 255, 0, 0);
      file += line;
    }
    // The block the host appends when it registers the file to a mesh.
    file += "Coregistration to mesh: " + g.mesh + "\n";
    std::snprintf(line, sizeof line, "%f %f %f %f %f %f %f %f %f\n", g.translation[0],
                  g.translation[1], g.translation[2], g.angles[0], g.angles[1], g.angles[2],
                  g.scale[0], g.scale[1], g.scale[2]);
    file += line;
    file += "Fiducials found:\n";
    for (int f = 0; f < 3; ++f) {
      // The first fiducial is written as NAS rather than its label Nz. The fiducial lines carry
      // host coordinates, not head coordinates.
      std::snprintf(line, sizeof line, "%s %f %f %f\n", f == 0 ? "NAS" : h.points[f].label.c_str(),
                    h.points[f].host[0], h.points[f].host[1], h.points[f].host[2]);
      file += line;
    }
    file += "RMS error: 0.0 mm\n";
    std::snprintf(line, sizeof line, "%f %f %f\n", g.centre[0], g.centre[1], g.centre[2]);
    file += line;
    WritePlainFile(out, file);
  }
  nlohmann::json truth;
  truth["generator"] = "zrsynth head-points";
  truth["file"] = std::filesystem::path(out).filename().string();
  truth["registration"] = {{"translation", g.translation},
                           {"angles_deg", g.angles},
                           {"scale", g.scale},
                           {"centre", g.centre},
                           {"mesh", g.mesh}};
  truth["model"] =
      "host = (Rz(a3) Ry(a2) Rx(a1) (c1 - y, c2 - z, c3 - x) + t - c) * s + c for a head-frame "
      "point (x, y, z); a channel configuration stores host - 128";
  truth["settings"] = {{"electrodes", g.electrodes}, {"radius_mm", g.radius_mm}, {"seed", g.seed}};
  nlohmann::json points = nlohmann::json::array(), stored = nlohmann::json::array();
  for (std::size_t i = 0; i < h.points.size(); ++i) {
    const HeadPoint& p = h.points[i];
    points.push_back({{"label", p.label},
                      {"role", i < 3 ? "fiducial" : "electrode"},
                      {"head", p.head},
                      {"host", p.host}});
    // Only electrodes are stored here, in host coordinates minus 128, as the model string states.
    if (i >= 3) stored.push_back({p.host[0] - 128, p.host[1] - 128, p.host[2] - 128});
  }
  truth["points"] = points;
  truth["ccd_positions"] = stored;
  WriteJsonFile(truth, base + "_truth.json", 2);
}

}  // namespace zr::synth
