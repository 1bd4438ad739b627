#pragma once
// What the workspace keeps of the prompt library: the loader of its jobs,
// the window's state and the file picker the window is waiting for.

#include <optional>
#include <string>

#include <platform/desktop/file_picker.hpp>
#include <tarnwick_app/settings/prompts_loader.hpp>
#include <tarnwick_app/settings/prompts_window.hpp>

namespace tarnwick::app {

/// A picker the window opened: export (of the prompt `id`) or import.
struct PromptPick {
  platform::desktop::file_picker::Picker picker;
  std::optional<std::string> export_id;  ///< none: import
};

struct PromptLibrary {
  prompts_loader::PromptsLoader loader;
  prompts_window::PromptsWindow window;
  std::optional<PromptPick> pick;
};

}  // namespace tarnwick::app
