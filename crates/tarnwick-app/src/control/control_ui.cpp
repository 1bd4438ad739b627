/*
 * Draws the computer-control choices with ImGui and edits a session's control set in place, frame
 * by frame. show_dialog calls checkboxes, which draws the boxes, normalizes the set and lets
 * chrome_section and desktop_section add what the chosen boxes need. Perms carries what must
 * outlive a frame: the two grants, the running extension check and its answer. The grants are read
 * on the drawing thread, while the extension check and the opening of the store page run as named
 * tasks. Failures of those tasks go to the app log, and a failed check also leaves an Unknown
 * answer to draw.
 */
#include <tarnwick_app/control/control_ui.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::control_ui {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;

// The precision in "%.*s" bounds the read, because a string_view need not end in a NUL.
// TextWrapped keeps the wrap position pushed here; without it the text would run to the window's
// edge instead of breaking 420 units from the cursor.
void warning(std::string_view text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
  ImGui::TextWrapped("⚠ %.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopTextWrapPos();
}

// Not translated, so a log line reads the same whatever language the interface uses. The row
// labels go through tr in permission_rows instead.
std::string_view english_name(Permission permission) {
  return permission == Permission::ScreenRecording ? "Screen Recording" : "Accessibility";
}

bool flag(const Grants& granted, Permission permission) {
  return permission == Permission::ScreenRecording ? granted.screen_recording : granted.accessibility;
}

}  // namespace

void read_grants(Perms& perms) { perms.granted = perms.probe(); }

// The first probe serves the log line and is not stored; read_grants probes once more and replaces
// perms.granted. The rows therefore show the new state from the next frame on.
void ask(Perms& perms, Permission permission) {
  const bool granted = flag(perms.probe(), permission);
  app_log::info(fmt::format("Control: the prompt of {} answered granted={}", english_name(permission), granted));
  read_grants(perms);
}

// The grants are fresh when this returns, but the extension's answer is not: its line goes back to
// "checking…" until chrome_section collects the new result.
void check_again(Perms& perms, bool real_chrome) {
  read_grants(perms);
  if (real_chrome) start_extension_check(perms);
}

// Clearing the answer brings back "checking…", and dropping the earlier task first means that a
// late answer from it is not polled and cannot replace the new one.
void start_extension_check(Perms& perms) {
  perms.extension.reset();
  perms.extension_check.reset();
  auto task = platform::window::task::Task<ExtensionAnswer>::spawn_named("tarnwick-chrome-extension", [] {
    return tarnwick_core::control::extension_installed(tarnwick_core::control::chrome_folders());
  });
  if (!task) {
    app_log::error(fmt::format("Control: could not start the check of the Playwright extension: {}", task.error().text()));
    // An answer must be stored even though no check ran. With both fields empty, chrome_section
    // would try to start the task again on every frame and log the same error each time.
    perms.extension = ExtensionAnswer{ExtensionState::Unknown, {}};
    return;
  }
  perms.extension_check = std::move(*task);
}

// Install is offered for Missing alone, since Denied and Unknown do not show that the extension is
// absent. Denied names the path that could not be read, passed through utf8::lossy because a file
// name on Linux need not be valid UTF-8.
ChromeLine chrome_line(const ExtensionAnswer& answer) {
  switch (answer.state) {
    case ExtensionState::Installed:
      return {std::string(tr("Playwright extension in Chrome: installed", "Extensión de Playwright en Chrome: instalada")), false};
    case ExtensionState::Missing:
      return {std::string(tr("Playwright extension in Chrome: missing", "Extensión de Playwright en Chrome: falta")), true};
    case ExtensionState::Denied:
      // The format string is picked by language at run time, so fmt cannot check it while
      // compiling and needs fmt::runtime. Both translations must keep the same single placeholder.
      return {"⚠ " + fmt::format(fmt::runtime(tr("Playwright extension in Chrome: unknown. This computer denies Tarnwick "
                                                 "the read of {}",
                                                 "Extensión de Playwright en Chrome: desconocido. Este ordenador niega a "
                                                 "Tarnwick la lectura de {}")),
                                 platform::utf8::lossy(answer.denied.native())),
              false};
    case ExtensionState::Unknown: break;
  }
  // Reached by Unknown and by a value outside the enum, so the function has a line to return in
  // every case.
  return {"⚠ " + std::string(tr("Playwright extension in Chrome: unknown. Tarnwick could not read Chrome's folder; the "
                                "error is in the app log",
                                "Extensión de Playwright en Chrome: desconocido. Tarnwick no pudo leer la carpeta de "
                                "Chrome; el error está en el registro de la app")),
          false};
}

// Shape: the check started when nothing is known, its answer taken without
// waiting, "checking…" until then, then the line and its button.
void chrome_section(Perms& perms) {
  if (!perms.extension && !perms.extension_check) start_extension_check(perms);
  if (perms.extension_check) {
    // Two layers are unwrapped here: the outer one is empty while the task still runs, and the
    // inner one holds either the answer or the error that ended the task.
    if (auto polled = perms.extension_check->poll()) {
      if (*polled) {
        perms.extension = std::move(**polled);
      } else {
        app_log::error(fmt::format("Control: the extension check failed: {}", polled->error().text()));
        perms.extension = ExtensionAnswer{ExtensionState::Unknown, {}};
      }
      // The task is dropped after a failure as well, so it is polled to its end once. The stored
      // answer then stays until start_extension_check clears it.
      perms.extension_check.reset();
    }
  }
  if (!perms.extension) {
    muted(tr("Playwright extension in Chrome: checking…", "Extensión de Playwright en Chrome: comprobando…"));
    return;
  }
  const ChromeLine line = chrome_line(*perms.extension);
  ImGui::AlignTextToFramePadding();
  platform::window::text::unformatted(line.label);
  if (line.install) {
    ImGui::SameLine();
    // ImGui takes the widget's identity from "###" onwards, so the button stays the same one when
    // its visible text changes with the language. The other labels in this form rely on this too.
    if (platform::window::widgets::small_button(
            fmt::format("{}###control-install-extension", tr("Install the extension", "Instalar la extensión")).c_str()))
      open_install_page();
  }
}

void open_install_page() {
  const std::string page(tarnwick_core::control::EXTENSION_STORE_PAGE);
  // The page is captured by copy because the task can still be running after this function and its
  // locals are gone. Running the command here also keeps a wait of up to 60 seconds off the
  // drawing thread.
  auto task = platform::window::task::Task<bool>::spawn_named("tarnwick-open-extension", [page] {
    platform::process::Command c;
    c.argv = {"xdg-open", page};
    c.timeout = std::chrono::seconds(60);
    auto ran = platform::process::run(c);
    // Stays empty on success, so it doubles as the result: both the log line and the returned bool
    // depend on it.
    std::string message;
    if (!ran) {
      message = ran.error().text();
    } else if (!ran->ok()) {
      // A nonzero signal takes precedence over the exit code. A command that exits with 3 and
      // writes "no browser" gives "exit status: 3 no browser".
      const std::string status = ran->signal ? fmt::format("signal: {}", ran->signal) : fmt::format("exit status: {}", ran->exit_code);
      message = fmt::format("{} {}", status, platform::text::trim(platform::utf8::lossy(ran->err)));
    }
    if (!message.empty()) app_log::error(fmt::format("Control: could not open {} in Chrome: {}", page, message));
    return message.empty();
  });
  if (!task) app_log::error(fmt::format("Control: could not open {}: {}", page, task.error().text()));
  // Nothing waits for the page: the task is let go here.
}

// The ask flag is the opposite of the grant. With screen recording granted and accessibility not,
// the English rows are "Screen Recording: granted" without a button and "Accessibility: missing"
// with one.
std::vector<PermissionRow> permission_rows(const Grants& granted) {
  std::vector<PermissionRow> rows;
  for (Permission p : {Permission::ScreenRecording, Permission::Accessibility}) {
    const std::string_view name = p == Permission::ScreenRecording ? tr("Screen Recording", "Grabación de pantalla")
                                                                   : tr("Accessibility", "Accesibilidad");
    const bool on = flag(granted, p);
    rows.push_back({p, fmt::format("{}: {}", name, on ? tr("granted", "concedido") : tr("missing", "falta")), !on});
  }
  return rows;
}

// The Accessibility text asks for XTEST because the input simulator needs it: new_simulator
// reports this same permission as missing when the X server lacks the extension.
std::string_view permission_instruction(Permission permission) {
  if (permission == Permission::ScreenRecording)
    return tr("Run Tarnwick in an X11 session (not Wayland) whose display it can read, then quit and reopen Tarnwick.",
              "Ejecuta Tarnwick en una sesión X11 (no Wayland) cuya pantalla pueda leer; luego cierra y vuelve a abrir "
              "Tarnwick.");
  return tr("Run Tarnwick in an X11 session (not Wayland) whose X server has the XTEST extension, with at-spi2-core "
            "installed, then quit and reopen Tarnwick.",
            "Ejecuta Tarnwick en una sesión X11 (no Wayland) cuyo servidor X tenga la extensión XTEST, con at-spi2-core "
            "instalado; luego cierra y vuelve a abrir Tarnwick.");
}

// Shape: the grants read when unknown, then one line per grant with what to
// do under a missing one; an answered ask reads them again after both lines.
void desktop_section(Perms& perms) {
  // Read once and kept in perms, so drawing does not probe on each frame. Later readings come from
  // ask or check_again.
  if (!perms.granted) read_grants(perms);
  std::optional<Permission> asked;
  for (const PermissionRow& row : permission_rows(*perms.granted)) {
    // Both rows use the id "###ask" for their button. The permission pushed here keeps them apart;
    // without it ImGui would see two widgets with one identity.
    ImGui::PushID(static_cast<int>(row.permission));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(row.label.c_str());
    if (row.ask) {
      ImGui::SameLine();
      if (platform::window::widgets::small_button(fmt::format("{}###ask", tr("Ask for permission", "Pedir permiso")).c_str())) {
        asked = row.permission;
      }
      muted(permission_instruction(row.permission));
    }
    ImGui::PopID();
  }
  if (asked) ask(perms, *asked);
}

// The theme's secondary text colour, as the dialogs' field labels use it.
void muted(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  platform::window::text::unformatted(text);
  ImGui::PopStyleColor();
}

// The end pointer is passed because the view may not be NUL-terminated. The heading font must be
// popped again, or the widgets drawn afterwards would use it too.
void section_title(std::string_view text) {
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
}

// The text is drawn unformatted, so a percent sign in an error message stays literal. Wrap
// position 0 means the edge of the window's content area, and it overrides the narrower width that
// show_dialog has pushed.
void error_line(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// An empty result means that the agent can receive control; checkboxes and normalized both decide
// by it. An agent kind not listed falls to the default and is refused, so adding one means
// changing the cases and the names in both translations.
std::optional<std::string> unavailable_reason(Agent agent) {
  switch (agent) {
    case Agent::ClaudeCode:
    case Agent::Codex:
    case Agent::Cursor:
    case Agent::Gemini:
    case Agent::Grok: return std::nullopt;
    default: break;
  }
  return fmt::format(fmt::runtime(tr("{} does not receive computer control. Choose Claude Code, Codex, Cursor, "
                                     "Gemini or Grok.",
                                     "{} no recibe el control del computador. Elige Claude Code, Codex, Cursor, "
                                     "Gemini o Grok.")),
                     tarnwick_core::agent::agent_label(agent));
}

// An agent without control loses the whole set, not just the browser part. Otherwise one
// dependency is enforced: with browser off, real Chrome on and mobile on, real Chrome goes off and
// mobile stays on.
tarnwick_core::control::ControlSet normalized(tarnwick_core::control::ControlSet set, Agent agent) {
  if (unavailable_reason(agent)) return {};
  if (!set.browser) set.real_chrome = false;
  return set;
}

void desktop_checkbox(bool& desktop, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  ImGui::Checkbox(fmt::format("{}###control-desktop", tr("Desktop of this computer", "Escritorio de este ordenador")).c_str(),
                  &desktop);
  ImGui::EndDisabled();
}

// Shape: the reason, the group (greyed out with a reason), the set
// normalized, the desktop's note and rows, then "Check again" and the error.
void checkboxes(tarnwick_core::control::ControlSet& set, Agent agent, Perms& perms, bool desktop_offered) {
  const auto reason = unavailable_reason(agent);
  if (reason) muted(*reason);
  ImGui::BeginDisabled(reason.has_value());
  ImGui::Checkbox(fmt::format("{}###control-browser", tr("Isolated Chrome", "Chrome aislado")).c_str(), &set.browser);
  // Disabled blocks nest in ImGui: an inner block can add a restriction but cannot lift the outer
  // one. With a reason present, this box and the desktop box stay grey whatever their own
  // condition says.
  ImGui::BeginDisabled(!set.browser);
  ImGui::Checkbox(fmt::format("{}###control-real-chrome",
                              tr("Real Chrome (your open sessions)", "Chrome real (tus sesiones abiertas)"))
                      .c_str(),
                  &set.real_chrome);
  ImGui::EndDisabled();
  // Worked out before the set is normalized, when it may still hold choices made for another agent
  // kind. Including the reason keeps chrome_section from starting an extension check for an agent
  // that cannot use the browser.
  const bool real_chrome = set.browser && set.real_chrome && !reason;
  if (set.browser && set.real_chrome) {
    warning(tr("It uses your Chrome with your open sessions (bank, CRM). Check it only if the test needs it.",
               "Usa tu Chrome con tus sesiones abiertas (banco, CRM). Márcalo solo si la prueba lo necesita."));
    if (real_chrome) chrome_section(perms);
  }
  ImGui::Checkbox(fmt::format("{}###control-mobile",
                              tr("iOS Simulator and Android emulator", "Simulador de iOS y emulador de Android"))
                      .c_str(),
                  &set.mobile);
  desktop_checkbox(set.desktop, desktop_offered);
  ImGui::EndDisabled();
  // Runs after the boxes are drawn, so a click takes effect within this frame. The tests below can
  // then rely on a clean set and need not look at the reason again.
  set = normalized(set, agent);
  // Greying out the box does not clear a value that was already on, so a set that arrives with the
  // desktop chosen is switched off here.
  if (!desktop_offered) set.desktop = false;
  if (set.desktop) {
    warning(tr("The desktop permission belongs to all of Tarnwick. Every agent that runs inside Tarnwick with the "
               "desktop turned on can use it. These checkboxes only decide which sessions receive the tool.",
               "El permiso del escritorio es de Tarnwick entero. Todo agente que corre dentro de Tarnwick con el "
               "escritorio activado puede usarlo. Las casillas solo deciden qué sesiones reciben la herramienta."));
    desktop_section(perms);
  }
  if (set.desktop || set.real_chrome) {
    if (platform::window::widgets::small_button(fmt::format("{}###control-check-again", tr("Check again", "Comprobar de nuevo")).c_str())) {
      check_again(perms, set.browser && set.real_chrome);
    }
    if (perms.error) ImGui::TextColored(theme::current().danger.vec4(), "%s", perms.error->c_str());
  }
}

// Nothing is stored or closed here: the caller acts on the returned answer and passes a saving
// error back in on a later frame. The set is edited while the dialog is open, so a caller that
// must honour Cancel has to hand in a working copy.
DialogAnswer show_dialog(Agent agent, tarnwick_core::control::ControlSet& set, Perms& perms,
                         const std::optional<std::string>& error) {
  constexpr float WIDTH = 420;
  DialogAnswer answer;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  section_title(tr("Computer control", "Control del computador"));
  // The empty item is as wide as the dialog, which keeps the content from shrinking below 420 when
  // the texts are short.
  ImGui::Dummy(ImVec2(WIDTH, 12));
  checkboxes(set, agent, perms);
  ImGui::Dummy(ImVec2(0, 8));
  muted(tr("It applies the next time the session starts or resumes.",
           "Se aplica la próxima vez que la sesión arranque o se reanude."));
  if (error) error_line(*error);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::PopTextWrapPos();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  if (theme::accent_button(fmt::format("{}###control-save", tr("Save", "Guardar")))) answer.save = true;
  ImGui::SameLine();
  if (platform::window::widgets::button(fmt::format("{}###control-cancel", tr("Cancel", "Cancelar")).c_str()))
    answer.cancel = true;
  ImGui::PopStyleVar();
  return answer;
}

// Normalizes once more at the moment of saving, so the result fits the agent given here even if
// the set was last drawn for a different one.
tarnwick_core::control::ControlSet to_save(tarnwick_core::control::ControlSet set, Agent agent) {
  return normalized(set, agent);
}

}  // namespace tarnwick::control_ui
