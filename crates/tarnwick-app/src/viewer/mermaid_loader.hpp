#pragma once
// Mermaid diagrams as pictures. Views register the (address, code) pairs
// their text shows; when an address is asked for, the diagram is drawn on
// the "mermaid" worker by one long-lived renderer process (node driving a
// headless chromium page with mermaid loaded, strict and offline), started
// at the first diagram and started again once if it dies, and the SVG it
// gives is rasterised with librsvg.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_app/viewer/pictures.hpp>

namespace tarnwick::mermaid_loader {

inline constexpr const char* IDENTITY = "tarnwick::mermaid_loader::MermaidLoader";
inline constexpr std::string_view SCHEME = "tarnwick-mermaid://";
inline constexpr std::size_t MAX_SOURCES = 256;
inline constexpr std::size_t EVICT_AT = 64;
inline constexpr std::size_t MAX_SOURCE_BYTES = 32768;

/// What the renderer answered for one diagram: its SVG, or why not.
using Drawn = std::expected<std::string, std::string>;

/// The renderer program: node running the renderer script found beside the
/// executable (in third_party/fetched/mermaid above it). One per process.
class Renderer {
 public:
  static Renderer& shared();
  /// The diagram's SVG in the light or dark theme.
  Drawn render(const std::string& source, bool dark);
  /// Whether the code parses; none when the renderer could not be asked.
  std::optional<bool> parse(const std::string& source);
  /// Why the renderer could not start, once it failed to.
  std::optional<std::string> broken() const;
  ~Renderer();

 private:
  struct Process;
  std::expected<std::string, std::string> call(const std::string& op, const std::string& source, bool dark);
  mutable std::mutex mutex_;
  std::unique_ptr<Process> process_;
  int restarts_ = 0;
  std::uint64_t next_id_ = 1;
  std::optional<std::string> broken_;
};

/// The renderer script, when installed.
std::optional<std::filesystem::path> renderer_script();

/// True when the code is a diagram; also true (drawn later as "the diagram
/// could not be drawn") when the renderer cannot be asked, which is no
/// fault of the code.
bool is_valid(std::string_view source);

/// The renderer's SVG with the spaces of its labels kept: mermaid writes
/// each word of a label as a text span of its own with the space in front
/// of it, and an SVG renderer strips a span's leading space unless the
/// document asks it to keep them.
std::string keep_label_spaces(std::string svg);

/// One asked-for diagram.
struct Entry {
  struct Pending {};
  std::variant<Pending, std::shared_ptr<const pictures::Pixels>, std::string> state;
};

/// How the worker draws one diagram into an entry: its code, the dark
/// theme or the light one, the window's pixels per point and the largest
/// side of a picture.
using Draw = std::function<Entry(const std::string& source, bool dark, float scale, int max_side)>;

/// The real drawing: the renderer's SVG rasterised, or why not.
Entry draw_with_renderer(const std::string& source, bool dark, float scale, int max_side);

class MermaidLoader : public pictures::Loader {
 public:
  /// The one loader of the process. Its worker starts with the first
  /// diagram asked for and ends when none is left to draw.
  static std::shared_ptr<MermaidLoader> shared();
  explicit MermaidLoader(Draw draw = draw_with_renderer);
  ~MermaidLoader() override;

  /// Keeps the diagrams' code for their addresses (the first 256; the map
  /// is emptied first when it would hold more).
  void register_diagrams(const std::vector<doc_markdown::Diagram>& diagrams);

  std::string identity() const override { return IDENTITY; }
  pictures::Answer load(const std::string& address) override;
  void forget(const std::string& address) override;
  void forget_all() override;
  std::size_t byte_size() const override;
  bool has_pending() const override;

  std::size_t sources() const;
  std::size_t entries() const;

 struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::mermaid_loader
