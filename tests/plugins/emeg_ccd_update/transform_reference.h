// The transforms between the MEG head frame and the host frame computed in long double with
// rotation matrices: the reference of the transform and update tests.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>

namespace ccd_test {

using V3 = std::array<float, 3>;
using L3 = std::array<long double, 3>;
using M3 = std::array<L3, 3>;

inline M3 Multiply(const M3& a, const M3& b) {
  M3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

// Rz(a3) Ry(a2) Rx(a1), the usual right-handed rotations, angles in degrees.
inline M3 Rotation(const V3& degrees) {
  const long double pi = 3.141592653589793238462643383279502884L;
  long double c[3], s[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = std::cos(degrees[k] * pi / 180.0L);
    s[k] = std::sin(degrees[k] * pi / 180.0L);
  }
  const M3 rx = {{{1, 0, 0}, {0, c[0], -s[0]}, {0, s[0], c[0]}}};
  const M3 ry = {{{c[1], 0, s[1]}, {0, 1, 0}, {-s[1], 0, c[1]}}};
  const M3 rz = {{{c[2], -s[2], 0}, {s[2], c[2], 0}, {0, 0, 1}}};
  return Multiply(rz, Multiply(ry, rx));
}

inline L3 Apply(const M3& m, const L3& v) {
  L3 r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i] += m[i][k] * v[k];
  return r;
}

// (R p + t - c) s + c with p = (c1 - y, c2 - z, c3 - x).
inline L3 ReferencePoint(const V3& c, const V3& t, const V3& a, const V3& s, const L3& in) {
  const L3 p = {c[0] - in[1], c[1] - in[2], c[2] - in[0]};
  const L3 q = Apply(Rotation(a), p);
  L3 out;
  for (int k = 0; k < 3; ++k) out[k] = (q[k] + t[k] - c[k]) * s[k] + c[k];
  return out;
}
inline L3 ReferencePoint(const V3& c, const V3& t, const V3& a, const V3& s, const V3& in) {
  return ReferencePoint(c, t, a, s, L3{in[0], in[1], in[2]});
}

// R (-y, -z, -x).
inline L3 ReferenceDirection(const V3& a, const V3& in) {
  return Apply(Rotation(a), {-(long double)in[1], -(long double)in[2], -(long double)in[0]});
}

// A few float roundings of quantities up to `magnitude`.
inline double FloatTolerance(double magnitude) {
  return 32.0 * FLT_EPSILON * magnitude;
}

}  // namespace ccd_test
