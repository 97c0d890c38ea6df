// The four exported transforms. Single precision throughout as the stored coordinates are:
// only sines and cosines are taken in double, and every intermediate component is stored
// as float, so the host and the plug-in agree to the last bit on the same input.
#include "EMEGCoordTransforms.h"

#include <cmath>
#include <numbers>

#include "zr/plugin_interface.h"

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

struct Vec3 {
  float v[3];
};

Vec3 Load(const float* p) {
  return {{p[0], p[1], p[2]}};
}

void Store(const Vec3& x, float* out) {
  out[0] = x.v[0];
  out[1] = x.v[1];
  out[2] = x.v[2];
}

// One rotation of the plane (u, w) by `degrees`: u' = cos u - sin w, w' = sin u + cos w.
void RotatePlane(float& u, float& w, double degrees) {
  const double angle = degrees * kRadiansPerDegree;
  const double cosine = std::cos(angle), sine = std::sin(angle);
  const float u1 = float(cosine * u - sine * w);
  const float w1 = float(sine * u + cosine * w);
  u = u1;
  w = w1;
}

// out = R in (direction 0) or R^-1 in (direction 1), R = Rz(a3) Ry(a2) Rx(a1); any other
// direction copies. About Y the plane runs from z to x, which keeps the rotation
// right-handed.
void RotateVector(const float* in, float* out, const float* a, int direction) {
  Vec3 x = Load(in);
  float& X = x.v[0];
  float& Y = x.v[1];
  float& Z = x.v[2];
  if (direction == 0) {
    RotatePlane(Y, Z, a[0]);
    RotatePlane(Z, X, a[1]);
    RotatePlane(X, Y, a[2]);
  } else if (direction == 1) {
    RotatePlane(X, Y, -double(a[2]));
    RotatePlane(Z, X, -double(a[1]));
    RotatePlane(Y, Z, -double(a[0]));
  }
  Store(x, out);
}

// out[k] = (in[k] - centre[k]) * f[k] + centre[k], f = s (mode 0), 1 / s (mode 1) or 1.
// The last argument is not used.
void FITScaleVector(float* out, const float* in, const float* s, const float* centre, int mode,
                    int /*unused*/) {
  Vec3 r = Load(in);
  for (int k = 0; k < 3; ++k) {
    const float f = mode == 0 ? s[k] : mode == 1 ? 1.0f / s[k] : 1.0f;
    r.v[k] = (r.v[k] - centre[k]) * f + centre[k];
  }
  Store(r, out);
}

}  // namespace

ZR_PLUGIN_EXPORT void CoordTransformMEGtoTL(const float* c, const float* t, const float* a,
                                            const float* s, const float* in, float* out, int full) {
  if (!c || !in || !out) return;
  if (full && (!a || !t || !s)) return;
  Vec3 p = {{c[0] - in[1], c[1] - in[2], c[2] - in[0]}};
  if (full) {
    RotateVector(p.v, p.v, a, 0);
    for (int k = 0; k < 3; ++k) p.v[k] = p.v[k] + t[k];
    FITScaleVector(p.v, p.v, s, c, 0, 0);
  }
  Store(p, out);
}

ZR_PLUGIN_EXPORT void CoordTransformTLtoMEG(const float* c, const float* t, const float* a,
                                            const float* s, const float* in, float* out, int full) {
  if (!c || !in || !out) return;
  if (full && (!a || !t || !s)) return;
  Vec3 p = Load(in);
  if (full) {
    FITScaleVector(p.v, p.v, s, c, 1, 0);
    for (int k = 0; k < 3; ++k) p.v[k] = p.v[k] - t[k];
    RotateVector(p.v, p.v, a, 1);
  }
  const Vec3 u = {{p.v[0] - c[0], p.v[1] - c[1], p.v[2] - c[2]}};
  Store({{-u.v[2], -u.v[0], -u.v[1]}}, out);
}

ZR_PLUGIN_EXPORT void CoordRotateMEGtoTL(const float* a, const float* in, float* out, int full) {
  if (!in || !out) return;
  if (full && !a) return;
  Vec3 d = {{-in[1], -in[2], -in[0]}};
  if (full) RotateVector(d.v, d.v, a, 0);
  Store(d, out);
}

ZR_PLUGIN_EXPORT void CoordRotateTLtoMEG(const float* a, const float* in, float* out, int full) {
  if (!in || !out) return;
  if (full && !a) return;
  Vec3 r = Load(in);
  if (full) RotateVector(r.v, r.v, a, 1);
  Store({{-r.v[2], -r.v[0], -r.v[1]}}, out);
}
