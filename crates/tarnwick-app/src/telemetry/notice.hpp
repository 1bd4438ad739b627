#pragma once
// The usage notice's strip: what the anonymous report sends and how to turn
// it off, with its two answers.

namespace tarnwick::telemetry {

/// What the notice's buttons answered in a frame.
enum class TelemetryClick { None, Ok, OpenSettings };

/// The strip's height for the current width, in points.
float notice_height(float width);

/// Draws the notice's contents at the cursor across `width` points.
TelemetryClick telemetry_notice_body(float width);

}  // namespace tarnwick::telemetry
