#pragma once
// The Commands card's command cards: a clickable block per command (its
// status, background and sub-agent marks, the command line and the first
// line of its description) with a copy button; a click unfolds it to the
// captured output in a small scroll area with its own copy button.

#include <string>
#include <string_view>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::command_cards {

/// The status label of a command and its colour.
struct Label {
  std::string text;
  theme::Rgba colour;
};
Label status_label(const panel_data::Command& c);

/// The first line of a text that is not blank, trimmed; empty when none.
std::string first_line(std::string_view text);

/// Draws one command's card and, when it is unfolded, its output.
void show(const panel_data::Command& c);

/// Draws the Commands card's body: its notes and the command cards the
/// filter keeps.
void show_all(const panel_data::SummaryInput& in, std::string_view filter);

}  // namespace tarnwick::command_cards
