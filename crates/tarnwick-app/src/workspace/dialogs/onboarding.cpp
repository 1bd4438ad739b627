/*
 * Walks a new user through installing Claude Code, signing in, choosing auto mode and starting a
 * first project. The dialog holds a Wizard that owns the progress, the queued and running commands
 * and their output. Each frame `run` ticks the wizard, which gets its commands from `command_for`,
 * then `show` draws the step list and the panel of the current step and reports at most one event.
 * `run` saves the progress when the frame changed it, and applies the event last, because that
 * replaces or destroys the dialog. `guided_entry` decides whether the wizard is needed or the
 * new-project form opens directly.
 */
#include <tarnwick_app/workspace/dialogs/onboarding.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <expected>

#include <platform/environment.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/wake.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/host.hpp>

namespace tarnwick::onboarding_view {
namespace {

using platform::lang::tr;
namespace ob = tarnwick_core::onboarding;
namespace orun = tarnwick_core::onboarding_run;
using ob::Step;
using StepKind = ob::StepStatus::Kind;

constexpr float WIDTH = 420;
// The most the output box may take; `output` makes it smaller when there are few lines.
constexpr float OUTPUT_HEIGHT = 180;

// Indexed by the numeric value of Step, so the order here must be that of the enum: `step_list`
// casts the index straight to a Step.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> STEP_LABELS = {{
    {"Install Claude Code", "Instalar Claude Code"},
    {"Sign in", "Iniciar sesión"},
    {"Auto mode", "Modo auto"},
    {"First project", "Primer proyecto"},
}};

std::string str(std::string_view s) { return std::string(s); }

// A step with no entry in the map has not been tried yet and counts as pending.
StepKind kind_of(const ob::OnboardingState& progress, Step step) {
  auto found = progress.steps.find(step);
  return found == progress.steps.end() ? StepKind::Pending : found->second.kind;
}

// Where the installer is downloaded to: in the private temporary folder.
std::expected<std::filesystem::path, std::string> installer_path() {
  // Only works out the path and creates nothing, so the panel can use it to show the command
  // before the user agrees to install.
  auto dir = platform::paths::private_temp();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "claude-install.sh";
}

// The installer's file: made private (0600) before each install, so curl
// writes into a file only we can read; why not, when it cannot be made.
std::expected<std::filesystem::path, std::string> installer_file() {
  auto path = installer_path();
  if (!path) return path;
  const std::filesystem::path& file = *path;
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and O_TRUNC empties
  // what an earlier install left. The mode given to open counts only for a file it creates, so
  // fchmod sets it again for one that was already there.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", file.string(), std::strerror(errno)));
  (void)fchmod(fd, 0600);
  ::close(fd);
  return file;
}

// The panel and `command_for` both build their script from this, so the command shown and the
// command run use the same address.
orun::Installer installer(std::filesystem::path file) {
  orun::Installer i;
  i.file = std::move(file);
  i.url = installer_url();
  return i;
}

// The step marks ✓ • → ○, drawn (the interface font has no ✓ or ○).
enum class Mark { Check, Dot, Arrow, Ring };

// The cursor position is read before Dummy, which reserves a square one text line high and moves
// the cursor on; the mark is then painted over that square. All points are fractions of its side,
// so the marks grow with the font. At a side of 20 the check runs from (4, 10) through (8.4, 14.4)
// to (16.4, 5.6).
void mark(Mark kind, theme::Rgba colour) {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 mid(at.x + size / 2, at.y + size / 2);
  const ImU32 col = colour.u32();
  switch (kind) {
    case Mark::Check: {
      const ImVec2 points[3] = {ImVec2(at.x + size * 0.2f, mid.y), ImVec2(at.x + size * 0.42f, at.y + size * 0.72f),
                                ImVec2(at.x + size * 0.82f, at.y + size * 0.28f)};
      draw->AddPolyline(points, 3, col, 0, 1.8f);
      break;
    }
    case Mark::Dot: draw->AddCircleFilled(mid, size * 0.16f, col); break;
    case Mark::Arrow:
      draw->AddLine(ImVec2(at.x + size * 0.2f, mid.y), ImVec2(at.x + size * 0.8f, mid.y), col, 1.5f);
      draw->AddTriangleFilled(ImVec2(at.x + size * 0.85f, mid.y), ImVec2(at.x + size * 0.6f, mid.y - size * 0.2f),
                              ImVec2(at.x + size * 0.6f, mid.y + size * 0.2f), col);
      break;
    case Mark::Ring: draw->AddCircle(mid, size * 0.25f, col, 0, 1.2f); break;
  }
}

void step_list(const ob::OnboardingState& progress) {
  const theme::ThemeColors& c = theme::current();
  const auto current = progress.current();
  for (std::size_t i = 0; i < STEP_LABELS.size(); ++i) {
    const Step step = static_cast<Step>(i);
    const StepKind kind = kind_of(progress, step);
    // Done and Failed are tested before the current step, so a failed step that is also the
    // current one gets the danger-coloured dot, not the arrow. The label beside it depends only on
    // which step is current: that failed step still has its label in the normal text colour.
    const theme::Rgba colour = kind == StepKind::Done     ? c.success
                               : kind == StepKind::Failed ? c.danger
                               : current == step          ? c.text
                                                          : c.text_muted;
    mark(kind == StepKind::Done ? Mark::Check : kind == StepKind::Failed ? Mark::Dot : current == step ? Mark::Arrow : Mark::Ring,
         colour);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, (current == step ? c.text : c.text_muted).vec4());
    ImGui::TextUnformatted(tr(STEP_LABELS[i].first, STEP_LABELS[i].second).data());
    ImGui::PopStyleColor();
  }
}

void muted(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  ImGui::TextWrapped("%s", std::string(text).c_str());
  ImGui::PopStyleColor();
}

void action_button(orun::Wizard& w, orun::Run::Kind action, Step step, std::string_view label) {
  const StepKind kind = kind_of(w.progress, step);
  const std::string text = kind == StepKind::Failed ? str(tr("Retry", "Reintentar")) : str(label);
  // One command at a time: the button is off while something runs or waits in the queue, and once
  // the step is done. A failed step keeps it on, labelled Retry. The fixed ###action part keeps
  // the button's identity when its label changes.
  const bool enabled = !w.running && w.queue.empty() && kind != StepKind::Done;
  if (theme::accent_button(text + "###action", enabled)) w.request(action);
  if (w.running && w.running->kind == action) muted(tr("Working…", "Trabajando…"));
}

void output(const orun::Wizard& w) {
  if (w.output_lines.empty()) return;
  // As tall as its lines, up to OUTPUT_HEIGHT; more lines scroll.
  const float lines = static_cast<float>(w.output_lines.size()) * ImGui::GetTextLineHeightWithSpacing();
  const float height = std::min(OUTPUT_HEIGHT, lines + 2 * ImGui::GetStyle().WindowPadding.y);
  ImGui::BeginChild("output", ImVec2(WIDTH, height), true);
  for (const auto& raw : w.output_lines) {
    std::string_view line = raw;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    // A line is a link only when, with the spaces around it removed, all of it is one https
    // address. An address inside a sentence stays plain text, since the whole line would be handed
    // to the browser.
    const bool link = line.starts_with("https://") && line.find_first_of(" \t") == std::string_view::npos;
    if (link) {
      ImGui::PushStyleColor(ImGuiCol_Text, theme::current().accent.vec4());
      ImGui::TextUnformatted(line.data(), line.data() + line.size());
      ImGui::PopStyleColor();
      if (ImGui::IsItemClicked()) {
        platform::process::Command open_link;
        // The address is one argument of its own, not part of a shell command line, so characters
        // such as & or ? in it keep their plain meaning.
        open_link.argv = {"xdg-open", std::string(line)};
        (void)platform::process::spawn_detached(open_link);
      }
    } else {
      ImGui::TextUnformatted(line.data(), line.data() + line.size());
    }
  }
  // Follows new output only when the view is already at the bottom; a user who scrolled up to read
  // keeps their place.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

void code_input(OnboardingDialog& d) {
  std::array<char, 256> buf{};
  // One byte is kept for the closing zero, so the field holds at most 255 bytes: a text of 300
  // would be cut to its first 255. The buffer lives for one frame, and the text is copied back
  // into the dialog after the field is drawn.
  std::copy_n(d.code_text.data(), std::min(d.code_text.size(), buf.size() - 1), buf.data());
  ImGui::SetNextItemWidth(WIDTH - 90);
  const bool entered = ImGui::InputText("###code", buf.data(), buf.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  d.code_text = buf.data();
  ImGui::SameLine();
  const bool sent = platform::window::widgets::button(str(tr("Send", "Enviar")).c_str());
  // Enter and the Send button do the same. The field is emptied only when the wizard accepts the
  // code, so a refused one stays there to be corrected or sent again.
  if ((entered || sent) && d.wizard.submit_code(d.code_text)) d.code_text.clear();
}

// The checking state comes first, so no step offers its button while the wizard is still finding
// out what is done. An empty current step means nothing is left to do. Only the last step returns
// an event; the others act on the wizard and return nothing.
std::optional<WizardEvent> panel(OnboardingDialog& d) {
  orun::Wizard& w = d.wizard;
  const auto current = w.progress.current();
  if (w.checking()) {
    muted(tr("Checking…", "Comprobando…"));
  } else if (!current) {
    muted(tr("Everything is ready.", "Todo está listo."));
  } else if (*current == Step::Install) {
    muted(tr("Tarnwick installs Claude Code with this command. It does not ask for a password.",
             "Tarnwick instala Claude Code con este comando. No pide contraseña."));
    ImGui::PushFont(platform::window::fonts::current().mono);
    // The command as it will run, with the file it downloads to (looked up once).
    if (!d.installer_shown) d.installer_shown = installer_path().value_or(std::filesystem::path());
    // Built by the same function as the real command, so the text cannot drift from what runs.
    // When the path lookup failed, the stored path is empty and is not looked up again while this
    // dialog lives.
    ImGui::TextWrapped("%s", orun::script({orun::Run::Kind::Install, Step::Install}, installer(*d.installer_shown)).c_str());
    ImGui::PopFont();
    action_button(w, orun::Run::Kind::Install, Step::Install, tr("Install", "Instalar"));
    output(w);
  } else if (*current == Step::Login) {
    muted(tr("Sign in with your Claude account. A page opens in the browser. If Claude Code asks for a code, paste it below.",
             "Inicia sesión con tu cuenta de Claude. Se abre una página en el navegador. Si Claude Code pide un código, "
             "pégalo abajo."));
    action_button(w, orun::Run::Kind::SignIn, Step::Login, tr("Sign in", "Iniciar sesión"));
    output(w);
    // A code has somewhere to go only while the sign-in command runs, so the field is there only
    // for that time.
    if (w.running && w.running->kind == orun::Run::Kind::SignIn) code_input(d);
  } else if (*current == Step::AutoMode) {
    muted(tr("Without this box, Claude Code asks you before each action, like changing a file or running a command. With "
             "this box, Claude Code does not ask: it acts by itself.",
             "Sin esta casilla, Claude Code te pide permiso antes de cada acción, como cambiar un archivo o ejecutar un "
             "comando. Con esta casilla, Claude Code no pregunta: actúa solo."));
    ImGui::Checkbox(str(tr("Turn on auto mode (Claude Code does not ask)", "Activar el modo auto (Claude Code no pregunta)")).c_str(),
                    &w.auto_choice);
    if (platform::window::widgets::button(str(tr("Continue", "Continuar")).c_str())) {
      // The box changes only the wizard's own choice. Continue copies it into the progress, and
      // that change is what makes `run` save it, so ticking the box and closing stores nothing.
      w.progress.auto_mode = w.auto_choice;
      w.progress.record_check(Step::AutoMode, false);
    }
  } else {
    muted(tr("Now create your first project. Claude Code helps you step by step.",
             "Ahora crea tu primer proyecto. Claude Code te ayuda paso a paso."));
    if (platform::window::widgets::button(str(tr("Create my first project", "Crear mi primer proyecto")).c_str())) return WizardEvent::FirstProject;
  }
  return std::nullopt;
}

}  // namespace

// Works on a copy: the stored progress stays as it is until a save. Clearing the finished flag
// here does not cause one by itself, because `run` compares the progress only within a frame.
OnboardingDialog start(const ob::OnboardingState& saved) {
  OnboardingDialog d;
  d.wizard.progress = saved;
  d.wizard.progress.finished = false;
  return d;
}

// The environment variable, when set and not empty, replaces the built-in address both in the
// command shown and in the one run.
std::string installer_url() {
  if (auto url = platform::environment::non_empty("TARNWICK_CLAUDE_INSTALLER")) return *url;
  return std::string(orun::INSTALLER_URL);
}

// Always gives back a command, even when the installer's file cannot be made: the failure then
// takes the same path as that of any other run. Only an install needs the file; other runs leave
// the path empty.
platform::process::Command command_for(const orun::Run& run) {
  std::filesystem::path file;
  if (run.kind == orun::Run::Kind::Install) {
    auto made = installer_file();
    if (!made) {
      // Nothing is downloaded or run: the run prints why and fails.
      platform::process::Command refusal;
      // The second "sh" becomes $0 and the message $1, so quotes or dollar signs in the message
      // are printed and never read as shell code.
      refusal.argv = {"sh", "-c", "printf '%s\\n' \"$1\" >&2; exit 1", "sh",
                      fmt::format(fmt::runtime(tr("Could not prepare the download: {}", "No se pudo preparar la descarga: {}")),
                                  made.error())};
      return refusal;
    }
    file = std::move(*made);
  }
  auto c = ob::login_shell(orun::script(run, installer(std::move(file))));
  // When an effective search path is known, it replaces PATH in the environment the command starts
  // with.
  if (auto path = tarnwick_core::host::effective_path()) c.env_set.emplace_back("PATH", *path);
  return c;
}

std::optional<WizardEvent> show(OnboardingDialog& d) {
  const theme::ThemeColors& c = theme::current();
  std::optional<WizardEvent> event;
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted(tr("Get ready to build", "Prepárate para crear").data());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(WIDTH, 6));
  step_list(d.wizard.progress);
  if (auto current = d.wizard.progress.current()) {
    auto found = d.wizard.progress.steps.find(*current);
    // Only the current step's error is written out; a failure of another step shows just as its
    // mark in the list.
    if (found != d.wizard.progress.steps.end() && found->second.kind == StepKind::Failed) {
      ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
      ImGui::TextWrapped("%s", found->second.error.c_str());
      ImGui::PopStyleColor();
    }
  }
  ImGui::Dummy(ImVec2(0, 8));
  event = panel(d);
  if (d.message) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::TextWrapped("%s", d.message->c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 8));
  // The button comes first in the condition so that it is drawn in every frame. An event from the
  // panel wins over Close.
  if (platform::window::widgets::button(str(tr("Close", "Cerrar")).c_str()) && !event) event = WizardEvent::Close;
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  return event;
}

// Finished users go straight to the new-project form; all others resume the wizard with the
// progress saved so far.
app::Dialog guided_entry(const app::Workspace& ws) {
  const auto& saved = ws.store.state.settings.onboarding;
  if (saved.finished) return app::Dialog(guided_new::GuidedNewForm{});
  return app::Dialog(start(saved));
}

// Shape: tick, draw (Escape or a backdrop click closes), progress saved
// when it changed, the found folder added to the search path, the event.
void run(app::Workspace& ws) {
  auto* d = std::get_if<OnboardingDialog>(&*ws.dialog);
  if (!d) return;
  // Taken before the tick, so the comparison below sees both what a finished command changed and
  // what the user did in the panel.
  const ob::OnboardingState before = d->wizard.progress;
  d->wizard.tick(command_for, [] { platform::window::wake::request(); });
  if (!app::begin_modal("###onboarding")) return;
  const bool close = app::close_requested();
  auto event = show(*d);
  if (!event && close) event = WizardEvent::Close;
  // Has to be called between begin and end, while the wizard is the current pop-up. Both events
  // take the wizard off the screen, so both close it.
  if (event) ImGui::CloseCurrentPopup();
  app::end_modal();
  if (d->wizard.progress != before) {
    if (auto saved = tarnwick_core::onboarding_run::persist(ws.store, d->wizard.progress); saved) {
      d->message.reset();
    } else {
      // The wizard keeps the new progress although it was not stored. The message stays until a
      // later change is saved, which then stores this one too.
      d->message = saved.error();
      app_log::error(saved.error());
    }
  }
  // Taking the value out leaves the field empty, so each found program is handled once. Its folder
  // is what joins the search path: /opt/tools/claude gives /opt/tools, while a bare claude has no
  // parent and adds nothing. Detection is asked for in either case.
  if (auto found = std::exchange(d->wizard.found_path, std::nullopt)) {
    const std::string parent = std::filesystem::path(*found).parent_path().string();
    if (!parent.empty() && platform::utf8::valid(parent)) tarnwick_core::host::add_path_dir(parent);
    ws.request_detection();
  }
  // Kept for the end because `d` points into the slot: both branches destroy the wizard, and
  // nothing may use it afterwards.
  if (event == WizardEvent::Close) ws.dialog.reset();
  else if (event == WizardEvent::FirstProject) ws.dialog = app::Dialog(guided_new::GuidedNewForm{});
}

}  // namespace tarnwick::onboarding_view
