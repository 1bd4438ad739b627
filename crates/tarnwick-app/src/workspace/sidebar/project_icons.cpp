// Project colours as drawn, initial badges and icon textures.

#include <tarnwick_app/workspace/sidebar/project_icons.hpp>

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <platform/channel.hpp>
#include <platform/utf8.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/project/project_icon.hpp>

namespace tarnwick::sidebar {
namespace {

// The order matters: display_color indexes this table by the value of the ProjectColor, and the
// colour menu in panel.cpp casts positions in its own list of names (Blue, Emerald, Amber and so
// on) to the same type. A colour moved here has to move there too.
constexpr std::array<theme::Rgba, 8> PALETTE = {theme::rgb(0x60A5FA), theme::rgb(0x34D399), theme::rgb(0xFBBF24),
                                                theme::rgb(0xF87171), theme::rgb(0xA78BFA), theme::rgb(0xF472B6),
                                                theme::rgb(0x22D3EE), theme::rgb(0xA3E635)};

// The code points whose full upper case is more than one code point.
struct Special {
  char32_t from;
  const char32_t* to;
};
// Each `to` ends in a zero, which is where upper_case stops copying. The table is searched from
// the front with find_if, so its order carries no meaning; 0xDF, for example, becomes the two
// letters 0x53 0x53.
constexpr Special SPECIAL_UPPER[] = {
    {0xDF, U"\x53\x53"}, {0x149, U"\x2BC\x4E"}, {0x1F0, U"\x4A\x30C"}, {0x390, U"\x399\x308\x301"},
    {0x3B0, U"\x3A5\x308\x301"}, {0x587, U"\x535\x552"}, {0x1E96, U"\x48\x331"}, {0x1E97, U"\x54\x308"},
    {0x1E98, U"\x57\x30A"}, {0x1E99, U"\x59\x30A"}, {0x1E9A, U"\x41\x2BE"}, {0x1F50, U"\x3A5\x313"},
    {0x1F52, U"\x3A5\x313\x300"}, {0x1F54, U"\x3A5\x313\x301"}, {0x1F56, U"\x3A5\x313\x342"},
    {0x1F80, U"\x1F08\x399"}, {0x1F81, U"\x1F09\x399"}, {0x1F82, U"\x1F0A\x399"}, {0x1F83, U"\x1F0B\x399"},
    {0x1F84, U"\x1F0C\x399"}, {0x1F85, U"\x1F0D\x399"}, {0x1F86, U"\x1F0E\x399"}, {0x1F87, U"\x1F0F\x399"},
    {0x1F88, U"\x1F08\x399"}, {0x1F89, U"\x1F09\x399"}, {0x1F8A, U"\x1F0A\x399"}, {0x1F8B, U"\x1F0B\x399"},
    {0x1F8C, U"\x1F0C\x399"}, {0x1F8D, U"\x1F0D\x399"}, {0x1F8E, U"\x1F0E\x399"}, {0x1F8F, U"\x1F0F\x399"},
    {0x1F90, U"\x1F28\x399"}, {0x1F91, U"\x1F29\x399"}, {0x1F92, U"\x1F2A\x399"}, {0x1F93, U"\x1F2B\x399"},
    {0x1F94, U"\x1F2C\x399"}, {0x1F95, U"\x1F2D\x399"}, {0x1F96, U"\x1F2E\x399"}, {0x1F97, U"\x1F2F\x399"},
    {0x1F98, U"\x1F28\x399"}, {0x1F99, U"\x1F29\x399"}, {0x1F9A, U"\x1F2A\x399"}, {0x1F9B, U"\x1F2B\x399"},
    {0x1F9C, U"\x1F2C\x399"}, {0x1F9D, U"\x1F2D\x399"}, {0x1F9E, U"\x1F2E\x399"}, {0x1F9F, U"\x1F2F\x399"},
    {0x1FA0, U"\x1F68\x399"}, {0x1FA1, U"\x1F69\x399"}, {0x1FA2, U"\x1F6A\x399"}, {0x1FA3, U"\x1F6B\x399"},
    {0x1FA4, U"\x1F6C\x399"}, {0x1FA5, U"\x1F6D\x399"}, {0x1FA6, U"\x1F6E\x399"}, {0x1FA7, U"\x1F6F\x399"},
    {0x1FA8, U"\x1F68\x399"}, {0x1FA9, U"\x1F69\x399"}, {0x1FAA, U"\x1F6A\x399"}, {0x1FAB, U"\x1F6B\x399"},
    {0x1FAC, U"\x1F6C\x399"}, {0x1FAD, U"\x1F6D\x399"}, {0x1FAE, U"\x1F6E\x399"}, {0x1FAF, U"\x1F6F\x399"},
    {0x1FB2, U"\x1FBA\x399"}, {0x1FB3, U"\x391\x399"}, {0x1FB4, U"\x386\x399"}, {0x1FB6, U"\x391\x342"},
    {0x1FB7, U"\x391\x342\x399"}, {0x1FBC, U"\x391\x399"}, {0x1FC2, U"\x1FCA\x399"}, {0x1FC3, U"\x397\x399"},
    {0x1FC4, U"\x389\x399"}, {0x1FC6, U"\x397\x342"}, {0x1FC7, U"\x397\x342\x399"}, {0x1FCC, U"\x397\x399"},
    {0x1FD2, U"\x399\x308\x300"}, {0x1FD3, U"\x399\x308\x301"}, {0x1FD6, U"\x399\x342"},
    {0x1FD7, U"\x399\x308\x342"}, {0x1FE2, U"\x3A5\x308\x300"}, {0x1FE3, U"\x3A5\x308\x301"},
    {0x1FE4, U"\x3A1\x313"}, {0x1FE6, U"\x3A5\x342"}, {0x1FE7, U"\x3A5\x308\x342"}, {0x1FF2, U"\x1FFA\x399"},
    {0x1FF3, U"\x3A9\x399"}, {0x1FF4, U"\x38F\x399"}, {0x1FF6, U"\x3A9\x342"}, {0x1FF7, U"\x3A9\x342\x399"},
    {0x1FFC, U"\x3A9\x399"}, {0xFB00, U"\x46\x46"}, {0xFB01, U"\x46\x49"}, {0xFB02, U"\x46\x4C"},
    {0xFB03, U"\x46\x46\x49"}, {0xFB04, U"\x46\x46\x4C"}, {0xFB05, U"\x53\x54"},
    {0xFB06, U"\x53\x54"}, {0xFB13, U"\x544\x546"}, {0xFB14, U"\x544\x535"}, {0xFB15, U"\x544\x53B"},
    {0xFB16, U"\x54E\x546"}, {0xFB17, U"\x544\x53D"}
};

// One decoded icon on its way to the frame.
struct Decoded {
  std::pair<std::string, int> key;
  unsigned backend = 0;
  std::expected<platform::desktop::image_decode::RgbaImage, std::string> image;
};

// An icon starts as Decoding when it is first asked for and becomes Ready or Failed once. Failed
// is kept, so a bad file is not decoded again until set_icon_backend empties the map. The texture
// means something only in Ready.
struct Icon {
  enum class Phase { Decoding, Ready, Failed } phase = Phase::Decoding;
  IconTexture texture;
};

// The icons asked for, the queue of files still to decode (one worker at a
// time drains it) and what the worker sent back.
struct Icons {
  IconBackend backend;
  unsigned backend_number = 0;  ///< counts `set_icon_backend` calls; older answers are dropped
  std::map<std::pair<std::string, int>, Icon> by_key;
  platform::channel::SharedChannel<Decoded> done = platform::channel::make_channel<Decoded>();
  // The lock guards both the queue and `draining`. These are shared pointers because the worker's
  // closure holds its own copies and so never reaches into Icons, whose map is used without a lock
  // by the calling thread.
  std::shared_ptr<std::mutex> queue_lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::deque<std::pair<std::string, int>>> queue = std::make_shared<std::deque<std::pair<std::string, int>>>();
  std::shared_ptr<bool> draining = std::make_shared<bool>(false);
};

Icons& icons() {
  static Icons i;
  return i;
}

// Takes what has arrived without waiting for more. The worker only decodes; the upload to a
// texture happens here, on the thread that calls icon_texture_at.
void take_decoded(Icons& icons) {
  while (auto decoded = icons.done->try_recv()) {
    auto it = icons.by_key.find(decoded->key);
    if (it == icons.by_key.end() || decoded->backend != icons.backend_number) continue;
    Icon& icon = it->second;
    if (!decoded->image || !icons.backend.upload) {
      icon.phase = Icon::Phase::Failed;
      app_log::error(fmt::format("Could not load the icon {}: {}", decoded->key.first,
                                 decoded->image ? std::string("no texture can be made") : decoded->image.error()));
      continue;
    }
    const auto& image = *decoded->image;
    // The dominant colour is worked out once, while the pixels are at hand, and kept beside the
    // texture; the decoded pixels go away with this pass of the loop.
    icon.texture = {icons.backend.upload(image.width, image.height, image.rgba.data()), image.width, image.height,
                    tarnwick_core::logo_color::dominant_color(image.rgba)};
    icon.phase = Icon::Phase::Ready;
  }
}

// Puts the file in the queue; starts the worker when none drains it.
void ask_decode(Icons& icons, const std::pair<std::string, int>& key) {
  {
    std::lock_guard guard(*icons.queue_lock);
    icons.queue->push_back(key);
    // If a worker is already draining, it will find the new key: it clears the flag under this
    // same lock, and only after seeing the queue empty.
    if (std::exchange(*icons.draining, true)) return;
  }
  auto body = [lock = icons.queue_lock, queue = icons.queue, draining = icons.draining, done = icons.done,
               decode = icons.backend.decode, number = icons.backend_number] {
    for (;;) {
      std::pair<std::string, int> next;
      {
        std::lock_guard guard(*lock);
        // The emptiness check and the clearing of the flag share one hold of the lock. Were they
        // apart, a key pushed in between would see `draining` still true, start no worker and stay
        // in the queue.
        if (queue->empty()) {
          *draining = false;
          return;
        }
        next = std::move(queue->front());
        queue->pop_front();
      }
      // Decoding runs outside the lock, so a caller queueing another icon does not wait for this
      // file.
      auto image = decode(next.first, next.second);
      done->send(Decoded{std::move(next), number, std::move(image)});
      // The wake comes after the send, so that whoever it wakes can already find the answer in the
      // channel.
      platform::window::wake::request();
    }
  };
  auto started = platform::window::task::Worker::start(platform::window::task::thread_name("icons"), std::move(body));
  if (started) {
    started->let_go();
    return;
  }
  std::lock_guard guard(*icons.queue_lock);
  *icons.draining = false;
  // No worker ran, so the key pushed above is still the last one. It is taken back because its
  // icon is marked Failed and a later worker should not decode it.
  icons.queue->pop_back();
  icons.by_key[key].phase = Icon::Phase::Failed;
  app_log::error(fmt::format("Could not load the icon {}: {}", key.first, started.error().text()));
}

}  // namespace

// In mono the colour becomes a grey from its weighted brightness, scaled so that white would give
// 110 rather than 255. Blue (96, 165, 250) has a brightness of about 154, and 154 / 255 * 110
// gives grey 66. The modulo keeps a value beyond the palette inside the table.
theme::Rgba display_color(ProjectColor color, bool mono) {
  const theme::Rgba c = PALETTE[std::size_t(color) % PALETTE.size()];
  if (!mono) return c;
  const float luma = (0.299f * float(c.r) + 0.587f * float(c.g) + 0.114f * float(c.b)) / 255.0f * 110.0f;
  const auto grey = std::uint8_t(std::clamp(luma, 0.0f, 255.0f));
  return {grey, grey, grey, 255};
}

// `next` moves `at` forward, which is what ends the loop; a sequence it cannot decode is written
// as U+FFFD. The reserve is only a first guess, since the result can be longer: U+0390 takes 2
// bytes and its upper case 6.
std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = platform::utf8::next(text, at).value_or(U'\uFFFD');
    const Special* special = std::find_if(std::begin(SPECIAL_UPPER), std::end(SPECIAL_UPPER),
                                          [&](const Special& s) { return s.from == c; });
    if (special == std::end(SPECIAL_UPPER)) {
      platform::utf8::append(out, char32_t(utf8proc_toupper(utf8proc_int32_t(c))));
      continue;
    }
    for (const char32_t* p = special->to; *p; ++p) platform::utf8::append(out, *p);
  }
  return out;
}

// Takes the first code point, not the first byte, so the result may still be several letters:
// "ßeta" gives "SS". An empty name gives "?".
std::string upper_initial(std::string_view text) {
  if (text.empty()) return "?";
  std::size_t end = 0;
  (void)platform::utf8::next(text, end);
  return upper_case(text.substr(0, end));
}

namespace {

// A full map is emptied whole before the new entry goes in, so a returned reference may die at the
// next call that misses; use or copy it before then. `text` must not view a string held in the
// same map, as it is read after the clearing.
template <typename Map, typename Make>
const std::string& remembered(Map& map, std::string_view text, Make make) {
  if (auto found = map.find(text); found != map.end()) return found->second;
  if (map.size() >= UpperCache::LIMIT) map.clear();
  return map.emplace(std::string(text), make(text)).first->second;
}

}  // namespace

// The two maps are kept apart because the same text has a different answer in each: "beta" gives
// "BETA" here and "B" in `initial`.
const std::string& UpperCache::upper(std::string_view text) { return remembered(upper_, text, upper_case); }

const std::string& UpperCache::initial(std::string_view text) { return remembered(initial_, text, upper_initial); }

UpperCache& upper_cache() {
  static UpperCache cache;
  return cache;
}

InitialBadge initial_badge(std::string_view name, ProjectColor color, bool mono) {
  return {upper_initial(name), display_color(color, mono)};
}

void set_icon_backend(IconBackend backend) {
  Icons& i = icons();
  for (auto& [key, icon] : i.by_key) {
    // Textures go back through the backend that made them, so this has to run before `i.backend`
    // is replaced. Only Ready icons hold one.
    if (icon.phase == Icon::Phase::Ready && i.backend.release) i.backend.release(icon.texture.id);
  }
  i.by_key.clear();
  i.backend = backend;
  ++i.backend_number;
}

// Never waits: nullopt means there is no texture now, and the caller asks again in a later frame.
// Answers are taken in before the lookup, so an icon that has just arrived is returned by this
// same call. The size is part of the key, so one file at two sizes is decoded twice.
std::optional<IconTexture> icon_texture_at(const std::filesystem::path& path, int pixels) {
  Icons& i = icons();
  // Returning before anything is stored leaves the path unasked, so it is queued normally once a
  // backend is set.
  if (!i.backend.upload || !i.backend.decode) return std::nullopt;
  take_decoded(i);
  std::pair<std::string, int> key{path.string(), pixels};
  auto [it, asked] = i.by_key.try_emplace(key);
  if (!asked) {
    if (it->second.phase != Icon::Phase::Ready) return std::nullopt;
    return it->second.texture;
  }
  ask_decode(i, key);
  return std::nullopt;
}

// The smaller of the two ratios keeps the proportions and stays inside the box: 200x100 in 50x50
// scales by 0.25 to 50x25. Small textures are enlarged too. An empty texture gives a zero size
// instead of a division by zero.
ImVec2 fitted(ImVec2 texture, ImVec2 box) {
  if (texture.x <= 0 || texture.y <= 0) return ImVec2(0, 0);
  const float scale = std::min(box.x / texture.x, box.y / texture.y);
  return ImVec2(texture.x * scale, texture.y * scale);
}

IconTable project_icons(const std::vector<tarnwick_core::model::Project>& projects) {
  IconTable icons;
  // Should two projects share an id, the later one wins.
  for (const auto& project : projects) icons.insert_or_assign(project.id, tarnwick_core::project_icon::effective_icon(project));
  return icons;
}

}  // namespace tarnwick::sidebar
