/*
 * Runs captures on one worker thread and brings their results back through the main queue. Zone
 * selection, grabbing, encoding and file writing happen in jobs given to `run`, while the
 * clipboard, the notices and `capture_` are used from callbacks posted to the queue. `busy_` lets
 * one job run at a time and `stopping_` ends the wait for a zone, so `shutdown` can join the
 * worker.
 */
#include "ProgramCapture.hpp"

#include <platform/desktop/image_decode.hpp>
#include <platform/lang.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Capture/CaptureDesktop.hpp>
#include <Pemma/Flow/DictationPaste.hpp>

namespace pemma {

namespace {
/// The thumbnail's picture is decoded no larger than this square.
constexpr int THUMBNAIL_SIDE = 512;
}

// `clipboard_` has to exist before the services are made, because their closures keep a reference
// to it.
ProgramCapture::ProgramCapture(MainQueue& queue, AppState& state, Bus& bus)
    : queue_(queue), state_(state), bus_(bus), clipboard_(std::make_unique<DictationClipboard>()) {
  ScreenCapture::Services s = CaptureDesktop::services(*clipboard_, queue_);
  s.notice = [this](const std::string& text) { showNotice(text); };
  s.play = [](std::string_view sound) { SoundEngine::shared().play(sound); };
  s.annotate = [this](const std::string& path) {
    if (annotate) annotate(path);
  };
  capture_ = std::make_unique<ScreenCapture>(state_, bus, std::move(s));
  // Captures left from an earlier run go once they are a day old.
  run([] { CaptureDesktop::sweep(); });
}

ProgramCapture::~ProgramCapture() { shutdown(); }

void ProgramCapture::shutdown() {
  // Set before the join: `selectZone` watches this flag, and without it the join could wait out
  // slop's whole time limit. `run` takes no further jobs from here on.
  stopping_ = true;
  worker_.reset();  // joined
}

void ProgramCapture::showNotice(const std::string& text) {
  appendAppLog("lk.log", "[Capture] " + text);
  showCaptureNotice(state_, bus_, text, [this](double seconds, std::function<void()> fn) {
    queue_.after(seconds, std::move(fn));
  });
  if (notice) notice(text);
}

void ProgramCapture::run(std::move_only_function<void()> job) {
  // A request made while a job runs, the first sweep included, is dropped, not queued. `stopping_`
  // is tested first, so a refused request does not leave `busy_` set.
  if (stopping_ || busy_.exchange(true)) return;
  worker_.reset();  // the last job has ended (busy was clear): joined at once
  auto started = platform::worker::Worker::start("tarnwick-capture", [this, job = std::move(job)]() mutable {
    job();
    // Cleared as the job's last step, since the next `run` relies on it to join without a wait.
    busy_ = false;
  });
  if (started) worker_ = std::move(*started);
  else busy_ = false;
}

void ProgramCapture::captureZone() {
  // Read before the job starts, so the paste goes to the program that was in use before slop
  // appeared, and the worker does not touch `state_`.
  std::optional<RunningApp> target = state_.lastExternalApp;
  run([this, target] {
    auto zone = CaptureDesktop::selectZone(CaptureDesktop::SELECT_LIMIT, &stopping_);
    if (!zone) {
      if (!zone.error().cancelled) appendAppLog("lk.log", "[Capture] no zone: " + zone.error().message);
      return;
    }
    auto png = CaptureDesktop::shootZone(*zone);
    // A failed grab and a failed write both end up in `kept`, so one branch below reports either.
    std::expected<std::filesystem::path, std::string> kept =
        png ? CaptureDesktop::keep(*png) : std::unexpected(png.error());
    if (!kept) {
      appendAppLog("lk.log", "[Capture] the zone was not captured: " + kept.error());
      queue_.post([] { SoundEngine::shared().play("error"); });
      return;
    }
    appendAppLog("lk.log", "[Capture] captureScreen " + std::to_string(zone->w) + "x" + std::to_string(zone->h));
    // The card's thumbnail; a picture that does not decode only goes without one.
    ScreenCapture::Picture image;
    namespace decode = platform::desktop::image_decode;
    if (auto decoded = decode::decode(*png, {.max_side = THUMBNAIL_SIDE}))
      image = std::make_shared<const decode::RgbaImage>(std::move(decoded->image));
    // The path, target and picture travel by value, because the job's own variables are gone by
    // the time the queue runs this.
    queue_.post([this, path = kept->string(), target, image = std::move(image)] {
      capture_->begin(path, target, std::chrono::system_clock::now(), image);
    });
  });
}

// Copies the main output without writing a file or opening the card; the PNG goes from the worker
// to the CLIPBOARD in memory.
void ProgramCapture::quickScreenshot() {
  run([this] {
    auto png = CaptureDesktop::shootMainOutput();
    if (!png) {
      appendAppLog("lk.log", "[Capture] the screen was not captured: " + png.error());
      queue_.post([] { SoundEngine::shared().play("error"); });
      return;
    }
    queue_.post([this, png = std::move(*png)] {
      // The put is not transient, so the picture stays until something else is copied. The sound
      // and the notice wait for its success.
      if (!clipboard_->serve(CaptureDesktop::pngClipboard(png, false))) {
        SoundEngine::shared().play("error");
        return;
      }
      SoundEngine::shared().play("pop");
      showNotice(std::string(platform::lang::tr("Screenshot copied", "Captura copiada")));
    });
  });
}

}  // namespace pemma
