/*
 * Draws the panel for a project's documents, notes and agent memory, and carries out the notes and
 * memory actions that come out of it. Each frame panel reads DocsUiState, edits only its input
 * fields and agent choice, and returns at most one action. apply then does the file work for that
 * action and rewrites the state that the next frame draws. Actions that start or cancel an
 * indexing run pass through apply without effect and belong to the host. Failures of a save or of
 * a memory decision are kept in the state beside the part they concern, while failures to open or
 * read come back as text.
 */
#include <tarnwick_app/kb_docs_ui/kb_docs_ui.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_app/kb_docs/kb_docs.hpp>
#include <tarnwick_app/kb_worker/worker.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_kb/docs.hpp>
#include <tarnwick_kb/find.hpp>
#include <tarnwick_kb/store.hpp>

namespace tarnwick::kb_docs_ui {

namespace fs = std::filesystem;
namespace memory = tarnwick_kb::memory;
using platform::lang::tr;

namespace {

// A string_view need not end in a NUL, and the ImGui calls here take C strings, so the text is
// copied first. The temporary lives until the end of the full expression, long enough for the call
// that uses its c_str().
std::string s(std::string_view v) { return std::string(v); }

// The text goes in as an argument of "%s", so a percent sign in a stored fact or a path is printed
// and not read as a format directive. The colour push and pop must stay paired, or the muted
// colour would leak into the widgets drawn after it.
void muted(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  ImGui::TextWrapped("%s", s(text).c_str());
  ImGui::PopStyleColor();
}

void warning(const std::string& text) { ImGui::TextWrapped("%s", fmt::format("⚠ {}", text).c_str()); }

// Every field an agent wrote is shown on one line, controls replaced.
std::string line(std::string_view text) { return tarnwick_kb::find::one_line(text); }

// Loads all three lists before it fills any of them, so the caller gets either a complete
// MemoryList or the message of the first load that failed, never a partial list. Project facts
// come from the project's map directory. Global and pending facts both come from the global
// directory.
auto read_lists(const fs::path& state_dir, const std::string& project_id) -> std::expected<MemoryList, std::string> {
  auto dir = tarnwick_kb::store::map_dir(state_dir, project_id);
  if (!dir) return std::unexpected(dir.error().text());
  MemoryList list;
  auto project = memory::load(*dir);
  if (!project) return std::unexpected(project.error().message());
  auto global = memory::load(memory::global_dir(state_dir));
  if (!global) return std::unexpected(global.error().message());
  auto pending = memory::pending(memory::global_dir(state_dir));
  if (!pending) return std::unexpected(pending.error().message());
  // Only the project and global lists are sorted here. The pending list keeps the order in which
  // memory::pending returned it.
  list.project = newest_first(std::move(*project));
  list.global = newest_first(std::move(*global));
  list.pending = std::move(*pending);
  return list;
}

// Names for the radio buttons and the messages. An agent without a case gives an empty name, so
// one added to the loop in confirm needs a case here too.
std::string_view display(tarnwick_core::model::Agent a) {
  using A = tarnwick_core::model::Agent;
  switch (a) {
    case A::ClaudeCode: return "Claude Code";
    case A::Codex: return "Codex";
    case A::Cursor: return "Cursor";
    case A::Grok: return "Grok";
    case A::Antigravity: return "Antigravity";
    case A::OpenCode: return "OpenCode";
    default: return "";
  }
}

// ImGui hides what follows "##" but uses it in the widget's id. The notes and memory sections can
// show a Close button in the same window, and the suffix keeps this one distinct from them.
bool close_button() { return ImGui::Button((s(tr("Close", "Cerrar")) + "##docs").c_str()); }

// Draws the form that precedes a run and returns Start, Close or nothing. The form keeps no plan
// between frames: the counts are worked out again from the listed documents and the agent chosen
// at that moment, so they follow the radio buttons at once.
std::optional<DocsAction> confirm(DocsUiState& state, const Confirm& c) {
  using A = tarnwick_core::model::Agent;
  std::optional<DocsAction> action;
  muted(tr("The agent that reads the documents:", "El agente que lee los documentos:"));
  for (A a : {A::ClaudeCode, A::Codex, A::Cursor, A::Grok, A::Antigravity, A::OpenCode}) {
    if (a != A::ClaudeCode) ImGui::SameLine();
    // An empty optional compares unequal to every agent, so no button is lit until the user picks
    // one. There is no default, and Send stays disabled until then.
    if (ImGui::RadioButton(s(display(a)).c_str(), state.agent == a)) state.agent = a;
  }
  if (state.agent == A::OpenCode) {
    muted(tr("OpenCode model:", "Modelo de OpenCode:"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(260);
    // This is the imgui_stdlib overload, which resizes the std::string as the user types. The
    // model stays in the state, so it survives a switch to another agent and back.
    ImGui::InputText("##opencode_model", &state.opencode_model);
  }
  // Filled only once an agent is chosen, because what can be sent depends on the agent. The code
  // below reads it either inside that branch or after a test.
  std::optional<kb_docs::IndexPlan> plan;
  if (state.agent) {
    plan = kb_docs::index_plan(c.inputs, c.docs, *state.agent);
    const std::string name(display(*state.agent));
    // The wording is picked at run time, so fmt cannot check it at compile time and needs
    // fmt::runtime. Both translations must therefore use placeholders that fit the arguments,
    // since a mismatch throws when the line is drawn. {0} is numbered because the name appears
    // twice.
    ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("Documents to send to {0}: {1}. They leave this computer and go to the provider of {0}.",
                                                         "Documentos que van a {0}: {1}. Salen de este ordenador y van al proveedor de {0}.")),
                                         name, plan->send).c_str());
    // This count and the next three are tested first, so a line with a zero is left out.
    if (plan->unverified)
      ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("Of these, {} go unverified. Tarnwick cannot check the quote of an image or a PDF.",
                                                           "De ellos, {} van sin verificar. Tarnwick no puede comprobar la cita de una imagen o un PDF.")),
                                           plan->unverified).c_str());
    // The two plain {} are filled in order, count first and name second, so a translation has to
    // keep that word order or number its placeholders.
    if (plan->unsupported)
      ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("Not sent: {}. {} does not read that kind of file.",
                                                           "No se envían: {}. {} no lee ese tipo de archivo.")),
                                           plan->unsupported, name).c_str());
    if (plan->unchanged)
      ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("Not changed and not sent: {}.", "Sin cambios y no se envían: {}.")), plan->unchanged).c_str());
    if (plan->later)
      ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("{} more documents wait for the next run (limit of {} per run).",
                                                           "{} documentos más esperan la siguiente ejecución (límite de {} por ejecución).")),
                                           plan->later, kb_docs::RUN_LIMIT).c_str());
    if (*state.agent == A::Cursor || *state.agent == A::OpenCode || *state.agent == A::Grok)
      ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("{} keeps this session in its own history.", "{} guarda esta sesión en su propio historial.")), name).c_str());
    ImGui::TextWrapped("%s", s(tr("Tarnwick runs the agent in its own folder, with a copy of the document alone.",
                                  "Tarnwick ejecuta el agente en una carpeta propia, solo con una copia del documento.")).c_str());
    if (*state.agent == A::OpenCode)
      ImGui::TextWrapped("%s", s(tr("Tarnwick runs OpenCode in its own folder, with a copy of the document. Its configuration denies the shell, file writes and web access.",
                                    "Tarnwick ejecuta OpenCode en una carpeta propia, con una copia del documento. Su configuración niega el shell, la escritura de archivos y el acceso web.")).c_str());
    // Built as one string so that the extra sentence for Claude Code joins the same wrapped
    // paragraph behind a single warning sign.
    std::string cost = fmt::format(fmt::runtime(tr("Each document is one call that your {} account pays for. Tarnwick does not know the price before the call.",
                                                   "Cada documento es una llamada que paga tu cuenta de {}. Tarnwick no conoce el precio antes de la llamada.")),
                                   name);
    if (*state.agent == A::ClaudeCode)
      cost += " " + s(tr("Tarnwick calls Claude without the ANTHROPIC_API_KEY variable.", "Tarnwick llama a Claude sin la variable ANTHROPIC_API_KEY."));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
    ImGui::TextWrapped("%s", fmt::format("⚠ {}", cost).c_str());
    ImGui::PopStyleColor();
  }
  if (!c.skipped.empty()) {
    muted(tr("Documents that do not go:", "Documentos que no van:"));
    // A bordered box of fixed height, so that a long list scrolls inside it and does not push the
    // Send button away. ImGui wants EndChild after every BeginChild, whatever BeginChild returned.
    ImGui::BeginChild("kb_skipped", ImVec2(0, 120), true);
    for (const auto& [path, why] : c.skipped) ImGui::TextWrapped("%s", fmt::format("{}: {}", line(path), line(why)).c_str());
    ImGui::EndChild();
  }
  // Holds the first reason that stops Send, in the order no agent, nothing to send, no model. With
  // OpenCode chosen, no document to send and an empty model, the user reads "No document to send."
  std::optional<std::string_view> blocking;
  // The trimmed copy is both tested and sent, so a model made of spaces counts as missing. The
  // input field keeps the text exactly as typed.
  std::string model(platform::text::trim(state.opencode_model));
  if (!state.agent) blocking = tr("Choose the agent that reads the documents.", "Elige el agente que lee los documentos.");
  else if (plan && plan->send == 0) blocking = tr("No document to send.", "Ningún documento para enviar.");
  else if (state.agent == A::OpenCode && model.empty())
    blocking = tr("OpenCode needs a model. Write the model OpenCode uses.", "OpenCode necesita un modelo. Escribe el modelo que usa OpenCode.");
  if (blocking) muted(*blocking);
  // The same value shows the reason and disables the button, so Send is never greyed out without
  // an explanation above it.
  ImGui::BeginDisabled(blocking.has_value());
  // The test of state.agent guards the dereference in the Start below. A model goes along only for
  // OpenCode: text left in the field from an earlier choice is not sent with another agent.
  if (ImGui::Button(s(tr("Send", "Enviar")).c_str()) && state.agent)
    action = Start{*state.agent, state.agent == A::OpenCode ? std::optional(model) : std::nullopt};
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Cancel needs no action of its own, since nothing has been sent yet: Close makes apply put the
  // phase back to Idle. An action already set by Send is kept.
  if (ImGui::Button((s(tr("Cancel", "Cancelar")) + "##confirm").c_str()) && !action) action = Close{};
  return action;
}

// Draws the one section that fits the current phase. Idle draws nothing, and Listing shows a line
// without a button, so neither gives an action. The phase is not changed here: buttons only return
// what should happen next.
std::optional<DocsAction> documents(DocsUiState& state) {
  std::optional<DocsAction> action;
  if (std::holds_alternative<Listing>(state.phase)) {
    muted(tr("Listing the documents…", "Listando los documentos…"));
  } else if (const auto* c = std::get_if<Confirm>(&state.phase)) {
    Confirm copy = *c;  // the radio buttons may change the state it sits in
    action = confirm(state, copy);
  } else if (const auto* r = std::get_if<Running>(&state.phase)) {
    ImGui::TextUnformatted(fmt::format("{}: {} / {}", tr("Indexing the documents", "Indexando los documentos"), r->done, r->total).c_str());
    if (!r->current.empty()) muted(line(r->current));
    ImGui::PushStyleColor(ImGuiCol_Button, theme::current().danger.vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // The press only asks for the end of the run. The phase stays Running, and the button stays on
    // screen, until the host changes the state.
    if (ImGui::Button((s(tr("Cancel", "Cancelar")) + "##run").c_str())) action = CancelRun{};
    // Takes back both colours pushed above, the button's and its text's. The number has to follow
    // the pushes if one is added or removed.
    ImGui::PopStyleColor(2);
  } else if (const auto* res = std::get_if<Result>(&state.phase)) {
    ImGui::TextUnformatted(fmt::format("{}: {}", tr("Documents indexed", "Documentos indexados"), res->indexed).c_str());
    ImGui::TextUnformatted(fmt::format("{}: {}", tr("Documents failed", "Documentos fallidos"), res->failed.size()).c_str());
    ImGui::TextUnformatted(fmt::format("{}: {}", tr("Concepts dropped without a valid quote", "Conceptos descartados sin una cita válida"), res->dropped).c_str());
    // Failures can be many, so they get a scrolling box like the skipped documents, and no empty
    // box is drawn when all went well.
    if (!res->failed.empty()) {
      ImGui::BeginChild("kb_failed", ImVec2(0, 120), true);
      for (const auto& [path, why] : res->failed) warning(fmt::format("{}: {}", line(path), line(why)));
      ImGui::EndChild();
    }
    if (close_button()) action = Close{};
  } else if (const auto* e = std::get_if<Error>(&state.phase)) {
    warning(e->message);
    if (close_button()) action = Close{};
  }
  return action;
}

}  // namespace

// Takes the list by value so that callers can move theirs in and avoid a copy. The sort is stable
// and compares only the time: facts A, B and C at times 5, 9 and 5 come out as B, A, C.
auto newest_first(std::vector<memory::Entry> facts) -> std::vector<memory::Entry> {
  std::stable_sort(facts.begin(), facts.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  return facts;
}

// A default state is Idle with no editor and no list open, which gives false. An open editor or
// list is enough to show the panel while no document work goes on.
bool shown(const DocsUiState& state) {
  return !std::holds_alternative<Idle>(state.phase) || state.notes || state.memory;
}

// Listing, Confirm and Running give false: in those phases a start is already in progress, and a
// second one would compete for the same phase.
bool may_start(const DocsPhase& phase) {
  return std::holds_alternative<Idle>(phase) || std::holds_alternative<Result>(phase) || std::holds_alternative<Error>(phase);
}

// The three sections are drawn one after another and each keeps its own action. The result is
// chosen only at the end, so every section is drawn in full even when an earlier one already has
// an action.
auto panel(DocsUiState& state) -> std::optional<DocsAction> {
  std::optional<DocsAction> docs_action = documents(state), notes_action, memory_action;
  if (state.notes) {
    NotesEditor& n = *state.notes;
    ImGui::Dummy(ImVec2(0, 6));
    muted(tr("Project notes", "Notas del proyecto"));
    ImGui::InputTextMultiline("##kb_notes", &n.text, ImVec2(-1, ImGui::GetTextLineHeight() * 8 + 8));
    if (n.error) warning(*n.error);
    // Compared after the input field has run, so the note and the buttons below already reflect
    // what was typed in this frame.
    const bool changed = n.text != n.saved;
    if (changed) muted(tr("Unsaved changes", "Cambios sin guardar"));
    ImGui::BeginDisabled(!changed);
    // The action carries its own copy of the text. The editor is not marked as saved here; that
    // waits until apply has written the file.
    if (ImGui::Button(s(tr("Save", "Guardar")).c_str())) notes_action = SaveNotes{n.text};
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Only the label depends on unsaved changes. Both labels lead to CloseNotes, which drops the
    // editor together with whatever was typed since the last save.
    std::string second = s(changed ? tr("Discard changes", "Descartar cambios") : tr("Close", "Cerrar")) + "##notes";
    if (ImGui::Button(second.c_str()) && !notes_action) notes_action = CloseNotes{};
  }
  if (state.memory) {
    MemoryList& m = *state.memory;
    ImGui::Dummy(ImVec2(0, 6));
    muted(tr("Agent memory: the facts that agents saved for future sessions",
             "Memoria de los agentes: los datos que guardaron para sesiones futuras"));
    if (m.error) warning(*m.error);
    // Set by a button in any row of the two boxes below. It is kept apart from memory_action so
    // that a decision on a fact takes precedence over the section's Close button.
    std::optional<DocsAction> row_action;
    if (!m.pending.empty()) {
      muted(tr("Global facts that wait for your approval", "Datos globales que esperan tu aprobación"));
      ImGui::BeginChild("kb_waiting", ImVec2(0, 160), true);
      for (const auto& e : m.pending) {
        // Every row has buttons with the same labels, and ImGui tells widgets apart by id. The
        // fact's id gives each row its own scope, so a press reaches the right fact even when rows
        // move.
        ImGui::PushID(e.id.c_str());
        muted(fmt::format("{} · {} · {} {}", tarnwick_kb::find::utc_date(e.at), e.session ? line(*e.session) : "-",
                          tr("from project", "del proyecto"), e.project_id ? line(*e.project_id) : "-"));
        ImGui::TextWrapped("%s", line(e.text).c_str());
        if (ImGui::Button(s(tr("Approve", "Aprobar")).c_str())) row_action = Approve{e.id};
        ImGui::SameLine();
        if (ImGui::Button(s(tr("Reject", "Rechazar")).c_str())) row_action = Reject{e.id};
        ImGui::PopID();
      }
      ImGui::EndChild();
    }
    ImGui::Dummy(ImVec2(0, 6));
    if (m.pending.empty() && m.project.empty() && m.global.empty()) muted(tr("No saved facts.", "No hay datos guardados."));
    ImGui::BeginChild("kb_facts", ImVec2(0, 240), true);
    // Project facts first, then global ones; each list keeps its own newest-first order and the
    // two are not merged by time. The same flag goes into DeleteFact, so that apply knows which
    // store holds the fact.
    for (bool global : {false, true}) {
      for (const auto& e : global ? m.global : m.project) {
        ImGui::PushID(e.id.c_str());
        muted(fmt::format("{} · {} · {}", global ? tr("Global", "Global") : tr("Project", "Proyecto"),
                          tarnwick_kb::find::utc_date(e.at), e.session ? line(*e.session) : "-"));
        ImGui::TextWrapped("%s", line(e.text).c_str());
        if (ImGui::Button(s(tr("Delete", "Borrar")).c_str())) row_action = DeleteFact{global, e.id};
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
    if (ImGui::Button((s(tr("Close", "Cerrar")) + "##memory").c_str()) && !row_action) memory_action = CloseMemory{};
    if (row_action) memory_action = row_action;
  }
  // At most one action leaves per frame, with documents before notes and notes before memory. An
  // action that loses is dropped, not queued.
  if (docs_action) return docs_action;
  if (notes_action) return notes_action;
  return memory_action;
}

// Runs one action to its end on the calling thread, file access included. The returned text is
// meant for failures that have no open section to appear in; nullopt also covers a failed save or
// decision, which is written into the state.
auto apply(DocsUiState& state, const DocsAction& action, const fs::path& state_dir, const std::string& project_id,
           std::int64_t now) -> std::optional<std::string> {
  // Resolved once for the two notes actions. An error here is not reported at once, because
  // closing a section or deciding on a global fact does not need the project's directory.
  auto dir = tarnwick_kb::store::map_dir(state_dir, project_id);
  if (std::holds_alternative<Close>(action)) {
    // Drops the form, result or error held by the old phase. The chosen agent and model live
    // outside the phase, so the next form opens with them.
    state.phase = Idle{};
  } else if (std::holds_alternative<IndexDocuments>(action) || std::holds_alternative<Start>(action) ||
             std::holds_alternative<CancelRun>(action)) {
    // The documents worker's part: the host sends these.
  } else if (std::holds_alternative<OpenNotes>(action)) {
    // A directory error is passed on as if the load had failed, so both cases share the message
    // below. On failure the return comes before state.notes is touched, and an editor that was
    // already open stays as it is.
    auto text = dir ? tarnwick_kb::docs::load_notes(*dir) : std::unexpected(dir.error());
    if (!text)
      return fmt::format(fmt::runtime(tr("Could not read the notes: {}", "No se pudieron leer las notas: {}")), text.error().text());
    // The text and its saved copy start out equal, so the editor opens with no unsaved changes and
    // with Save disabled.
    state.notes = NotesEditor{*text, *text, std::nullopt};
  } else if (const auto* save = std::get_if<SaveNotes>(&action)) {
    // The code below writes through state.notes, so a save that arrives after the editor was
    // closed is ignored, and no file is written.
    if (!state.notes) return std::nullopt;
    auto saved = dir ? tarnwick_kb::docs::save_notes(*dir, save->text) : std::unexpected(dir.error());
    if (saved) {
      // Takes the text that was written, not the text now in the editor. Should the two differ,
      // the editor still counts as changed.
      state.notes->saved = save->text;
      state.notes->error.reset();
    } else {
      // The saved copy is left alone here, so the editor keeps its text, still shows unsaved
      // changes, and Save can be pressed again.
      state.notes->error =
          fmt::format(fmt::runtime(tr("Could not save the notes: {}", "No se pudieron guardar las notas: {}")), saved.error().text());
    }
  } else if (std::holds_alternative<CloseNotes>(action)) {
    state.notes.reset();
  } else if (std::holds_alternative<CloseMemory>(action)) {
    state.memory.reset();
  } else {
    // Opening reads the lists; every decision appends a line, then reads them again.
    std::optional<std::string> failed;
    // OpenMemory matches none of the three decisions and goes straight to reading the lists.
    if (const auto* a = std::get_if<Approve>(&action)) {
      auto fact = kb_worker::find_pending(state_dir, a->id);
      // Starts as a failure and becomes a success only when the append went through. Without a
      // pending fact nothing is appended, and the error of the lookup is what the user sees.
      std::expected<void, std::string> done = std::unexpected(fact ? std::string() : fact.error());
      if (fact) {
        if (auto appended = memory::append(memory::global_dir(state_dir), memory::Add{*fact}); appended) done = {};
        else done = std::unexpected(appended.error().message());
      }
      if (!done) failed = fmt::format(fmt::runtime(tr("Could not approve the fact: {}", "No se pudo aprobar el dato: {}")), done.error());
    } else if (const auto* r = std::get_if<Reject>(&action)) {
      // The fact must still be waiting: if the lookup fails, no delete is attempted and its error
      // is reported. Otherwise rejecting is a delete in the global memory.
      auto fact = kb_worker::find_pending(state_dir, r->id);
      auto done = fact ? kb_worker::delete_memory(state_dir, "", true, r->id, now)
                       : std::expected<void, std::string>(std::unexpected(fact.error()));
      if (!done) failed = fmt::format(fmt::runtime(tr("Could not reject the fact: {}", "No se pudo rechazar el dato: {}")), done.error());
    } else if (const auto* d = std::get_if<DeleteFact>(&action)) {
      auto done = kb_worker::delete_memory(state_dir, d->global ? "" : project_id, d->global, d->id, now);
      if (!done) failed = fmt::format(fmt::runtime(tr("Could not delete the fact: {}", "No se pudo borrar el dato: {}")), done.error());
    }
    // Read again even after a failed decision, so the user sees the error next to what is really
    // stored.
    auto lists = read_lists(state_dir, project_id);
    if (!lists) {
      std::string text = fmt::format(fmt::runtime(tr("Could not read the agent memory: {}", "No se pudo leer la memoria de los agentes: {}")),
                                     lists.error());
      // The read failed, so the old lists stay on screen. A failed decision is noted on them,
      // while the read error itself goes back to the caller.
      if (state.memory && failed) state.memory->error = failed;
      return text;
    }
    // Replaces the whole object, its error included, so the error has to be set after this line.
    // Setting it to an empty optional also clears the message of an earlier decision.
    state.memory = std::move(*lists);
    state.memory->error = failed;
  }
  return std::nullopt;
}

}  // namespace tarnwick::kb_docs_ui
