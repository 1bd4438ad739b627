/*
 * Runs the feedback modal from the frame loop, with the log read and the send as background jobs.
 * Each frame `show` polls the jobs, draws, then carries out the single action the drawing
 * returned, so a finished job shows in that same frame. Two variants hold the progress: `log`
 * follows the tick box, and `send` goes from idle to sending to sent or finished, where a finished
 * send may be tried again. The draft outlives closing and failure, and is emptied only by success.
 */
#include <tarnwick_app/feedback/feedback_dialog.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/wake.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/store/version.hpp>

namespace tarnwick::feedback_dialog {

namespace {

namespace fb = tarnwick_core::feedback;
using platform::lang::tr;

constexpr float WIDTH = 520;

std::string str(std::string_view s) { return std::string(s); }

void coloured(const theme::Rgba& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // The wrap point counts from the cursor, so text placed after SameLine still gets the full
  // WIDTH.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void spinner_after(const std::string& text) {
  static constexpr const char* FRAMES[] = {"◐", "◓", "◑", "◒"};
  // Six pictures a second from the clock: at 1.5 s, 9 % 4 picks frame 1.
  const int frame = int(ImGui::GetTime() * 6) % 4;
  control_ui::muted(text.empty() ? std::string(FRAMES[frame]) : fmt::format("{} {}", FRAMES[frame], text));
  // The picture changes with time and not with input, so each drawn spinner asks for another wake.
  platform::window::wake::request();
}

}  // namespace

SystemInfo system_info() { return {tarnwick_core::version::VERSION, fb::os_version(), fb::ARCH}; }

std::expected<std::string, std::string> read_log() {
  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env)
    return std::unexpected(str(tr("Could not find the log file.", "No se encontró el archivo de log.")));
  const std::filesystem::path path = tarnwick_core::applog::default_log_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  // Decoded before the excerpt is cut, so the budget and the home folder replacement work on the
  // decoded text.
  std::string decoded = platform::utf8::lossy(text);
  std::optional<std::string_view> home;
  std::string_view home_view(home_env);
  if (platform::utf8::valid(home_view)) home = home_view;
  return fb::log_excerpt(decoded, home, fb::LOG_BUDGET);
}

std::string status_text(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::RateLimited:
      return str(tr("Too many sends right now. Wait a minute and press Send again.",
                    "Demasiados envíos en este momento. Espera un minuto y pulsa Enviar otra vez."));
    case Outcome::Kind::Rejected:
      // 413 means the body was too large, which the user can cure by shortening it; other
      // rejections get the advice to update.
      if (outcome.status == 413)
        return str(tr("The server did not accept this feedback. Shorten the text or the log and try again.",
                      "El servidor no aceptó estos comentarios. Acorta el texto o el log e inténtalo otra vez."));
      return str(tr("The server did not accept this feedback. Update Tarnwick and try again.",
                    "El servidor no aceptó estos comentarios. Actualiza Tarnwick e inténtalo otra vez."));
    case Outcome::Kind::Failed:
      return str(tr("Could not send the feedback. Check the connection and press Send again.",
                    "No se pudieron enviar los comentarios. Revisa la conexión y pulsa Enviar otra vez."));
    case Outcome::Kind::Sent: return {};
  }
  // Reached only by a kind the switch does not name.
  return {};
}

void FeedbackWindow::open_window() {
  open = true;
  send = SendIdle{};
  // Back to LogNotRead, so with the box still ticked the next poll reads the log afresh.
  log = LogNotRead{};
}

void FeedbackWindow::empty_draft() { draft = FeedbackDraft{}; }

void FeedbackWindow::close() {
  // Must run before `send` is reset below, as that state is the only sign of success. After a
  // cancel the draft stays for the next opening.
  if (std::holds_alternative<SendSent>(send)) empty_draft();
  open = false;
  send = SendIdle{};
  log = LogNotRead{};
}

void FeedbackWindow::poll() {
  if (auto* reading = std::get_if<LogReading>(&log)) {
    // The result is nested: an empty poll means still running, the outer error means the job
    // itself gave no result, and the inner error is the reader's own text. Each new state is built
    // before the assignment destroys the job, so `reading` must not be used afterwards.
    if (auto polled = reading->job.poll()) {
      if (!*polled) log = LogFailed{polled->error().text()};
      else if (!**polled) log = LogFailed{(*polled)->error()};
      else log = LogRead{std::move(***polled)};
    }
  }
  if (auto* sending = std::get_if<Sending>(&send)) {
    if (auto polled = sending->job.poll()) {
      if (!*polled) {
        send = SendFinished{Outcome{Outcome::Kind::Failed, 0,
                                    str(tr("The background job ended without a result.",
                                           "El trabajo en segundo plano terminó sin resultado."))}};
      } else if ((*polled)->kind == Outcome::Kind::Sent) {
        // The draft goes first, so the tick box test at the end of this call already sees the
        // emptied one.
        empty_draft();
        log = LogNotRead{};
        send = SendSent{};
      } else {
        send = SendFinished{std::move(**polled)};
      }
    }
  }
  // Brings `log` in line with the tick box. Only LogNotRead starts a read, so a failed read is not
  // repeated every frame; unticking drops the excerpt, error or running job, and ticking again
  // starts over.
  if (draft.include_log && std::holds_alternative<LogNotRead>(log)) {
    auto job = Task<std::expected<std::string, std::string>>::spawn("feedback-log", log_reader);
    if (job) log = LogReading{std::move(*job)};
    else log = LogFailed{job.error().text()};
  } else if (!draft.include_log && !std::holds_alternative<LogNotRead>(log)) {
    log = LogNotRead{};
  }
}

bool FeedbackWindow::can_send() const {
  const bool free = std::holds_alternative<SendIdle>(send) || std::holds_alternative<SendFinished>(send);
  // A ticked box needs a finished read: while the log is loading or has failed, Send stays off
  // until the box is unticked, so feedback never leaves without the log the user asked for.
  return free && fb::validate(draft).has_value() && (!draft.include_log || std::holds_alternative<LogRead>(log));
}

void FeedbackWindow::start_send(std::string body) {
  // Copied to a local so the lambda captures no `this`; the job then works on its own body and
  // endpoint, apart from the window.
  feedback_send::Endpoint where = endpoint;
  auto job = Task<Outcome>::spawn("feedback-send",
                                  [body = std::move(body), where] { return feedback_send::send(body, where); });
  if (job) send = Sending{std::move(*job)};
  else send = SendFinished{Outcome{Outcome::Kind::Failed, 0, job.error().text()}};
}

void FeedbackWindow::act(Action action) {
  const bool sending = std::holds_alternative<Sending>(send);
  switch (action) {
    case Action::None: break;
    case Action::Close:
      // Ignored during a send: closing would drop the Sending state, and a closed window polls
      // nothing, so the outcome would be lost.
      if (!sending) close();
      break;
    case Action::Send: {
      // Checked again here, so a caller may pass Send without asking first.
      if (!can_send()) break;
      std::optional<std::string> excerpt;
      if (draft.include_log)
        if (auto* read = std::get_if<LogRead>(&log)) excerpt = read->excerpt;
      auto p = fb::payload(draft, system_info(), std::move(excerpt));
      // A payload that cannot be built starts no job; its reason is shown like a failed send, and
      // Send can be pressed again.
      if (!p) {
        send = SendFinished{Outcome{Outcome::Kind::Failed, 0, fb::text(p.error())}};
        break;
      }
      start_send(p->to_json());
      break;
    }
  }
}

Action FeedbackWindow::draw() {
  const theme::ThemeColors& c = theme::current();
  if (!ImGui::IsPopupOpen(MODAL_ID)) ImGui::OpenPopup(MODAL_ID);
  // When the modal does not begin, nothing was opened, so `end_modal` must not be called.
  if (!app::begin_modal(MODAL_ID)) return Action::None;
  Action action = Action::None;
  const bool sending = std::holds_alternative<Sending>(send);
  ImFont* heading = platform::window::fonts::current().heading;
  // The heading font is used only when it belongs to this context's atlas; otherwise null selects
  // the default font. The push happens either way, to match PopFont.
  ImGui::PushFont(heading && heading->ContainerAtlas == ImGui::GetIO().Fonts ? heading : nullptr);
  ImGui::TextUnformatted(str(tr("Send feedback", "Enviar comentarios")).c_str());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(WIDTH, 8));
  if (std::holds_alternative<SendSent>(send)) {
    ImGui::TextUnformatted(str(tr("Thank you. Your feedback was sent.", "Gracias. Tus comentarios se enviaron.")).c_str());
    ImGui::Dummy(ImVec2(0, 8));
    if (theme::accent_button(str(tr("Close", "Cerrar")))) action = Action::Close;
  } else {
    // Locks the inputs during a send, so the draft on screen stays the one being sent. Closed by
    // the EndDisabled after the log box.
    ImGui::BeginDisabled(sending);
    // The kind.
    control_ui::muted(tr("Type", "Tipo"));
    const std::pair<fb::Category, std::string_view> kinds[] = {
        {fb::Category::Bug, tr("Bug", "Error")},
        {fb::Category::Idea, tr("Idea", "Idea")},
        {fb::Category::Other, tr("Other", "Otro")},
    };
    for (size_t i = 0; i < 3; ++i) {
      if (i > 0) ImGui::SameLine();
      const std::string label(kinds[i].second);
      // An explicit width keeps the three choices on one row; a Selectable of width 0 would take
      // the rest of the line.
      const float w = ImGui::CalcTextSize(label.c_str()).x + 16;
      if (ImGui::Selectable(fmt::format("{}##kind{}", label, i).c_str(), draft.category == kinds[i].first, 0,
                            ImVec2(w, 0)))
        draft.category = kinds[i].first;
    }
    // The message and its counter.
    control_ui::muted(tr("Message", "Mensaje"));
    ImGui::InputTextMultiline("##feedback-message", &draft.message,
                              ImVec2(WIDTH, ImGui::GetTextLineHeight() * 6 + ImGui::GetStyle().FramePadding.y * 2));
    // Counts code points of the trimmed text, not bytes: "año" counts 3 though it takes 4 bytes.
    // Exactly the maximum is still accepted.
    const size_t chars = tarnwick_core::agent_text::code_points(tarnwick_core::agent_text::trim(draft.message));
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(fmt::format("{} / {}", chars, fb::MAX_MESSAGE_CHARS).c_str());
    ImGui::PopStyleColor();
    if (chars > fb::MAX_MESSAGE_CHARS) {
      ImGui::SameLine();
      coloured(c.danger, fb::text(fb::FeedbackError::MessageTooLong));
    }
    // The reply address.
    control_ui::muted(tr("Email (optional, only to answer you)", "Correo (opcional, solo para responderte)"));
    ImGui::SetNextItemWidth(WIDTH);
    platform::window::widgets::input_text("##feedback-email", &draft.email);
    // The address alone decides: the message is a single letter here.
    const FeedbackDraft probe{std::string(1, 'x'), draft.email, false, draft.category};
    if (auto ok = fb::validate(probe); !ok) coloured(c.danger, fb::text(ok.error()));
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Checkbox(str(tr("Include the last part of the app log", "Incluir la última parte del log de la app")).c_str(),
                    &draft.include_log);
    if (draft.include_log) {
      if (auto* read = std::get_if<LogRead>(&log)) {
        coloured(c.text_muted, str(tr("This exact text is sent. Your home folder shows as ~.",
                                      "Se envía exactamente este texto. Tu carpeta personal aparece como ~.")));
        // Two lines more than the newlines. At a line height of 16, 18 newlines give 320: the
        // child stops at 160 and scrolls over a text box 320 high.
        const float lines = ImGui::GetTextLineHeight() * float(std::count(read->excerpt.begin(), read->excerpt.end(), '\n') + 2);
        ImGui::BeginChild("##feedback-log", ImVec2(WIDTH, std::min(160.0f, lines)), true);
        // Read-only and bound to the very string that `act` puts into the payload, so what is
        // shown is what is sent.
        ImGui::InputTextMultiline("##feedback-log-text", &read->excerpt, ImVec2(WIDTH - 16, std::max(lines, 140.0f)),
                                  ImGuiInputTextFlags_ReadOnly);
        ImGui::EndChild();
      } else if (auto* failed = std::get_if<LogFailed>(&log)) {
        coloured(c.danger, fmt::format(fmt::runtime(tr("Could not read the log: {}. Untick the box to send without it.",
                                                       "No se pudo leer el log: {}. Desmarca la casilla para enviar sin él.")),
                                       failed->error));
      } else {
        spinner_after(str(tr("Reading the log…", "Leyendo el log…")));
      }
    }
    ImGui::EndDisabled();
    ImGui::Dummy(ImVec2(0, 8));
    const SystemInfo info = system_info();
    coloured(c.text_muted,
             fmt::format(fmt::runtime(tr("Also sent: app version {}, OS version {}, processor type {}.",
                                         "También se envía: versión de la app {}, versión del sistema {}, tipo de procesador {}.")),
                         info.app_version, info.os_version, info.arch));
    if (auto* finished = std::get_if<SendFinished>(&send)) {
      coloured(c.danger, status_text(finished->outcome));
      if (finished->outcome.kind == Outcome::Kind::Failed) coloured(c.text_muted, finished->outcome.detail);
    }
    ImGui::Dummy(ImVec2(0, 8));
    // Evaluated after the inputs, so an edit made in this frame already counts.
    if (theme::accent_button(str(tr("Send", "Enviar")), can_send())) action = Action::Send;
    if (sending) {
      ImGui::SameLine();
      spinner_after({});
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(sending);
    if (platform::window::widgets::button(str(tr("Cancel", "Cancelar")).c_str())) action = Action::Close;
    ImGui::EndDisabled();
  }
  // Escape or the backdrop counts only when no button was pressed and no send runs.
  if (action == Action::None && !sending && app::close_requested()) action = Action::Close;
  // Must come before `end_modal`, while the popup is still current. `act` then clears `open`, so
  // the next frame does not open it again.
  if (action == Action::Close && !sending) ImGui::CloseCurrentPopup();
  app::end_modal();
  return action;
}

void FeedbackWindow::show() {
  if (!open) return;
  poll();
  act(draw());
}

}  // namespace tarnwick::feedback_dialog
