#pragma once
// The question put to an agent's own command line about a dialog on its
// pane, and the strict reading of its reply: one allowed option key, or a
// reason to leave the dialog to the user. The pane's texts travel fenced
// between "<<<DATA" and "DATA>>>", so a dialog cannot pass for instructions.

#include <expected>
#include <string>
#include <string_view>

#include <tarnwick_core/supervision/pane_dialog.hpp>

namespace tarnwick_core::auto_answer {

/// The prompt: the dialog's kind, its fenced texts, the options it may
/// choose (a permission only its one-time approval), the reply rules.
std::string prompt(const pane_dialog::Dialog& dialog);

/// `text` with every fence marker inside it made harmless.
std::string neutralised(std::string_view text);

/// The key of the chosen option, or a reason ("empty answer", "answer has
/// several lines", "the model asked for the user", "option is not a one-time
/// approval", "answer is not an option key").
std::expected<std::string, std::string> decide(const pane_dialog::Dialog& dialog, std::string_view reply);

}  // namespace tarnwick_core::auto_answer
