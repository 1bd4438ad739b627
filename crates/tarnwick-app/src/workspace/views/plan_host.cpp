// The plan view in the main area: drawn for the selected session in place
// of its terminal or chat while the metrics panel holds that session's
// plan, and closed when the selection leaves it or Escape is pressed.

#include <imgui.h>

#include <algorithm>
#include <functional>

#include <platform/window/task.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/viewer/mermaid_loader.hpp>
#include <tarnwick_app/viewer/pictures.hpp>
#include <tarnwick_app/workspace/views/plan_view.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using Rewrite = std::pair<doc_markdown::Rewritten, std::pair<std::uint64_t, bool>>;
using RewriteTask = platform::window::task::Task<Rewrite>;

// The plan's Mermaid blocks become pictures on a job whenever the text or
// the look changed; the memo drawn meanwhile is the last one made.
void rewrite_plan_diagrams(plan_view::Kept& kept, const std::string& text) {
  // The look is part of the key, so switching between light and dark remakes the pictures even
  // when the text is the same.
  const std::pair<std::uint64_t, bool> key{std::hash<std::string>{}(text), !theme::current().light};
  if (kept.job) {
    // The cast relies on the job being stored only as a RewriteTask, as the end of this function
    // does.
    auto* task = static_cast<RewriteTask*>(kept.job.get());
    if (auto done = task->poll()) {
      kept.job.reset();
      kept.asked.reset();
      // A job that ended without a result leaves the old memo in place; the checks below then
      // start another.
      if (*done) {
        doc_markdown::Rewritten& made = (*done)->first;
        mermaid_loader::MermaidLoader::shared()->register_diagrams(made.diagrams);
        std::vector<std::string> uris;
        for (const auto& d : made.diagrams) uris.push_back(d.uri);
        // Only pictures the new text no longer uses are dropped: going from {a, b} to {b, c}
        // forgets a and keeps b.
        if (kept.memo)
          for (const std::string& old : kept.memo->uris)
            if (std::find(uris.begin(), uris.end(), old) == uris.end()) pictures::forget(old);
        // The memo takes the key the job was started with, not today's. If the text changed
        // meanwhile, the memo counts as stale and the next job starts in this same call.
        kept.memo = plan_view::DiagramMemo{(*done)->second.first, (*done)->second.second, std::move(made.text),
                                           std::move(uris)};
      }
    }
  }
  const bool current = kept.memo && kept.memo->hash == key.first && kept.memo->dark == key.second;
  // One job at a time; changes made while it runs are picked up when it ends.
  if (current || kept.job) return;
  // Text and key are captured by value because the job outlasts this call.
  auto job = RewriteTask::spawn("plan-diagrams", [text, key]() -> Rewrite {
    const std::string safe = doc_markdown::neutralize_images(text);
    return {doc_markdown::rewrite_mermaid(safe, key.second, doc_markdown::syntax_note(), mermaid_loader::is_valid), key};
  });
  if (job) {
    kept.job = std::make_shared<RewriteTask>(std::move(*job));
    kept.asked = key;
  }
}

}  // namespace

// False means nothing was drawn and the caller still has the area to fill.
bool Workspace::show_plan(const std::string& id) {
  if (plan_session != id) return false;
  const panel_data::Readings& r = panel_readings;
  // Each level of plan_file is tested before the next is read; the triple dereference below
  // depends on it.
  const bool ours = panel_readings_of == id && r.plan && r.plan_file && *r.plan_file && **r.plan_file;
  if (!ours) {
    plan_session.reset();
    return false;
  }
  const tarnwick_core::progress::PickedPlan plan{***r.plan_file, *r.plan, r.plan_text};
  rewrite_plan_diagrams(plan_kept, r.plan_text);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("plan_view_frame", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  std::optional<std::string> link;
  // Until the first memo exists, the view gets an empty text for the diagrams' version.
  const bool back = plan_view::show(plan, plan_kept.mode, markdown_cache,
                                    plan_kept.memo ? std::string_view(plan_kept.memo->text) : "", &link);
  if (link) follow_doc_link(doc_view::link_target(plan.path, *link));
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  // Closing waits until the view is drawn and the styles are popped, so this frame still counts as
  // shown.
  if (back) plan_session.reset();
  return true;
}

// Escape counts only without modifiers and while no item is active, so a field being edited keeps
// the key. In modes other than Single and Chat the plan stays open. Key repeat is off, so holding
// the key counts once.
void Workspace::plan_clean_up() {
  if (!plan_session) return;
  if (selected_id != plan_session) {
    plan_session.reset();
    return;
  }
  using tarnwick_core::ui_state::MainMode;
  if (main_mode != MainMode::Single && main_mode != MainMode::Chat) return;
  const ImGuiIO& io = ImGui::GetIO();
  const bool plain = !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
  if (plain && !keyboard_blocked() && !ImGui::IsAnyItemActive() && escape >= 0 && ImGui::IsKeyPressed(escape, false))
    plan_session.reset();
}

}  // namespace tarnwick::app
