/*
 * Loads a document on a background job and installs the result in the viewer that shows it. tick
 * polls the job, hands a finished result to apply and starts the next check; the job runs
 * load_if_changed, which reads the file and turns it into Markdown or pixels. The job gets copies
 * of its inputs, so the viewer's state changes only through apply on the thread that calls tick.
 * The modification time of a good load and the size and time of a failed one go back into the next
 * check, so an unchanged file is not read again.
 */
#include <tarnwick_app/viewer/doc_view.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <platform/desktop/image_decode.hpp>
#include <platform/desktop/svg_raster.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_app/viewer/mermaid_loader.hpp>
#include <tarnwick_app/viewer/texture_side.hpp>
#include <tarnwick_core/viewer/convert.hpp>

namespace tarnwick::doc_view {
namespace {

namespace fs = std::filesystem;
using platform::lang::tr;
using tarnwick_core::doc::Kind;

std::string shown(const fs::path& p) { return platform::utf8::lossy(p.string()); }

std::string could_not_read(const fs::path& p, const std::string& why) {
  return fmt::format(fmt::runtime(tr("Could not read {}: {}", "No se pudo leer {}: {}")), shown(p), why);
}
std::string not_a_file(const fs::path& p) {
  return fmt::format(fmt::runtime(tr("{} is not a file.", "{} no es un archivo.")), shown(p));
}

// Rounds up to a tenth so that a file just over a limit never reads as equal to it: 524288 bytes
// give 0.5 MiB, 524289 give 0.6 MiB.
std::string mib(std::uint64_t bytes) {
  const double tenths = std::ceil(double(bytes) * 10.0 / 1048576.0);
  return fmt::format("{:.1f} MiB", tenths / 10.0);
}

// Goes by the extension alone, in either case: "A.SVG" counts, while SVG content under another
// name goes to the raster decoder.
bool is_svg(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".svg";
}

// Straight RGBA scaled down (linear) to fit `side` square; a picture
// within it is kept as it is.
pictures::Pixels fitted(platform::desktop::image_decode::RgbaImage image, float points_w, float points_h) {
  // Moves the pixel buffer without resampling. The pixel size is what the decoder produced, while
  // the size in points is passed separately and may be larger.
  return pictures::Pixels{image.width, image.height, std::move(image.rgba), points_w, points_h};
}

}  // namespace

std::string base_address(const fs::path& document) {
  const fs::path parent = document.parent_path();
  if (parent.empty()) return "tarnwick-doc:";
  fs::path rebuilt;
  for (const fs::path& part : parent)
    if (part != "." && !part.empty()) rebuilt /= part;
  std::string folder = platform::utf8::lossy(rebuilt.string());
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return "tarnwick-doc://" + folder + "/./";
}

std::string too_large(std::uint64_t size, std::uint64_t limit) {
  return fmt::format(fmt::runtime(tr("The file is too large to show: {} (limit {}).",
                                     "El archivo es demasiado grande para mostrarlo: {} (límite {}).")),
                     mib(size), mib(limit));
}

// The drawing is made at the screen's pixel density, then shrunk if a side passes max_side; fit is
// never above 1. A declared 3000×1500 at scale 2 wants 6000×3000, so with max_side 4096 it is
// drawn at 4096×2048 and still reports 3000×1500 as its display size.
std::expected<pictures::Pixels, std::string> rasterize_svg(std::string_view svg, int max_side, float scale) {
  const auto& lib = platform::desktop::svg_raster::rsvg();
  if (!lib) return std::unexpected(lib.error());
  const auto size = platform::desktop::svg_raster::intrinsic_size(**lib, svg);
  if (!size) return std::unexpected(size.error());
  const double s = scale > 0 ? scale : 1.0;
  double w = size->first * s, h = size->second * s;
  const double fit = std::min(1.0, std::min(double(max_side) / w, double(max_side) / h));
  // A very thin drawing can round to zero on one side, so each side is at least one pixel.
  const int pw = std::max(1, int(std::lround(w * fit))), ph = std::max(1, int(std::lround(h * fit)));
  auto drawn = platform::desktop::svg_raster::rasterise_rgba(**lib, svg, pw, ph);
  if (!drawn) return std::unexpected(drawn.error());
  return pictures::Pixels{drawn->width, drawn->height, std::move(drawn->rgba), float(size->first), float(size->second)};
}

std::expected<pictures::Pixels, std::string> decode_image(const fs::path& path, std::string_view bytes, int max_side,
                                                          float scale) {
  auto failed = [&](const std::string& why) {
    return std::unexpected(fmt::format(
        fmt::runtime(tr("Could not show {} as an image: {}", "No se pudo mostrar {} como imagen: {}")), shown(path), why));
  };
  if (is_svg(path)) {
    auto drawn = rasterize_svg(bytes, max_side, scale);
    if (!drawn) return failed(drawn.error());
    return drawn;
  }
  namespace decode = platform::desktop::image_decode;
  auto d = decode::dimensions(bytes);
  if (!d) return failed(d.error());
  // The dimensions are checked before the full decode, so an oversized picture is refused without
  // allocating its pixels. The product is taken in 64 bits: 10000×6400 is exactly at the limit and
  // passes, 10000×6401 does not.
  if (d->width > MAX_RASTER_SIDE || d->height > MAX_RASTER_SIDE ||
      std::uint64_t(d->width) * std::uint64_t(d->height) > MAX_RASTER_PIXELS)
    return failed(fmt::format(fmt::runtime(tr("The image has {}×{} pixels, too many to show.",
                                              "La imagen tiene {}×{} píxeles, demasiados para mostrarla.")),
                              d->width, d->height));
  auto decoded = decode::decode(bytes, {.max_side = max_side, .max_source_side = MAX_RASTER_SIDE,
                                        .max_source_pixels = MAX_RASTER_PIXELS});
  if (!decoded) return failed(decoded.error().text);
  // The source's size becomes the size in points, so a picture shrunk to max_side keeps its
  // original layout size.
  return fitted(std::move(decoded->image), float(decoded->source_width), float(decoded->source_height));
}

// The output has its own limit because the input was only held to the larger file limit, and a
// file within that can still convert to more text than the viewer takes.
std::expected<std::string, std::string> converted_markdown(const fs::path& path, std::string_view bytes) {
  auto md = tarnwick_core::doc::to_markdown(path, bytes);
  if (md) {
    if (md->size() > MARKDOWN_LIMIT) return std::unexpected(too_large(md->size(), MARKDOWN_LIMIT));
    return std::move(*md);
  }
  // A path with no file name, or one ending in "..", is shown whole, as its last part would tell
  // the reader nothing.
  const std::string name = shown(path.has_filename() && path.filename() != ".." ? path.filename() : path);
  if (md.error().kind == tarnwick_core::doc::ConvertError::Case::NeedsOcr)
    return std::unexpected(fmt::format(fmt::runtime(tr("{} has pages without text ({}). Tarnwick does not read scanned pages.",
                                                       "{} tiene páginas sin texto ({}). Tarnwick no lee páginas escaneadas.")),
                                       name, md.error().text()));
  return std::unexpected(fmt::format(
      fmt::runtime(tr("Could not convert {} to Markdown: {}", "No se pudo convertir {} a Markdown: {}")), name,
      md.error().text()));
}

// Returns an empty optional when there is nothing new, which apply ignores. The steps go from
// cheap to costly: file type, time, failed mark, size, bytes, and only then decoding or
// conversion.
LoadResult load_if_changed(const fs::path& path, std::optional<Mtime> previous, int max_side, float scale, bool dark,
                           Kind kind, std::optional<FileMark> failed_on, std::optional<FileMark>* read) {
  struct stat st {};
  // The type is tested before opening, since merely opening a pipe or device can have effects. It
  // is tested again on the descriptor, because the path may name something else by then.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(could_not_read(path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(path));
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO with no writer, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(could_not_read(path, std::strerror(errno)));
  // Closes the descriptor on each of the many returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return std::unexpected(could_not_read(path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(path));
  // Time and size come from the open descriptor, so they describe the same file the bytes are read
  // from.
  const Mtime modified{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  if (previous && *previous == modified) return std::optional<Loaded>();
  const FileMark mark{modified, std::uint64_t(st.st_size)};
  // Size and time must both match: a file that failed before is tried again as soon as either
  // differs.
  if (failed_on && *failed_on == mark) return std::optional<Loaded>();
  const std::uint64_t limit = kind == Kind::Markdown ? MARKDOWN_LIMIT : FILE_LIMIT;
  if (std::uint64_t(st.st_size) > limit) return std::unexpected(too_large(std::uint64_t(st.st_size), limit));
  std::string bytes;
  char buffer[65536];
  // Counts the bytes really read, as the file can grow after fstat. The loop goes on at exactly
  // the limit to see whether more follows, so it holds at most one buffer beyond it.
  while (bytes.size() <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(could_not_read(path, std::strerror(errno)));
    if (got == 0) break;
    bytes.append(buffer, std::size_t(got));
  }
  if (bytes.size() > limit) return std::unexpected(too_large(bytes.size(), limit));
  // Set only once all bytes are in. A later decoding, conversion or encoding failure is thus
  // remembered and not repeated, while a read error or an oversized file leaves it empty and is
  // looked at again on the next check.
  if (read) *read = mark;
  Loaded out{.modified = modified};
  if (kind == Kind::Image) {
    auto picture = decode_image(path, bytes, max_side, scale);
    if (!picture) return std::unexpected(picture.error());
    out.body = std::move(*picture);
    return std::optional(std::move(out));
  }
  std::string text;
  if (kind == Kind::Document) {
    auto md = converted_markdown(path, bytes);
    if (!md) return std::unexpected(md.error());
    text = doc_markdown::neutralize_images(*md);
  } else {
    if (!platform::utf8::valid(bytes))
      return std::unexpected(std::string(
          tr("The Markdown file is not valid UTF-8 text.", "El archivo Markdown no es texto UTF-8 válido.")));
    text = doc_markdown::neutralize_images(bytes);
  }
  // Runs after the images are neutralized, so the diagram addresses it puts in do not pass through
  // that step.
  doc_markdown::Rewritten rewritten =
      doc_markdown::rewrite_mermaid(text, dark, doc_markdown::syntax_note(), mermaid_loader::is_valid);
  // Registered before the text is handed back. Otherwise the first frame could ask for an address
  // whose source the loader does not know and get the "no longer available" answer.
  mermaid_loader::MermaidLoader::shared()->register_diagrams(rewritten.diagrams);
  out.body = std::move(rewritten.text);
  return std::optional(std::move(out));
}

// base is computed from the member path, which is declared before it and already set; the
// parameter p has been moved from by then.
DocViewer::DocViewer(std::string session, fs::path p, Kind k)
    : session_id(std::move(session)), path(std::move(p)), kind(k), base(base_address(path)) {}

// The texture is taken out and live cleared in the source, so its destructor neither frees the
// texture nor forgets pictures that the new viewer still shows.
DocViewer::DocViewer(DocViewer&& other) noexcept
    : session_id(std::move(other.session_id)),
      path(std::move(other.path)),
      kind(other.kind),
      base(std::move(other.base)),
      texture(std::exchange(other.texture, std::nullopt)),
      job(std::move(other.job)),
      diagrams(std::move(other.diagrams)),
      state(std::move(other.state)),
      last_check(other.last_check),
      dark(other.dark),
      dragging(other.dragging),
      live(std::exchange(other.live, false)),
      share_job(std::move(other.share_job)) {}

// Runs the destructor first, which releases the old document's texture and pictures, then builds
// the new value in place. The self check is essential, as the source would otherwise be destroyed
// before it is moved.
DocViewer& DocViewer::operator=(DocViewer&& other) noexcept {
  if (this == &other) return *this;
  this->~DocViewer();
  new (this) DocViewer(std::move(other));
  return *this;
}

DocViewer::~DocViewer() {
  if (!live) return;
  release_texture();
  pictures::forget_under(base);
  for (const std::string& uri : diagrams) pictures::forget(uri);
}

void DocViewer::release_texture() {
  if (texture) pictures::free_texture(texture->id);
  texture.reset();
}

// Addresses in both lists keep their drawn picture: going from {A, B} to {B, C} forgets only A, so
// B does not have to be drawn again.
void DocViewer::set_diagrams(std::vector<std::string> uris) {
  for (const std::string& old : diagrams)
    if (std::find(uris.begin(), uris.end(), old) == uris.end()) pictures::forget(old);
  diagrams = std::move(uris);
}

// An unchanged result returns before anything is touched. A new load or a failure replaces the
// state and drops the texture and diagrams of the old one.
void DocViewer::apply(LoadResult result, std::optional<FileMark> read) {
  if (result && !*result) return;
  if (result) {
    if (const auto* text = std::get_if<std::string>(&(*result)->body)) {
      // The file changed, so the pictures beside it may have too; forgetting them makes the new
      // text load them afresh.
      pictures::forget_under(base);
      set_diagrams(doc_markdown::diagram_uris(*text));
    } else {
      set_diagrams({});
    }
  } else {
    set_diagrams({});
  }
  release_texture();
  // Keeps the mark with the message, so that tick can pass it as failed_on and the same content is
  // not tried again.
  if (result) state = std::move(**result);
  else state = Failed{std::move(result.error()), read};
}

void DocViewer::tick(std::chrono::steady_clock::time_point now) {
  if (job) {
    if (auto polled = job->poll()) {
      job.reset();
      // The outer error is the task itself failing, not the load. It carries no mark, so the next
      // check reads the file again.
      if (*polled) apply(std::move((*polled)->result), (*polled)->read);
      else apply(std::unexpected(polled->error().message));
    }
  }
  // One job at a time, with the interval counted from the start of the last check. A load that
  // takes three seconds is therefore followed by the next check in the same tick that applies it.
  if (!job && (!last_check || now - *last_check >= CHECK_EVERY)) {
    last_check = now;
    const bool now_dark = !theme::current().light;
    std::optional<Mtime> previous;
    std::optional<FileMark> failed_on;
    // After a theme change both marks stay empty, which forces a full read even of an untouched
    // file, because the diagram rewrite depends on dark.
    if (now_dark == dark) {
      if (const auto* loaded = std::get_if<Loaded>(&state)) previous = loaded->modified;
      if (const auto* failed = std::get_if<Failed>(&state)) failed_on = failed->file;
    }
    dark = now_dark;
    const int max_side = pictures::texture_side();
    // The window's pixels per point.
    const float scale = ImGui::GetCurrentContext() && ImGui::GetIO().DisplayFramebufferScale.x > 0
                            ? ImGui::GetIO().DisplayFramebufferScale.x
                            : 1.0f;
    auto started = platform::window::task::Task<Checked>::spawn_named(
        "doc-view", [p = path, previous, failed_on, max_side, scale, d = dark, k = kind] {
          Checked out;
          out.result = load_if_changed(p, previous, max_side, scale, d, k, failed_on, &out.read);
          return out;
        });
    if (started) job = std::move(*started);
    else apply(std::unexpected(started.error().text()));
  }
  // Without this an idle window would draw no frames, tick would not run and changes to the file
  // would go unnoticed.
  app::request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(CHECK_EVERY));
}

}  // namespace tarnwick::doc_view
