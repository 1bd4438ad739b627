/*
 * Draws the submenu from which the user starts a debate on one session, and hands the caller an
 * action on the frame of the click. debate_menu shows either a reason why no debate can start or
 * the dialog. The dialog loads the session's draft from ImGui's temporary memory, lets the widgets
 * change it, stores it back on each frame it is drawn, and then checks it. A start turns the draft
 * into reviewer specs and a source, then drops it. The plan-mode lookup is kept in the same memory
 * under its own key per session, so that drawing doesn't repeat it each frame.
 */
#include <tarnwick_app/workspace/sidebar/debate_menu.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/temp_memory.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/conversations/plan_mode.hpp>
#include <tarnwick_core/debate_pick/debate_pick.hpp>

namespace tarnwick::sidebar {
namespace {

namespace fs = std::filesystem;
namespace memory = platform::window::temp_memory;
using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;
using Lookup = std::expected<fs::path, tarnwick_core::plan_mode::PlanModeError>;
using Clock = std::chrono::steady_clock;

// DIALOG_WIDTH sets the dialog's wrap position and the question field's width. REASON_WIDTH is the
// least width a refusal line wraps at.
constexpr float DIALOG_WIDTH = 380, REASON_WIDTH = 260;
// Limits "Add reviewer" alone; rows from the suggestion or a kept draft are not cut to it.
constexpr std::size_t MAX_ROWS = 3;
constexpr auto LOOKUP_FOR = std::chrono::seconds(3);
// The order here is the order in which the saved reviewers appear in a new draft.
constexpr std::array<Agent, 5> CANDIDATES = {Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::Grok,
                                             Agent::Antigravity};

/// A plan-mode lookup and when it was made; the result is shared read-only.
struct Looked {
  Clock::time_point at;
  std::shared_ptr<const Lookup> result;
};

std::string text(std::string_view en, std::string_view es) { return std::string(tr(en, es)); }

std::string no_plan_read() {
  return text("No plan of this session is read. Open the session with the metrics panel visible.",
              "No hay un plan leído de esta sesión. Abre la sesión con el panel de métricas visible.");
}

std::string source_label(SourceChoice choice) {
  switch (choice) {
    case SourceChoice::SessionPlan: return text("Session plan", "Plan de la sesión");
    case SourceChoice::Question: return text("Free question", "Pregunta libre");
    case SourceChoice::AuthorWrites: return text("The agent writes it", "El agente la escribe");
    case SourceChoice::PlanMode: return text("Plan mode plan", "Plan del modo plan");
  }
  return {};
}

// The session's plan-mode lookup, made again once its entry is 3 seconds old.
std::optional<Lookup> plan_lookup(const SidebarView& view, const Session& s) {
  // A plan-mode plan is looked up just for a Claude Code session whose data folder and agent
  // session id are both known. Otherwise there is no lookup at all, which is not the same as a
  // lookup that failed.
  if (s.agent != Agent::ClaudeCode || !view.claude_dir || !s.agent_session_id) return std::nullopt;
  const ImGuiID key = memory::key("debate_plan_mode", s.id);
  const Clock::time_point now = Clock::now();
  // The dialog is drawn every frame while open, so without the kept entry find_plan would run each
  // time.
  if (auto kept = memory::get<Looked>(key); kept && (now - kept->at < LOOKUP_FOR || now < kept->at)) {
    return *kept->result;
  }
  // A failure is kept like a success, so a plan that appears after a failed lookup can take up to
  // 3 seconds to show.
  auto result = std::make_shared<const Lookup>(tarnwick_core::plan_mode::find_plan(*view.claude_dir, s.cwd, *s.agent_session_id));
  memory::insert(key, Looked{now, result});
  return *result;
}

std::optional<PlanOutcome> outcome_of(const std::optional<Lookup>& lookup) {
  using K = tarnwick_core::plan_mode::PlanModeError::Kind;
  // Keeps "not looked up" apart from "looked up and nothing found", which becomes NoPlan below.
  if (!lookup) return std::nullopt;
  if (*lookup) return PlanFound{};
  // Just an unreadable transcript carries its path and system message on to the refusal; the other
  // errors count as having no plan.
  if (lookup->error().kind == K::TranscriptUnreadable) {
    return PlanReadFailed{lookup->error().path, lookup->error().error.message()};
  }
  return NoPlan{};
}

std::vector<Agent> offered_agents(const SidebarView& view, Agent author) {
  std::vector<Agent> out;
  for (Agent a : tarnwick_core::agent_cli::offered(view.installed_agents)) {
    // The author is left out, so an agent is not offered as a reviewer of its own session.
    if (a != author) out.push_back(a);
  }
  return out;
}

// The question field: 3 rows across the width, with its hint while empty.
void question_field(std::string& question) {
  const float rows = ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline("##debate-question", &question, ImVec2(DIALOG_WIDTH, rows));
  // ImGui's multiline input has no hint of its own, so the hint is painted at the field's saved
  // position, inset by the frame padding. It goes away once the field is active, even before a
  // letter is typed.
  if (question.empty() && !ImGui::IsItemActive()) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y),
                                        ImGui::GetColorU32(theme::current().text_faint.vec4()),
                                        std::string(tr("What should the reviewers debate?", "¿Qué deben debatir los revisores?")).c_str());
  }
}

}  // namespace

std::optional<std::string> debate_dialog_refusal(const DebateDraft& draft) {
  if (draft.source == SourceChoice::Question && platform::text::trim(draft.question).empty()) {
    return text("Write the question.", "Escribe la pregunta.");
  }
  // draft_reviewers gives either a problem text or the finished specs. Just the problem is of
  // interest here; the dialog calls it again for the specs when the user starts.
  auto checked = draft_reviewers(draft.reviewers);
  if (const auto* problem = std::get_if<std::string>(&checked)) return *problem;
  return std::nullopt;
}

std::vector<Agent> debate_initial_marks(std::span<const Agent> saved, Agent author) {
  std::vector<Agent> out;
  // Walking the candidates instead of `saved` fixes the order and drops repeats: saved Grok,
  // Codex, Codex with Cursor as author gives Codex, Grok.
  for (Agent a : CANDIDATES) {
    if (a != author && std::find(saved.begin(), saved.end(), a) != saved.end()) out.push_back(a);
  }
  return out;
}

void debate_reason(const std::string& reason) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // The width the window's content has taken so far in this frame. With 120 taken the line wraps
  // at 260, with 400 taken it wraps at 400, so a reason doesn't wrap early in a wide dialog.
  const float taken = w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(REASON_WIDTH, taken));
  ImGui::TextColored(theme::current().text_muted.vec4(), "%s", reason.c_str());
  ImGui::PopTextWrapPos();
}

std::optional<SidebarAction> debate_menu(const SidebarView& view, const Session& s, bool not_running) {
  std::optional<std::string> refusal;
  // A stopped session is reported first, even when a debate is also running.
  if (not_running) refusal = text("The session is not running.", "La sesión no está en ejecución.");
  else if (view.debate_running) {
    refusal = text("A debate is already in progress in this window.", "Ya hay un debate en curso en esta ventana.");
  }
  // The part after "###" alone makes the id, so the submenu keeps its identity when the language
  // changes the label.
  if (!ImGui::BeginMenu(fmt::format("{}###start-debate", tr("Start debate…", "Iniciar debate…")).c_str())) return std::nullopt;
  // Clicks on the dialog's rows keep the submenu open; a click outside closes it.
  ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
  std::optional<SidebarAction> started;
  if (refusal) debate_reason(*refusal);
  else started = debate_dialog(view, s);
  ImGui::PopItemFlag();
  ImGui::EndMenu();
  return started;
}

// Shape: the lookup and the draft; the subject; the reviewer rows, the
// refused agents, "Add reviewer" and "Suggested pair"; the draft kept; the
// start refusal and "Start debate", whose click builds the action.
std::optional<SidebarAction> debate_dialog(const SidebarView& view, const Session& s) {
  // Puts the widgets under the session's id, so their ImGui state isn't shared between two
  // sessions' dialogs.
  ImGui::PushID(s.id.c_str());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + DIALOG_WIDTH);
  const std::optional<Lookup> lookup = plan_lookup(view, s);
  const std::optional<PlanOutcome> plan_outcome = outcome_of(lookup);
  const std::vector<Agent> offered = offered_agents(view, s.agent);
  const bool plan_read = view.plan_session == s.id;
  const ImGuiID draft_key = memory::key("debate_draft", s.id);
  DebateDraft draft;
  if (auto kept = memory::get<DebateDraft>(draft_key)) {
    draft = std::move(*kept);
  } else {
    // Without a kept draft the rows start from the saved reviewers, less those not offered now.
    // The empty string means no model is chosen.
    for (Agent a : debate_initial_marks(view.saved_reviewers, s.agent)) {
      if (std::find(offered.begin(), offered.end(), a) != offered.end()) draft.reviewers.push_back({"", a});
    }
    draft.source = plan_read ? SourceChoice::SessionPlan : SourceChoice::Question;
  }
  // Worked out once, as it both disables the radio button and blocks the start further down.
  const std::optional<std::string> plan_mode_refused =
      plan_mode_refusal(s.agent, plan_outcome);

  ImGui::TextColored(theme::current().text.vec4(), "%s", text("Topic", "Tema").c_str());
  for (SourceChoice choice : {SourceChoice::SessionPlan, SourceChoice::Question, SourceChoice::AuthorWrites,
                              SourceChoice::PlanMode}) {
    std::optional<std::string> refused;
    if (choice == SourceChoice::SessionPlan && !plan_read) refused = no_plan_read();
    if (choice == SourceChoice::PlanMode) refused = plan_mode_refused;
    // A refused source can't be picked, but a kept draft may still hold one that was allowed
    // earlier. The start refusal below catches that case.
    ImGui::BeginDisabled(refused.has_value());
    if (ImGui::RadioButton(fmt::format("{}###source{}", source_label(choice), int(choice)).c_str(), draft.source == choice)) {
      draft.source = choice;
    }
    ImGui::EndDisabled();
    if (refused) debate_reason(*refused);
  }
  if (draft.source == SourceChoice::Question) question_field(draft.question);

  ImGui::Separator();
  ImGui::TextColored(theme::current().text.vec4(), "%s", text("Reviewers", "Revisores").c_str());
  // The index is remembered and the row erased after the loop, since erasing inside it would shift
  // the rows still to be drawn.
  std::optional<std::size_t> removed;
  for (std::size_t i = 0; i < draft.reviewers.size(); ++i) {
    ImGui::PushID(int(i));
    // reviewer_rows works on a list, so each row goes in as a list of one. Its result then tells
    // whether this very row is to be removed, and the edited row is copied back.
    std::vector<ReviewerRow> one{draft.reviewers[i]};
    if (reviewer_rows(one, offered)) removed = i;
    draft.reviewers[i] = one.front();
    ImGui::PopID();
  }
  if (removed) draft.reviewers.erase(draft.reviewers.begin() + std::ptrdiff_t(*removed));
  for (Agent a : offered) {
    if (auto refused = debate_agent_refusal(a)) debate_reason(*refused);
  }
  // The first offered agent that is neither refused nor already in a row: with Codex, Cursor and
  // Grok offered and Codex in use, it is Cursor.
  std::optional<Agent> next;
  for (Agent a : offered) {
    const bool used = std::any_of(draft.reviewers.begin(), draft.reviewers.end(), [&](const ReviewerRow& r) { return r.agent == a; });
    if (!debate_agent_refusal(a) && !used) {
      next = a;
      break;
    }
  }
  ImGui::BeginDisabled(!next || draft.reviewers.size() >= MAX_ROWS);
  // The check of `next` guards the dereference below, independently of the disabled state.
  if (platform::window::widgets::button(fmt::format("{}###add-reviewer", tr("Add reviewer", "Añadir revisor")).c_str()) && next) {
    draft.reviewers.push_back({"", *next});
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Agents not detected yet count as none installed for the suggestion.
  const std::vector<Agent> installed = view.installed_agents.value_or(std::vector<Agent>{});
  const auto suggestion = tarnwick_core::debate_pick::suggested_reviewers(s.agent, installed);
  ImGui::BeginDisabled(suggestion.empty());
  if (platform::window::widgets::button(fmt::format("{}###suggested", tr("Suggested pair", "Combinación sugerida")).c_str())) {
    // The suggestion replaces the rows instead of adding to them; a reviewer without a model gets
    // the empty string.
    draft.reviewers.clear();
    for (const auto& reviewer : suggestion) draft.reviewers.push_back({reviewer.model.value_or(""), reviewer.agent});
  }
  ImGui::EndDisabled();
  // Stored after all edits of this frame and before the start check, so closing the submenu at any
  // point keeps the draft.
  memory::insert(draft_key, draft);

  ImGui::Separator();
  std::optional<std::string> refusal;
  // The source is checked first because debate_dialog_refusal doesn't know whether a plan is
  // available. A plan problem thus hides a problem in the reviewer rows.
  if (draft.source == SourceChoice::SessionPlan && !plan_read) refusal = no_plan_read();
  else if (draft.source == SourceChoice::PlanMode && plan_mode_refused) refusal = plan_mode_refused;
  else refusal = debate_dialog_refusal(draft);
  ImGui::BeginDisabled(refusal.has_value());
  const bool start = platform::window::widgets::button(fmt::format("{}###start", tr("Start debate", "Iniciar debate")).c_str());
  ImGui::EndDisabled();
  if (refusal) debate_reason(*refusal);
  ImGui::PopTextWrapPos();
  ImGui::PopID();
  if (!start || refusal || debate_dialog_refusal(draft)) return std::nullopt;
  auto checked = draft_reviewers(draft.reviewers);
  auto* specs = std::get_if<std::vector<tarnwick_core::debate::ReviewerSpec>>(&checked);
  if (!specs) return std::nullopt;
  DebateSource source{draft.source, {}};
  if (draft.source == SourceChoice::Question) source.text = draft.question;
  if (draft.source == SourceChoice::PlanMode) {
    // The plan's path is read from the lookup, so a missing or failed one must end the start here,
    // before it is dereferenced.
    if (!lookup || !*lookup) return std::nullopt;
    source.text = (*lookup)->string();
  }
  // Must come after the insert above, which would otherwise put the draft back. The next opening
  // then starts anew from the saved reviewers.
  memory::remove(draft_key);
  ImGui::CloseCurrentPopup();
  return StartDebate{std::move(source), s.id, std::move(*specs)};
}

}  // namespace tarnwick::sidebar
