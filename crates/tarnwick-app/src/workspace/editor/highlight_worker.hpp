#pragma once
// Syntax colours of the editor, off the interface thread: one worker thread
// per editor takes the newest text sent to it, colours it (the grammar's
// highlight query, else the keyword lexer) and answers with the sections.
// The editor keeps showing the last answer, moved along with the user's edits
// by `shift`, until the next one arrives; typing never waits for it.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/channel.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/highlight/highlight.hpp>

namespace tarnwick::highlight_worker {

using tarnwick_core::highlight::Section;

/// The code theme a text is coloured for: any change in it colours again.
struct Theme {
  float font_size = 0;
  std::string font_family;
  bool dark = true;
  std::string syntax_theme;  ///< "base16-mocha.dark" or "Solarized (light)"
  bool operator==(const Theme&) const = default;
};

/// The syntax theme of the dark or light visuals.
Theme theme_for(float font_size, std::string font_family, bool dark);

/// One request to the worker.
struct Job {
  Theme theme;
  std::string text;      ///< the whole buffer
  std::string language;  ///< the file's extension
};

/// Its answer: the text coloured, its sections and the theme they are for.
struct Coloured {
  std::string text;
  std::vector<Section> sections;
  Theme theme;
};

/// The editor's end of a worker: jobs go in, answers come out. Dropping it
/// stops the worker and waits for the job under way, so that no answer or
/// repaint comes after the editor has gone.
class Handle {
 public:
  Handle(Handle&&) noexcept = default;
  Handle& operator=(Handle&& other) noexcept;
  ~Handle();
  /// Queues a job; "the highlight worker stopped" when the thread is gone.
  std::expected<void, std::string> send(Job job);
  /// The newest answer waiting, if any (older ones are dropped); never blocks.
  std::optional<Coloured> take_latest();

 private:
  friend std::expected<Handle, std::string> spawn(std::function<void()> repaint);
  struct Shared;
  Handle(std::shared_ptr<Shared> shared, platform::worker::Worker worker)
      : shared_(std::move(shared)), worker_(std::move(worker)) {}
  // Asks the thread to stop and joins it.
  void stop();
  std::shared_ptr<Shared> shared_;
  std::optional<platform::worker::Worker> worker_;
};

/// Starts the thread "editor-highlight"; `repaint` asks the window for a
/// new frame after each answer. Fails with the system's text.
std::expected<Handle, std::string> spawn(std::function<void()> repaint);

/// The sections of `previous` text moved onto the `current` text: the edit
/// is the stretch between the common prefix and suffix (on character
/// boundaries); boundaries before it stay, those after it move by the
/// change in length, those inside it go to its end. Sections left empty go.
std::vector<Section> shift(const std::vector<Section>& sections, std::string_view previous, std::string_view current);

}  // namespace tarnwick::highlight_worker
