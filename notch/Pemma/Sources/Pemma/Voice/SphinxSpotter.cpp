/*
 * Spots a wake phrase in microphone audio and then transcribes the command after it, with a
 * pocketsphinx decoder that lives on one worker thread. The caller's side opens a window with
 * beginWindow, feeds it through append and closes it with endWindow; these put messages on a
 * bounded queue that run() takes in order. Results go back through report(), which lets window_
 * judge them under lock_ and posts the resulting callback to queue_. Two locks keep the sides
 * apart: channelLock_ for the message queue and quit_, lock_ for the window's state.
 */
#include "SphinxSpotter.hpp"

#include <pocketsphinx.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

namespace {

const std::filesystem::path MODEL_FOLDER = "/usr/share/pocketsphinx/model/en-us";

// token is the single dictionary word the decoder spots, and heard is the spoken form reported in
// its place. threshold stays text because it is just copied into the keyword list.
struct Keyword {
  const char* token;
  const char* phones;
  const char* heard;
  const char* threshold;
};
constexpr Keyword KEYWORDS[] = {
    {"ok_olvane", "OW K EY OW L V EY N", "ok olvane", "1e-40"},
    {"hey_olvane", "HH EY OW L V EY N", "hey olvane", "1e-40"},
};

/// Names of the agent pills that the pronouncing dictionary lacks.
constexpr std::pair<const char*, const char*> HINTS[] = {
    {"codex", "K OW D EH K S"},
    {"opencode", "OW P AH N K OW D"},
    {"antigravity", "AE N T IY G R AE V IH T IY"},
};

// A buffer of 1024 frames at 16 kHz lasts 64 ms, so 400 of them hold 25.6 s.
constexpr std::size_t QUEUE_LIMIT = 400;  ///< about 25 s of buffers

// Trailing spaces of `more` are dropped first, so "play" and "music " give "play music", and a
// blank `more` leaves `before` as it was.
std::string joinedWords(const std::string& before, std::string_view more) {
  while (!more.empty() && more.back() == ' ') more.remove_suffix(1);
  if (before.empty() || more.empty()) return before.empty() ? std::string(more) : before;
  return before + " " + std::string(more);
}

}  // namespace

std::optional<SphinxModel> SphinxModel::installed() {
  SphinxModel m{MODEL_FOLDER / "en-us", MODEL_FOLDER / "en-us.lm.bin", MODEL_FOLDER / "cmudict-en-us.dict"};
  std::error_code ec;
  if (!std::filesystem::is_directory(m.acoustic, ec) || !std::filesystem::is_regular_file(m.languageModel, ec) ||
      !std::filesystem::is_regular_file(m.dictionary, ec))
    return std::nullopt;
  return m;
}

bool sphinxHasRecognizer(const std::string& locale) { return locale == "en-US" && SphinxModel::installed(); }

SphinxSpotter::SphinxSpotter(MainQueue& queue, std::function<void(const std::string&)> log)
    : queue_(queue), log_(std::move(log)) {
  // Started in the body, once the members that run() uses have been built.
  worker_ = std::thread([this] { run(); });
}

SphinxSpotter::~SphinxSpotter() {
  *alive_ = false;
  {
    std::lock_guard lock(channelLock_);
    // Set under the lock, so the worker cannot test quit_, miss the change and then sleep through
    // the notification.
    quit_ = true;
  }
  wake_.notify_all();
  // Waits for the message in hand to be decoded; those still queued are dropped, since run() tests
  // quit_ before it takes one.
  worker_.join();
}

void SphinxSpotter::push(Message m) {
  {
    std::lock_guard lock(channelLock_);
    // A full queue drops the new chunk, but Start and Stop still get in: losing one would leave
    // the worker decoding for the wrong window.
    if (std::holds_alternative<AudioChunk>(m) && messages_.size() >= QUEUE_LIMIT) return;
    messages_.push_back(std::move(m));
  }
  wake_.notify_one();
}

bool SphinxSpotter::beginWindow(const std::string& locale, std::vector<AudioChunk> preroll, bool commandPhase) {
  if (locale != "en-US" || failed_) {
    log_("[Voice] spotter task refused (unavailable)");
    return false;
  }
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(lock_);
    if (window_.active()) {
      log_("[Voice] spotter task refused (already active)");
      return false;
    }
    gen = window_.begin(commandPhase);
  }
  // The generation number travels with Start and comes back with the worker's reports, so a late
  // result can be matched to its window. The message is pushed after lock_ is released, so the two
  // locks are not held together.
  push(Start{gen, commandPhase, std::move(preroll)});
  log_("[Voice] spotter task start");
  return true;
}

WindowStats SphinxSpotter::endWindow() {
  WindowStats stats;
  {
    std::lock_guard lock(lock_);
    stats = window_.end();
  }
  // Chunks queued before this are still decoded; those after it are ignored until the next Start,
  // because Stop sets the worker's gen to 0.
  push(Stop{});
  return stats;
}

bool SphinxSpotter::active() {
  std::lock_guard lock(lock_);
  return window_.active();
}

SpotterWindow::Phase SphinxSpotter::phase() {
  std::lock_guard lock(lock_);
  return window_.phase();
}

void SphinxSpotter::append(const AudioChunk& chunk) { push(chunk); }

// Runs on the worker. The outcome is worked out under lock_, but the log and the callbacks run
// later from queue_, with no lock held, so a callback may call beginWindow or endWindow without a
// deadlock.
void SphinxSpotter::report(std::uint64_t gen, std::optional<RecogResult> result, std::optional<RecogError> error) {
  SpotterWindow::Outcome outcome;
  {
    std::lock_guard lock(lock_);
    outcome = window_.handle(gen, result, error);
  }
  if (outcome.log.empty() && outcome.action.kind == RecogAction::Kind::none) return;
  std::weak_ptr<bool> alive = alive_;
  queue_.post([this, alive, outcome = std::move(outcome)] {
    if (alive.expired()) return;
    if (!outcome.log.empty()) log_(outcome.log);
    const auto& a = outcome.action;
    switch (a.kind) {
      case RecogAction::Kind::wake:
        if (onWake) onWake(a.text);
        break;
      case RecogAction::Kind::commandUpdate:
        if (onCommandUpdate) onCommandUpdate(a.text);
        break;
      case RecogAction::Kind::commandEnd:
        if (onCommandEnd) onCommandEnd();
        break;
      case RecogAction::Kind::windowEnded:
        if (onWakeWindowEnded) onWakeWindowEnded(a.unexpected);
        break;
      case RecogAction::Kind::none:
        break;
    }
  });
}

void SphinxSpotter::run() {
  pthread_setname_np(pthread_self(), "tarnwick-spotter");
  const auto model = SphinxModel::installed();
  ps_decoder_t* ps = nullptr;
  std::filesystem::path keywords;
  if (model) {
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model->acoustic.c_str(), "-dict",
                                   model->dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    if (config) ps = ps_init(config);
    // ps_init keeps its own reference to the configuration, so this one is released whether or not
    // the decoder was made.
    if (config) cmd_ln_free_r(config);
  }
  bool ready = false;
  if (ps) {
    // The n-gram search first, so the hint words join its vocabulary.
    ready = ps_set_lm_file(ps, "command", model->languageModel.c_str()) == 0 && ps_set_search(ps, "command") == 0;
    for (const auto& [word, phones] : HINTS)
      if (ready && !ps_lookup_word(ps, word)) ps_add_word(ps, word, phones, TRUE);
    // Unlike the hints, the keywords are required: a negative result leaves ready false, and the
    // remaining words are then skipped.
    for (const Keyword& k : KEYWORDS) ready = ready && ps_add_word(ps, k.token, k.phones, TRUE) >= 0;
    // The keyword list is a file for the decoder; it holds only the list.
    char folder[] = "/tmp/pemma-kws-XXXXXX";
    if (ready && ::mkdtemp(folder)) {
      keywords = std::filesystem::path(folder) / "wake.kws";
      {
        std::ofstream out(keywords);
        // Writes lines such as "ok_olvane /1e-40/". The enclosing block closes the file, and so
        // flushes it, before the decoder reads it.
        for (const Keyword& k : KEYWORDS) out << k.token << " /" << k.threshold << "/\n";
      }
      ready = ps_set_kws(ps, "wake", keywords.c_str()) == 0;
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    } else {
      ready = false;
    }
  }
  if (!ready) {
    failed_ = true;
    queue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired())
        log_(fmt::format("[Voice] pocketsphinx decoder unavailable (is {} installed?)", SPHINX_MODEL_PACKAGE));
    });
  }

  std::uint64_t gen = 0;  // the window being decoded; 0: none
  bool command = false, inUtterance = false, inSpeech = false;
  std::string lastHyp, said;  // said: the command's utterances closed so far
  std::vector<std::int16_t> pcm;
  const auto endUtterance = [&] {
    if (inUtterance) ps_end_utt(ps);
    inUtterance = false;
  };
  // The open utterance must end first, because pocketsphinx refuses to change the search while it
  // is decoding.
  const auto begin = [&](bool commandSearch) {
    endUtterance();
    ps_set_search(ps, commandSearch ? "command" : "wake");
    inUtterance = ps_start_utt(ps) == 0;
    command = commandSearch;
    inSpeech = false;
    lastHyp.clear();
    said.clear();
  };
  const auto feed = [&](const AudioChunk& chunk) {
    if (gen == 0 || !inUtterance) return;
    pcm.resize(chunk.samples.size());
    // Clamping keeps loud samples from wrapping round in 16 bits: 1.0 gives 32767, 0.5 gives 16384
    // and 1.7 also gives 32767.
    for (std::size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(chunk.samples[i], -1.0f, 1.0f) * 32767.0f));
    const int rv = ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, FALSE);
    if (rv < 0) {
      report(gen, std::nullopt, RecogError{"pocketsphinx", rv});
      endUtterance();
      // Later chunks of this window are now skipped, so the error is reported once.
      gen = 0;
      return;
    }
    std::int32_t score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    if (!command) {
      if (hyp && *hyp) {
        std::string heard = hyp;
        // The keyword token becomes its spoken form: a hypothesis holding "ok_olvane" is reported
        // as "ok olvane". The replacement has no underscore, so the next keyword cannot match it.
        for (const Keyword& k : KEYWORDS)
          if (heard.find(k.token) != std::string::npos) heard = k.heard;
        report(gen, RecogResult{heard, false}, std::nullopt);
        begin(true);  // the same window goes on with the command
        return;
      }
      const bool speech = ps_get_in_speech(ps) != 0;
      if (speech && !inSpeech) report(gen, RecogResult{"", false}, std::nullopt);  // it hears something
      inSpeech = speech;
      return;
    }
    // At each pause the utterance is closed and decoded again whole: that
    // final pass is surer than the partials ("play some music" is heard
    // as "place a music" until it), and the words go on in a new one.
    const bool speech = ps_get_in_speech(ps) != 0;
    const bool paused = inSpeech && !speech;
    inSpeech = speech;
    std::string heard;
    if (paused) {
      ps_end_utt(ps);
      const char* last = ps_get_hyp(ps, &score);
      if (last && *last) said = joinedWords(said, last);
      inUtterance = ps_start_utt(ps) == 0;
      // With "open codex" closed before and "and run" in this utterance, the result is "open codex
      // and run". The next partials are added after that text.
      heard = said;
    } else {
      heard = joinedWords(said, hyp ? hyp : "");
    }
    // The decoder gives the same hypothesis for many chunks in a row; comparing with the last one
    // sends an update just when the words change.
    if (!heard.empty() && lastHyp != heard) {
      lastHyp = heard;
      report(gen, RecogResult{lastHyp, false}, std::nullopt);
    }
  };

  for (;;) {
    Message m;
    {
      std::unique_lock lock(channelLock_);
      wake_.wait(lock, [&] { return quit_ || !messages_.empty(); });
      if (quit_) break;
      m = std::move(messages_.front());
      messages_.pop_front();
    }
    // Without a decoder the messages are still taken off, so the queue does not fill up.
    if (!ready) continue;
    if (auto* start = std::get_if<Start>(&m)) {
      gen = start->gen;
      begin(start->command);
      // The preroll is older than the live chunks queued behind this message, so it is decoded
      // first and the audio stays in time order.
      for (const auto& c : start->preroll) feed(c);
    } else if (std::holds_alternative<Stop>(m)) {
      endUtterance();
      gen = 0;
    } else {
      feed(std::get<AudioChunk>(m));
    }
  }
  if (ps) {
    endUtterance();
    ps_free(ps);
  }
}

}  // namespace pemma
