// The spherical-head dipole potential: its closed form at the centre, continuity towards it,
// invariance under rotation, linearity in the moment, and aligned dipoles and electrodes.
#include <cmath>
#include <random>
#include <vector>

#include "EMEGSignalRoutines.h"
#include "signal_test_support.h"

namespace {

using Vec3 = std::vector<double>;

double Potential(Vec3 d, Vec3 q, Vec3 e) {
  return emeg::potential(d.data(), q.data(), e.data());
}

double Dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 Scaled(const Vec3& a, double s) {
  return {a[0] * s, a[1] * s, a[2] * s};
}

Vec3 RandomVector(std::mt19937& rng, double size) {
  std::uniform_real_distribution<double> dist(-size, size);
  return {dist(rng), dist(rng), dist(rng)};
}

TEST(Potential, CentredDipoleFollowsTheClosedForm) {
  struct Case {
    Vec3 q, e;
  };
  const std::vector<Case> cases = {{{0, 0, 1}, {0, 0, 10}},
                                   {{1, 0, 0}, {0, 8, 0}},
                                   {{0.3, -2, 1.5}, {4, -5, 6}},
                                   {{-1, -1, -1}, {-9, 0.5, 0.25}}};
  for (const auto& c : cases) {
    const double R = std::sqrt(Dot(c.e, c.e));
    EXPECT_NEAR(Potential({0, 0, 0}, c.q, c.e), 44.2464 * Dot(c.q, c.e) / (R * R * R), 1e-15);
  }
}

TEST(Potential, ApproachesTheCentredValueAsTheDipoleNearsTheCentre) {
  std::mt19937 rng(41);
  for (int trial = 0; trial < 5; ++trial) {
    const Vec3 q = RandomVector(rng, 1), e = RandomVector(rng, 10),
               direction = RandomVector(rng, 1);
    const double centred = Potential({0, 0, 0}, q, e);
    // The size of the centred potential for this electrode and moment.
    const double R = std::sqrt(Dot(e, e)), scale = 44.2464 * std::sqrt(Dot(q, q)) / (R * R);
    const double unit = std::sqrt(Dot(direction, direction));
    for (double r0 : {1e-3, 1e-5, 1e-7}) {
      const double gap = std::fabs(Potential(Scaled(direction, r0 / unit), q, e) - centred);
      // A first-order change with r0 / R, on top of the 1e-6 by which the series' constants
      // and 44.2464 differ.
      EXPECT_LT(gap, (2e-6 + 10 * r0 / R) * scale) << "r0 = " << r0;
    }
  }
}

// Rotation about a random axis by a random angle (Rodrigues).
std::vector<Vec3> RandomRotation(std::mt19937& rng) {
  Vec3 axis = RandomVector(rng, 1);
  const double norm = std::sqrt(Dot(axis, axis));
  axis = Scaled(axis, 1 / norm);
  const double angle = std::uniform_real_distribution<double>(0, 6.283)(rng);
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  return {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
          {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
          {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
}

Vec3 Rotated(const std::vector<Vec3>& r, const Vec3& v) {
  return {Dot(r[0], v), Dot(r[1], v), Dot(r[2], v)};
}

TEST(Potential, IsInvariantUnderRotationAndLinearInTheMoment) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const Vec3 d = RandomVector(rng, 4), e = RandomVector(rng, 10);
    const Vec3 q1 = RandomVector(rng, 1), q2 = RandomVector(rng, 1);
    const double v1 = Potential(d, q1, e), v2 = Potential(d, q2, e);
    const double scale = std::fabs(v1) + std::fabs(v2) + 1e-12;

    const auto r = RandomRotation(rng);
    EXPECT_NEAR(Potential(Rotated(r, d), Rotated(r, q1), Rotated(r, e)), v1, 1e-12 * scale);

    const double a = 2.5, b = -0.75;
    const Vec3 mixed = {a * q1[0] + b * q2[0], a * q1[1] + b * q2[1], a * q1[2] + b * q2[2]};
    EXPECT_NEAR(Potential(d, mixed, e), a * v1 + b * v2, 1e-12 * scale);
  }
}

TEST(Potential, AlignedDipoleAndElectrodeGiveAFiniteValue) {
  // Directions and scales for which the rounded cosine of the angle comes out above 1 for some.
  std::mt19937 rng(43);
  int cosineAboveOne = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const Vec3 d = RandomVector(rng, 3);
    const double stretch = std::uniform_real_distribution<double>(1.5, 30)(rng);
    for (double sign : {1.0, -1.0}) {
      const Vec3 e = Scaled(d, sign * stretch);
      const double r0 = std::sqrt(Dot(d, d)), R = std::sqrt(Dot(e, e));
      if (std::fabs(Dot(d, e) / (r0 * R)) > 1) ++cosineAboveOne;
      const Vec3 q = RandomVector(rng, 1);
      const double aligned = Potential(d, q, e);
      ASSERT_TRUE(std::isfinite(aligned)) << "trial " << trial;
      // Continuous with an electrode slightly off the dipole's axis.
      const Vec3 nudge = RandomVector(rng, 1e-7 * R);
      const Vec3 near = {e[0] + nudge[0], e[1] + nudge[1], e[2] + nudge[2]};
      EXPECT_NEAR(aligned, Potential(d, q, near), 1e-5 * (std::fabs(aligned) + 1e-3));
    }
  }
  EXPECT_GT(cosineAboveOne, 0) << "no case exercised a rounded cosine above 1";
}

}  // namespace
