/*
 * Loads the pictures a document embeds without blocking the caller. `load` answers from a table of
 * entries; for a new address it adds a pending entry and starts a worker, which waits for a place
 * at the gate, runs `read_image` and stores the result through `Held::finish`. The worker then
 * requests a wake, and a later `load` finds bytes or an error text. One mutex guards the table,
 * and a token per entry ties a result to the request that started it.
 */
#include <tarnwick_app/viewer/doc_loader.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <platform/desktop/image_decode.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/wake.hpp>
#include <platform/worker.hpp>

namespace tarnwick::doc_loader {
namespace {

namespace fs = std::filesystem;
using platform::lang::tr;

std::string shown(const fs::path& p) { return platform::utf8::lossy(p.string()); }

std::string too_many() {
  return std::string(tr("This document has too many images to show them all.",
                        "Este documento tiene demasiadas imágenes para mostrarlas todas."));
}
std::string wrong_type() {
  return std::string(tr("This image type is not shown inside a document.",
                        "Este tipo de imagen no se muestra dentro de un documento."));
}
std::string could_not_read(const fs::path& p, const std::string& why) {
  return fmt::format(fmt::runtime(tr("Could not read {}: {}", "No se pudo leer {}: {}")), shown(p), why);
}

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // `std::tolower` is undefined for negative values, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Looks at the last path component, so the dot in "a.png/b" does not count. The file's real format
// is tested later, in `read_image`.
bool picture_extension(std::string_view relative) {
  const auto slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return same(ext, "png") || same(ext, "jpg") || same(ext, "jpeg");
}

}  // namespace

// Replaces an entry already under the address. The new token makes a worker of the old entry fail
// its check in `finish`. The caller must hold the mutex.
std::uint64_t Entries::insert(const std::string& address, decltype(Slot::state) state) {
  const std::uint64_t token = next_token++;
  map[address] = Slot{std::move(state), token, 0};
  return token;
}

std::string too_large(const fs::path& path) {
  return fmt::format(fmt::runtime(tr("The image {} is too large to show.", "La imagen {} es demasiado grande para mostrarla.")),
                     shown(path));
}

std::shared_ptr<DocLoader> DocLoader::shared() {
  static const std::shared_ptr<DocLoader> one = std::make_shared<DocLoader>();
  return one;
}

pictures::Answer DocLoader::load(const std::string& address) {
  if (!address.starts_with(SCHEME)) return pictures::NotSupported{};
  std::unique_lock guard(held_->mutex);
  if (auto it = held_->entries.map.find(address); it != held_->entries.map.end()) {
    const Slot& s = it->second;
    if (std::holds_alternative<Slot::Pending>(s.state)) return pictures::Pending{};
    if (const auto* ready = std::get_if<Slot::Ready>(&s.state)) return pictures::Bytes{ready->bytes};
    return pictures::Failed{std::get<Slot::Failed>(s.state).text};
  }
  // This failure is not stored, so the address can still load once other entries are forgotten.
  if (held_->entries.map.size() >= MAX_ENTRIES) return pictures::Failed{too_many()};
  const std::string_view rest = std::string_view(address).substr(SCHEME.size());
  // The first "/./" parts the folder from the relative path: "/docs/a/./img/x.png" gives
  // "/docs/a/" and "img/x.png". Keeping the slash lets a folder of "/" survive.
  const auto marker = rest.find("/./");
  const bool formed = marker != std::string_view::npos && marker + 3 < rest.size();
  const std::string folder = formed ? std::string(rest.substr(0, marker + 1)) : std::string();
  const std::string relative = formed ? std::string(rest.substr(marker + 3)) : std::string();
  if (!formed || !picture_extension(relative)) {
    const std::string text = wrong_type();
    held_->entries.insert(address, Slot::Failed{text});
    return pictures::Failed{text};
  }
  // The pending entry goes in before the unlock, so a second call for the address does not start
  // another worker. The unlock must precede `finish` below, which locks the same mutex.
  const std::uint64_t token = held_->entries.insert(address, Slot::Pending{});
  guard.unlock();
  auto started = platform::worker::Worker::start(
      "tarnwick-doc-loader", [held = held_, gate = gate_, address, token, folder, relative]() mutable {
        {
          std::unique_lock g(gate->mutex);
          gate->freed.wait(g, [&] { return gate->active < gate->limit; });
          ++gate->active;
          gate->most = std::max(gate->most, gate->active);
        }
        // The destructor gives the place back on the early return too; otherwise waiting workers
        // could stay blocked.
        struct Permit {
          Gate& gate;
          ~Permit() {
            {
              std::lock_guard g(gate.mutex);
              --gate.active;
            }
            gate.freed.notify_one();
          }
        } permit{*gate};
        (void)permit;
        {
          // Forgotten or replaced while it waited: nothing to read.
          std::lock_guard g(held->mutex);
          const auto it = held->entries.map.find(address);
          if (it == held->entries.map.end() || it->second.token != token ||
              !std::holds_alternative<Slot::Pending>(it->second.state))
            return;
        }
        // The file is read as an argument, before `finish` takes the lock, so a slow disk does not
        // hold up `load`. A dropped result needs no wake.
        if (held->finish(address, token, read_image(folder, relative))) platform::window::wake::request();
      });
  if (!started) {
    const std::string text = started.error().text();
    finish(address, token, text);
    return pictures::Failed{text};
  }
  started->let_go();
  return pictures::Pending{};
}

bool DocLoader::finish(const std::string& address, std::uint64_t token, ReadResult result) {
  return held_->finish(address, token, std::move(result));
}

bool DocLoader::Held::finish(const std::string& address, std::uint64_t token, ReadResult result) {
  std::lock_guard guard(mutex);
  if (auto* image = std::get_if<Image>(&result)) {
    std::uint64_t bytes = 0, pixels = 0;
    // Sums what is already held. The entry being finished is still pending and adds nothing, and a
    // total exactly at a budget passes.
    for (const auto& [a, s] : entries.map) {
      if (const auto* ready = std::get_if<Slot::Ready>(&s.state)) bytes += ready->bytes->size();
      pixels += s.pixels;
    }
    if (bytes + image->bytes->size() > BUDGET_BYTES || pixels + image->pixels > BUDGET_PIXELS) result = too_many();
  }
  const auto it = entries.map.find(address);
  // Forgotten, replaced or already finished entries are left as they are.
  if (it == entries.map.end() || it->second.token != token || !std::holds_alternative<Slot::Pending>(it->second.state))
    return false;
  // Asked again because the budget check may have replaced the image with a text, which leaves the
  // earlier pointer invalid.
  if (auto* image = std::get_if<Image>(&result)) {
    it->second.state = Slot::Ready{image->bytes};
    it->second.pixels = image->pixels;
  } else {
    it->second.state = Slot::Failed{std::get<std::string>(result)};
    it->second.pixels = 0;
  }
  return true;
}

std::vector<std::string> DocLoader::under(std::string_view prefix) const {
  std::lock_guard guard(held_->mutex);
  std::vector<std::string> out;
  for (const auto& [a, s] : held_->entries.map)
    if (a.starts_with(prefix)) out.push_back(a);
  return out;
}

// A worker still running for the address finds no matching entry, and its result is dropped.
void DocLoader::forget(const std::string& address) {
  std::lock_guard guard(held_->mutex);
  held_->entries.map.erase(address);
}

void DocLoader::forget_all() {
  std::lock_guard guard(held_->mutex);
  held_->entries.map.clear();
}

std::size_t DocLoader::byte_size() const {
  std::lock_guard guard(held_->mutex);
  std::size_t total = 0;
  for (const auto& [a, s] : held_->entries.map) {
    // Failure texts count as well; pending entries add nothing.
    if (const auto* ready = std::get_if<Slot::Ready>(&s.state)) total += ready->bytes->size();
    else if (const auto* failed = std::get_if<Slot::Failed>(&s.state)) total += failed->text.size();
  }
  return total;
}

bool DocLoader::has_pending() const {
  std::lock_guard guard(held_->mutex);
  return std::any_of(held_->entries.map.begin(), held_->entries.map.end(),
                     [](const auto& e) { return std::holds_alternative<Slot::Pending>(e.second.state); });
}

ReadResult read_image(const fs::path& folder, const std::string& relative) {
  const std::string not_shown =
      fmt::format(fmt::runtime(tr("The image path {} is not shown.", "La ruta de imagen {} no se muestra.")),
                  platform::utf8::lossy(relative));
  fs::path at = folder;
  // With the slash kept, the first ".." would remove just the slash: the parent of "/docs/a/" is
  // "/docs/a".
  if (at.string().size() > 1 && at.string().ends_with('/')) at = at.parent_path();
  if (relative.starts_with('/')) return not_shown;
  for (const fs::path& part : fs::path(relative)) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (part.has_root_directory() || part.has_root_name() || name == "/") return not_shown;
    // Steps up until the root, where it refuses. From "/docs/a", "../img/x.png" goes to "/docs",
    // then "/docs/img", then "/docs/img/x.png".
    if (name == "..") {
      if (!at.has_relative_path()) return not_shown;
      at = at.parent_path();
      continue;
    }
    at /= part;
    struct stat st {};
    // `lstat` describes a link itself, not its target, so a link in the middle of the path is
    // noticed too.
    if (::lstat(at.c_str(), &st) != 0) return could_not_read(at, std::strerror(errno));
    if (S_ISLNK(st.st_mode))
      return fmt::format(fmt::runtime(tr("{} is a symbolic link; it is not followed.", "{} es un enlace simbólico; no se sigue.")),
                         shown(at));
  }
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return could_not_read(at, std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return fmt::format(fmt::runtime(tr("{} is not a file.", "{} no es un archivo.")), shown(at));
  if (std::uint64_t(st.st_size) > MAX_FILE) return too_large(at);
  // `O_NOFOLLOW` makes the open fail if the last component has become a link since the check, and
  // `O_NONBLOCK` keeps a FIFO from blocking it.
  const int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return could_not_read(at, std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, since `close` may change `errno`.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return could_not_read(at, why);
    }
    if (got == 0) break;
    bytes.append(buffer, std::size_t(got));
    // The file may have grown since `lstat`, so the limit is tested again while reading.
    if (bytes.size() > MAX_FILE) break;
  }
  ::close(fd);
  if (bytes.size() > MAX_FILE) return too_large(at);
  auto d = platform::desktop::image_decode::dimensions(bytes);
  if (!d) return d.error();
  // The format comes from the content, so a JPEG named ".png" is accepted.
  if (d->format != "png" && d->format != "jpeg") return wrong_type();
  if (d->width > MAX_SIDE || d->height > MAX_SIDE || std::uint64_t(d->width) * std::uint64_t(d->height) > MAX_PIXELS)
    return fmt::format(fmt::runtime(tr("The image has {}×{} pixels, too many to show.",
                                       "La imagen tiene {}×{} píxeles, demasiados para mostrarla.")),
                       d->width, d->height);
  const std::uint64_t pixels = std::uint64_t(d->width) * std::uint64_t(d->height);
  // The bytes stay encoded; `pixels` is kept for the budget in `finish`.
  return Image{std::make_shared<const std::string>(std::move(bytes)), pixels};
}

}  // namespace tarnwick::doc_loader
