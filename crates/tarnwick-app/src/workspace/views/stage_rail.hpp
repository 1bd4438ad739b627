#pragma once
// The stage rail's place at the top of the chat column: a panel across the
// column that holds the guided project's stages and the plan or preview
// block of the current stage. What it shows is drawn by the content it is
// given (the guide rail of project creation).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/project/guide.hpp>
#include <tarnwick_core/conversations/preview.hpp>
#include <tarnwick_core/conversations/progress.hpp>

namespace tarnwick::stage_rail {

/// The latest listening-port read of the session, as the chat loader keeps it.
using Ports = std::expected<std::vector<tarnwick_core::preview::Listener>, std::string>;
/// The latest plan read of the session, as the chat loader keeps it.
using Plan = std::expected<std::optional<tarnwick_core::progress::PickedPlan>, std::string>;

/// Draws the rail's contents: the stage and the two latest reads (each
/// absent until its first result).
using Content = std::function<void(tarnwick_core::guide::Stage, const Ports*, const Plan*)>;

/// Margins inside the panel, points.
inline constexpr float MARGIN_X = 18, MARGIN_Y = 10;
/// The panel's least height, points.
inline constexpr float MIN_HEIGHT = 20;

/// Draws the panel "chat_stages" at the cursor across the available width,
/// without fill: `content` inside the margins, the panel as tall as what it
/// drew last (at least 20 points, at most the height available), the
/// toolkit's separator under it; the cursor ends below it. No content
/// leaves the bare panel. A change of height asks for the next frame.
void show(tarnwick_core::guide::Stage stage, const Ports* ports, const Plan* plan, const Content& content);

}  // namespace tarnwick::stage_rail
