/*
 * Turns 16 kHz speech samples into timed words through a pocketsphinx library opened at run time.
 * The backend's load checks library and model and builds a decoder; the recogniser owns it and
 * either decodes a whole clip in transcribe or hands out an utterance fed block by block. Both
 * paths start, process and end, then read the words through heardWords. They share one decoder and
 * one mutex, which an utterance keeps from begin until a successful end or its destruction.
 */
#include "SphinxSpeech.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>

#include <platform/desktop/dictation.hpp>
#include <platform/desktop/shared_lib.hpp>

namespace pemma {

namespace {

namespace fs = std::filesystem;

const fs::path MODEL_DIR = "/usr/share/pocketsphinx/model/en-us";

bool modelInstalled() {
  // The error code overloads make an unreadable path count as not installed instead of throwing.
  std::error_code ec;
  return fs::exists(MODEL_DIR / "en-us" / "mdef", ec) && fs::exists(MODEL_DIR / "en-us.lm.bin", ec) &&
         fs::exists(MODEL_DIR / "cmudict-en-us.dict", ec);
}

struct Sphinx {
  // decltype takes each signature from the headers without creating a link dependency. The
  // compiler can't check the names passed to resolve below, so each string must name the function
  // its field was declared from.
  decltype(&err_set_logfp) setLogfp = nullptr;
  decltype(&cmd_ln_init) lnInit = nullptr;
  decltype(&cmd_ln_free_r) lnFree = nullptr;
  decltype(&ps_args) args = nullptr;
  decltype(&ps_init) init = nullptr;
  decltype(&ps_free) free = nullptr;
  decltype(&ps_start_utt) startUtt = nullptr;
  decltype(&ps_process_raw) processRaw = nullptr;
  decltype(&ps_end_utt) endUtt = nullptr;
  decltype(&ps_get_hyp) getHyp = nullptr;
  decltype(&ps_seg_iter) segIter = nullptr;
  decltype(&ps_seg_next) segNext = nullptr;
  decltype(&ps_seg_word) segWord = nullptr;
  decltype(&ps_seg_frames) segFrames = nullptr;
  decltype(&ps_seg_prob) segProb = nullptr;
  decltype(&ps_get_logmath) getLogmath = nullptr;
  decltype(&logmath_exp) logmathExp = nullptr;
};

// Loaded once; the library stays open for the life of the process.
const std::expected<const Sphinx*, std::string>& sphinx() {
  // A failed load is remembered too: installing the library later has no effect until the program
  // restarts.
  static const std::expected<const Sphinx*, std::string> loaded = []() -> std::expected<const Sphinx*, std::string> {
    auto s = std::make_unique<Sphinx>();
    platform::desktop::shared_lib::Loader lib;
    if (lib.open("libpocketsphinx.so.3")) {
      lib.resolve("err_set_logfp", s->setLogfp);
      lib.resolve("cmd_ln_init", s->lnInit);
      lib.resolve("cmd_ln_free_r", s->lnFree);
      lib.resolve("ps_args", s->args);
      lib.resolve("ps_init", s->init);
      lib.resolve("ps_free", s->free);
      lib.resolve("ps_start_utt", s->startUtt);
      lib.resolve("ps_process_raw", s->processRaw);
      lib.resolve("ps_end_utt", s->endUtt);
      lib.resolve("ps_get_hyp", s->getHyp);
      lib.resolve("ps_seg_iter", s->segIter);
      lib.resolve("ps_seg_next", s->segNext);
      lib.resolve("ps_seg_word", s->segWord);
      lib.resolve("ps_seg_frames", s->segFrames);
      lib.resolve("ps_seg_prob", s->segProb);
      lib.resolve("ps_get_logmath", s->getLogmath);
      lib.resolve("logmath_exp", s->logmathExp);
    }
    if (!lib.error.empty()) return std::unexpected(lib.error);
    // Never freed, so recognisers and utterances may keep plain references to the table.
    return s.release();
  }();
  return loaded;
}

std::vector<std::int16_t> pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> pcm(samples.size());
  // Clamping comes first, so loud samples can't wrap around: 2.0 becomes 32767, -1.0 becomes
  // -32767 and 0.5 becomes 16384.
  for (std::size_t i = 0; i < samples.size(); ++i)
    pcm[i] = std::int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  return pcm;
}

/// The words of the utterance `ps` has just ended, `samples` long.
SpeechResult heardWords(const Sphinx& s, ps_decoder_t* ps, std::size_t samples,
                        std::chrono::steady_clock::time_point began) {
  SpeechResult out;
  out.duration = double(samples) / 16000;
  std::int32_t score = 0;
  (void)s.getHyp(ps, &score);
  logmath_t* lmath = s.getLogmath(ps);
  double confidence = 0;
  // segNext frees the iterator when it reaches the end, so a break out of this loop would leak it.
  for (ps_seg_t* seg = s.segIter(ps); seg; seg = s.segNext(seg)) {
    auto word = sphinxWord(s.segWord(seg));
    if (!word) continue;
    int first = 0, last = 0;
    s.segFrames(seg, &first, &last);
    std::int32_t ascr = 0, lscr = 0, lback = 0;
    // segProb gives a logarithm in the decoder's own base, so it must go through logmathExp before
    // it is summed.
    const double p = s.logmathExp(lmath, s.segProb(seg, &ascr, &lscr, &lback));
    confidence += p;
    // Frames are 10 ms long and the last one is included: frames 20 to 49 give 0.20 to 0.50 s.
    out.words.push_back({*word, first / 100.0, (last + 1) / 100.0});
    if (!out.text.empty()) out.text += ' ';
    out.text += *word;
  }
  // The mean over the kept words, so 0.9 and 0.7 give 0.8; with no words it is 0 rather than a
  // division by zero.
  out.confidence = out.words.empty() ? 0.0f : float(confidence / double(out.words.size()));
  out.processing = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return out;
}

/// An utterance decoded block by block; it holds the decoder's lock.
class SphinxUtterance : public SpeechUtterance {
 public:
  SphinxUtterance(const Sphinx& s, ps_decoder_t* ps, std::unique_lock<std::mutex> hold)
      : s_(s), ps_(ps), hold_(std::move(hold)) {
    started_ = s_.startUtt(ps_) >= 0;
  }
  // The body runs before hold_ is destroyed, so an abandoned utterance is ended while the decoder
  // is still locked.
  ~SphinxUtterance() override {
    if (started_) s_.endUtt(ps_);
  }
  bool feed(std::span<const float> samples) override {
    if (!started_ || refused_) return false;
    const auto began = std::chrono::steady_clock::now();
    const auto pcm = pcm16(samples);
    refused_ = s_.processRaw(ps_, pcm.data(), pcm.size(), FALSE, FALSE) < 0;
    fed_ += samples.size();
    spent_ += std::chrono::steady_clock::now() - began;
    return !refused_;
  }
  std::expected<SpeechResult, SpeechError> end() override {
    if (!started_) return std::unexpected(SpeechError{"the recogniser could not start"});
    const auto began = std::chrono::steady_clock::now();
    s_.endUtt(ps_);
    started_ = false;
    if (refused_) return std::unexpected(SpeechError{"the recogniser could not read the audio"});
    // 1600 samples are 0.1 s at 16 kHz.
    if (fed_ < 1600) return std::unexpected(SpeechError{"invalid audio data", true});
    // Moving the start back by the time spent in feed leaves out the pauses between blocks: 0.3 s
    // of feeding and 0.1 s here report 0.4 s.
    SpeechResult out = heardWords(s_, ps_, fed_, began - spent_);
    // Unlocked only now, because the words are read out of the decoder and the next utterance
    // would replace them.
    hold_.unlock();
    return out;
  }

 private:
  const Sphinx& s_;
  ps_decoder_t* ps_;
  std::unique_lock<std::mutex> hold_;
  bool started_ = false;
  bool refused_ = false;
  std::size_t fed_ = 0;
  std::chrono::steady_clock::duration spent_{};
};

/// One decoder, used by one transcription or utterance at a time.
class SphinxRecogniser : public SpeechRecogniser {
 public:
  SphinxRecogniser(const Sphinx& s, ps_decoder_t* ps) : s_(s), ps_(ps) {}
  // An utterance that still holds the lock must be gone by now, since it uses this decoder and
  // this mutex.
  ~SphinxRecogniser() override { s_.free(ps_); }

  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    if (samples.size() < 1600) return std::unexpected(SpeechError{"invalid audio data", true});
    const auto began = std::chrono::steady_clock::now();
    const auto pcm = pcm16(samples);
    std::lock_guard g(lock_);
    if (s_.startUtt(ps_) < 0) return std::unexpected(SpeechError{"the recogniser could not start"});
    if (s_.processRaw(ps_, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
      // Ended even after a failure, or the decoder would still be inside an utterance at the next
      // start.
      s_.endUtt(ps_);
      return std::unexpected(SpeechError{"the recogniser could not read the audio"});
    }
    s_.endUtt(ps_);
    return heardWords(s_, ps_, samples.size(), began);
  }

  std::unique_ptr<SpeechUtterance> begin() override {
    // Blocks until the decoder is free. The mutex isn't recursive, so a thread holding an
    // unfinished utterance must not call begin or transcribe.
    return std::make_unique<SphinxUtterance>(s_, ps_, std::unique_lock(lock_));
  }

 private:
  const Sphinx& s_;
  ps_decoder_t* ps_;
  std::mutex lock_;
};

}  // namespace

std::optional<std::string> sphinxWord(std::string_view word) { return platform::desktop::dictation::plain_word(word); }

SpeechBackend sphinxSpeechBackend() {
  SpeechBackend b;
  b.state = [] {
    if (!sphinx()) return SpeechModelState::unsupported;
    return modelInstalled() ? SpeechModelState::ready : SpeechModelState::missing;
  };
  b.load = []() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
    const auto& s = sphinx();
    if (!s) return std::unexpected(s.error());
    if (!modelInstalled()) return std::unexpected(std::string("the model package ") + SPEECH_MODEL_PACKAGE + " is not installed");
    const Sphinx& v = **s;
    v.setLogfp(nullptr);
    cmd_ln_t* config = v.lnInit(nullptr, v.args(), TRUE, "-hmm", (MODEL_DIR / "en-us").c_str(), "-lm",
                                (MODEL_DIR / "en-us.lm.bin").c_str(), "-dict",
                                (MODEL_DIR / "cmudict-en-us.dict").c_str(), "-logfn", "/dev/null",
                                // every frame counts, so a word's frames are its times in the audio
                                "-remove_silence", "no", nullptr);
    if (!config) return std::unexpected(std::string("the speech model could not be configured"));
    ps_decoder_t* ps = v.init(config);
    // The decoder keeps its own reference to the configuration, so this one is dropped whether or
    // not init succeeded.
    v.lnFree(config);
    if (!ps) return std::unexpected(std::string("the speech model could not be loaded"));
    return std::make_shared<SphinxRecogniser>(v, ps);
  };
  return b;
}

}  // namespace pemma
