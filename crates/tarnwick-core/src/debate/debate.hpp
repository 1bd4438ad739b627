#pragma once
// A debate: one to three reviewer agents review an author session's plan or
// topic in rounds, through Markdown files in a folder of the author's
// project. This is the record of one debate, its phases, the user's orders,
// what the frame loop observed, the work it asks of the runner, and the pure
// `step` that moves a debate on by one observation. Nothing here touches the
// disk, a terminal or a thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::progress {
struct ChecklistItem;
}

namespace tarnwick_core::debate {

using model::Agent;

/// The most reviewers a debate may have.
inline constexpr std::size_t MAX_REVIEWERS = 3;
/// The line that ends every file an agent writes for a debate.
inline constexpr std::string_view END_MARKER = "<!-- fin -->";
/// The line of a report without findings (the same in both languages).
inline constexpr std::string_view NO_FINDINGS = "Sin hallazgos";

/// Every failure of the debate model, its files and its parsers. `text()`
/// follows the interface language at the time it is called; `message` of
/// `Line` and `Finding` was made in the language of the moment of the parse.
struct DebateError {
  enum class Kind : std::uint8_t {
    Line,               ///< "line {line}: {message}"
    Finding,            ///< "finding {name}: {message}"
    NoFindings,         ///< no finding and no "Sin hallazgos" line
    BadShortId,         ///< `name` is the session id
    NoReviewCli,        ///< `agent` has no command line to review
    ReviewerCount,      ///< `count` reviewers, not 1 to 3
    DuplicateReviewer,  ///< `agent` appears twice
    SameReport,         ///< two reviewers write `r1-{name}.md`
    NoModelChoice,      ///< `agent` takes no chosen model
    EmptyModel,         ///< `agent`'s model is blank
    MissingSection,     ///< `name` is the heading, e.g. "## En disputa"
    EmptyQuestion,      ///< the question is blank
  };
  Kind kind = Kind::Line;
  std::size_t line = 0;   ///< Line: the line number, counted from 1
  std::size_t count = 0;  ///< ReviewerCount
  std::string name;       ///< Finding, BadShortId, SameReport, MissingSection
  std::string message;    ///< Line, Finding
  Agent agent = Agent::ClaudeCode;

  static DebateError at_line(std::size_t line, std::string message);
  static DebateError at_finding(std::string name, std::string message);
  static DebateError of_agent(Kind kind, Agent agent);
  /// The message in the interface language.
  std::string text() const;
  bool operator==(const DebateError&) const = default;
};

/// One reviewer as chosen: its agent and an optional model (none: the
/// command line's own default). Equal when the agents are equal and both
/// have no model or byte-for-byte equal models.
struct ReviewerSpec {
  Agent agent = Agent::ClaudeCode;
  std::optional<std::string> model;

  /// The name of the reviewer's report files: "claude", "codex",
  /// "cursor-agent", "gemini", "opencode", "grok" or "agy", then "-" and the
  /// lower-cased model with every character but a-z and 0-9 made "-".
  /// `NoReviewCli` for a shell or custom agent.
  std::expected<std::string, DebateError> slug() const;
  /// The agent's display name, with the model in parentheses when chosen.
  std::string label() const;
  bool operator==(const ReviewerSpec&) const = default;
};

/// Who takes part: the author (no reviewer) or one reviewer.
struct Participant {
  std::optional<ReviewerSpec> reviewer;  ///< none: the author

  static Participant author() { return {}; }
  static Participant of(ReviewerSpec reviewer) { return Participant{std::move(reviewer)}; }
  bool is_author() const { return !reviewer.has_value(); }
  bool operator==(const Participant&) const = default;
};

/// The first (0) or the second (1) review round; texts show it plus one.
using Round = std::uint8_t;

/// The kind of a brief, with its file name.
enum class Brief : std::uint8_t {
  RoundOne = 0,    ///< "encargo-r1.md"
  RoundTwo = 1,    ///< "encargo-r2.md"
  Reply = 2,       ///< "encargo-respuesta.md"
  Resolution = 3,  ///< "encargo-resolucion.md"
};

/// One finding of one reviewer.
struct FindingId {
  ReviewerSpec reviewer;
  std::uint32_t number = 0;  ///< the n of "H<n>"
  /// "{label} H{n}", as errors name it.
  std::string text() const;
  bool operator==(const FindingId&) const = default;
};

/// The label of a finding, written "Important" and "Nit".
enum class Label : std::uint8_t { Important, Nit };

/// One finding of a report; every field non-empty and trimmed.
struct Finding {
  std::uint32_t number = 0;  ///< at least 1
  Label label = Label::Important;
  std::string title;
  std::string plan;        ///< "Plan"
  std::string evidence;    ///< "Evidencia"
  std::string problem;     ///< "Problema"
  std::string correction;  ///< "Corrección propuesta"
  bool operator==(const Finding&) const = default;
};

/// The findings of one report file, in file order; empty: "Sin hallazgos".
struct Report {
  std::vector<Finding> findings;
  /// The id of every finding, in report order, for that reviewer.
  std::vector<FindingId> ids(const ReviewerSpec& reviewer) const;
  bool operator==(const Report&) const = default;
};

/// The author's verdict, written "aceptado", "rechazado" and "parcial".
enum class Verdict : std::uint8_t { Accepted, Rejected, Partial };

/// The author's answer to one finding.
struct Answer {
  FindingId id;
  Verdict verdict = Verdict::Accepted;
  std::string evidence;  ///< "Evidencia"
  std::string reason;    ///< "Motivo"
  bool operator==(const Answer&) const = default;
};

/// The answers of the reply file, in file order.
struct Reply {
  std::vector<Answer> answers;
  bool operator==(const Reply&) const = default;
};

/// The distinct findings named in the resolution's three sections.
struct Resolution {
  std::size_t accepted = 0;  ///< "## Aceptados"
  std::size_t rejected = 0;  ///< "## Rechazados"
  std::size_t disputed = 0;  ///< "## En disputa"
  bool operator==(const Resolution&) const = default;
};

/// A file read while it may still be in progress: unfinished (its last
/// non-blank line is not yet the end marker) or finished with a value.
template <typename T>
struct Parsed {
  std::optional<T> value;  ///< none: Unfinished

  static Parsed unfinished() { return {}; }
  static Parsed finished(T v) { return Parsed{std::move(v)}; }
  bool is_finished() const { return value.has_value(); }
  bool operator==(const Parsed&) const = default;
};

/// What reading a file gave: a parsed value or the error that refused it.
template <typename T>
using ParseResult = std::expected<Parsed<T>, DebateError>;

/// One report taken into the debate.
struct Filed {
  Report report;
  ReviewerSpec reviewer;
  Round round = 0;
  bool operator==(const Filed&) const = default;
};

/// One delivery still to be made once its participant is ready.
struct Line {
  std::string brief;  ///< relative path of the brief file
  Participant participant;
  bool operator==(const Line&) const = default;
};

/// Time on the debate's clock (since its runner started).
using Clock = std::chrono::nanoseconds;

/// Where a debate stands. A halted phase wraps the phase it resumes, never
/// another halted phase.
class Phase {
 public:
  enum class Kind : std::uint8_t { Topic, Starting, Reviewing, Replying, Resolving, Done, Halted, Cancelled };

  static Phase topic(Clock since);
  static Phase starting() { return Phase(Kind::Starting); }
  static Phase reviewing(Round round);
  static Phase replying() { return Phase(Kind::Replying); }
  static Phase resolving() { return Phase(Kind::Resolving); }
  static Phase done() { return Phase(Kind::Done); }
  /// `resume` itself when it is already halted.
  static Phase halted(std::string reason, Phase resume);
  static Phase cancelled() { return Phase(Kind::Cancelled); }

  Phase() : Phase(Kind::Starting) {}
  Phase(const Phase& other);
  Phase& operator=(const Phase& other);
  Phase(Phase&&) noexcept = default;
  Phase& operator=(Phase&&) noexcept = default;
  bool operator==(const Phase& other) const;

  Kind kind() const { return kind_; }
  /// Topic: when the phase began on the debate's clock.
  Clock since() const { return since_; }
  /// Reviewing: the round.
  Round round() const { return round_; }
  /// Halted: why.
  const std::string& reason() const { return reason_; }
  /// Halted: the phase to resume; any other phase: itself.
  const Phase& resume() const { return resume_ ? *resume_ : *this; }
  /// The phase looked at through Halted (its resume phase), else itself.
  const Phase& inner() const { return resume(); }
  /// "Topic(5s)", "Reviewing(1)", "Halted(reason, Starting)", for tests and logs.
  std::string debug_text() const;

 private:
  explicit Phase(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::Starting;
  Clock since_{0};
  Round round_ = 0;
  std::string reason_;
  std::unique_ptr<Phase> resume_;
};

/// What a new debate is about.
struct Topic {
  enum class Kind : std::uint8_t {
    Plan,          ///< `text`: the author's plan file (relative path)
    Question,      ///< `text`: the question, written into "tema.md"
    AuthorWrites,  ///< the author writes "tema.md"
    PlanMode,      ///< `text`: a plan file outside the project, copied into "tema.md"
  };
  Kind kind = Kind::Plan;
  std::string text;
  bool operator==(const Topic&) const = default;
};

/// What the user asks of a running debate.
struct Order {
  enum class Kind : std::uint8_t {
    ContinueWithout,  ///< drop `reviewer` and go on
    Retry,            ///< resume a halted debate
    Cancel,
  };
  Kind kind = Kind::Retry;
  ReviewerSpec reviewer;  ///< ContinueWithout

  static Order retry() { return {Kind::Retry, {}}; }
  static Order cancel() { return {Kind::Cancel, {}}; }
  static Order without(ReviewerSpec reviewer) { return {Kind::ContinueWithout, std::move(reviewer)}; }
  bool operator==(const Order&) const = default;
};

/// One piece of work for the runner; a list of them is carried out in order.
struct Effect {
  /// Write the text into the file (relative path).
  struct WriteText {
    std::string path;
    std::string text;
    bool operator==(const WriteText&) const = default;
  };
  /// Copy a file: `from` is used unchanged, `to` is relative.
  struct CopyFile {
    std::string from;
    std::string to;
    bool operator==(const CopyFile&) const = default;
  };
  /// Write the text of that brief into the file (relative path).
  struct WriteBrief {
    Brief brief = Brief::RoundOne;
    std::string path;
    bool operator==(const WriteBrief&) const = default;
  };
  /// Create the reviewer's session; its first line points to the brief.
  struct StartReviewer {
    ReviewerSpec reviewer;
    std::string brief;
    bool operator==(const StartReviewer&) const = default;
  };
  /// Type the line that points to the brief into the participant's pane.
  struct Deliver {
    Participant participant;
    std::string brief;
    bool operator==(const Deliver&) const = default;
  };
  std::variant<WriteText, CopyFile, WriteBrief, StartReviewer, Deliver> work;
  bool operator==(const Effect&) const = default;
};

/// What the status poller knows of one participant's session.
struct Seen {
  std::optional<std::string> note;  ///< a problem to show, e.g. "{} waits for you to trust the folder"
  bool claude_or_codex = false;     ///< the agent reports its turns reliably
  std::uint8_t first = 0;           ///< liveness: anything but 0 means the session stopped
  std::uint8_t second = 255;        ///< agent state: busy 0, idle 1, permission 2, question 3, error 4; 255 unknown
  /// Alive and idle, or alive with no state known for an agent other than Claude Code and Codex.
  bool ready() const;
  bool operator==(const Seen&) const = default;
};

/// One report file found for the debate.
struct ReportSeen {
  ReviewerSpec reviewer;
  ParseResult<Report> report;
  Round round = 0;
  bool operator==(const ReportSeen&) const = default;
};

/// The input of one step.
struct Observation {
  std::vector<std::pair<ReviewerSpec, Seen>> reviewers;  ///< one row per reviewer session the status maps know
  std::vector<ReportSeen> reports;                       ///< report files present, in slot order
  std::optional<std::string> problem;                    ///< met while observing; several joined with "; "
  std::optional<std::string> topic;                      ///< the whole "tema.md", only in the topic phase
  std::optional<Seen> author;
  std::optional<ParseResult<Reply>> reply;             ///< "respuesta-r1.md"
  std::optional<ParseResult<Resolution>> resolution;   ///< "resolucion.md"
  Clock elapsed{0};                                    ///< the debate's clock
};

/// The record of one debate.
struct Debate {
  std::optional<Resolution> tally;        ///< set with Phase::Done
  std::string author;                     ///< the author session's id
  std::vector<ReviewerSpec> reviewers;    ///< in the order chosen
  std::string plan;                       ///< the subject file (relative path)
  std::string folder;                     ///< the debate folder (relative path)
  std::vector<Filed> filed;               ///< reports taken so far, in order
  std::vector<Line> lines;                ///< deliveries waiting for their participant
  std::optional<std::vector<Answer>> answers;  ///< the author's reply once read
  Phase phase;

  /// Enters `phase` with one brief for `participants`: replaces the pending
  /// lines and returns the brief's WriteBrief effect.
  std::vector<Effect> enter(Phase next, Brief brief, std::span<const Participant> participants);
  /// `enter` with Resolving, the resolution brief and the author.
  std::vector<Effect> enter_resolving();
  /// Halts with `reason`, unless already halted (the first reason stays).
  void block(std::string reason);

  /// What the author's reply must answer: every finding of round one, in filing order.
  std::vector<FindingId> expected() const;
  /// Round one: every reviewer; round two: `round_two`.
  std::vector<ReviewerSpec> round_set(Round round) const;
  /// The reviewers with at least one Important finding the author rejected.
  std::vector<ReviewerSpec> round_two() const;
  /// `round_set` less the reviewers already filed for that round.
  std::vector<ReviewerSpec> missing(Round round) const;
  /// The label of the finding in its reviewer's round-one report.
  std::optional<Label> label_of(const FindingId& id) const;
  /// Whom the current phase waits for.
  std::vector<Participant> waiting_on() const;
  bool operator==(const Debate&) const = default;
};

/// Advances the debate by one observation and the orders given since the
/// last step; returns the new record and the effects to carry out in order.
std::pair<Debate, std::vector<Effect>> step(Debate debate, const Observation& observation,
                                            std::span<const Order> orders);

/// The plan path of a new debate and its first effect, if any; `EmptyQuestion`
/// for a blank question.
std::expected<std::pair<std::string, std::optional<Effect>>, DebateError> topic_effect(const Topic& topic,
                                                                                       std::string_view folder);
/// The effects that open round one: its brief, then one StartReviewer each.
std::vector<Effect> round_one(std::string_view folder, std::span<const ReviewerSpec> reviewers);
/// The checks made before a debate starts: count, duplicates, models, report names.
std::expected<void, DebateError> check_reviewers(std::span<const ReviewerSpec> reviewers);

/// Why the participant cannot go on, as the observation shows it, or none.
std::optional<std::string> running(const Participant& participant, const Observation& observation);
/// Why the participant with this `Seen` cannot go on, or none.
std::optional<std::string> halted(const Participant& participant, const Seen& seen);
/// "the author" / "el autor", or the reviewer's label.
std::string name(const Participant& participant);

/// The bare slug of an agent ("claude", "codex", ...); none for a shell or custom agent.
std::optional<std::string_view> agent_slug(Agent agent);
/// The agent whose bare slug is exactly `text`.
std::optional<Agent> agent_from_slug(std::string_view text);
/// "{slug} H{n}", as briefs show a finding.
std::expected<std::string, DebateError> slug_id(const FindingId& id);
/// The first 8 characters of a session id that starts with 8 ASCII letters or digits.
std::expected<std::string, DebateError> short_id(std::string_view session_id);

/// The state of the automatic offer's folder check.
enum class FolderState : std::uint8_t { Absent, Present, Undecided };

/// What the automatic offer decides on.
struct AutoInput {
  std::vector<Agent> reviewers;                          ///< the reviewers the offer would use
  std::span<const progress::ChecklistItem> checklist;   ///< the plan's checklist as the metrics panel read it
  std::optional<bool> enabled;                           ///< the setting; unset counts as on
  bool author_idle = false;                              ///< running and idle
  FolderState folder = FolderState::Undecided;
};

/// The automatic debate offer is due: enabled, reviewers, a checklist all
/// open, the author idle, and no debate folder yet (undecided counts as due).
bool auto_due(const AutoInput& input);

/// `text` with every control character (C0, DEL, C1) replaced by U+FFFD,
/// for agent-written text that reaches the bar or the log.
std::string printable(std::string_view text);

}  // namespace tarnwick_core::debate
