#pragma once
// One document shown beside a session: a Markdown file, a picture or SVG,
// or an office file or PDF converted to Markdown. It is read on a short
// "doc-view" job, checked again every two seconds and read anew when its
// modification time (or the interface's light or dark look) changed. The
// viewer never writes the file.

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/viewer/pictures.hpp>
#include <tarnwick_app/workspace/views/plan_markdown.hpp>
#include <tarnwick_core/viewer/doc.hpp>

namespace tarnwick::doc_view {

inline constexpr std::uint64_t MARKDOWN_LIMIT = 512u << 10;
inline constexpr std::uint64_t FILE_LIMIT = 20u << 20;
inline constexpr int MAX_RASTER_SIDE = 16384;
inline constexpr std::uint64_t MAX_RASTER_PIXELS = 64'000'000;
inline constexpr int MAX_TEXTURE_SIDE = 4096;
inline constexpr std::chrono::seconds CHECK_EVERY{2};

/// A file's modification time.
struct Mtime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  bool operator==(const Mtime&) const = default;
};

/// What a load read: Markdown text (already made safe) or a picture.
struct Loaded {
  std::variant<std::string, pictures::Pixels> body;
  std::optional<Mtime> modified;
};

/// The size and time of a file as a load read it.
struct FileMark {
  Mtime modified;
  std::uint64_t size = 0;
  bool operator==(const FileMark&) const = default;
};

struct Loading {};
struct Failed {
  std::string message;
  /// The file whose content failed (to convert, decode or read as text):
  /// while its size and time stay, it is not read again.
  std::optional<FileMark> file;
};
using State = std::variant<Loading, Loaded, Failed>;

/// A load's result: unchanged (none), a new load, or the message to show.
using LoadResult = std::expected<std::optional<Loaded>, std::string>;

/// What the user did in the pane.
struct Close {};
struct Share {
  std::filesystem::path path;
  ImRect rect;
};
struct Drag {
  std::filesystem::path path;
};
/// A link in the document to another file, resolved from the document's folder.
struct Follow {
  std::filesystem::path path;
};
using DocEvent = std::variant<Close, Share, Drag, Follow>;

/// The document the viewer shows beside a session.
struct DocViewer {
  DocViewer(std::string session, std::filesystem::path path, tarnwick_core::doc::Kind kind);
  DocViewer(DocViewer&&) noexcept;
  DocViewer& operator=(DocViewer&&) noexcept;
  DocViewer(const DocViewer&) = delete;
  DocViewer& operator=(const DocViewer&) = delete;
  /// Forgets the pictures it showed.
  ~DocViewer();

  std::string session_id;
  std::filesystem::path path;
  tarnwick_core::doc::Kind kind = tarnwick_core::doc::Kind::Markdown;
  std::string base;  ///< where its relative picture addresses point
  std::optional<pictures::Texture> texture;  ///< the uploaded picture of an image document
  /// A check's result and the size and time of the file it read, if any.
  struct Checked {
    LoadResult result;
    std::optional<FileMark> read;
  };
  std::optional<platform::window::task::Task<Checked>> job;
  std::vector<std::string> diagrams;
  State state = Loading{};
  std::optional<std::chrono::steady_clock::time_point> last_check;
  bool dark = false;
  bool dragging = false;
  bool live = true;  ///< false once moved from
  /// The share asked for from the share menu, while its program runs.
  std::optional<platform::window::task::Task<std::expected<void, std::string>>> share_job;

  /// Once per frame before `show`: applies a finished load, starts one when
  /// due (every two seconds), asks for a repaint within two seconds.
  void tick(std::chrono::steady_clock::time_point now);
  /// Installs a load's result.
  void apply(LoadResult result, std::optional<FileMark> read = std::nullopt);
  /// Replaces the diagram addresses shown, forgetting those gone.
  void set_diagrams(std::vector<std::string> uris);
  /// Draws the header, the separator and the body (Markdown laid out in
  /// `cache`); the user's event.
  std::optional<DocEvent> show(plan_view::MarkdownCache& cache);
  std::optional<DocEvent> header();
  std::optional<DocEvent> share_button();

 private:
  void release_texture();
};

/// The load job's work: the file read again unless its time is `previous`,
/// or its size and time are `failed_on`, those of a content that failed
/// before. `read` gets the size and time of a file whose bytes were read.
LoadResult load_if_changed(const std::filesystem::path& path, std::optional<Mtime> previous, int max_side, float scale,
                           bool dark, tarnwick_core::doc::Kind kind, std::optional<FileMark> failed_on = std::nullopt,
                           std::optional<FileMark>* read = nullptr);

/// A picture file's bytes decoded (SVG drawn) for the viewer.
std::expected<pictures::Pixels, std::string> decode_image(const std::filesystem::path& path, std::string_view bytes,
                                                          int max_side, float scale);

/// An SVG document drawn at `scale` times its declared size, fitted to
/// `max_side`; its display size is the declared one.
std::expected<pictures::Pixels, std::string> rasterize_svg(std::string_view svg, int max_side, float scale);

/// A converted document's Markdown, or the message to show.
std::expected<std::string, std::string> converted_markdown(const std::filesystem::path& path, std::string_view bytes);

/// "The file is too large to show: 0.6 MiB (limit 0.5 MiB)."
std::string too_large(std::uint64_t size, std::uint64_t limit);

/// "tarnwick-doc://{folder}/./" for a document in a folder; "tarnwick-doc:"
/// without one.
std::string base_address(const std::filesystem::path& document);

/// The file a relative link of a document at `document` names: the link
/// without its "#" part and its "?" part, from the document's folder.
std::filesystem::path link_target(const std::filesystem::path& document, std::string_view link);

}  // namespace tarnwick::doc_view
