#pragma once
// The recap's share window: a small titled window (440 × 540, not
// resizable) with the picture of the week, rendered once when it opens,
// "Copy image" (the CLIPBOARD serves it as image/png; "Copied!" for 1.5 s
// after each press) and "Save…" (a save picker proposing
// "olvane-weekly-recap.png", written as PNG). The system's share picker has
// no counterpart here, so there is no Share button. While the window is
// shown another `show` only brings it forward; closed, the next `show`
// opens it afresh for the new week.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <OlvaneKit/Recap/WeeklySummary.hpp>
#include <platform/desktop/file_picker.hpp>
#include <platform/window/png_io.hpp>

#include "../Island/FrameInput.hpp"
#include "../Windows/WindowFrame.hpp"

struct GLFWwindow;
struct ImFontAtlas;
struct ImGuiContext;

namespace pemma {

class DictationClipboard;
class MainQueue;

class RecapShareWindow {
 public:
  /// `share`: the island's window (GL objects), `atlas`: its fonts.
  RecapShareWindow(GLFWwindow* share, ImFontAtlas* atlas, MainQueue& queue);
  ~RecapShareWindow();
  RecapShareWindow(const RecapShareWindow&) = delete;
  RecapShareWindow& operator=(const RecapShareWindow&) = delete;

  void show(const WeeklySummary& summary, bool hideProjects);
  bool visible() const;
  /// One frame while shown; true while it waits on something (a picker).
  bool drawIfNeeded();

  GLFWwindow* window() const { return window_; }
  /// The week shown, the picture once rendered, the Copy title's state.
  const std::optional<WeeklySummary>& summary() const { return summary_; }
  const std::optional<platform::window::png_io::Image>& picture() const { return picture_; }
  bool copied() const { return copied_; }
  /// Where the last Save wrote the picture.
  const std::optional<std::filesystem::path>& saved() const { return saved_; }

 private:
  void copy();
  void save();
  void dropPicture();

  GLFWwindow* share_;
  ImFontAtlas* atlas_;
  MainQueue& queue_;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  float sizedScale_ = 1;  ///< the desktop's scale the window's size was last set for
  FrameInput input_;  ///< left-button changes not yet shown to a frame
  std::optional<WeeklySummary> summary_;
  bool hideProjects_ = false;
  bool renderTried_ = false;
  std::optional<platform::window::png_io::Image> picture_;
  void* texture_ = nullptr;
  bool copied_ = false;
  std::optional<platform::desktop::file_picker::Picker> picker_;
  std::optional<std::filesystem::path> saved_;
  std::unique_ptr<DictationClipboard> clipboard_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ShownTexts shownTexts_{"recap"};
};

}  // namespace pemma
