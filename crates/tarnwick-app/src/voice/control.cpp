/*
 * Drives dictation and the reading aloud of replies from one tick() per frame. Input changes and
 * engine events become steps of the dictation state, whose typed text leaves through Output. A
 * reading passes through a prepare job, and in summary mode through a summary job before it, and
 * the reader starts only in the tick that finds the preparation done. Slow work runs in jobs that
 * get copies of what they need, and their results are taken up by polling, so the members are
 * changed on the calling side alone.
 */
#include <tarnwick_app/voice/control.hpp>

#include <fmt/format.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/supervision/summarizer.hpp>
#include <tarnwick_app/voice/api_key.hpp>
#include <tarnwick_app/voice/summarizer.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/voice/speakable.hpp>
#include <tarnwick_core/voice/summary.hpp>

namespace tarnwick::voice::control {

namespace {

using platform::lang::tr;
using platform::window::task::Task;
namespace dict = tarnwick_core::voice::dictation;
namespace ev = tarnwick_core::voice::dictation::event;
using tarnwick_core::settings::VoiceEngine;
using tarnwick_core::settings::VoiceReadMode;
using tarnwick_core::voice::speakable::speakable;
using KeyKind = KeyState::Kind;

bool on(const std::optional<bool>& b) { return b == true; }

// Text made only of whitespace counts as blank, like a missing value.
bool blank(const std::optional<std::string>& s) { return !s || tarnwick_core::agent_text::trim(*s).empty(); }

// Who reads a reply read without being asked: the setting, else by the key.
reader::Engine effective_engine(const Settings& s, const KeyState& key) {
  if (s.voice_engine) return *s.voice_engine == VoiceEngine::Mac ? reader::Engine::System : reader::Engine::ElevenLabs;
  // Only a key known to be absent selects the system voice; while the key is unknown or its check
  // failed, the answer is ElevenLabs.
  return key.kind == KeyKind::Absent ? reader::Engine::System : reader::Engine::ElevenLabs;
}

std::string no_key_text() { return reader::ReaderError{.kind = reader::ReaderError::Kind::NoKey}.text(); }

bool reading_status(const reader::Status& s) {
  return std::holds_alternative<reader::status::Starting>(s) || std::holds_alternative<reader::status::Speaking>(s);
}

std::string thread_failed(const platform::window::task::SpawnError& e) {
  return fmt::format(fmt::runtime(tr("Could not start the background job: {}", "No se pudo iniciar el trabajo en segundo plano: {}")),
                     e.text());
}

// The dictation event of an engine event (the engine's Error is Failed).
dict::DictationEvent as_event(const macos::EngineEvent& e) {
  using namespace macos::engine_event;
  if (std::holds_alternative<Listening>(e)) return ev::Listening{};
  if (auto* r = std::get_if<Refused>(&e)) return ev::Refused{r->message};
  if (auto* p = std::get_if<Partial>(&e)) return ev::Partial{p->text};
  if (auto* f = std::get_if<Final>(&e)) return ev::Final{f->text};
  if (std::holds_alternative<Ended>(e)) return ev::Ended{};
  // Whatever is left must be an Error: std::get throws on any other alternative, so a new engine
  // event needs its own line above.
  return ev::Failed{std::get<Error>(e).message};
}

// The preparation of a system-voice reading: the voice is installed.
Prepared prepare_system(const Services& services, const std::string& name) {
  // Runs in the prepare job. The plain Prepared returned for a match carries no message and no
  // model, which lets the reading go on without a text limit.
  auto voices = services.fetch_mac_voices();
  if (!voices) return {.kind = Prepared::Kind::Message, .text = voices.error().text()};
  if (std::any_of(voices->begin(), voices->end(), [&](const auto& v) { return v.name == name; })) return {};
  return {.kind = Prepared::Kind::Message,
          .text = reader::ReaderError{.kind = reader::ReaderError::Kind::MacVoiceMissing, .message = name}.text()};
}

// The preparation of an ElevenLabs reading: a key, and the model listed.
Prepared prepare_eleven(const Services& services, const std::string& want,
                        const std::optional<std::pair<std::string, std::optional<std::uint64_t>>>& cache) {
  auto key = services.get_key();
  if (!key) return {.kind = Prepared::Kind::Message, .text = key.error()};
  if (!*key) return {.kind = Prepared::Kind::NoKey};
  // The cache holds one model with its text limit, and a match spares the request for the list.
  // The key is read before this, so a key deleted meanwhile is noticed even on a match.
  if (cache && cache->first == want) return {.model = cache};
  auto models = services.fetch_models(**key);
  if (!models) return {.kind = Prepared::Kind::Message, .text = models.error().text()};
  for (const auto& m : *models)
    if (m.model_id == want) return {.model = std::pair{m.model_id, m.text_limit}};
  return {.kind = Prepared::Kind::Message,
          .text = fmt::format(fmt::runtime(tr("ElevenLabs does not list the model {}. Pick another one in Settings → Voice.",
                                              "ElevenLabs no lista el modelo {}. Elige otro en Ajustes → Voz.")),
                              want)};
}

}  // namespace

Services Services::real() {
  // The reader's own key source is not set here; the VoiceControl constructor fills it from
  // get_key.
  Services s;
  s.get_key = get_api_key;
  s.fetch_models = reader::fetch_models;
  s.summarize = summarizer::summarize;
  s.fetch_mac_voices = reader::fetch_mac_voices;
  return s;
}

std::string no_language_text() {
  return std::string(tr("Pick a dictation language in Settings → Voice.", "Elige un idioma de dictado en Ajustes → Voz."));
}

// None means reading can start. The engine is picked by the same rule as in effective_engine, so
// both must change together.
std::optional<std::string> read_disabled_reason(const Settings& s, const KeyState& key) {
  const bool system = s.voice_engine ? *s.voice_engine == VoiceEngine::Mac : key.kind == KeyKind::Absent;
  if (system) {
    if (!blank(s.voice_mac_voice)) return std::nullopt;
    return reader::ReaderError{.kind = reader::ReaderError::Kind::NoMacVoice}.text();
  }
  namespace re = tarnwick_core::voice::elevenlabs::request_error;
  using tarnwick_core::voice::elevenlabs::RequestError;
  switch (key.kind) {
    case KeyKind::Unknown: return std::string(tr("Checking the API key…", "Comprobando la clave de la API…"));
    case KeyKind::Present:
      if (!s.voice_id) return RequestError{re::NoVoice{}}.text();
      if (!s.voice_model) return RequestError{re::NoModel{}}.text();
      return std::nullopt;
    // Reached only when the settings name ElevenLabs, because an absent key without a chosen
    // engine has already taken the system branch.
    case KeyKind::Absent: return RequestError{re::MissingKey{}}.text();
    case KeyKind::Failed: break;
  }
  return key.text;
}

std::string too_long(std::uint64_t count, std::uint32_t limit) {
  return fmt::format(fmt::runtime(tr("The reply has {} characters, over the auto-read limit of {}. It was not read.",
                                     "La respuesta tiene {} caracteres, más que el límite de lectura automática de {}. No se leyó.")),
                     count, limit);
}

// Equal texts give equal prints, which is how automatic_read tells a new reply from one already
// handled. The 0xFF byte cannot occur in valid UTF-8, so it marks the end of the text.
std::uint64_t fingerprint(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(char(0xFF));
  return tarnwick_core::remote::siphash13(bytes);
}

VoiceControl::VoiceControl(Services services) : services_(std::move(services)) {
  // Reads the member, since the parameter has been moved from; a key source that is already set is
  // kept.
  if (!services_.reader_deps.key) services_.reader_deps.key = services_.get_key;
}

VoiceControl::~VoiceControl() { shutdown(); }

// The step consumes the old state, so the next one is stored straight away. The returned pair is
// typed text for the caller to deliver, and dropping it loses that text.
std::optional<std::pair<std::string, std::string>> VoiceControl::step(dict::DictationEvent e) {
  auto [next, out] = std::move(dictation).step(std::move(e));
  dictation = std::move(next);
  return out;
}

// Preparing and summarising count as reading, so a second read request in that time stops the work
// instead of starting it again.
bool VoiceControl::reading() const {
  return reading_status(read_status) || pending_read.has_value() || pending_summary.has_value();
}

// True once nothing is left for shutdown() to clear, which keeps tick() from shutting down again
// in every frame while voice is off.
bool VoiceControl::idle() const {
  return !engine && !reader && !pending_read && !pending_summary && !key_job && replies_seen.empty() &&
         dictation == dict::Dictation{} && key_state.kind == KeyKind::Unknown;
}

std::optional<std::chrono::steady_clock::time_point> VoiceControl::wake_at() const {
  return engine ? engine->deadline() : std::nullopt;
}

std::optional<VoiceButtons> VoiceControl::buttons(const Settings& s) const {
  if (!on(s.voice_enabled)) return std::nullopt;
  VoiceButtons b;
  // An earlier start failure takes precedence over the missing language as the reason shown.
  if (start_error) b.dictate_disabled = start_error;
  else if (!s.voice_locale) b.dictate_disabled = no_language_text();
  b.dictating = dict::running(dictation.state);
  b.reading = reading();
  // No reason is given during a reading, since the button then serves to stop it.
  if (!b.reading) b.read_disabled = read_disabled_reason(s, key_state);
  return b;
}

// Shape: voice off stops everything; then focus, agent state and engine
// events feed the dictation, the reading side takes its jobs' results, and
// the requests and the automatic reading act last.
Output VoiceControl::tick(const Inputs& in) {
  Output out;
  const Settings& s = *in.settings;
  if (!on(s.voice_enabled)) {
    if (!idle()) shutdown();
    // Requests made while voice is off are dropped, so they do not act when it is turned on later.
    dictate_requested = hold_started = hold_released = read_requested = false;
    return out;
  }
  if (in.target != target) {
    target = in.target;
    // The old session is cancelled before the focus moves, and the events polled further down then
    // meet a dictation that already has the new target.
    if (engine) engine->cancel();
    if (target) step(ev::Focus{*target});
    else step(ev::Dismiss{});
    stop_reading();
    // Differs from each of the states 0 to 4, so the new target's state is passed on below even
    // when its number is the same, as when going from one target in state 1 to another in state 1.
    last_agent_state = 0xFE;
    // With no record left, the reply already present in the new target is only noted by
    // automatic_read and not read aloud.
    replies_seen.clear();
  }
  if (in.agent_state != last_agent_state) {
    last_agent_state = in.agent_state;
    // Only 0 to 4 may be cast to an AgentState; a higher number means no state, and the
    // dictation's agent is cleared.
    if (in.agent_state <= 4) {
      if (auto typed = step(ev::Agent{tarnwick_core::agent_state::AgentState(in.agent_state)})) out.dictated = typed;
    } else {
      dictation.agent.reset();
    }
  }
  if (engine)
    for (const auto& e : engine->poll())
      if (auto typed = step(as_event(e))) out.dictated = typed;
  reading_steps(in, out);
  requests(in, out);
  if (std::exchange(read_requested, false)) {
    if (reading()) {
      stop_reading();
    } else if (target) {
      std::optional<std::string> said;
      // The reply may belong to another session than the target, and then it counts as no reply.
      if (in.reply_session == target && in.reply_text) said = speakable(*in.reply_text);
      if (!said) out.messages.emplace_back(tr("The session has no reply to read.", "La sesión no tiene una respuesta para leer."));
      else if (s.voice_read_mode == VoiceReadMode::Summary)
        start_summary(s, in.agent_kind, *in.reply_text, std::nullopt, out.messages);
      else start_read(s, *said, out.messages);
    }
  }
  automatic_read(in, out);
  return out;
}

void VoiceControl::reading_steps(const Inputs& in, Output& out) {
  const Settings& s = *in.settings;
  // The check has three results: the job failed, the keyring failed, or it says whether a key
  // exists. A failure is kept and not tried again until settings_applied() or shutdown() puts the
  // state back to Unknown.
  if (key_job) {
    if (auto polled = key_job->poll()) {
      if (!*polled) key_state = {KeyKind::Failed, polled->error().text()};
      else if (!**polled) key_state = {KeyKind::Failed, (**polled).error()};
      else key_state = {***polled ? KeyKind::Present : KeyKind::Absent, {}};
      key_job.reset();
    }
  } else if (key_state.kind == KeyKind::Unknown) {
    poll_key();
  }
  if (pending_read) {
    if (auto polled = pending_read->job.poll()) {
      // Taken out of the member first, so that the preparation no longer counts as pending
      // whichever way it ended.
      PendingRead read = std::move(*pending_read);
      pending_read.reset();
      if (!*polled) {
        out.messages.push_back(polled->error().text());
      } else if ((*polled)->kind == Prepared::Kind::NoKey) {
        // The key went away after the last check, so the state is corrected here and the buttons
        // and later engine choices follow it.
        key_state = {KeyKind::Absent, {}};
        out.messages.push_back(no_key_text());
      } else if ((*polled)->kind == Prepared::Kind::Message) {
        out.messages.push_back((*polled)->text);
      } else {
        if ((*polled)->model) model_cache = (*polled)->model;
        // Made at the first reading and reused until shutdown(); stop_reading() only stops it.
        if (!reader) reader = std::make_unique<reader::Reader>(services_.reader_deps);
        auto spoken = reader->speak({.text = read.text, .engine = read.engine, .mac_voice = read.mac_voice,
                                     .voice_id = read.voice_id, .model_id = read.voice_model,
                                     .limit = (*polled)->model ? (*polled)->model->second : std::nullopt});
        if (!spoken) out.messages.push_back(spoken.error().text());
        else read_status = reader->status();
      }
    }
  }
  if (pending_summary) {
    if (auto polled = pending_summary->job.poll()) {
      PendingSummary done = std::move(*pending_summary);
      // Cleared before start_read() below, which calls stop_reading() and would otherwise still
      // find this summary pending.
      pending_summary.reset();
      done.cancel->store(true);
      std::optional<std::string> failure;
      if (!*polled) failure = polled->error().text();
      else if (!**polled) failure = (**polled).error();
      else {
        const std::string_view text = tarnwick_core::agent_text::trim(***polled);
        auto said = text.empty() ? std::nullopt : speakable(text);
        // A summary that is empty, or has nothing that can be spoken, is reported as a failure.
        if (!said) {
          failure = tarnwick_core::voice::summary::SummaryError{}.text();
        } else if (const auto n = tarnwick_core::agent_text::code_points(*said); done.limit && n > *done.limit) {
          // Only a summary started by automatic_read can carry a limit. With a limit of 1000, a
          // summary of 1000 characters is read and one of 1001 gives this message.
          out.messages.push_back(too_long(n, *done.limit));
        } else {
          start_read(s, *said, out.messages);
        }
      }
      if (failure)
        out.messages.push_back(fmt::format(fmt::runtime(tr("The summary failed, so nothing was read: {}",
                                                           "El resumen falló y no se leyó nada: {}")),
                                           *failure));
    }
  }
  if (reader) {
    reader->poll();
    const reader::Status now = reader->status();
    // Reported only when the status changes, so a failure that stays in the reader is not repeated
    // in each frame.
    if (auto* f = std::get_if<reader::status::Failed>(&now); f && read_status != now) out.messages.push_back(f->text);
    read_status = now;
  }
}

// Shape: the three dictation requests in their order, each a stop, nothing
// or a start by the dictation's state.
void VoiceControl::requests(const Inputs& in, Output& out) {
  enum class Ask { Toggle, HoldStart, HoldRelease };
  std::vector<Ask> asks;
  // Each flag is taken and cleared in one go. Start stands before release, so a key pressed and
  // let go within one tick is handled in that order.
  if (std::exchange(dictate_requested, false)) asks.push_back(Ask::Toggle);
  if (std::exchange(hold_started, false)) asks.push_back(Ask::HoldStart);
  if (std::exchange(hold_released, false)) asks.push_back(Ask::HoldRelease);
  for (Ask ask : asks) {
    // Worked out anew for each request, as the one before it may have started the dictation.
    const bool running = dict::running(dictation.state);
    if (running && ask != Ask::HoldStart) {
      if (engine && engine->has_session()) {
        platform::window::wake::request();
        engine->stop();
        // Asks for a frame at the engine's deadline, so that tick() polls the engine then even if
        // no input arrives.
        if (auto at = engine->deadline()) app::request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(
            *at - std::chrono::steady_clock::now()));
      }
      continue;
    }
    // A hold start during a dictation, any start while in Confirm, and a release with nothing
    // running all do nothing.
    if (running || std::holds_alternative<dict::state::Confirm>(dictation.state) || ask == Ask::HoldRelease) continue;
    if (!target) continue;
    // One failed start blocks the next ones, with the same message, until settings_applied()
    // clears it.
    if (start_error) {
      out.messages.push_back(*start_error);
      continue;
    }
    if (!in.settings->voice_locale) {
      out.messages.push_back(no_language_text());
      continue;
    }
    // Goes in before the engine starts, so that the engine's events, or the refusal below, reach a
    // dictation that has already begun.
    if (auto typed = step(ev::Start{*target})) out.dictated = typed;
    if (!engine) engine = std::make_unique<macos::DictationEngine>();
    if (auto started = engine->start(*in.settings->voice_locale); !started) {
      start_error = started.error().text();
      step(ev::Refused{*start_error});
    }
  }
}

// Shape: the reply's speakable text and fingerprint decide, by the first
// rule that fits, whether it is recorded, waits, or is read (or summarised).
void VoiceControl::automatic_read(const Inputs& in, Output& out) {
  if (!in.reply_session || !in.reply_text) return;
  const Settings& s = *in.settings;
  const std::string& session = *in.reply_session;
  const auto said = speakable(*in.reply_text);
  const reader::Engine engine_now = effective_engine(s, key_state);
  // Without a chosen engine the key decides who reads, so a known session waits for the key check.
  // A session not yet recorded goes on, because recording needs no engine.
  if (!s.voice_engine && key_state.kind == KeyKind::Unknown && on(s.voice_auto_read) && replies_seen.contains(session))
    return;
  const bool eleven = engine_now == reader::Engine::ElevenLabs;
  const std::optional<std::uint32_t> limit =
      s.voice_auto_read_limit && *s.voice_auto_read_limit > 0 ? s.voice_auto_read_limit : std::nullopt;
  // A limit of 0 counts as none, and ElevenLabs reads by itself only with a limit set; the system
  // voice needs none.
  const bool auto_on = on(s.voice_auto_read) && (!eleven || limit);
  if (in.reply_session != target) return;
  auto seen = replies_seen.find(session);
  if (!said) {
    // An empty record differs from every fingerprint, so when this session's reply gains speakable
    // text, that text counts as new.
    if (seen == replies_seen.end() || seen->second) replies_seen[session] = std::nullopt;
    return;
  }
  const std::uint64_t print = fingerprint(*said);
  // The first reply met in a session is recorded and not read, so old replies stay silent when a
  // session comes into view.
  if (seen == replies_seen.end()) {
    replies_seen[session] = print;
    return;
  }
  if (seen->second == print) return;
  if (!auto_on) {
    // Recorded although nothing is read, so turning automatic reading on later does not read this
    // reply.
    seen->second = print;
    return;
  }
  // Returns without recording, so the same reply is looked at again in later ticks until the state
  // is 1.
  if (in.agent_state != 1) return;
  const bool full = s.voice_read_mode != VoiceReadMode::Summary;
  if (const auto n = tarnwick_core::agent_text::code_points(*said); full && eleven && n > *limit) {
    // Recording first makes the message appear once per reply. Summary mode skips this check, as
    // the limit applies to the summary's length and not the reply's.
    seen->second = print;
    out.messages.push_back(too_long(n, *limit));
    return;
  }
  // Here ElevenLabs was chosen in the settings and the key check is still running; the reply stays
  // unrecorded and is tried again.
  if (key_state.kind == KeyKind::Unknown && eleven) return;
  // Recorded before the start, so a reading that fails is not tried again in every tick.
  seen->second = print;
  if (!full) start_summary(s, in.agent_kind, *in.reply_text, eleven ? limit : std::nullopt, out.messages);
  else start_read(s, *said, out.messages);
}

void VoiceControl::start_read(const Settings& s, std::string text, std::vector<std::string>& messages) {
  if (auto reason = read_disabled_reason(s, key_state)) {
    messages.push_back(*reason);
    return;
  }
  reader::Engine which;
  if (s.voice_engine) which = *s.voice_engine == VoiceEngine::Mac ? reader::Engine::System : reader::Engine::ElevenLabs;
  else if (key_state.kind == KeyKind::Present) which = reader::Engine::ElevenLabs;
  else if (key_state.kind == KeyKind::Absent) which = reader::Engine::System;
  else return;
  // Only one reading exists at a time. The old one ends before the new job is spawned, so it stays
  // stopped even if the spawn fails.
  stop_reading();
  auto job = which == reader::Engine::System
                 ? Task<Prepared>::spawn("voice-prepare", [services = services_, name = s.voice_mac_voice.value_or("")] {
                     return prepare_system(services, name);
                   })
                 : Task<Prepared>::spawn("voice-prepare",
                                         [services = services_, want = s.voice_model.value_or(""), cache = model_cache] {
                                           return prepare_eleven(services, want, cache);
                                         });
  if (!job) {
    messages.push_back(job.error().text());
    return;
  }
  // The voice and model are kept as they were at the request, so a settings change during the
  // preparation does not mix with what was checked.
  pending_read = PendingRead{std::move(*job), std::move(text), s.voice_mac_voice, s.voice_id, s.voice_model, which};
}

// Ends a reading at whatever stage it is: preparing, summarising or speaking. The summary's worker
// is told through its flag, since it may still be running when its job is dropped.
void VoiceControl::stop_reading() {
  pending_read.reset();
  if (pending_summary) {
    pending_summary->cancel->store(true);
    pending_summary.reset();
  }
  if (reader) reader->stop();
  read_status = reader::status::Idle{};
}

void VoiceControl::start_summary(const Settings& s, std::optional<Agent> agent, const std::string& reply,
                                 std::optional<std::uint32_t> limit, std::vector<std::string>& messages) {
  if (auto reason = read_disabled_reason(s, key_state)) {
    messages.push_back(*reason);
    return;
  }
  // The command is built with an empty prompt just to learn whether this agent has one.
  if (!agent || !tarnwick::summarizer::summary_command(*agent, "")) {
    messages.push_back(summarizer::no_cli_text());
    return;
  }
  stop_reading();
  // Owned by both the worker and the pending summary, so the flag stays valid whichever of them
  // ends first.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto job = Task<std::expected<std::string, std::string>>::spawn(
      "voice-summary", [summarize = services_.summarize, agent = *agent,
                        prompt = tarnwick_core::voice::summary::prompt(reply), cancel] {
        return summarize(agent, prompt, *cancel);
      });
  if (!job) {
    messages.push_back(job.error().text());
    return;
  }
  if (pending_summary) {
    pending_summary->cancel->store(true);
    pending_summary.reset();
  }
  pending_summary = PendingSummary{std::move(*job), limit, std::move(cancel)};
}

// The job passes back only whether a key exists, so the key itself does not enter the control's
// state.
void VoiceControl::poll_key() {
  auto job = Task<std::expected<bool, std::string>>::spawn("voice-key", [get = services_.get_key]() -> std::expected<bool, std::string> {
    auto key = get();
    if (!key) return std::unexpected(key.error());
    return key->has_value();
  });
  if (!job) {
    key_state = {KeyKind::Failed, thread_failed(job.error())};
    return;
  }
  key_job = std::move(*job);
}

// Lets dictation be tried again after a failed start, and sets the key to Unknown so that the next
// tick checks it. Dropping the running check keeps an answer from before the change out of the new
// state.
void VoiceControl::settings_applied() {
  start_error.reset();
  key_state = {};
  key_job.reset();
}

void VoiceControl::dismiss() {
  if (engine) engine->cancel();
  step(ev::Dismiss{});
}

// The typed text goes straight to the caller here, not through the Output of a tick.
std::optional<std::pair<std::string, std::string>> VoiceControl::commit() { return step(ev::Commit{}); }

// Leaves the state that idle() tests for. Running work is cancelled or stopped before its owner is
// released, and with the reply records gone, the current reply is only noted when voice is turned
// on again.
void VoiceControl::shutdown() {
  if (engine) engine->cancel();
  engine.reset();
  if (reader) reader->stop();
  reader.reset();
  read_status = reader::status::Idle{};
  pending_read.reset();
  if (pending_summary) {
    pending_summary->cancel->store(true);
    pending_summary.reset();
  }
  key_job.reset();
  key_state = {};
  dictation = {};
  last_agent_state = 0xFE;
  dictate_requested = hold_started = hold_released = read_requested = false;
  replies_seen.clear();
}

}  // namespace tarnwick::voice::control
