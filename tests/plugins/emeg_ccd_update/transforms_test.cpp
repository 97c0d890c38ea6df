// The four transforms the module exports, looked up by their plain names in the built module
// and checked against a long-double computation with rotation matrices built here.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <random>

#include "ccd_fixtures.h"
#include "transform_reference.h"

namespace {

using PointTransform = void (*)(const float*, const float*, const float*, const float*,
                                const float*, float*, int);
using DirectionTransform = void (*)(const float*, const float*, float*, int);
using namespace ccd_test;

// The four entry points of the built module: each point transform takes c, t, a, s, the input, the
// output and the full flag, and each direction transform takes a, the input, the output and the
// flag, in the order the calls below pass them.
struct Transforms {
  PointTransform toHost, toMeg;
  DirectionTransform rotateToHost, rotateToMeg;
};

// Looks the four symbols up once, on the first call, and keeps them in a function-local static, so
// every test shares one lookup; the first test expects none of them to be null.
const Transforms& Exported() {
  static const Transforms t = [] {
    const zrsim::Module& module = ccd_test::CcdModule();
    return Transforms{reinterpret_cast<PointTransform>(module.symbol("CoordTransformMEGtoTL")),
                      reinterpret_cast<PointTransform>(module.symbol("CoordTransformTLtoMEG")),
                      reinterpret_cast<DirectionTransform>(module.symbol("CoordRotateMEGtoTL")),
                      reinterpret_cast<DirectionTransform>(module.symbol("CoordRotateTLtoMEG"))};
  }();
  return t;
}

// Compares each float component with the long-double reference within one absolute tolerance, and
// names the component that fails.
void ExpectNear(const V3& got, const L3& want, double tolerance) {
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(double(got[k]), double(want[k]), tolerance) << "component " << k;
}

// The fields are in the order c, t, a, s, unlike the host's t, a, s, c; the calls pass them by
// name, so the order matters only to the braced list in Next.
struct Registration {
  V3 c, t, a, s;
};

class RandomRegistrations {
 public:
  // A fixed seed gives std::mt19937 the same sequence on every run, so a trial number that
  // SCOPED_TRACE reports can be replayed.
  explicit RandomRegistrations(unsigned seed) : generator_(seed) {}
  V3 Uniform(float low, float high) {
    std::uniform_real_distribution<float> u(low, high);
    return {u(generator_), u(generator_), u(generator_)};
  }
  // Draws c in [100, 150], t in [-20, 20], angles in [-180, 180] degrees and scales in [0.5, 2],
  // so no scale is zero and the inverse is defined in every trial. A braced list evaluates left to
  // right, so the draws come in the order c, t, a, s.
  Registration Next() {
    return {Uniform(100.0f, 150.0f), Uniform(-20.0f, 20.0f), Uniform(-180.0f, 180.0f),
            Uniform(0.5f, 2.0f)};
  }

 private:
  std::mt19937 generator_;
};

// --- Tests -----------------------------------------------------------------------------------

TEST(CoordTransforms, ModuleExportsAllFourUnderTheirPlainNames) {
  const Transforms& t = Exported();
  EXPECT_NE(t.toHost, nullptr);
  EXPECT_NE(t.toMeg, nullptr);
  EXPECT_NE(t.rotateToHost, nullptr);
  EXPECT_NE(t.rotateToMeg, nullptr);
}

TEST(CoordTransforms, WorkedExamples) {
  const Transforms& f = Exported();
  const V3 zero = {0, 0, 0}, one = {1, 1, 1}, centre = {128, 128, 128};
  const V3 tilt = {90, 0, 0};
  struct Case {
    const char* name;
    V3 c, t, a, s, in;
    int full;
    V3 want;
    double tolerance;
  };
  // With full = 0 only c is used: (10, 20, 30) becomes (128 - 20, 128 - 30, 128 - 10) = (108, 98,
  // 118), whatever t, a and s hold. A tolerance of 0 asks for bit-exact results where the
  // arithmetic is only on small integers.
  const Case cases[] = {
      // Axis change and centre only: (c1 - y, c2 - z, c3 - x), exact.
      {"axis change about 128", centre, zero, zero, one, {10, 20, 30}, 0, {108, 98, 118}, 0.0},
      {"the registration is ignored when not full",
       centre,
       {5, 6, 7},
       {10, 20, 30},
       {2, 2, 2},
       {10, 20, 30},
       0,
       {108, 98, 118},
       0.0},
      // (0, 0, 1) becomes (0, -1, 0), then 90 degrees about X take it to (0, 0, -1).
      {"a quarter turn about X", zero, zero, tilt, one, {0, 0, 1}, 1, {0, 0, -1}, 1e-6},
      {"zero registration is the axis change",
       centre,
       zero,
       zero,
       one,
       {10, 20, 30},
       1,
       {108, 98, 118},
       0.0},
      // A scale of 2 about c doubles the distance from c: p - c = (-20, -30, -10).
      {"scale 2 about the centre",
       centre,
       zero,
       zero,
       {2, 2, 2},
       {10, 20, 30},
       1,
       {88, 68, 108},
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with -1 first, so a transform that writes nothing fails every case.
    V3 out = {-1, -1, -1};
    f.toHost(c.c.data(), c.t.data(), c.a.data(), c.s.data(), c.in.data(), out.data(), c.full);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.want[k], c.tolerance) << k;
  }

  // The inverse halves the distance from c again.
  const V3 doubled = {88, 68, 108}, two = {2, 2, 2};
  V3 back = {0, 0, 0};
  // EXPECT_EQ rather than a tolerance: each step on these integers and the scale 2 is exact in
  // float, so (88, 68, 108) must come back as exactly (10, 20, 30).
  f.toMeg(centre.data(), zero.data(), zero.data(), two.data(), doubled.data(), back.data(), 1);
  EXPECT_EQ(back, (V3{10, 20, 30}));
}

TEST(CoordTransforms, ForwardTransformsMatchRotationMatrices) {
  const Transforms& f = Exported();
  RandomRegistrations random(20261215);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const Registration r = random.Next();
    const V3 in = random.Uniform(-100.0f, 100.0f);
    V3 out{};
    f.toHost(r.c.data(), r.t.data(), r.a.data(), r.s.data(), in.data(), out.data(), 1);
    // |R p| <= |p| < 300, plus t and c, times s <= 2.
    ExpectNear(out, ReferencePoint(r.c, r.t, r.a, r.s, in), FloatTolerance(2.0 * 500.0));

    const V3 direction = random.Uniform(-1.0f, 1.0f);
    f.rotateToHost(r.a.data(), direction.data(), out.data(), 1);
    ExpectNear(out, ReferenceDirection(r.a, direction), FloatTolerance(2.0));
    // With full = 0 the angles are not applied and only the axis change (-y, -z, -x) remains; it
    // only negates and reorders, so the result is compared exactly.
    f.rotateToHost(r.a.data(), direction.data(), out.data(), 0);
    EXPECT_EQ(out, (V3{-direction[1], -direction[2], -direction[0]}));
  }
}

// The tolerances are twice those of the forward test, because the roundings of the two transforms
// add up: 4 * 500 gives about 7.6e-3.
TEST(CoordTransforms, InverseAfterForwardGivesTheInput) {
  const Transforms& f = Exported();
  RandomRegistrations random(7);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const Registration r = random.Next();
    const V3 in = random.Uniform(-100.0f, 100.0f);
    // Both values of full must invert: the axis change alone and the whole registration.
    for (int full : {0, 1}) {
      SCOPED_TRACE(full);
      V3 host{}, back{};
      f.toHost(r.c.data(), r.t.data(), r.a.data(), r.s.data(), in.data(), host.data(), full);
      f.toMeg(r.c.data(), r.t.data(), r.a.data(), r.s.data(), host.data(), back.data(), full);
      ExpectNear(back, {in[0], in[1], in[2]}, FloatTolerance(4.0 * 500.0));

      const V3 direction = random.Uniform(-1.0f, 1.0f);
      f.rotateToHost(r.a.data(), direction.data(), host.data(), full);
      f.rotateToMeg(r.a.data(), host.data(), back.data(), full);
      ExpectNear(back, {direction[0], direction[1], direction[2]}, FloatTolerance(4.0));
    }
  }
}

// Each case drops one pointer. out starts at -7 in every component, so any write shows as a
// difference, and written says whether a write is expected.
TEST(CoordTransforms, MissingArgumentsLeaveTheOutputAlone) {
  const Transforms& f = Exported();
  const V3 c = {128, 128, 128}, t = {1, 2, 3}, a = {10, 20, 30}, s = {1, 1, 1}, in = {1, 2, 3};
  const V3 untouched = {-7, -7, -7};
  struct Case {
    const char* name;
    const float *c, *t, *a, *s, *in;
    int full;
    bool written;
  };
  const Case points[] = {
      {"no input", c.data(), t.data(), a.data(), s.data(), nullptr, 0, false},
      {"no centre", nullptr, t.data(), a.data(), s.data(), in.data(), 0, false},
      {"no angles, full", c.data(), t.data(), nullptr, s.data(), in.data(), 1, false},
      {"no translation, full", c.data(), nullptr, a.data(), s.data(), in.data(), 1, false},
      {"no scale, full", c.data(), t.data(), a.data(), nullptr, in.data(), 1, false},
      // Without the registration its vectors are not needed.
      {"no registration, not full", c.data(), nullptr, nullptr, nullptr, in.data(), 0, true},
  };
  for (const Case& p : points) {
    SCOPED_TRACE(p.name);
    for (PointTransform transform : {f.toHost, f.toMeg}) {
      V3 out = untouched;
      transform(p.c, p.t, p.a, p.s, p.in, out.data(), p.full);
      EXPECT_EQ(out != untouched, p.written);
      transform(p.c, p.t, p.a, p.s, p.in, nullptr, p.full);  // no output: nothing happens
    }
  }
  // The direction transforms use only a and the input; a null a stops them only when full asks for
  // the rotation.
  const Case directions[] = {
      {"no input", nullptr, nullptr, a.data(), nullptr, nullptr, 1, false},
      {"no angles, full", nullptr, nullptr, nullptr, nullptr, in.data(), 1, false},
      {"no angles, not full", nullptr, nullptr, nullptr, nullptr, in.data(), 0, true},
  };
  for (const Case& d : directions) {
    SCOPED_TRACE(d.name);
    for (DirectionTransform transform : {f.rotateToHost, f.rotateToMeg}) {
      V3 out = untouched;
      transform(d.a, d.in, out.data(), d.full);
      EXPECT_EQ(out != untouched, d.written);
      transform(d.a, d.in, nullptr, d.full);
    }
  }
}

}  // namespace
