/*
 * Keeps the newest office picture in a texture and draws it as a tile. Drawing the tile starts the
 * feed and tells it that it is on screen; a repeating tick renews the marker and hands at most one
 * read at a time to a worker thread. The bytes come back as a closure on the queue, where they are
 * decoded and uploaded, so the worker never touches the feed's members. A tick that finds the tile
 * undrawn since the one before ends the feed, and the next drawing starts it again.
 */
#include "OfficePreview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <platform/files.hpp>
#include <platform/files_beneath.hpp>
#include <platform/window/gl_render.hpp>
#include <platform/window/png_io.hpp>
#include <platform/window/wake.hpp>

#include "../Cards/CardMotion.hpp"
#include "../Screens/IslandControls.hpp"
#include "../Screens/TarnwickViews.hpp"

namespace pemma {
namespace fs = std::filesystem;

namespace {

constexpr double TICK = 0.2;
// Checked on ticks, so with ticks at 0, 0.2, 0.4 and 0.6 s the marker is touched at 0 and 0.6.
constexpr double TOUCH_EVERY = 0.5;

}  // namespace

std::optional<fs::path> TarnwickOffice::folder() {
  const char* value = std::getenv("TARNWICK_PEMMA_OFFICE");
  if (!value) return std::nullopt;
  return fs::path(value);
}

std::optional<std::vector<std::uint8_t>> readPictureFile(const fs::path& file) {
  auto bytes = platform::files::read_regular(file, PICTURE_LIMIT);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

void pictureWorker(MainQueue& queue, std::function<std::function<void()>()> work, std::function<void()> failed) {
  if (!queue.offMain("pemma-pictures", std::move(work))) queue.post(std::move(failed));
}

std::optional<OfficePicture> OfficeFeed::uploadPicture(const std::vector<std::uint8_t>& png, const OfficePicture* shown) {
  auto image = platform::window::png_io::decode(png);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  // Tarnwick's pictures keep their size: the new pixels go into the texture
  // already made rather than into a new one.
  if (shown && shown->texture && shown->width == int(image->width) && shown->height == int(image->height)) {
    platform::window::gl_render::update_rgba(shown->texture, shown->width, shown->height, image->rgba.data());
    return *shown;
  }
  return OfficePicture{platform::window::gl_render::upload_rgba_nearest(int(image->width), int(image->height), image->rgba.data()),
                       int(image->width), int(image->height)};
}

PictureThread::PictureThread(MainQueue& queue, std::string name) : queue_(queue), name_(std::move(name)) {}

PictureThread::~PictureThread() {
  if (!thread_) return;
  jobs_->send(nullptr);  // an empty job ends the thread
  // Waits for a job under way, which may still post, so the queue must outlive this object.
  thread_->join();
}

bool PictureThread::run(Job work) {
  if (!thread_) {
    auto started = platform::worker::Worker::start(name_, [jobs = jobs_, queue = &queue_] {
      for (;;) {
        auto job = jobs->recv_for(std::chrono::hours(1));
        if (!job) continue;
        if (!*job) return;
        if (auto next = (*job)()) queue->post(std::move(next));
      }
    });
    // Nothing has been sent yet, so the job is dropped and the next run tries to start the thread
    // again.
    if (!started) return false;
    thread_.emplace(std::move(*started));
  }
  jobs_->send(std::move(work));
  return true;
}

OfficeFeed::OfficeFeed(MainQueue& queue, Loader load, Release release)
    : queue_(queue), load_(std::move(load)), release_(std::move(release)), reader_(queue, "pemma-pictures") {
  if (!release_) release_ = [](ImTextureID t) { platform::window::gl_render::free_texture(t); };
}

// Closures still in the queue hold a weak pointer to alive_, which expires with the feed and makes
// them return at once. The feed must therefore be destroyed on the thread that runs the queue.
OfficeFeed::~OfficeFeed() {
  *alive_ = false;
  stop();
}

OfficeFeed& OfficeFeed::shared() {
  static OfficeFeed feed;
  return feed;
}

void touchMarker(const fs::path& marker, fs::file_time_type when) {
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a link or a pipe nobody reads: left alone
  struct stat st {};
  // Checked on the open descriptor, so the file tested is the one stamped; a pipe with a reader or
  // a device gets this far and is left unchanged.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(when).time_since_epoch());
    // The access time is kept. 1.5 s since 1970 is split into 1 s and 500000000 ns.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {time_t(since.count() / 1'000'000'000), long(since.count() % 1'000'000'000)}};
    ::futimens(fd, times);  // a failure is ignored
  }
  ::close(fd);
}

void OfficeFeed::start() {
  if (timer_ || !TarnwickOffice::folder()) return;
  shownSinceTick_ = true;
  tick();
  arm();
}

void OfficeFeed::arm() {
  timer_ = queue_.after(TICK, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    if (!timer_) return;
    // The tile left the screen: the feed ends until it shows again.
    if (!shownSinceTick_) {
      timer_.reset();
      return;
    }
    shownSinceTick_ = false;
    tick();
    arm();
  });
}

void OfficeFeed::stop() {
  // A read already under way still finishes and may replace the picture.
  if (timer_) timer_->cancel();
  timer_.reset();
}

void OfficeFeed::tick() {
  const auto folder = TarnwickOffice::folder();
  if (!folder) return;
  const double now = queue_.now();
  if (now - touchedAt_ >= TOUCH_EVERY) {
    touchedAt_ = now;
    touchMarker(*folder / "wanted", fs::file_time_type::clock::now());
  }
  // Tested after the marker, so a slow read doesn't keep the marker from being renewed.
  if (reading_) return;
  // Read on a worker: a named pipe or a huge file put in its place never
  // holds the interface thread.
  reading_ = true;
  const auto done = [this, alive = std::weak_ptr<bool>(alive_)](std::optional<fs::file_time_type> stamp,
                                                                std::optional<std::vector<std::uint8_t>> bytes) {
    if (alive.expired()) return;
    reading_ = false;
    // The shown stamp stays as it was, so a file that couldn't be read, or below couldn't be
    // decoded, is tried again at the next tick.
    if (!stamp || !bytes) return;
    auto picture = load_(*bytes, image_ ? &*image_ : nullptr);
    if (!picture) return;
    shownStamp_ = stamp;
    if (!image_) pictureSince_ = queue_.now();
    // The loader may have reused the old texture; releasing it then would free the one on screen.
    if (image_ && image_->texture && image_->texture != picture->texture) release_(image_->texture);
    image_ = picture;
  };
  const bool started = reader_.run([file = *folder / "office.png", shown = shownStamp_, done]() -> std::function<void()> {
    std::error_code ec;
    // Taken before the bytes: if the file is replaced in between, the older stamp differs at the
    // next tick and the file is read again.
    const auto stamp = fs::last_write_time(file, ec);
    if (ec || shown == stamp) return [done] { done(std::nullopt, std::nullopt); };
    auto bytes = readPictureFile(file);
    return [done, stamp, bytes = std::move(bytes)]() mutable { done(stamp, std::move(bytes)); };
  });
  // Clears reading_, which would otherwise block all later reads.
  if (!started) queue_.post([done] { done(std::nullopt, std::nullopt); });
}

std::optional<double> OfficeFeed::pictureAge() const {
  if (!image_) return std::nullopt;
  return queue_.now() - pictureSince_;
}

std::pair<ImVec2, ImVec2> fillUv(float w, float h, float boxW, float boxH) {
  // An empty picture or box gets the whole texture instead of a division by zero.
  if (w <= 0 || h <= 0 || boxW <= 0 || boxH <= 0) return {{0, 0}, {1, 1}};
  const float picture = w / h, box = boxW / boxH;
  if (picture > box) {
    // A 200 x 100 picture in a square box: keep is 1 / 2, so u runs from 0.25 to 0.75 and v stays
    // whole.
    const float keep = box / picture;
    return {{(1 - keep) / 2, 0}, {(1 + keep) / 2, 1}};
  }
  const float keep = picture / box;
  return {{0, (1 - keep) / 2}, {1, (1 + keep) / 2}};
}

void drawOfficePreview(ImDrawList* dl, ImVec2 a, ImVec2 b, OfficeFeed& feed) {
  feed.start();
  feed.shown();
  constexpr float RADIUS = 14;
  dl->AddRectFilled(a, b, hexColor("#0A0A0B"), RADIUS);
  if (const auto& picture = feed.image()) {
    const auto [uv0, uv1] = fillUv(float(picture->width), float(picture->height), b.x - a.x, b.y - a.y);
    // The first picture fades in; later ones replace it at once.
    const double age = feed.pictureAge().value_or(0);
    const float shown = float(std::clamp(cardProgress(OFFICE_FADE, age), 0.0, 1.0));
    // Without another frame requested here the fade could stop half way.
    if (!cardFinished(OFFICE_FADE, age)) platform::window::wake::request();
    dl->AddImageRounded(picture->texture, a, b, uv0, uv1, IM_COL32(255, 255, 255, int(std::lround(255 * shown))), RADIUS);
  } else {
    const std::string_view label = tarnwickText("Office");
    const float w = textWidth(label, 11, Weight::medium);
    drawText(dl, {(a.x + b.x - w) / 2, (a.y + b.y - 11) / 2}, 11, hexColor("#71717A"), label, Weight::medium);
  }
  dl->AddRect(a, b, hexColor("#27272A"), RADIUS, 0, 1);
}

}  // namespace pemma
