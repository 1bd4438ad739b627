/*
 * Builds the prompt's context from another program's name and window title, and attaches it to the
 * state.
 */
#include "WindowContext.hpp"

#include "AppState.hpp"

namespace pemma {

std::optional<PromptContext> windowContext(const std::optional<RunningApp>& app, const std::string& title) {
  if (!app || app->name.empty()) return std::nullopt;
  PromptContext context;
  context.kind = PromptContext::Kind::window;
  context.appName = app->name;
  context.title = title;
  return context;
}

// Returned by reference, so that assigning to the result installs the reader for later captures.
std::function<std::string(unsigned long)>& windowTitleReader() {
  static std::function<std::string(unsigned long)> reader;
  return reader;
}

std::optional<PromptContext> captureActive(const std::optional<RunningApp>& app) {
  if (!app) return std::nullopt;
  const auto& read = windowTitleReader();
  // Calling an empty std::function would throw, so it is tested first.
  return windowContext(app, read ? read(app->window) : std::string());
}

void attachWindowContext(AppState& state) {
  if (state.promptContext) return;
  state.promptContext = captureActive(state.lastExternalApp);
}

}  // namespace pemma
