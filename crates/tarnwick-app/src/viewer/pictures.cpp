/*
 * Keeps one entry per picture address and turns a loader's answer into a texture over as many
 * frames as it takes. A call to texture() first looks at the entry, then polls its decode, and
 * only when neither settles it asks the loaders. File bytes go to a worker job and come back as
 * pixels, while ready pixels are uploaded at once. Loaders, backend and entries sit in one
 * registry behind one lock, and the texture side limit is a separate atomic.
 */
#include <tarnwick_app/viewer/pictures.hpp>
#include <tarnwick_app/viewer/texture_side.hpp>

#include <algorithm>
#include <atomic>
#include <expected>
#include <map>
#include <mutex>

#include <platform/desktop/image_decode.hpp>
#include <platform/window/task.hpp>

namespace tarnwick::pictures {
namespace {

using Decode = std::expected<Pixels, std::string>;

// Holds at most one outcome: a running decode, a texture, a failure text or not_supported. With
// none of them set, the next texture() call asks the loaders again.
struct Entry {
  std::optional<platform::window::task::Task<Decode>> decoding;
  std::optional<Texture> texture;
  std::optional<std::string> failed;
  bool not_supported = false;
};

struct Registry {
  std::vector<std::shared_ptr<Loader>> loaders;
  Backend backend;
  std::map<std::string, Entry, std::less<>> entries;
};

// The frame thread alone touches the registry; the lock guards installing
// from start-up against a test's frame.
std::mutex lock;

Registry& registry() {
  static Registry r;
  return r;
}

// Runs with the lock held and uses the backend that is installed now, so it has to come before
// that backend is replaced.
void release(Entry& e) {
  if (e.texture && registry().backend.release) registry().backend.release(e.texture->id);
  e.texture.reset();
}

// The caller must have checked that backend.upload is set. A side without a point size falls back
// to its pixels: 800 pixels wide with points_w 0 is shown 800 points wide.
Texture upload(const Pixels& p) {
  const ImTextureID id = registry().backend.upload(p.width, p.height, p.rgba.data());
  return Texture{id, ImVec2(p.points_w > 0 ? p.points_w : float(p.width), p.points_h > 0 ? p.points_h : float(p.height))};
}

}  // namespace

// Refuses a null loader and a second one of the same identity; the first installed stays.
bool install(std::shared_ptr<Loader> loader) {
  std::lock_guard guard(lock);
  if (!loader) return false;
  for (const auto& l : registry().loaders)
    if (l->identity() == loader->identity()) return false;
  registry().loaders.push_back(std::move(loader));
  return true;
}

bool installed(std::string_view identity) {
  std::lock_guard guard(lock);
  return std::any_of(registry().loaders.begin(), registry().loaders.end(),
                     [&](const auto& l) { return l->identity() == identity; });
}

// Textures are released through the old backend before the new one takes its place, since their
// ids mean nothing to another backend.
void set_backend(Backend backend) {
  std::lock_guard guard(lock);
  for (auto& [address, e] : registry().entries) release(e);
  registry().entries.clear();
  registry().backend = backend;
}

// The texture gets no entry here, so forget() and forget_all() do not free it; the caller has to
// pass its id to free_texture().
std::optional<Texture> make_texture(const Pixels& pixels) {
  std::lock_guard guard(lock);
  if (!registry().backend.upload) return std::nullopt;
  return upload(pixels);
}

void free_texture(ImTextureID id) {
  std::lock_guard guard(lock);
  if (registry().backend.release) registry().backend.release(id);
}

// Holds the lock while loaders run, so a loader's load() must not call back into a function here
// that takes it; texture_side() takes none.
Shown texture(const std::string& address, int max_side) {
  std::lock_guard guard(lock);
  Registry& r = registry();
  Entry& e = r.entries[address];
  if (e.texture) return *e.texture;
  if (e.failed) return Failed{*e.failed};
  if (e.not_supported) return NotSupported{};
  if (e.decoding) {
    auto polled = e.decoding->poll();
    if (!polled) return Waiting{};
    // The job is finished, so the entry lets go of it before its result is sorted: first a failure
    // of the job itself, then one of the decoding, then the pixels.
    e.decoding.reset();
    if (!*polled) {
      e.failed = polled->error().message;
    } else if (!**polled) {
      e.failed = (**polled).error();
    } else if (r.backend.upload) {
      e.texture = upload(***polled);
      return *e.texture;
    }
    if (e.failed) return Failed{*e.failed};
    return Waiting{};
  }
  // Loaders are asked in the order they were installed, and the first answer other than
  // NotSupported ends the search.
  for (const auto& loader : r.loaders) {
    Answer answer = loader->load(address);
    if (std::holds_alternative<NotSupported>(answer)) continue;
    if (std::holds_alternative<Pending>(answer)) return Waiting{};
    if (auto* f = std::get_if<Failed>(&answer)) {
      e.failed = f->text;
      return *f;
    }
    if (auto* ready = std::get_if<Ready>(&answer)) {
      if (!r.backend.upload || !ready->pixels) return Waiting{};
      e.texture = upload(*ready->pixels);
      return *e.texture;
    }
    auto data = std::get<Bytes>(answer).data;
    const int side = std::min(max_side, texture_side());  // never more than the GPU takes
    // The job shares ownership of the bytes, so they outlive a forget() in the loader. The point
    // size comes from the source's sides, so a picture decoded smaller still keeps its size on
    // screen.
    auto job = platform::window::task::Task<Decode>::spawn("picture", [data, side]() -> Decode {
      auto decoded = platform::desktop::image_decode::decode(*data, {.max_side = side});
      if (!decoded) return std::unexpected(decoded.error().text);
      Pixels p{decoded->image.width, decoded->image.height, std::move(decoded->image.rgba),
               float(decoded->source_width), float(decoded->source_height)};
      return p;
    });
    if (!job) {
      e.failed = job.error().text();
      return Failed{*e.failed};
    }
    e.decoding = std::move(*job);
    return Waiting{};
  }
  // Remembered, so the loaders are not asked again each frame until the entry is dropped.
  e.not_supported = true;
  return NotSupported{};
}

void forget(const std::string& address) {
  std::lock_guard guard(lock);
  Registry& r = registry();
  for (const auto& loader : r.loaders) loader->forget(address);
  if (auto it = r.entries.find(address); it != r.entries.end()) {
    release(it->second);
    r.entries.erase(it);
  }
}

// Addresses are copied out first because forget() takes the same non-recursive lock and erases
// from the map being walked.
void forget_under(std::string_view prefix) {
  std::vector<std::string> under;
  {
    std::lock_guard guard(lock);
    for (const auto& [address, e] : registry().entries)
      if (address.starts_with(prefix)) under.push_back(address);
  }
  for (const std::string& address : under) forget(address);
}

void forget_all() {
  std::lock_guard guard(lock);
  Registry& r = registry();
  for (const auto& loader : r.loaders) loader->forget_all();
  for (auto& [address, e] : r.entries) release(e);
  r.entries.clear();
}

bool has_pending() {
  std::lock_guard guard(lock);
  const Registry& r = registry();
  if (std::any_of(r.loaders.begin(), r.loaders.end(), [](const auto& l) { return l->has_pending(); })) return true;
  return std::any_of(r.entries.begin(), r.entries.end(), [](const auto& e) { return e.second.decoding.has_value(); });
}

void end_of_pass() {
  std::lock_guard guard(lock);
  for (const auto& loader : registry().loaders) loader->end_of_pass();
}

namespace {
std::atomic<int> gpu_side{0};  // read by load jobs and the diagram loader
}  // namespace

void set_gpu_texture_side(int side) { gpu_side.store(side, std::memory_order_relaxed); }

// A GPU side of 2048 gives 2048, 16384 gives 4096, and 0 gives 4096.
int texture_side() {
  constexpr int MOST = 4096;
  const int gpu = gpu_side.load(std::memory_order_relaxed);
  return gpu > 0 ? std::min(gpu, MOST) : MOST;
}

}  // namespace tarnwick::pictures
