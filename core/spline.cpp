#include "core/spline.h"

namespace tarn::core {

void kochanek_bartels_spline::build(build_fn fn) {
  if (!dirty) {
    if (fn) fn(curve, curve_colors);
    return;
  }
  curve.clear();
  curve_colors.clear();
  const std::size_t n = points.size();
  if (n < 2) return;
  if (samples < 1) samples = 1;

  // Incoming and outgoing tangent of every control point; the ends stand in for their missing
  // neighbours.
  const float t = tension;
  const float c = continuity;
  const float b = bias;
  const float in_prev = (1 - t) * (1 + b) * (1 - c) / 2;
  const float in_next = (1 - t) * (1 - b) * (1 + c) / 2;
  const float out_prev = (1 - t) * (1 + b) * (1 + c) / 2;
  const float out_next = (1 - t) * (1 - b) * (1 - c) / 2;
  fbvector<glm::vec2> incoming(n);
  fbvector<glm::vec2> outgoing(n);
  for (std::size_t i = 0; i < n; ++i) {
    const glm::vec2 prev = points[i == 0 ? i : i - 1];
    const glm::vec2 next = points[i + 1 == n ? i : i + 1];
    const glm::vec2 to_point = points[i] - prev;
    const glm::vec2 to_next = next - points[i];
    incoming[i] = in_prev * to_point + in_next * to_next;
    outgoing[i] = out_prev * to_point + out_next * to_next;
  }

  // A point without a colour (a colour list shorter than the point list) gets transparent black
  // rather than a read past the list.
  const auto color_at = [this](std::size_t i) {
    return i < colors.size() ? colors[i] : glm::vec4(0.0f);
  };
  const float step = 1.0f / static_cast<float>(samples - 1);
  curve.reserve((n - 1) * static_cast<std::size_t>(samples));
  curve_colors.reserve(curve.capacity());
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const glm::vec2 p0 = points[i];
    const glm::vec2 p1 = points[i + 1];
    const glm::vec2 t0 = outgoing[i];
    const glm::vec2 t1 = incoming[i + 1];
    const glm::vec2 k3 = 2.0f * p0 - 2.0f * p1 + t0 + t1;
    const glm::vec2 k2 = 3.0f * p1 - 3.0f * p0 - 2.0f * t0 - t1;
    const glm::vec2 k1 = t0;
    const glm::vec2 k0 = p0;
    const glm::vec4 first_color = color_at(i);
    const glm::dvec4 c0(first_color);
    const glm::dvec4 c1(color_at(i + 1));

    float s = 0.0f;
    for (int j = 0; j < samples; ++j) {
      if (interpolate_colors) {
        curve_colors.push_back(glm::vec4(c0 + static_cast<double>(s) * (c1 - c0)));
      } else {
        curve_colors.push_back(first_color);
      }
      const float s2 = s * s;
      const float s3 = s2 * s;
      curve.push_back(k3 * s3 + k2 * s2 + k1 * s + k0);
      s += step;
    }
  }

  if (fn) fn(curve, curve_colors);
}

}  // namespace tarn::core
