/*
 * Speaks sentences on Linux: `say` queues text for a worker that synthesises it with espeak-ng,
 * and `play` decodes ready-made audio with libsndfile. Both end in `start`, on the main thread,
 * which plays the samples and has `watch` poll until they have drained. Each sentence takes a new
 * serial. Work whose serial is no longer the current one is dropped without calling its `done`,
 * which is how a newer sentence or a stop overrides whatever is still queued, being synthesised or
 * being waited for.
 */
#include "EspeakSpeech.hpp"

#include <espeak-ng/speak_lib.h>
#include <pthread.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

namespace pemma {

namespace {

// Limits the encoded bytes taken in; decoding stops once the samples pass 8 times this, 128 MiB.
constexpr std::size_t AUDIO_LIMIT = 16u << 20;

/// The synthesiser is one per process: started once, never ended, used by
/// one sentence at a time.
std::mutex& synthLock() {
  static std::mutex lock;
  return lock;
}

/// The worker's collected samples; the callback stops a cancelled synthesis.
struct Synthesis {
  std::vector<std::int16_t> samples;
  const std::atomic<std::uint64_t>* wanted = nullptr;
  std::uint64_t serial = 0;
};

// espeak-ng calls this with each piece of sound. The event's user data is the Synthesis given to
// espeak_Synth; returning 0 goes on and 1 aborts. The closing call has a null `wav` and adds
// nothing.
int collect(short* wav, int count, espeak_EVENT* events) {
  auto* s = static_cast<Synthesis*>(events ? events->user_data : nullptr);
  if (!s) return 0;
  if (s->wanted && s->wanted->load() != s->serial) return 1;  // stopped: abort
  if (wav && count > 0) s->samples.insert(s->samples.end(), wav, wav + count);
  return 0;
}

// The reading position libsndfile moves through the callbacks below. The bytes are borrowed and
// must outlive the open SNDFILE.
struct MemoryFile {
  const std::string* bytes;
  sf_count_t at = 0;
};

sf_count_t vLength(void* d) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(d)->bytes->size()); }
sf_count_t vSeek(sf_count_t offset, int whence, void* d) {
  auto* f = static_cast<MemoryFile*>(d);
  const sf_count_t size = static_cast<sf_count_t>(f->bytes->size());
  sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->at + offset : size + offset;
  // The clamp keeps the position within the bytes, so vRead's remainder is never negative. With
  // 100 bytes, SEEK_END and -10 give 90, while SEEK_END and 10 give 100.
  f->at = std::clamp<sf_count_t>(to, 0, size);
  return f->at;
}
sf_count_t vRead(void* out, sf_count_t n, void* d) {
  auto* f = static_cast<MemoryFile*>(d);
  const sf_count_t left = static_cast<sf_count_t>(f->bytes->size()) - f->at;
  const sf_count_t take = std::min(n, left);
  std::memcpy(out, f->bytes->data() + f->at, static_cast<std::size_t>(take));
  f->at += take;
  return take;
}
// The file is opened for reading; this only fills the write slot of the callback table.
sf_count_t vWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t vTell(void* d) { return static_cast<MemoryFile*>(d)->at; }

std::vector<SpeechVoice> listVoices() {
  std::vector<SpeechVoice> out;
  // The list ends with a null pointer and belongs to the library, so it is not freed here.
  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (std::size_t i = 0; list && list[i]; ++i) {
    const espeak_VOICE* v = list[i];
    if (!v->languages || !v->identifier) continue;
    SpeechVoice voice;
    voice.name = v->name ? v->name : v->identifier;
    voice.language = v->languages + 1;  // after the priority byte
    // The language selects the voice, as on espeak-ng's command line; an
    // mbrola voice goes by its own name.
    voice.identifier = std::string_view(v->identifier).starts_with("mb/") && v->name ? v->name : voice.language;
    voice.gender = v->gender == 1 ? SpeechVoice::Gender::male
                   : v->gender == 2 ? SpeechVoice::Gender::female
                                    : SpeechVoice::Gender::unspecified;
    voice.quality = std::string_view(v->identifier).starts_with("mb/") ? 1 : 0;
    out.push_back(std::move(voice));
  }
  return out;
}

}  // namespace

std::shared_ptr<SoundPcm> decodeSpeechAudio(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > AUDIO_LIMIT) return nullptr;
  MemoryFile file{&bytes};
  SF_VIRTUAL_IO io{vLength, vSeek, vRead, vWrite, vTell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!f) return nullptr;
  auto pcm = std::make_shared<SoundPcm>();
  pcm->rate = info.samplerate;
  pcm->channels = info.channels;
  // libsndfile wants an item count that is a multiple of the channel count: 4096 frames of stereo
  // make 8192 items.
  std::vector<std::int16_t> block(4096 * static_cast<std::size_t>(std::max(1, info.channels)));
  for (;;) {
    const sf_count_t n = sf_read_short(f, block.data(), static_cast<sf_count_t>(block.size()));
    if (n <= 0) break;
    pcm->samples.insert(pcm->samples.end(), block.begin(), block.begin() + n);
    // Stops decoding but keeps what has been read so far, so very long sound is cut short and not
    // refused.
    if (pcm->samples.size() * sizeof(std::int16_t) > 8 * AUDIO_LIMIT) break;
  }
  sf_close(f);
  if (pcm->samples.empty() || pcm->rate <= 0 || pcm->channels <= 0) return nullptr;
  return pcm;
}

// A name that already carries a "+" variant is left alone. Any gender other than "male" is treated
// as female: "en" with no known gender becomes "en+m3" for "male" and "en+f3" otherwise, while a
// voice already of the wanted gender keeps its plain name.
std::string espeakVoiceName(const SpeechStyle& style) {
  std::string name = style.voice ? style.voice->identifier : "en";
  if (name.find('+') != std::string::npos) return name;
  const bool male = style.gender == "male";
  const auto own = style.voice ? style.voice->gender : SpeechVoice::Gender::unspecified;
  if (male && own != SpeechVoice::Gender::male) return name + "+m3";
  if (!male && own != SpeechVoice::Gender::female) return name + "+f3";
  return name;
}

namespace {

/// How long `text` takes to say at `wordsPerMinute`.
double readingSeconds(std::string_view text, double wordsPerMinute) {
  std::size_t words = 0;
  bool inWord = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  // Three words at 180 a minute give 3 * 60 / 180 = 1 second. The floor of 60 also prevents a
  // division by zero.
  return double(words) * 60.0 / std::max(wordsPerMinute, 60.0);
}

}  // namespace

EspeakOutput::EspeakOutput(MainQueue& queue, SoundOutput& sound) : queue_(queue), sound_(sound) {
  // Started in the body, once every member the worker uses has been initialised.
  worker_ = std::thread([this] { run(); });
}

EspeakOutput::~EspeakOutput() {
  *alive_ = false;
  // Serials begin at 1, so 0 matches no job and a synthesis under way aborts at its next callback,
  // which keeps the join short.
  wanted_ = 0;
  {
    std::lock_guard lock(lock_);
    // Set under the lock so the worker cannot miss it between testing its condition and going to
    // sleep.
    quit_ = true;
  }
  wake_.notify_all();
  worker_.join();
  if (voice_) sound_.stop(voice_);
}

void EspeakOutput::say(const std::string& text, const SpeechStyle& style, std::function<void()> done) {
  const auto serial = ++serial_;
  // From here the worker skips older jobs and aborts the one it is synthesising.
  wanted_ = serial;
  {
    std::lock_guard lock(lock_);
    jobs_.push_back(Job{serial, text, style, std::move(done)});
  }
  wake_.notify_one();
}

bool EspeakOutput::play(std::string mp3, std::function<void()> done) {
  auto pcm = decodeSpeechAudio(mp3);
  // Undecodable bytes return before the serial moves, so the current sentence is left undisturbed
  // and `done` is not kept.
  if (!pcm) return false;
  const auto serial = ++serial_;
  wanted_ = serial;
  start(serial, std::move(pcm), std::move(done));
  return true;
}

std::vector<SpeechVoice> EspeakOutput::voices() {
  std::unique_lock lock(lock_);
  // Waits at most 10 seconds for the worker's list; after that the result is empty.
  wake_.wait_for(lock, std::chrono::seconds(10), [&] { return listed_; });
  return voices_;
}

void EspeakOutput::stop() {
  // Outdates starts already posted, timers and polls, which clearing the queue cannot reach.
  ++serial_;
  wanted_ = serial_;
  if (voice_) sound_.stop(voice_);
  voice_ = 0;
  std::lock_guard lock(lock_);
  jobs_.clear();
}

void EspeakOutput::start(std::uint64_t serial, std::shared_ptr<SoundPcm> pcm, std::function<void()> done,
                         double reading) {
  if (serial != serial_) return;
  // Samples are interleaved: 48000 of them at 24000 Hz in 2 channels last 1 second.
  const double sounds = pcm && pcm->rate > 0 && pcm->channels > 0
                            ? double(pcm->samples.size()) / (double(pcm->rate) * double(pcm->channels))
                            : 0.0;
  const std::uint64_t voice = pcm && !pcm->samples.empty() ? sound_.start(std::move(pcm), 1.0f) : 0;
  if (voice == 0) {
    // No device to hear it on (or the server is gone): the sentence still
    // takes its time, so its caption can be read; a stop ends it.
    std::weak_ptr<bool> alive = alive_;
    queue_.after(std::max(sounds, reading), [this, alive, serial, done] {
      if (!alive.expired() && serial == serial_) done();
    });
    return;
  }
  voice_ = voice;
  watch(serial, voice, std::move(done));
}

void EspeakOutput::watch(std::uint64_t serial, std::uint64_t voice, std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  // Looks again every 20 ms. A changed serial ends the polling without `done`, so a stopped
  // sentence never reports itself finished.
  queue_.after(0.02, [this, alive, serial, voice, done = std::move(done)]() mutable {
    if (alive.expired() || serial != serial_) return;
    if (sound_.isPlaying(voice)) return watch(serial, voice, std::move(done));
    voice_ = 0;
    done();
  });
}

void EspeakOutput::run() {
  // Linux allows 15 characters in a thread name, and this one uses them all.
  pthread_setname_np(pthread_self(), "tarnwick-speech");
  // A function-local static is initialised once, even with several outputs starting together. The
  // value is the sample rate, or negative when the library could not start.
  static const int rate = [] {
    const int r = espeak_Initialize(AUDIO_OUTPUT_RETRIEVAL, 0, nullptr, 0);
    espeak_SetSynthCallback(collect);
    return r;
  }();
  {
    std::lock_guard synth(synthLock());
    std::lock_guard lock(lock_);
    if (rate > 0) voices_ = listVoices();
    // Set even when the library failed to start, so `voices` returns an empty list at once and
    // does not wait out its limit.
    listed_ = true;
  }
  wake_.notify_all();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      if (quit_) break;
      // The job is moved out so that synthesis runs without `lock_`, and `say` and `stop` need not
      // wait for it.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Synthesis synthesis;
    synthesis.wanted = &wanted_;
    synthesis.serial = job.serial;
    if (rate > 0 && wanted_ == job.serial) {
      std::lock_guard synth(synthLock());
      espeak_SetVoiceByName(espeakVoiceName(job.style).c_str());
      espeak_SetParameter(espeakRATE, static_cast<int>(std::lround(job.style.wordsPerMinute)), 0);
      espeak_SetParameter(espeakPITCH, std::clamp(static_cast<int>(std::lround(job.style.pitch)), 0, 100), 0);
      espeak_Synth(job.text.c_str(), job.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &synthesis);
      // espeak_Synth can return before the callbacks are finished. They write to the local
      // `synthesis`, so it must not be read or go out of scope earlier.
      espeak_Synchronize();
    }
    // Posted even when nothing was synthesised: `start` then finds no samples and lets the
    // sentence last its reading time before `done`.
    auto pcm = std::make_shared<SoundPcm>();
    pcm->rate = rate > 0 ? rate : 22050;
    pcm->channels = 1;
    pcm->samples = std::move(synthesis.samples);
    const double reading = readingSeconds(job.text, job.style.wordsPerMinute);
    queue_.post([this, alive = std::weak_ptr<bool>(alive_), serial = job.serial, pcm, reading,
                 done = std::move(job.done)]() mutable {
      if (!alive.expired()) start(serial, std::move(pcm), std::move(done), reading);
    });
  }
}

}  // namespace pemma
