#pragma once
// Another program's window as context for the island's prompt: the program's
// name and its window's title (no address: no browser is asked for one).

#include <functional>
#include <optional>
#include <string>

#include "../Agents/ChatRecords.hpp"

namespace pemma {

class AppState;

/// The context for `app`, whose window now has the title `title` (empty when
/// the window is gone or has none); none for a program without a name.
std::optional<PromptContext> windowContext(const std::optional<RunningApp>& app, const std::string& title);

/// Reads a window's current title; the program installs the X one at start.
/// Until then (and in tests that set none) every title is empty.
std::function<std::string(unsigned long window)>& windowTitleReader();

/// The context of the last program other than Pemma that came to the front.
std::optional<PromptContext> captureActive(const std::optional<RunningApp>& app);

/// The prompt tab's first step: with no context attached, attaches that of
/// the last other program (possibly nothing); an attached one stays.
void attachWindowContext(AppState& state);

}  // namespace pemma
