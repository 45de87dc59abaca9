// Splines through 2-D control points with one RGBA colour each, sampled into a polyline with a
// colour per point (for drawing a curve or a gradient line). A spline object has no lock: use one
// object from one thread at a time; `build` calls its function synchronously.
#pragma once

#include <functional>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <utility>

#include "core/conv.h"

namespace tarn::core {

class spline {
 public:
  /// Receives the sampled points and their colours (one colour per point).
  using build_fn = std::function<void(const fbvector<glm::vec2>&, const fbvector<glm::vec4>&)>;

  virtual ~spline() = default;

  /// Samples the curve when `dirty` is set and calls `fn` (when not empty) with the result; when
  /// `dirty` is clear, calls `fn` with the result of the previous build. Never changes `dirty`.
  virtual void build(build_fn fn) = 0;

  // The setters below mark the spline dirty; code that writes the fields directly sets `dirty`
  // itself. Clearing `dirty` after a build makes later builds hand back that result.

  /// Control points in curve order, with one colour each; points beyond the end of `colors` are
  /// drawn in transparent black (0, 0, 0, 0).
  void set_points(fbvector<glm::vec2> new_points) {
    points = std::move(new_points);
    dirty = true;
  }
  void set_colors(fbvector<glm::vec4> new_colors) {
    colors = std::move(new_colors);
    dirty = true;
  }
  void set_dirty(bool value) { dirty = value; }

  /// When false, `build` hands over the stored result without computing.
  bool dirty = true;
  /// The control points, in curve order.
  fbvector<glm::vec2> points;
  /// One colour per control point, same order.
  fbvector<glm::vec4> colors;
};

/// Kochanek–Bartels (tension, continuity, bias) tangents with cubic Hermite segments. Each segment
/// between control points i and i + 1 yields `samples` points, at parameters 0, step, 2 step, ...
/// (step = 1 / (samples - 1), accumulated), so the point where two segments meet occurs twice.
/// With t = c = b = 0 the tangents are Catmull–Rom's: half of next - previous, where the first
/// and last points stand in for their missing neighbours.
///   3 control points, samples 5 -> 10 curve points; samples 1 -> only each segment's start.
class kochanek_bartels_spline : public spline {
 public:
  ~kochanek_bartels_spline() override = default;

  /// Fewer than 2 control points: clears the result and does not call `fn`. Otherwise raises
  /// `samples` to 1 when it is below, computes `curve` and `curve_colors` and calls `fn`.
  void build(build_fn fn) override;

  void set_samples(int value) {
    samples = value;
    dirty = true;
  }
  void set_tension(float value) {
    tension = value;
    dirty = true;
  }
  void set_continuity(float value) {
    continuity = value;
    dirty = true;
  }
  void set_bias(float value) {
    bias = value;
    dirty = true;
  }
  void set_interpolate_colors(bool value) {
    interpolate_colors = value;
    dirty = true;
  }

  /// Samples per segment; raised to 1 by `build` when below 1.
  int samples = 16;
  float tension = 0.0f;
  float continuity = 0.0f;
  float bias = 0.0f;
  /// True: colours run from the segment's first to its second control point's colour. False:
  /// every sample of a segment takes its first control point's colour.
  bool interpolate_colors = true;
  /// The result of the last build, one colour per point.
  fbvector<glm::vec2> curve;
  fbvector<glm::vec4> curve_colors;
};

}  // namespace tarn::core
