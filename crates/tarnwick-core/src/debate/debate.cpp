/*
 * Moves a plan debate between an author and up to three reviewers through its phases, as a state
 * machine that performs no input or output itself. `step` takes the record by value with an
 * observation and the user's orders, and returns the next record and a list of effects for the
 * caller to carry out. Within a step, orders come first, then a reported problem, then the work of
 * the current phase, and last the delivery of waiting briefs to participants that are ready. A
 * failure does not end the debate: it wraps the current phase in a halted one, from which an order
 * can resume. The rest builds and checks what the steps rely on: reviewer lists, slugs, ids, error
 * texts and the opening effects.
 */
#include <tarnwick_core/debate/debate.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/debate/files.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick_core::debate {
namespace {

using platform::lang::tr;

// The format string is chosen by language at run time, so fmt cannot check it while compiling.
// Both texts must hold placeholders that fit the one value, or fmt throws when that language is in
// use.
std::string format1(std::string_view en, std::string_view es, std::string_view value) {
  return fmt::format(fmt::runtime(tr(en, es)), value);
}

std::string display(Agent agent) { return std::string(agent::agent_label(agent)); }

// Read in both directions, so agents and slugs must each stay unique. An agent without a row
// cannot be a reviewer: `agent_slug` gives nothing for it and `check_reviewers` answers
// NoReviewCli.
constexpr std::array<std::pair<Agent, std::string_view>, 7> SLUGS = {{
    {Agent::ClaudeCode, "claude"},
    {Agent::Codex, "codex"},
    {Agent::Cursor, "cursor-agent"},
    {Agent::Gemini, "gemini"},
    {Agent::OpenCode, "opencode"},
    {Agent::Grok, "grok"},
    {Agent::Antigravity, "agy"},
}};

bool contains(std::span<const ReviewerSpec> list, const ReviewerSpec& reviewer) {
  return std::find(list.begin(), list.end(), reviewer) != list.end();
}

// The Seen of a participant in the observation, or null.
const Seen* seen_in(const Participant& p, const Observation& obs) {
  // The pointer leads into the observation and is valid only as long as that lives.
  if (p.is_author()) return obs.author ? &*obs.author : nullptr;
  for (const auto& [reviewer, seen] : obs.reviewers) {
    if (reviewer == *p.reviewer) return &seen;
  }
  return nullptr;
}

// What a phase's own work came to: a halt reason, or effects.
struct Work {
  // When set, `step` halts the debate and drops the effects, but keeps changes the phase function
  // already made to the record.
  std::optional<std::string> reason;
  std::vector<Effect> effects;
};

Work halt(std::string reason) { return Work{std::move(reason), {}}; }

std::string no_reviewer_left() { return std::string(tr("no reviewer is left", "no queda ningún revisor")); }

Work topic_work(Debate& d, const Observation& obs) {
  const Participant author = Participant::author();
  // Checked before the topic text, so an author that has stopped halts the debate even when the
  // text is already there.
  if (auto why = running(author, obs)) return halt(*why);
  const bool ready = obs.author && obs.author->ready();
  // The text counts only while the author is ready, and a blank text counts as not written: in
  // both cases the phase goes on waiting until the time limit.
  if (ready && obs.topic && !platform::text::trim(*obs.topic).empty()) {
    d.phase = Phase::starting();
    // No lines are queued for this round, because each StartReviewer effect carries the path of
    // the brief itself.
    return Work{std::nullopt, round_one(d.folder, d.reviewers)};
  }
  const Clock since = d.phase.since();
  // The first test keeps an observation older than the start of the phase from giving a negative
  // wait. The cast drops fractions, so 599.9 seconds count as 599 and still wait, while 600
  // seconds halt.
  if (obs.elapsed >= since &&
      std::chrono::duration_cast<std::chrono::seconds>(obs.elapsed - since).count() > 599) {
    return halt(fmt::format(fmt::runtime(tr("{} did not write {} in 10 minutes", "{} no escribió {} en 10 minutos")),
                            name(author), slashed(d.plan)));
  }
  return {};
}

Work starting_work(Debate& d, const Observation& obs) {
  // Reached when ContinueWithout has removed the last reviewer while the sessions were starting.
  if (d.reviewers.empty()) return halt(no_reviewer_left());
  bool all = true;
  for (const ReviewerSpec& reviewer : d.reviewers) {
    const Participant p = Participant::of(reviewer);
    if (const Seen* seen = seen_in(p, obs)) {
      if (auto why = halted(p, *seen)) return halt(*why);
    } else {
      // A reviewer without a session is only late here. The later phases use `running`, which
      // treats the same absence as a reason to halt.
      all = false;
    }
  }
  // Being seen and not halted is enough; readiness is not required. Reports are first looked at in
  // the next step.
  if (all) d.phase = Phase::reviewing(0);
  return {};
}

Work reviewing_work(Debate& d, const Observation& obs) {
  // Rounds count from 0 in the code and from 1 in texts for the user, hence the `round + 1` below.
  const Round round = d.phase.round();
  const std::vector<ReviewerSpec> set = d.round_set(round);
  for (const ReportSeen& seen : obs.reports) {
    // Passes over reports of the other round and of reviewers that are not in this round's set,
    // such as one removed by ContinueWithout.
    if (seen.round != round || !contains(set, seen.reviewer)) continue;
    const bool filed = std::any_of(d.filed.begin(), d.filed.end(), [&](const Filed& f) {
      return f.round == round && f.reviewer == seen.reviewer;
    });
    // The first finished report of a reviewer in a round is final. A later observation of it is
    // neither filed twice nor able to halt the debate by failing to parse.
    if (filed) continue;
    // Reports filed earlier in this loop stay in the record when this halts, so they are not filed
    // again after a retry.
    if (!seen.report) {
      return halt(fmt::format(fmt::runtime(tr("{}, report of round {}: {}", "{}, informe de la ronda {}: {}")),
                              seen.reviewer.label(), round + 1, seen.report.error().text()));
    }
    // An unfinished report is no error: the reviewer stays among the missing and is looked at
    // again in the next step.
    if (!seen.report->is_finished()) continue;
    d.filed.push_back(Filed{*seen.report->value, seen.reviewer, round});
  }
  const std::vector<ReviewerSpec> missing = d.missing(round);
  if (!missing.empty()) {
    // Only reviewers that still owe a report must be running; one that stops after filing does not
    // hold up the round.
    for (const ReviewerSpec& reviewer : missing) {
      if (auto why = running(Participant::of(reviewer), obs)) return halt(*why);
    }
    return {};
  }
  // Also taken when ContinueWithout removes the last reviewer of the second round, since the set
  // is then empty and nothing is missing.
  if (round == 1) return Work{std::nullopt, d.enter_resolving()};
  // Nothing missing can also mean that no reviewer remains. Reports filed by a removed reviewer
  // are kept and count here, so the author still answers them; without a single first-round report
  // there is nothing to answer.
  const bool any = std::any_of(d.filed.begin(), d.filed.end(), [](const Filed& f) { return f.round == 0; });
  if (!any) return halt(no_reviewer_left());
  const Participant author = Participant::author();
  return Work{std::nullopt, d.enter(Phase::replying(), Brief::Reply, std::span(&author, 1))};
}

Work replying_work(Debate& d, const Observation& obs) {
  // Two layers are tested: whether a reply was observed at all, then whether reading it failed.
  // The reply is examined before the author's state, so a finished one is used even if the author
  // has stopped since.
  if (obs.reply && !*obs.reply) {
    return halt(format1("reply of the author: {}", "respuesta del autor: {}", obs.reply->error().text()));
  }
  if (obs.reply && (*obs.reply)->is_finished()) {
    // Must be stored before `round_two` is called, which picks the reviewers from these answers.
    d.answers = (*obs.reply)->value->answers;
    const std::vector<ReviewerSpec> two = d.round_two();
    if (two.empty()) return Work{std::nullopt, d.enter_resolving()};
    std::vector<Participant> people;
    for (const ReviewerSpec& reviewer : two) people.push_back(Participant::of(reviewer));
    return Work{std::nullopt, d.enter(Phase::reviewing(1), Brief::RoundTwo, people)};
  }
  if (auto why = running(Participant::author(), obs)) return halt(*why);
  return {};
}

Work resolving_work(Debate& d, const Observation& obs) {
  if (obs.resolution && !*obs.resolution) {
    return halt(format1("resolution of the author: {}", "resolución del autor: {}", obs.resolution->error().text()));
  }
  if (obs.resolution && (*obs.resolution)->is_finished()) {
    d.tally = *(*obs.resolution)->value;
    d.phase = Phase::done();
    // `step` delivers waiting lines after the phase work, so a brief left here could still be sent
    // in a debate that is done.
    d.lines.clear();
    return {};
  }
  if (auto why = running(Participant::author(), obs)) return halt(*why);
  return {};
}

Work phase_work(Debate& d, const Observation& obs) {
  switch (d.phase.kind()) {
    case Phase::Kind::Topic: return topic_work(d, obs);
    case Phase::Kind::Starting: return starting_work(d, obs);
    case Phase::Kind::Reviewing: return reviewing_work(d, obs);
    case Phase::Kind::Replying: return replying_work(d, obs);
    case Phase::Kind::Resolving: return resolving_work(d, obs);
    // `step` returns before this call for the done, cancelled and halted phases.
    default: return {};
  }
}

void apply_order(Debate& d, const Order& order, const Observation& obs) {
  if (order.kind == Order::Kind::ContinueWithout) {
    const auto before = d.reviewers.size();
    std::erase(d.reviewers, order.reviewer);
    // An unknown reviewer changes nothing, so such an order does not resume a halted debate
    // either.
    if (d.reviewers.size() == before) return;
    // Briefs not yet delivered to the removed reviewer go with it. Its filed reports stay in the
    // record.
    std::erase_if(d.lines, [&](const Line& l) { return l.participant.reviewer == order.reviewer; });
    if (d.phase.kind() == Phase::Kind::Halted) d.phase = Phase(d.phase.resume());
    return;
  }
  if (order.kind == Order::Kind::Retry) {
    if (d.phase.kind() == Phase::Kind::Halted) d.phase = Phase(d.phase.resume());
    // The ten minutes start anew. With the old start time, a debate halted by the limit would halt
    // again in this same step. This also applies to a topic phase that was not halted.
    if (d.phase.kind() == Phase::Kind::Topic) d.phase = Phase::topic(obs.elapsed);
  }
}

}  // namespace

// ---- Errors -------------------------------------------------------------

DebateError DebateError::at_line(std::size_t line, std::string message) {
  DebateError e;
  e.kind = Kind::Line;
  e.line = line;
  e.message = std::move(message);
  return e;
}

DebateError DebateError::at_finding(std::string name, std::string message) {
  DebateError e;
  e.kind = Kind::Finding;
  e.name = std::move(name);
  e.message = std::move(message);
  return e;
}

DebateError DebateError::of_agent(Kind kind, Agent agent) {
  DebateError e;
  e.kind = kind;
  e.agent = agent;
  return e;
}

std::string DebateError::text() const {
  switch (kind) {
    case Kind::Line: return fmt::format(fmt::runtime(tr("line {}: {}", "línea {}: {}")), line, message);
    case Kind::Finding: return fmt::format(fmt::runtime(tr("finding {}: {}", "hallazgo {}: {}")), name, message);
    case Kind::NoFindings:
      return format1("the file has no findings and no `{}` line", "el archivo no tiene hallazgos ni la línea `{}`",
                     NO_FINDINGS);
    case Kind::BadShortId:
      return format1("session id without a valid short id: {}", "id de sesión sin un id corto válido: {}",
                     quoted::debug(name));
    case Kind::NoReviewCli:
      return format1("{} has no CLI to review a plan", "{} no tiene un CLI para revisar un plan", display(agent));
    case Kind::ReviewerCount:
      return fmt::format(fmt::runtime(tr("a debate has 1 to 3 reviewers, not {}", "un debate tiene de 1 a 3 revisores, no {}")),
                         count);
    case Kind::DuplicateReviewer:
      return format1("{} appears twice as a reviewer", "{} aparece dos veces como revisor", display(agent));
    case Kind::SameReport:
      return format1("two reviewers write the same report `r1-{}.md`", "dos revisores escriben el mismo informe `r1-{}.md`",
                     name);
    case Kind::NoModelChoice:
      return format1("{} cannot review with a chosen model", "{} no puede revisar con un modelo elegido", display(agent));
    case Kind::EmptyModel:
      return format1("the model of the reviewer {} is empty", "el modelo del revisor {} está vacío", display(agent));
    case Kind::MissingSection: return format1("missing section `{}`", "falta la sección `{}`", name);
    case Kind::EmptyQuestion:
      return std::string(tr("the question of the debate is empty", "la pregunta del debate está vacía"));
  }
  return {};
}

// ---- Reviewers ----------------------------------------------------------

std::optional<std::string_view> agent_slug(Agent agent) {
  for (const auto& [a, slug] : SLUGS) {
    if (a == agent) return slug;
  }
  return std::nullopt;
}

std::optional<Agent> agent_from_slug(std::string_view text) {
  for (const auto& [a, slug] : SLUGS) {
    if (slug == text) return a;
  }
  return std::nullopt;
}

// The agent's slug, then the model in lower case with each character outside a-z and 0-9 turned
// into "-". Codex with the model "GPT-5.1 Mini" gives "codex-gpt-5-1-mini". The mapping loses
// information, so different models can share a slug; `check_reviewers` refuses such a pair.
std::expected<std::string, DebateError> ReviewerSpec::slug() const {
  const auto bare = agent_slug(agent);
  if (!bare) return std::unexpected(DebateError::of_agent(DebateError::Kind::NoReviewCli, agent));
  std::string out(*bare);
  if (!model) return out;
  out += '-';
  for (char c : platform::text::lower(*model)) {
    // Every byte of a non-ASCII character is one character here: one "-" per character.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (byte < 0x80 || byte >= 0xC0) {
      out += '-';
    }
  }
  return out;
}

std::string ReviewerSpec::label() const {
  if (!model) return display(agent);
  return fmt::format("{} ({})", display(agent), *model);
}

std::string FindingId::text() const { return fmt::format("{} H{}", reviewer.label(), number); }

std::vector<FindingId> Report::ids(const ReviewerSpec& reviewer) const {
  std::vector<FindingId> out;
  out.reserve(findings.size());
  for (const Finding& f : findings) out.push_back(FindingId{reviewer, f.number});
  return out;
}

// The form of a finding's id built on the slug instead of the label: finding 3 of Codex without a
// model is "codex H3". It fails only for an agent without a slug.
std::expected<std::string, DebateError> slug_id(const FindingId& id) {
  auto slug = id.reviewer.slug();
  if (!slug) return std::unexpected(slug.error());
  return fmt::format("{} H{}", *slug, id.number);
}

// Takes the first eight bytes, which must all be ASCII letters or digits: "3f2a91bc-77d0" gives
// "3f2a91bc", while "3f2a-91bc" is refused for its dash. The error carries the whole id.
std::expected<std::string, DebateError> short_id(std::string_view id) {
  auto bad = [&] {
    DebateError e;
    e.kind = DebateError::Kind::BadShortId;
    e.name = std::string(id);
    return std::unexpected(e);
  };
  if (id.size() < 8) return bad();
  // A UTF-8 continuation byte at this place means that the cut after eight bytes would fall inside
  // a character.
  if (id.size() > 8 && (static_cast<unsigned char>(id[8]) & 0xC0) == 0x80) return bad();
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = id[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return bad();
  }
  return std::string(id.substr(0, 8));
}

// The order of the checks decides which error is reported for a list with several faults: the
// count, then duplicates, then each reviewer's agent and model, and last the shared report names.
std::expected<void, DebateError> check_reviewers(std::span<const ReviewerSpec> reviewers) {
  using K = DebateError::Kind;
  if (reviewers.empty() || reviewers.size() > MAX_REVIEWERS) {
    DebateError e;
    e.kind = K::ReviewerCount;
    e.count = reviewers.size();
    return std::unexpected(e);
  }
  // Compares each reviewer with those before it, so the error names the agent of the later one.
  for (std::size_t i = 1; i < reviewers.size(); ++i) {
    if (contains(reviewers.first(i), reviewers[i])) {
      return std::unexpected(DebateError::of_agent(K::DuplicateReviewer, reviewers[i].agent));
    }
  }
  for (const ReviewerSpec& r : reviewers) {
    if (!agent_slug(r.agent)) return std::unexpected(DebateError::of_agent(K::NoReviewCli, r.agent));
    // Comes before the test for a model choice, so Gemini with a blank model is reported as an
    // empty model.
    if (r.model && platform::text::trim(*r.model).empty()) {
      return std::unexpected(DebateError::of_agent(K::EmptyModel, r.agent));
    }
    if (r.model && (r.agent == Agent::Cursor || r.agent == Agent::Gemini)) {
      return std::unexpected(DebateError::of_agent(K::NoModelChoice, r.agent));
    }
  }
  // Reviewers that differ can still have one slug: Codex with the models "a.b" and "a-b" gives
  // "codex-a-b" twice, and both would write the same report file.
  std::vector<std::string> slugs;
  for (const ReviewerSpec& r : reviewers) {
    auto slug = r.slug();
    if (!slug) return std::unexpected(slug.error());
    if (std::find(slugs.begin(), slugs.end(), *slug) != slugs.end()) {
      DebateError e;
      e.kind = K::SameReport;
      e.name = *slug;
      return std::unexpected(e);
    }
    slugs.push_back(*slug);
  }
  return {};
}

// ---- Participants -------------------------------------------------------

bool Seen::ready() const {
  // A nonzero `first` is what `halted` reports as stopped, so it rules out readiness. A `second`
  // of 1 is ready for everyone; 255 is ready only when `claude_or_codex` is false.
  if (first != 0) return false;
  return second == 1 || (!claude_or_codex && second == 255);
}

std::string name(const Participant& participant) {
  if (participant.is_author()) return std::string(tr("the author", "el autor"));
  return participant.reviewer->label();
}

// Nothing means that the participant can go on. A stop takes precedence over a note, which is
// passed on as the reason unchanged.
std::optional<std::string> halted(const Participant& participant, const Seen& seen) {
  if (seen.first != 0) return format1("{} stopped", "{} se detuvo", name(participant));
  return seen.note;
}

std::optional<std::string> running(const Participant& participant, const Observation& observation) {
  if (const Seen* seen = seen_in(participant, observation)) return halted(participant, *seen);
  return format1("{} has no session", "{} no tiene sesión", name(participant));
}

// ---- Phase --------------------------------------------------------------

Phase Phase::topic(Clock since) {
  Phase p(Kind::Topic);
  p.since_ = since;
  return p;
}

Phase Phase::reviewing(Round round) {
  Phase p(Kind::Reviewing);
  p.round_ = round;
  return p;
}

Phase Phase::halted(std::string reason, Phase resume) {
  // A halted phase is never wrapped in another, so the first reason is kept and resuming once
  // always reaches a working phase.
  if (resume.kind_ == Kind::Halted) return resume;
  Phase p(Kind::Halted);
  p.reason_ = std::move(reason);
  p.resume_ = std::make_unique<Phase>(std::move(resume));
  return p;
}

// The phase to resume is owned through a pointer, so copying has to clone it; a copied debate then
// shares nothing with its source.
Phase::Phase(const Phase& other)
    : kind_(other.kind_),
      since_(other.since_),
      round_(other.round_),
      reason_(other.reason_),
      resume_(other.resume_ ? std::make_unique<Phase>(*other.resume_) : nullptr) {}

Phase& Phase::operator=(const Phase& other) {
  if (this != &other) {
    // The copy is complete before anything here is replaced. This keeps the object whole if
    // copying throws, and allows assigning from the phase nested in this very one.
    Phase copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Compares only the fields that the kind uses. The halted case relies on `Phase::halted` having
// set a phase to resume.
bool Phase::operator==(const Phase& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Topic: return since_ == other.since_;
    case Kind::Reviewing: return round_ == other.round_;
    case Kind::Halted: return reason_ == other.reason_ && *resume_ == *other.resume_;
    default: return true;
  }
}

std::string Phase::debug_text() const {
  switch (kind_) {
    case Kind::Topic: return fmt::format("Topic({}ns)", since_.count());
    case Kind::Starting: return "Starting";
    case Kind::Reviewing: return fmt::format("Reviewing({})", round_);
    case Kind::Replying: return "Replying";
    case Kind::Resolving: return "Resolving";
    case Kind::Done: return "Done";
    case Kind::Halted: return fmt::format("Halted({}, {})", reason_, resume_->debug_text());
    case Kind::Cancelled: return "Cancelled";
  }
  return {};
}

// ---- Debate methods -----------------------------------------------------

std::vector<Effect> Debate::enter(Phase next, Brief brief, std::span<const Participant> participants) {
  // Switches the phase and queues one line per participant, all with the same brief. Lines of the
  // previous phase that were not delivered are dropped. The write effect is returned first, so
  // `step` places it ahead of any delivery of that brief.
  const std::string path = join(folder, brief_file(brief));
  phase = std::move(next);
  lines.clear();
  for (const Participant& p : participants) lines.push_back(Line{path, p});
  return {Effect{Effect::WriteBrief{brief, path}}};
}

std::vector<Effect> Debate::enter_resolving() {
  const Participant author = Participant::author();
  return enter(Phase::resolving(), Brief::Resolution, std::span(&author, 1));
}

void Debate::block(std::string reason) {
  if (phase.kind() == Phase::Kind::Halted) return;
  phase = Phase::halted(std::move(reason), std::move(phase));
}

// Only first-round findings are listed; a second-round report adds no ids.
std::vector<FindingId> Debate::expected() const {
  std::vector<FindingId> out;
  for (const Filed& f : filed) {
    if (f.round != 0) continue;
    for (FindingId& id : f.report.ids(f.reviewer)) out.push_back(std::move(id));
  }
  return out;
}

std::vector<ReviewerSpec> Debate::round_set(Round round) const { return round == 0 ? reviewers : round_two(); }

std::vector<ReviewerSpec> Debate::round_two() const {
  std::vector<ReviewerSpec> out;
  // Without answers nobody goes to a second round.
  if (!answers) return out;
  for (const ReviewerSpec& r : reviewers) {
    // One rejected finding labelled Important is enough. If the author rejects an important
    // finding of Codex and only lesser ones of Grok, Codex alone goes. An answer to an id that no
    // first-round report holds has no label and sends nobody.
    const bool goes = std::any_of(answers->begin(), answers->end(), [&](const Answer& a) {
      return a.id.reviewer == r && a.verdict == Verdict::Rejected && label_of(a.id) == Label::Important;
    });
    if (goes) out.push_back(r);
  }
  return out;
}

std::vector<ReviewerSpec> Debate::missing(Round round) const {
  std::vector<ReviewerSpec> out;
  // The set is a copy made for this loop, so its elements may be moved out without touching the
  // debate's own list.
  for (ReviewerSpec& r : round_set(round)) {
    const bool has = std::any_of(filed.begin(), filed.end(), [&](const Filed& f) { return f.round == round && f.reviewer == r; });
    if (!has) out.push_back(std::move(r));
  }
  return out;
}

// Searches first-round reports only, because the finding numbers of a second-round report could
// otherwise be mistaken for them.
std::optional<Label> Debate::label_of(const FindingId& id) const {
  for (const Filed& f : filed) {
    if (f.round != 0 || f.reviewer != id.reviewer) continue;
    for (const Finding& finding : f.report.findings) {
      if (finding.number == id.number) return finding.label;
    }
  }
  return std::nullopt;
}

std::vector<Participant> Debate::waiting_on() const {
  switch (phase.kind()) {
    case Phase::Kind::Topic:
    case Phase::Kind::Replying:
    case Phase::Kind::Resolving: return {Participant::author()};
    // Lists every reviewer, including those whose session has already been seen, since the record
    // does not keep that.
    case Phase::Kind::Starting: {
      std::vector<Participant> out;
      for (const ReviewerSpec& r : reviewers) out.push_back(Participant::of(r));
      return out;
    }
    case Phase::Kind::Reviewing: {
      std::vector<Participant> out;
      for (ReviewerSpec& r : missing(phase.round())) out.push_back(Participant::of(std::move(r)));
      return out;
    }
    default: return {};
  }
}

// ---- The step -----------------------------------------------------------

std::pair<Debate, std::vector<Effect>> step(Debate d, const Observation& obs, std::span<const Order> orders) {
  using K = Phase::Kind;
  // A braced `{}` for the effects would pick the pair's copying constructor:
  // the record is moved out whole, through `none`.
  const auto none = [&d] { return std::pair<Debate, std::vector<Effect>>(std::move(d), std::vector<Effect>{}); };
  // A finished or cancelled debate is final: no order, not even a retry, changes it.
  if (d.phase.kind() == K::Done || d.phase.kind() == K::Cancelled) return none();
  // A cancel anywhere in the list wins, and the other orders are not applied.
  if (std::any_of(orders.begin(), orders.end(), [](const Order& o) { return o.kind == Order::Kind::Cancel; })) {
    d.phase = Phase::cancelled();
    d.lines.clear();
    return none();
  }
  // Applied before the halted test, so a retry resumes and does the phase's work in this same
  // step. If the cause persists, the debate halts again at once.
  for (const Order& order : orders) apply_order(d, order, obs);
  if (obs.problem) d.block(*obs.problem);
  // Waiting lines stay in the record during a halt and are delivered once the debate goes on.
  if (d.phase.kind() == K::Halted) return none();
  Work work = phase_work(d, obs);
  if (work.reason) {
    d.block(std::move(*work.reason));
    return none();
  }
  std::vector<Effect> effects = std::move(work.effects);
  std::vector<Line> waiting;
  // Runs after the phase work, so a brief queued in this step can be delivered in it. A delivered
  // line leaves the list and is not sent again; a participant without a session, or one that is
  // not ready, keeps its line for the next step.
  for (Line& line : d.lines) {
    const Seen* seen = seen_in(line.participant, obs);
    if (seen && seen->ready()) {
      effects.push_back(Effect{Effect::Deliver{line.participant, line.brief}});
    } else {
      waiting.push_back(std::move(line));
    }
  }
  d.lines = std::move(waiting);
  return {std::move(d), std::move(effects)};
}

// ---- Starting helpers ---------------------------------------------------

std::expected<std::pair<std::string, std::optional<Effect>>, DebateError> topic_effect(const Topic& topic,
                                                                                       std::string_view folder) {
  // The result pairs the path of the plan under debate with the effect that creates it, if one is
  // needed. An existing plan is used where it lies, and an author who writes the file needs no
  // effect. In plan mode `topic.text` is the path to copy from.
  const std::string file = topic_file(folder);
  switch (topic.kind) {
    case Topic::Kind::Plan: return std::pair{topic.text, std::optional<Effect>()};
    case Topic::Kind::Question:
      if (platform::text::trim(topic.text).empty()) {
        DebateError e;
        e.kind = DebateError::Kind::EmptyQuestion;
        return std::unexpected(e);
      }
      return std::pair{file, std::optional(Effect{Effect::WriteText{file, topic.text}})};
    case Topic::Kind::AuthorWrites: return std::pair{file, std::optional<Effect>()};
    case Topic::Kind::PlanMode: return std::pair{file, std::optional(Effect{Effect::CopyFile{topic.text, file}})};
  }
  return std::pair{file, std::optional<Effect>()};
}

std::vector<Effect> round_one(std::string_view folder, std::span<const ReviewerSpec> reviewers) {
  const std::string brief = join(folder, brief_file(Brief::RoundOne));
  // The brief is written first because every reviewer started after it receives its path. Effects
  // must therefore be carried out in order.
  std::vector<Effect> out{Effect{Effect::WriteBrief{Brief::RoundOne, brief}}};
  for (const ReviewerSpec& r : reviewers) out.push_back(Effect{Effect::StartReviewer{r, brief}});
  return out;
}

// ---- The automatic offer --------------------------------------------------

bool auto_due(const AutoInput& input) {
  if (input.enabled == false) return false;
  // The empty checklist needs its own test, because `all_of` below is true for an empty list.
  if (input.reviewers.empty() || input.checklist.empty()) return false;
  const bool all_open = std::all_of(input.checklist.begin(), input.checklist.end(), [](const progress::ChecklistItem& item) {
    return item.state == progress::ItemState::Open;
  });
  if (!all_open || !input.author_idle) return false;
  // Every folder state other than Present lets the offer through.
  return input.folder != FolderState::Present;
}

// Replaces control characters and undecodable input with U+FFFD, including tabs and line breaks,
// so the result is a single line. The replacement takes three bytes: "a", a line break and "b"
// grow from three bytes to five, beyond the reserved size, which is only a starting point.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto cp = platform::utf8::next(text, i);
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace tarnwick_core::debate
