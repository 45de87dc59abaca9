/*
 * Checks a three-point Kochanek-Bartels spline against curve and colour values worked out
 * independently in double precision. Most tests take a filled spline from make_spline, adjust it
 * through setters, and run it through build, which copies what the callback receives into a Result
 * for comparison. The callback count matters as much as the data, because some inputs must produce
 * no call. Samples lie segment after segment, so an inner control point appears twice: as the end
 * of one segment and the start of the next.
 */
#include "core/spline.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <iterator>
#include <vector>

using tarn::fbvector;
using tarn::core::kochanek_bartels_spline;

namespace {

// The control points of most tests, kept away from zero so that a few units in the last place
// are a meaningful tolerance.
const fbvector<glm::vec2> kPoints = {{1.0f, 2.0f}, {3.0f, 5.0f}, {4.0f, 3.0f}};
const fbvector<glm::vec4> kColors = {
    {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.5f}, {0.2f, 0.4f, 0.6f, 0.8f}};

// Rounding of a handful of single-precision operations on values of magnitude up to `scale`.
float tolerance(float scale) { return 8 * FLT_EPSILON * scale; }

// The cubic Hermite point, in double precision.
glm::dvec2 hermite(glm::dvec2 p0, glm::dvec2 p1, glm::dvec2 t0, glm::dvec2 t1, double s) {
  // At s = 0 the four weights are 1, 0, 0, 0 and at s = 1 they are 0, 0, 1, 0, so the ends hit p0
  // and p1 whatever the tangents are. The tangents are per unit of s, not per unit of length.
  const double s2 = s * s;
  const double s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * t0 + (-2 * s3 + 3 * s2) * p1 +
         (s3 - s2) * t1;
}

// Outlives the build call, so a test can reuse one Result: calls accumulates, and the vectors keep
// their previous contents when the callback is not invoked.
struct Result {
  int calls = 0;
  fbvector<glm::vec2> curve;
  fbvector<glm::vec4> colors;
};

// Tension, continuity, bias and colour interpolation stay at their defaults, which the Catmull-Rom
// and colour tests rely on.
kochanek_bartels_spline make_spline(int samples) {
  kochanek_bartels_spline spline;
  spline.set_points(kPoints);
  spline.set_colors(kColors);
  spline.set_samples(samples);
  return spline;
}

// The vectors arrive as const references and are copied here, so a later build cannot alter what a
// test has stored.
void build(kochanek_bartels_spline& spline, Result& result) {
  spline.build([&result](const fbvector<glm::vec2>& curve, const fbvector<glm::vec4>& colors) {
    ++result.calls;
    result.curve = curve;
    result.colors = colors;
  });
}

// Checks every sample of a three-point spline against Hermite segments with the given tangents:
// out0 leaves point 0, in1 and out1 enter and leave point 1, in2 enters point 2.
void expect_hermite_samples(const fbvector<glm::vec2>& curve, int samples, glm::dvec2 out0,
                            glm::dvec2 in1, glm::dvec2 out1, glm::dvec2 in2) {
  // A failed ASSERT leaves only this helper, not the calling test; here it also guards the
  // indexing below.
  ASSERT_EQ(curve.size(), 2u * samples);
  const glm::dvec2 p0(kPoints[0]), p1(kPoints[1]), p2(kPoints[2]);
  for (int j = 0; j < samples; ++j) {
    SCOPED_TRACE(j);
    // Needs at least two samples, or the divisor is zero. With five samples, j = 1 gives s = 0.25
    // and j = 4 gives exactly 1.
    const double s = static_cast<double>(j) / (samples - 1);
    const glm::dvec2 first = hermite(p0, p1, out0, in1, s);
    const glm::dvec2 second = hermite(p1, p2, out1, in2, s);
    EXPECT_NEAR(curve[j].x, first.x, tolerance(8));
    EXPECT_NEAR(curve[j].y, first.y, tolerance(8));
    EXPECT_NEAR(curve[samples + j].x, second.x, tolerance(8));
    EXPECT_NEAR(curve[samples + j].y, second.y, tolerance(8));
  }
}

}  // namespace

TEST(KochanekBartelsSpline, ThreePointsAtFiveSamplesGiveTenPoints) {
  auto spline = make_spline(5);
  Result result;
  build(spline, result);
  EXPECT_EQ(result.calls, 1);
  ASSERT_EQ(result.curve.size(), 10u);
  ASSERT_EQ(result.colors.size(), 10u);
  EXPECT_EQ(result.curve, spline.curve);
  EXPECT_EQ(result.colors, spline.curve_colors);

  // Exact equality is fair at parameter 0, where the Hermite weights are exactly 1 and 0.
  EXPECT_EQ(result.curve[0], kPoints[0]);
  EXPECT_EQ(result.curve[5], kPoints[1]);
  // The last sample of a segment sits at parameter 1, up to rounding.
  EXPECT_FLOAT_EQ(result.curve[4].x, kPoints[1].x);
  EXPECT_FLOAT_EQ(result.curve[4].y, kPoints[1].y);
  EXPECT_FLOAT_EQ(result.curve[9].x, kPoints[2].x);
  EXPECT_FLOAT_EQ(result.curve[9].y, kPoints[2].y);
  EXPECT_TRUE(spline.dirty);  // build never changes it
}

// With all three parameters zero, the incoming and outgoing tangents at point 1 are both half of
// P2 - P0, here (1.5, 0.5), so the curve passes through it smoothly.
TEST(KochanekBartelsSpline, ZeroParametersGiveCatmullRomTangents) {
  auto spline = make_spline(9);
  Result result;
  build(spline, result);
  const glm::dvec2 p0(kPoints[0]), p1(kPoints[1]), p2(kPoints[2]);
  // The ends stand in for their missing neighbours: half of P1 - P0 at the start.
  expect_hermite_samples(result.curve, 9, (p1 - p0) / 2.0, (p2 - p0) / 2.0, (p2 - p0) / 2.0,
                         (p2 - p1) / 2.0);
}

// Every tangent carries a factor 1 - tension, so at tension 1 only the two position weights remain
// and each segment is a straight line travelled with ease-in and ease-out. At s = 0.25 the
// fraction is 0.1875 - 0.03125 = 0.15625.
TEST(KochanekBartelsSpline, TensionOneGivesASmoothStepBetweenPoints) {
  auto spline = make_spline(5);
  spline.set_tension(1.0f);
  spline.set_bias(0.7f);  // has no effect once the tangents are zero
  Result result;
  build(spline, result);
  const float steps[] = {0.0f, 0.15625f, 0.5f, 0.84375f, 1.0f};  // 3 s^2 - 2 s^3
  ASSERT_EQ(result.curve.size(), 10u);
  for (int segment = 0; segment < 2; ++segment) {
    const glm::vec2 from = kPoints[segment];
    const glm::vec2 to = kPoints[segment + 1];
    for (int j = 0; j < 5; ++j) {
      SCOPED_TRACE(testing::Message() << "segment " << segment << ", sample " << j);
      const glm::vec2 point = result.curve[5 * segment + j];
      EXPECT_NEAR(point.x, from.x + steps[j] * (to.x - from.x), tolerance(8));
      EXPECT_NEAR(point.y, from.y + steps[j] * (to.y - from.y), tolerance(8));
    }
  }
}

TEST(KochanekBartelsSpline, TangentsFollowTensionContinuityAndBias) {
  struct Row {
    float t, c, b;
  };
  // The last row has continuity 1, which turns point 1 into a corner: the incoming tangent becomes
  // P2 - P1 = (1, -2) and the outgoing one P1 - P0 = (2, 3).
  const Row rows[] = {{0.3f, -0.4f, 0.5f}, {-0.5f, 0.7f, -0.2f}, {0.0f, 1.0f, 0.0f}};
  const glm::dvec2 p0(kPoints[0]), p1(kPoints[1]), p2(kPoints[2]);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "t " << row.t << ", c " << row.c << ", b " << row.b);
    auto spline = make_spline(7);
    spline.set_tension(row.t);
    spline.set_continuity(row.c);
    spline.set_bias(row.b);
    Result result;
    build(spline, result);
    // Widened from the floats the spline was given, so both sides start from the same rounded 0.3f
    // rather than from decimal 0.3.
    const double t = row.t, c = row.c, b = row.b;
    // For the first row the weights are 0.7 * 1.5 * 1.4 / 2 = 0.735 on p - prev and 0.7 * 0.5 *
    // 0.6 / 2 = 0.105 on next - p.
    const auto incoming = [&](glm::dvec2 prev, glm::dvec2 p, glm::dvec2 next) {
      return (1 - t) * (1 + b) * (1 - c) / 2 * (p - prev) +
             (1 - t) * (1 - b) * (1 + c) / 2 * (next - p);
    };
    // Same as incoming with the signs of c swapped, so the first row's weights become 0.315 and
    // 0.245. The two tangents agree when c is zero.
    const auto outgoing = [&](glm::dvec2 prev, glm::dvec2 p, glm::dvec2 next) {
      return (1 - t) * (1 + b) * (1 + c) / 2 * (p - prev) +
             (1 - t) * (1 - b) * (1 - c) / 2 * (next - p);
    };
    // An end point is passed as its own missing neighbour, which makes one difference zero and
    // leaves the other with its usual weight.
    expect_hermite_samples(result.curve, 7, outgoing(p0, p0, p1), incoming(p0, p1, p2),
                           outgoing(p0, p1, p2), incoming(p1, p2, p2));
  }
}

TEST(KochanekBartelsSpline, ColoursAlongEachSegment) {
  // Five samples step by 0.25, which a float holds exactly; four step by 1/3, which it cannot, so
  // that case exercises the rounding of the accumulated parameter.
  for (const int samples : {5, 4}) {
    SCOPED_TRACE(samples);
    auto spline = make_spline(samples);
    Result result;
    build(spline, result);
    ASSERT_EQ(result.colors.size(), 2u * samples);
    for (int segment = 0; segment < 2; ++segment) {
      const glm::dvec4 from(kColors[segment]);
      const glm::dvec4 to(kColors[segment + 1]);
      EXPECT_EQ(result.colors[samples * segment], kColors[segment]);
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(result.colors[samples * segment + samples - 1][k], kColors[segment + 1][k],
                    tolerance(1));
      }
      // Interpolated in double precision from the accumulated parameter.
      float s = 0.0f;
      // The comparison is exact, so it pins the order of operations: the parameter is summed in
      // float, the blend is done in double, and the result is rounded to float once. Computing j /
      // (samples - 1) directly could differ in the last bit.
      for (int j = 0; j < samples; ++j) {
        EXPECT_EQ(result.colors[samples * segment + j],
                  glm::vec4(from + static_cast<double>(s) * (to - from)));
        s += 1.0f / static_cast<float>(samples - 1);
      }
    }

    // Without interpolation a segment keeps its starting colour throughout. With five samples,
    // indices 0 to 4 give colour 0 and 5 to 9 give colour 1; the last point's colour does not
    // appear.
    spline.set_interpolate_colors(false);
    build(spline, result);
    for (int j = 0; j < 2 * samples; ++j) {
      EXPECT_EQ(result.colors[j], kColors[j / samples]);
    }
  }
}

// The first build fills the curve, so the emptiness checked later proves that old output is
// cleared and not merely that none was made. The call count staying at 1 shows that the callback
// is skipped too.
TEST(KochanekBartelsSpline, FewerThanTwoPointsGiveNothing) {
  auto spline = make_spline(5);
  Result result;
  build(spline, result);
  ASSERT_EQ(result.calls, 1);

  for (const fbvector<glm::vec2>& points :
       {fbvector<glm::vec2>{{1.0f, 1.0f}}, fbvector<glm::vec2>{}}) {
    spline.set_points(points);
    spline.set_samples(0);
    build(spline, result);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(spline.curve.empty());
    EXPECT_TRUE(spline.curve_colors.empty());
    EXPECT_EQ(spline.samples, 0);  // left alone without a segment
  }
}

// The raised value is written back to the samples field. With one sample per segment, the final
// control point is absent from the curve.
TEST(KochanekBartelsSpline, SamplesBelowOneAreRaisedToOne) {
  for (const int samples : {0, -5, 1}) {
    SCOPED_TRACE(samples);
    auto spline = make_spline(samples);
    Result result;
    build(spline, result);
    EXPECT_EQ(spline.samples, 1);
    // One sample per segment: each segment's first point.
    EXPECT_EQ(result.curve, (fbvector<glm::vec2>{kPoints[0], kPoints[1]}));
    EXPECT_EQ(result.colors, (fbvector<glm::vec4>{kColors[0], kColors[1]}));
  }
}

TEST(KochanekBartelsSpline, CleanSplineHandsBackThePreviousResult) {
  auto spline = make_spline(5);
  Result first;
  build(spline, first);
  spline.set_dirty(false);

  // Fields written directly do not mark the spline dirty.
  spline.points = {{9.0f, 9.0f}, {8.0f, 8.0f}};
  // Rebuilding from these fields would give three points instead of ten, so a wrongly triggered
  // rebuild shows up in the comparisons below.
  spline.samples = 3;
  Result second;
  build(spline, second);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.curve, first.curve);
  EXPECT_EQ(second.colors, first.colors);
  EXPECT_FALSE(spline.dirty);

  spline.build(nullptr);  // an empty function is not called, clean or dirty
  // A dirty spline is still recomputed without a callback: one segment of three samples replaces
  // the ten stored points.
  spline.set_dirty(true);
  spline.build(nullptr);
  EXPECT_EQ(spline.curve.size(), 3u);
}

TEST(KochanekBartelsSpline, SettersMarkTheSplineDirty) {
  using Setter = void (*)(kochanek_bartels_spline&);
  // Lambdas without captures convert to plain function pointers; kPoints and kColors need no
  // capture because they have namespace scope.
  const Setter setters[] = {
      [](kochanek_bartels_spline& s) { s.set_points(kPoints); },
      [](kochanek_bartels_spline& s) { s.set_colors(kColors); },
      [](kochanek_bartels_spline& s) { s.set_samples(3); },
      [](kochanek_bartels_spline& s) { s.set_tension(0.5f); },
      [](kochanek_bartels_spline& s) { s.set_continuity(0.5f); },
      [](kochanek_bartels_spline& s) { s.set_bias(0.5f); },
      [](kochanek_bartels_spline& s) { s.set_interpolate_colors(false); },
  };
  for (std::size_t k = 0; k < std::size(setters); ++k) {
    SCOPED_TRACE(k);
    kochanek_bartels_spline spline;
    // Cleared first, so a true flag afterwards can come only from the setter.
    spline.set_dirty(false);
    setters[k](spline);
    EXPECT_TRUE(spline.dirty);
  }
}

TEST(KochanekBartelsSpline, PointsWithoutAColourAreTransparentBlack) {
  kochanek_bartels_spline spline;
  spline.set_points(kPoints);
  spline.set_colors({kColors[0]});
  spline.set_samples(2);
  Result result;
  build(spline, result);
  const glm::vec4 none(0.0f);
  // Two samples put the parameter at exactly 0 and 1, so exact comparison works. Segment 0 runs
  // from the given colour to zero, alpha included, and segment 1 from zero to zero.
  EXPECT_EQ(result.colors, (fbvector<glm::vec4>{kColors[0], none, none, none}));
}
