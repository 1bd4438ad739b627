/*
 * Turns microphone audio into text on a background thread and hands it to the interface thread as
 * events. start launches capture, which loads the libraries, opens the microphone, takes a decoder
 * and sends messages through the channel in Shared; poll translates them into engine events
 * according to the session's phase. Two atomic flags go the other way: end_audio asks for the
 * final text, and cancelled ends the loop and silences what would still be sent. Both sides own
 * Shared, so a session can be dropped while capture is still running.
 */
#include <platform/desktop/dictation.hpp>

#include <pocketsphinx.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <platform/channel.hpp>
#include <platform/desktop/shared_lib.hpp>
#include <platform/lang.hpp>
#include <platform/window/wake.hpp>
#include <platform/worker.hpp>
#include <platform/log.hpp>

namespace platform::desktop::dictation {

namespace {

using platform::lang::tr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path MODEL_DIR = "/usr/share/pocketsphinx/model/en-us";
constexpr int RATE = 16000;
// At 16000 samples a second, 1024 frames are 64 ms of sound, so the capture loop looks at its
// flags about that often.
constexpr std::size_t FRAMES = 1024;

// Looks for one file from each of the three parts take_decoder loads: acoustic model, language
// model and dictionary. A file that cannot be examined counts as missing.
bool model_installed() {
  std::error_code ec;
  return fs::exists(MODEL_DIR / "en-us" / "mdef", ec) && fs::exists(MODEL_DIR / "en-us.lm.bin", ec) &&
         fs::exists(MODEL_DIR / "cmudict-en-us.dict", ec);
}

// What the capture thread sends.
namespace msg {
struct Started {};
// segments is filled for the final text only; partial guesses leave it empty.
struct Recognized { std::string text; bool is_final = false; std::vector<Segment> segments = {}; };
struct AudioFailed { std::string message; };
}  // namespace msg
using Msg = std::variant<msg::Started, msg::Recognized, msg::AudioFailed>;

// The sound server's client and the recogniser, with their thirty-odd
// libraries, are loaded by the first dictation rather than linked: linked,
// they cost the dynamic loader milliseconds before every start of the window.
struct Voice {
  // decltype takes each type from the library's header without referring to the function itself,
  // so nothing here needs linking.
  decltype(&pa_simple_new) simple_new = nullptr;
  decltype(&pa_simple_read) simple_read = nullptr;
  decltype(&pa_simple_free) simple_free = nullptr;
  decltype(&pa_strerror) strerror = nullptr;
  decltype(&err_set_logfp) set_logfp = nullptr;
  decltype(&cmd_ln_init) ln_init = nullptr;
  decltype(&cmd_ln_free_r) ln_free = nullptr;
  decltype(&ps_args) args = nullptr;
  decltype(&ps_init) init = nullptr;
  decltype(&ps_free) free = nullptr;
  decltype(&ps_start_utt) start_utt = nullptr;
  decltype(&ps_process_raw) process_raw = nullptr;
  decltype(&ps_get_hyp) get_hyp = nullptr;
  decltype(&ps_end_utt) end_utt = nullptr;
  decltype(&ps_seg_iter) seg_iter = nullptr;
  decltype(&ps_seg_next) seg_next = nullptr;
  decltype(&ps_seg_word) seg_word = nullptr;
  decltype(&ps_seg_frames) seg_frames = nullptr;
  decltype(&ps_seg_prob) seg_prob = nullptr;
  decltype(&ps_get_logmath) get_logmath = nullptr;
  decltype(&::logmath_exp) log_exp = nullptr;
};

// The unique_ptr frees the table on both error returns; on success it is released and is not freed
// again.
std::expected<const Voice*, std::string> load_voice() {
  auto v = std::make_unique<Voice>();
  // libpulse comes with the simple client, sphinxbase with the recogniser.
  shared_lib::Loader sound;
  if (sound.open("libpulse-simple.so.0")) {
    sound.resolve("pa_simple_new", v->simple_new);
    sound.resolve("pa_simple_read", v->simple_read);
    sound.resolve("pa_simple_free", v->simple_free);
    sound.resolve("pa_strerror", v->strerror);
  }
  if (!sound.error.empty()) return std::unexpected(sound.error);
  shared_lib::Loader speech;
  if (speech.open("libpocketsphinx.so.3")) {
    speech.resolve("err_set_logfp", v->set_logfp);
    speech.resolve("cmd_ln_init", v->ln_init);
    speech.resolve("cmd_ln_free_r", v->ln_free);
    speech.resolve("ps_args", v->args);
    speech.resolve("ps_init", v->init);
    speech.resolve("ps_free", v->free);
    speech.resolve("ps_start_utt", v->start_utt);
    speech.resolve("ps_process_raw", v->process_raw);
    speech.resolve("ps_get_hyp", v->get_hyp);
    speech.resolve("ps_end_utt", v->end_utt);
    speech.resolve("ps_seg_iter", v->seg_iter);
    speech.resolve("ps_seg_next", v->seg_next);
    speech.resolve("ps_seg_word", v->seg_word);
    speech.resolve("ps_seg_frames", v->seg_frames);
    speech.resolve("ps_seg_prob", v->seg_prob);
    speech.resolve("ps_get_logmath", v->get_logmath);
    speech.resolve("logmath_exp", v->log_exp);
  }
  if (!speech.error.empty()) return std::unexpected(speech.error);
  // The table lives as long as the libraries, which stay open.
  return v.release();
}

// Loaded once, on the capture thread of the first dictation.
const std::expected<const Voice*, std::string>& voice() {
  // A local static is initialised once even if two capture threads arrive together. A failure is
  // kept too, so later sessions get the same error without another attempt.
  static const std::expected<const Voice*, std::string> loaded = load_voice();
  return loaded;
}

// One decoder kept between sessions: loading the model takes a while.
std::mutex SPARE_LOCK;
// At most one idle decoder, guarded by SPARE_LOCK; null while a capture has taken it.
ps_decoder_t* SPARE = nullptr;

// The caller owns the decoder and returns it through give_back; null means that it could not be
// set up. The lock is released before the slow load, so overlapping sessions may each load a
// decoder of their own.
ps_decoder_t* take_decoder(const Voice& v) {
  {
    std::lock_guard g(SPARE_LOCK);
    if (SPARE) return std::exchange(SPARE, nullptr);
  }
  v.set_logfp(nullptr);
  cmd_ln_t* config = v.ln_init(nullptr, v.args(), TRUE, "-hmm", (MODEL_DIR / "en-us").c_str(), "-lm",
                               (MODEL_DIR / "en-us.lm.bin").c_str(), "-dict",
                               (MODEL_DIR / "cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
  if (!config) return nullptr;
  ps_decoder_t* ps = v.init(config);
  // ps_init keeps its own reference to the configuration, so this one is dropped whether or not it
  // succeeded.
  v.ln_free(config);
  return ps;
}

void give_back(const Voice& v, ps_decoder_t* ps) {
  std::lock_guard g(SPARE_LOCK);
  // An overlapping session has filled the place already, so the extra decoder is freed.
  if (SPARE) v.free(ps);
  else SPARE = ps;
}

// Shared by the interface thread and the capture thread.
struct Shared {
  platform::channel::Channel<Msg> channel;
  std::atomic<bool> end_audio{false};
  std::atomic<bool> cancelled{false};
  void send(Msg m) {
    // Nobody polls a dropped session, so its messages are neither queued nor allowed to wake the
    // interface. Otherwise the wake follows the queuing, so that the frame it asks for finds the
    // message.
    if (cancelled.load()) return;
    channel.send(std::move(m));
    platform::window::wake::request();
  }
};

// The finished utterance's words with their frames (100 a second) and
// posterior probabilities.
std::vector<Segment> segments(const Voice& v, ps_decoder_t* ps) {
  std::vector<Segment> out;
  logmath_t* lmath = v.get_logmath(ps);
  for (ps_seg_t* seg = v.seg_iter(ps); seg; seg = v.seg_next(seg)) {
    auto word = plain_word(v.seg_word(seg));
    if (!word) continue;
    int first = 0, last = 0;
    v.seg_frames(seg, &first, &last);
    std::int32_t ascr = 0, lscr = 0, lback = 0;
    // The posterior comes as a logarithm in the decoder's own base, which only its logmath table
    // can turn back into a plain probability.
    const double p = v.log_exp(lmath, v.seg_prob(seg, &ascr, &lscr, &lback));
    // The last frame is inclusive, hence the + 1: frames 50 to 79 run from 0.5 s to 0.8 s. The
    // clamp keeps the confidence within 0 to 1 if the conversion rounds past it.
    out.push_back({*word, first / 100.0, (last + 1) / 100.0, float(std::clamp(p, 0.0, 1.0))});
  }
  return out;
}

std::mutex tap_lock;
std::shared_ptr<const AudioTap> audio_tap;

// Copies the pointer under the lock, so that the tap itself runs outside it. set_audio_tap
// therefore does not wait for a running tap, and a tap just replaced stays alive until its call
// returns.
std::shared_ptr<const AudioTap> current_tap() {
  std::lock_guard lock(tap_lock);
  return audio_tap;
}

std::string no_input() { return std::string(tr("No microphone input is available.", "No hay entrada de micrófono disponible.")); }

std::string not_started(std::string_view why) {
  return fmt::format(fmt::runtime(tr("The microphone did not start: {}", "El micrófono no arrancó: {}")), why);
}

// Shape: open the default source (failure: no input, or the sound server's
// reason), load the decoder, then read and decode 1024 frames at a time,
// sending each new best guess, until the audio is ended or the session
// dropped; an ended audio sends the final transcription.
void capture(const std::shared_ptr<Shared>& shared) {
  const auto& loaded = voice();
  if (!loaded) {
    shared->send(msg::AudioFailed{not_started(loaded.error())});
    return;
  }
  const Voice& v = **loaded;
  pa_sample_spec sample{PA_SAMPLE_S16LE, RATE, 1};
  pa_buffer_attr attr{};
  attr.maxlength = std::uint32_t(-1);
  // In bytes, two per sample: 2048, exactly one read of the loop below. The size asks the server
  // to deliver in pieces that small rather than in larger, later ones.
  attr.fragsize = std::uint32_t(FRAMES * 2);
  int err = 0;
  pa_simple* mic = v.simple_new(nullptr, "tarnwick", PA_STREAM_RECORD, nullptr, "dictation", &sample, nullptr, &attr, &err);
  if (!mic) {
    // These three codes mean that no server or no source was found, which is told as a missing
    // microphone; other codes carry the server's own reason.
    const bool absent = err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_NOENTITY || err == PA_ERR_INVALIDSERVER;
    shared->send(msg::AudioFailed{absent ? no_input() : not_started(v.strerror(err))});
    return;
  }
  ps_decoder_t* ps = take_decoder(v);
  // Either there is no decoder or it refused to begin an utterance. In the second case it still
  // has to go back.
  if (!ps || v.start_utt(ps) < 0) {
    v.simple_free(mic);
    if (ps) give_back(v, ps);
    shared->send(msg::AudioFailed{not_started("the speech model could not be loaded")});
    return;
  }
  // Sent after the model has loaded, so that the interface shows listening only once decoding is
  // about to begin.
  shared->send(msg::Started{});
  std::string said;
  std::int16_t samples[FRAMES];
  bool failed = false;
  while (!shared->end_audio.load() && !shared->cancelled.load()) {
    if (v.simple_read(mic, samples, sizeof samples, &err) < 0) {
      shared->send(msg::AudioFailed{fmt::format(fmt::runtime(tr("Dictation failed ({} {}): {}", "El dictado falló ({} {}): {}")),
                                                "pulseaudio", err, v.strerror(err))});
      failed = true;
      break;
    }
    // The tap runs on this thread between reading and decoding, so a slow one holds up the
    // recognition.
    if (auto tap = current_tap(); tap && *tap) (*tap)(samples, FRAMES);
    v.process_raw(ps, samples, FRAMES, FALSE, FALSE);
    const char* hyp = v.get_hyp(ps, nullptr);
    // The guess often stays the same from one buffer to the next; only a changed, non-empty one is
    // sent. The text belongs to the decoder and is copied before the next call.
    if (hyp && *hyp && said != hyp) {
      said = hyp;
      shared->send(msg::Recognized{said, false});
    }
  }
  v.simple_free(mic);
  // Ending the utterance completes the search, so it must come before the final text and segments
  // are read. It also runs after a failure or a cancel, because the decoder is kept and its next
  // ps_start_utt needs the previous utterance closed.
  v.end_utt(ps);
  if (!failed && !shared->cancelled.load()) {
    const char* hyp = v.get_hyp(ps, nullptr);
    // A final message goes out even when nothing was understood, since poll needs it to end the
    // session before the deadline.
    shared->send(msg::Recognized{hyp ? hyp : "", true, segments(v, ps)});
  }
  give_back(v, ps);
}

}  // namespace

std::optional<std::string> plain_word(std::string_view word) {
  // An alternative pronunciation's "(2)" first, then the recogniser's
  // fillers: "<s>", "<sil>", "[NOISE]", "[SPEECH]", "++UM++" and any other
  // its filler dictionary writes in those forms.
  if (word.ends_with(')')) {
    const std::size_t open = word.rfind('(');
    // In "read(2)" open is 4 and the part between the parentheses is "2", so "read" remains. "(2)"
    // alone and "a()" stay as they are: the first would leave no word, the second has no digits.
    if (open != std::string_view::npos && open > 0 && open + 2 < word.size() &&
        word.substr(open + 1, word.size() - open - 2).find_first_not_of("0123456789") == std::string_view::npos)
      word = word.substr(0, open);
  }
  const auto wrapped = [&](std::string_view first, std::string_view last) {
    // The length test keeps the two marks from sharing characters: "+++" starts and ends with "++"
    // but is shorter than four, so it counts as a word.
    return word.size() >= first.size() + last.size() && word.starts_with(first) && word.ends_with(last);
  };
  if (word.empty() || wrapped("<", ">") || wrapped("[", "]") || wrapped("++", "++")) return std::nullopt;
  return std::string(word);
}

struct DictationEngine::Session {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // Opening lasts until poll sees Started, Recording until stop is called, and Finishing until the
  // final text, a failure or the deadline, which is set only in that last phase.
  enum class Phase { Opening, Recording, Finishing } phase = Phase::Opening;
  Clock::time_point deadline{};
  // Destroying the session is what tells capture to quit. Nothing waits for the thread, which
  // keeps Shared alive through its own pointer.
  ~Session() { shared->cancelled.store(true); }
};

std::string EngineError::text() const {
  // A thread error comes before a missing package; start fills in at most one of the two.
  if (!thread.empty())
    return fmt::format(fmt::runtime(tr("Could not start dictation: {}", "No se pudo iniciar el dictado: {}")), thread);
  if (!package.empty())
    return fmt::format(fmt::runtime(tr("This computer has no speech recognizer for {}. Install {}.",
                                       "Este ordenador no tiene reconocimiento de voz para {}. Instala {}.")),
                       locale, package);
  return fmt::format(fmt::runtime(tr("This computer has no speech recognizer for {}.",
                                     "Este ordenador no tiene reconocimiento de voz para {}.")),
                     locale);
}

void set_audio_tap(AudioTap tap) {
  std::lock_guard lock(tap_lock);
  audio_tap = tap ? std::make_shared<const AudioTap>(std::move(tap)) : nullptr;
}

std::vector<std::string> available_locales() {
  if (model_installed()) return {"en-US"};
  return {};
}

DictationEngine::DictationEngine(ThreadStarter startThread) : startThread_(std::move(startThread)) {
  if (!startThread_)
    startThread_ = [](std::string_view name, std::move_only_function<void()> body) {
      return platform::worker::Worker::start(name, std::move(body));
    };
}
DictationEngine::~DictationEngine() { cancel(); }

std::expected<void, EngineError> DictationEngine::start(const std::string& locale) {
  // Comes before the checks, so even a refused locale ends the session that was running.
  cancel();
  if (locale != "en-US") return std::unexpected(EngineError{locale, ""});
  if (!model_installed()) return std::unexpected(EngineError{locale, MODEL_PACKAGE});
  auto session = std::make_unique<Session>();
  // The thread gets a copy of the shared pointer and not the session, whose destructor must be
  // free to run first.
  auto thread = startThread_("tarnwick-voice-mic", [shared = session->shared] { capture(shared); });
  if (!thread) return std::unexpected(EngineError{locale, "", thread.error().text()});
  thread->let_go();
  // Stored only once the thread exists, so a failed start leaves the engine without a session.
  session_ = std::move(session);
  return {};
}

std::vector<EngineEvent> DictationEngine::poll() {
  // Events queued by stop are handed out first, and even when no session is left. The clear gives
  // the moved-from vector a known state.
  std::vector<EngineEvent> out = std::move(events_);
  events_.clear();
  if (!session_) return out;
  using Phase = Session::Phase;
  bool ended = false;
  while (!ended) {
    auto m = session_->shared->channel.try_recv();
    if (!m) break;
    if (std::holds_alternative<msg::Started>(*m)) {
      if (session_->phase == Phase::Opening) {
        session_->phase = Phase::Recording;
        out.emplace_back(std::in_place_type<engine_event::Listening>);
      }
    } else if (auto* r = std::get_if<msg::Recognized>(&*m)) {
      if (session_->phase == Phase::Opening) continue;
      if (r->is_final) {
        // Taken before the segments are moved out: confidences of 0.9 and 0.5 give 0.7, and no
        // words give 0 instead of a division by zero.
        float sum = 0;
        for (const Segment& w : r->segments) sum += w.confidence;
        const float mean = r->segments.empty() ? 0.0f : sum / float(r->segments.size());
        out.emplace_back(engine_event::Final{r->text, std::move(r->segments), mean});
        ended = true;
      } else {
        out.emplace_back(engine_event::Partial{r->text});
      }
    } else if (auto* f = std::get_if<msg::AudioFailed>(&*m)) {
      platform::log::info("Dictation: " + f->message);
      // Once the user has stopped, a failure is reported as a plain end; the log still has the
      // reason.
      if (session_->phase == Phase::Finishing) out.emplace_back(std::in_place_type<engine_event::Ended>);
      else out.emplace_back(engine_event::Error{f->message});
      ended = true;
    }
  }
  // Checked after the queue, so a final text that has already arrived wins over an expired
  // deadline.
  if (!ended && session_->phase == Phase::Finishing && Clock::now() >= session_->deadline) {
    out.emplace_back(std::in_place_type<engine_event::Ended>);
    ended = true;
  }
  // This also sets cancelled, so a capture that missed the deadline sends no late result.
  if (ended) session_.reset();
  return out;
}

void DictationEngine::stop() {
  if (!session_) return;
  using Phase = Session::Phase;
  // No listening was reported yet, so there is no text to wait for: the session goes at once and
  // the next poll returns Ended.
  if (session_->phase == Phase::Opening) {
    session_.reset();
    events_.emplace_back(std::in_place_type<engine_event::Ended>);
  } else if (session_->phase == Phase::Recording) {
    // capture leaves its loop after the current buffer and sends the final text, for which poll
    // waits until the deadline. A second stop changes nothing, so it cannot extend the wait.
    session_->shared->end_audio.store(true);
    session_->phase = Phase::Finishing;
    session_->deadline = Clock::now() + FINISH_WAIT;
  }
}

// Ends without any event, and also discards an Ended that stop queued and poll has not yet
// returned.
void DictationEngine::cancel() {
  session_.reset();
  events_.clear();
}

bool DictationEngine::has_session() const { return session_ != nullptr; }

// Lets a sleeping loop wake in time to poll when no message comes, since the deadline itself
// requests no wake.
std::optional<Clock::time_point> DictationEngine::deadline() const {
  if (session_ && session_->phase == Session::Phase::Finishing) return session_->deadline;
  return std::nullopt;
}

}  // namespace platform::desktop::dictation
