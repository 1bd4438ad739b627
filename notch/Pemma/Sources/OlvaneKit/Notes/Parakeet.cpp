/*
 * Keeps one speech recogniser load shared between callers: the first to find no load under way
 * stores a future under the lock, and the rest wait on that same future. The load runs either on
 * the preload thread or in the thread that called manager, and both routes end in loadInto.
 * Transcription pads the audio, then gets the recogniser through manager, and so may block for a
 * whole load.
 */
#include "Parakeet.hpp"

#include <platform/paths.hpp>

namespace pemma {

namespace {
std::mutex SHARED_LOCK;
std::unique_ptr<Parakeet> SHARED;
}  // namespace

Parakeet::Parakeet(SpeechBackend backend) : backend_(std::move(backend)) {}

Parakeet& Parakeet::shared() {
  std::lock_guard g(SHARED_LOCK);
  if (!SHARED) SHARED = std::make_unique<Parakeet>(SpeechBackend{});
  return *SHARED;
}

void Parakeet::install(SpeechBackend backend) {
  std::lock_guard g(SHARED_LOCK);
  SHARED = std::make_unique<Parakeet>(std::move(backend));
}

void Parakeet::installUnlessSet(SpeechBackend backend) {
  std::lock_guard g(SHARED_LOCK);
  // An instance made by shared() before installation has no load function, so it counts as unset
  // and is replaced.
  if (!SHARED || !SHARED->backend_.load) SHARED = std::make_unique<Parakeet>(std::move(backend));
}

std::filesystem::path Parakeet::modelsRoot() { return platform::paths::application_support("Pemma/Models"); }

SpeechModelState Parakeet::state() const {
  return backend_.state ? backend_.state() : SpeechModelState::unsupported;
}

void Parakeet::preload() {
  if (state() != SpeechModelState::ready) return;
  std::lock_guard g(lock_);
  if (loading_) return;
  // The load is claimed here, so every caller from now on waits for it. A
  // thread from an earlier load that failed is past its last use of the
  // lock: joining it cannot wait on us.
  auto mine = std::make_shared<std::promise<Loaded>>();
  loading_ = mine->get_future().share();
  preloader_.reset();
  auto started = platform::worker::Worker::start("tarnwick-speech", [this, mine] { loadInto(*mine); });
  if (started) preloader_ = std::move(*started);
  else loading_.reset();
}

void Parakeet::loadInto(std::promise<Loaded>& promise) {
  Loaded result = backend_.load ? backend_.load() : Loaded(std::unexpected(std::string("no speech recogniser")));
  if (!result) {
    // Forget the failed load before waking the waiters, so that one retrying at once starts a new
    // load rather than getting the old error.
    std::lock_guard g(lock_);
    loading_.reset();
  }
  promise.set_value(std::move(result));
}

std::expected<std::shared_ptr<SpeechRecogniser>, std::string> Parakeet::manager() {
  std::shared_future<Loaded> load;
  std::shared_ptr<std::promise<Loaded>> mine;
  {
    std::lock_guard g(lock_);
    if (loading_) {
      load = *loading_;
    } else {
      mine = std::make_shared<std::promise<Loaded>>();
      load = mine->get_future().share();
      loading_ = load;
    }
  }
  // Must run unlocked, because loadInto takes the lock itself when a load fails.
  if (mine) loadInto(*mine);
  return load.get();
}

// Both branches give 4800 at 11200; 5000 samples get 11000 to reach 16000, while 20000 get 4800.
std::size_t Parakeet::padding(std::size_t count) { return count <= 11200 ? 16000 - count : 4800; }

std::vector<float> Parakeet::padded(std::span<const float> samples) {
  std::vector<float> out(samples.begin(), samples.end());
  out.resize(samples.size() + padding(samples.size()), 0.0f);
  return out;
}

std::expected<SpeechResult, SpeechError> Parakeet::transcribeWithTimings(std::span<const float> samples) {
  const std::vector<float> audio = padded(samples);
  auto recogniser = manager();
  if (!recogniser) return std::unexpected(SpeechError{recogniser.error()});
  return (*recogniser)->transcribe(audio);
}

}  // namespace pemma
