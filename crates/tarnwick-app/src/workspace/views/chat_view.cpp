/*
 * Draws one session's chat each frame and turns what the user presses into background jobs. The
 * state that outlives a frame sits in the session's Draft: the cards and the input row read errors
 * and progress from it, while take_finished, handle_click and send_now change them. Drawing a card
 * or the input row starts nothing by itself; it reports a press, and ChatView::show acts on it
 * once the bottom panel is closed. A message goes from the text box through refuse_send into a
 * send job, and a later frame collects the result. The typed text stays in the box until that job
 * succeeds, so a failed send can be tried again.
 */
#include <tarnwick_app/workspace/views/chat_view.hpp>

#include <algorithm>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include <platform/lang.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::chat_view {

namespace {

namespace fs = std::filesystem;
namespace permission = tarnwick_core::permission;
using chat_loader::Pending;
using chat_loader::ReadFailure;
using platform::lang::tr;
using tarnwick_core::handoff::Role;

constexpr float COLUMN_WIDTH = 640;
// refuse_send both tests the tmux name against this prefix and prints it in its refusal.
constexpr std::string_view OUR_PREFIX = "tarnwick-";

// The pattern is picked by language at run time, so it needs fmt::runtime and is not checked when
// compiling. Both texts must fit the single argument: a second {} would throw at run time.
std::string format(std::string_view en, std::string_view es, std::string_view value) {
  return fmt::format(fmt::runtime(tr(en, es)), value);
}

std::string trimmed(std::string_view text) { return std::string(tarnwick_core::agent_text::trim(text)); }

// A column of the current region, centred, at most 640 points wide: indents
// the cursor and returns the width.
float in_column() {
  float avail = ImGui::GetContentRegionAvail().x;
  float width = std::min(avail, COLUMN_WIDTH);
  // With 1000 points available the column is 640 wide and starts 180 in; with 500 it takes all 500
  // and the cursor stays put.
  float pad = (avail - width) / 2;
  if (pad > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
  return width;
}

// The text is passed as an argument of "%s", so a percent sign in an error or a request is printed
// and not read as a format.
void colored_wrapped(const theme::Rgba& color, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Reads the rectangle of the last item submitted, so it must directly follow the widget it
// records.
void remember(ImVec2& min, ImVec2& max) {
  min = ImGui::GetItemRectMin();
  max = ImGui::GetItemRectMax();
}

// A framed card the width of the column; `body` draws inside, over the
// card's fill (two draw-list channels: the fill goes under once the size is known).
template <typename F>
void card(const char* id, float width, const theme::Rgba& border, F body) {
  const auto& c = theme::current();
  constexpr float PAD = 14;
  ImGui::PushID(id);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  // The body draws on the upper channel first, because the card's height is known only after the
  // body is laid out.
  draw->ChannelsSetCurrent(1);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + PAD, at.y + PAD));
  // The group makes everything the body draws count as one item, whose bottom edge then gives the
  // card's height.
  ImGui::BeginGroup();
  // The wrap position is relative to the window, and the cursor already stands one PAD inside the
  // card. A 640-point card therefore wraps its text after 612 points, leaving 14 on the right too.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * PAD);
  body();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImVec2 end(at.x + width, ImGui::GetItemRectMax().y + PAD);
  draw->ChannelsSetCurrent(0);
  platform::window::shape::rect_filled(draw, at, end, c.surface.u32(), c.radius);
  platform::window::shape::rect(draw, at, end, border.u32(), c.radius, 0, 1.0f);
  draw->ChannelsMerge();
  // Goes back to the corner and submits one empty item of the full card size. Without it the
  // layout would not count the bottom padding, and what follows would start inside the card.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, end.y - at.y));
  ImGui::PopID();
}

// Returns a click only in the frame in which a button is pressed. The click carries the request's
// id, so the answer belongs to the request that was on screen.
std::optional<Click> permission_card(Draft& d, const permission::PermissionRequest& q, float width) {
  std::optional<Click> click;
  const auto& c = theme::current();
  card("##permission", width, c.accent, [&] {
    colored_wrapped(c.text, std::string(tr("The agent needs you", "El agente te necesita")));
    ImGui::TextWrapped("%s", std::string(tr("Do you allow this action?", "¿Permites esta acción?")).c_str());
    auto [summary, detail] = permission::describe_parts(q);
    colored_wrapped(c.text_muted, summary);
    // One line more than there are line breaks: a detail with two breaks counts as three lines.
    // Wrapping is not counted, and above 160 points the box stops growing, so longer text scrolls
    // inside it.
    float lines = ImGui::GetTextLineHeightWithSpacing() * (1 + static_cast<float>(std::count(detail.begin(), detail.end(), '\n')));
    // The 28 points are the card's 14-point padding on both sides.
    ImGui::BeginChild("##detail", ImVec2(width - 28, std::min(160.0f, lines + 16)), true);
    ImGui::TextWrapped("%s", detail.c_str());
    ImGui::EndChild();
    if (d.answer_error) colored_wrapped(c.danger, *d.answer_error);
    // Once this request is answered its buttons are no longer drawn, so it cannot be answered
    // twice. A request with another id gets buttons again, and so does this one if its job fails,
    // since take_finished then clears the id. The return leaves just the body; card() still draws
    // the frame.
    if (d.answered == q.id) {
      colored_wrapped(c.text, std::string(tr("Answer sent. Waiting for the agent…", "Respuesta enviada. Esperando al agente…")));
      return;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, c.accent.vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, c.on_accent.vec4());
    // ImGui takes the id from the part after ###, so the button keeps its identity when the label
    // changes language.
    if (platform::window::widgets::button(std::string(tr("✓ Allow", "✓ Permitir")).append("###allow").c_str()))
      click = Click{Click::Kind::Answer, q.id, permission::PermissionAnswer::Allow};
    remember(d.drawn.allow_min, d.drawn.allow_max);
    ImGui::PopStyleColor(2);
    ImGui::SameLine();
    if (platform::window::widgets::button(std::string(tr("✕ Don't allow", "✕ No permitir")).append("###deny").c_str()))
      click = Click{Click::Kind::Answer, q.id, permission::PermissionAnswer::Deny};
    remember(d.drawn.deny_min, d.drawn.deny_max);
  });
  return click;
}

std::optional<Click> interrupted_card(Draft& d, float width) {
  std::optional<Click> click;
  const auto& c = theme::current();
  card("##interrupted", width, c.border, [&] {
    colored_wrapped(c.text, std::string(tr("⚠ Permission interrupted", "⚠ Permiso interrumpido")));
    ImGui::TextWrapped("%s", std::string(tr("The agent waits for an answer that the chat can no longer give. Cancel the "
                                            "request to continue.",
                                            "El agente espera una respuesta que el chat ya no puede dar. Cancela la "
                                            "petición para continuar."))
                                 .c_str());
    if (d.cancel_error) colored_wrapped(c.danger, *d.cancel_error);
    // A cancel job in the slot means it is still running; disabling the button keeps a second one
    // from starting beside it.
    ImGui::BeginDisabled(d.cancel.has_value());
    // A default Click is already of kind Cancel and needs no request id.
    if (platform::window::widgets::button(std::string(tr("Cancel", "Cancelar")).append("###cancel").c_str())) click = Click{};
    remember(d.drawn.cancel_min, d.drawn.cancel_max);
    ImGui::EndDisabled();
  });
  return click;
}

// Set by the text box's filter when Enter alone would add a line.
struct EnterCatch {
  bool pressed = false;
};

// Called for each character about to enter the text box; returning 1 drops it. A line break is
// dropped only if Enter went down in this frame without a modifier, so Shift+Enter and line breaks
// in pasted text are kept.
int filter_enter(ImGuiInputTextCallbackData* data) {
  auto* catcher = static_cast<EnterCatch*>(data->UserData);
  const ImGuiIO& io = ImGui::GetIO();
  bool modifier = io.KeyShift || io.KeyCtrl || io.KeyAlt || io.KeySuper;
  // The false argument leaves out key repeat, so holding Enter down does not count as further
  // presses.
  bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  if (data->EventChar == '\n' && enter && !modifier) {
    catcher->pressed = true;
    return 1;  // no line break: it is Send
  }
  return 0;
}

// The status line, the input row and Send; true when Send was pressed.
bool input_row(Draft& d, BlockReason reason, float width) {
  const auto& c = theme::current();
  // An error takes precedence over progress. send_now clears it when a new job starts, which lets
  // the progress line show again.
  if (d.error) colored_wrapped(c.danger, format("Not sent: {}", "No se envió: {}", *d.error));
  else if (d.send_state.kind == SendState::Kind::Sending) colored_wrapped(c.text, std::string(tr("Sending…", "Enviando…")));
  else if (d.send_state.kind == SendState::Kind::Sent)
    colored_wrapped(c.text, std::string(tr("Sent. Waiting for the agent history to show it…",
                                           "Enviado. Esperando que aparezca en el historial del agente…")));
  // The box closes while a message is being sent, because success clears the text and would take
  // anything typed meanwhile with it. After Sent it is open again, even before the history shows
  // the message.
  bool open = reason == BlockReason::None && d.send_state.kind != SendState::Kind::Sending;
  bool pressed = false;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.surface.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
  // Three lines of text plus 24 points, of which the vertical padding set above takes 10 at the
  // top and 10 at the bottom.
  float row = ImGui::GetTextLineHeight() * 3 + 24;
  ImGui::BeginChild("##input", ImVec2(width, row), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::BeginDisabled(!open);
  EnterCatch enter;
  // Keeps 80 points free for the 68-point Send button and the gap before it: with 600 available
  // the box gets 520. It never gets narrower than 40.
  float box = std::max(40.0f, ImGui::GetContentRegionAvail().x - 80);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline("##message", &d.text, ImVec2(box, ImGui::GetTextLineHeight() * 3),
                            ImGuiInputTextFlags_CallbackCharFilter, filter_enter, &enter);
  remember(d.drawn.input_min, d.drawn.input_max);
  // The multi-line input has no hint of its own, so the hint is painted over the empty box, at the
  // position saved before the box moved the cursor.
  if (d.text.empty()) {
    std::string h(hint(reason));
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 6, at.y + 4), c.text_faint.u32(), h.c_str());
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!open || trimmed(d.text).empty());
  ImGui::PushStyleColor(ImGuiCol_Button, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.on_accent.vec4());
  if (platform::window::widgets::button(std::string(tr("Send", "Enviar")).append("###send").c_str(), ImVec2(68, 0))) pressed = true;
  ImGui::PopStyleColor(2);
  ImGui::EndDisabled();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  // Enter does not go through the Send button, so the conditions that disable the button are
  // tested again here. Enter on blank text therefore sends nothing.
  return (pressed || enter.pressed) && open && !trimmed(d.text).empty();
}

void idea_hint(float height) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height / 3);
  std::string text(tr("Tell the agent your idea to start.", "Cuéntale tu idea al agente para empezar."));
  float w = ImGui::CalcTextSize(text.c_str()).x;
  // Centres the line in the window; if the text is wider than the window, the maximum keeps it
  // from starting left of the cursor.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), (ImGui::GetWindowWidth() - w) / 2));
  ImGui::TextUnformatted(text.c_str());
}

void turns(const std::vector<tarnwick_core::handoff::Turn>& list) {
  const auto& c = theme::current();
  ImGui::BeginChild("##turns", ImVec2(0, 0), false);
  float x0 = ImGui::GetCursorPosX();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& t = list[i];
    // Turns have no id of their own here, so their position in the list keeps their widget ids
    // apart.
    ImGui::PushID(static_cast<int>(i));
    // in_column indents from wherever the cursor is, so each turn first returns to the same left
    // edge.
    ImGui::SetCursorPosX(x0);
    float width = in_column();
    if (t.role == Role::User) {
      // A bubble takes at most 78% of the column and has 13 points of padding on each side. In a
      // 640-point column the text wraps at about 473; a text 100 wide gets a bubble of 126 that
      // starts 514 from the column's left edge, which puts it flush right.
      float bubble = width * 0.78f;
      float text_w = std::min(bubble - 26, ImGui::CalcTextSize(t.text.c_str(), nullptr, false, bubble - 26).x);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + width - (text_w + 26));
      ImVec2 at = ImGui::GetCursorScreenPos();
      // Measured again at the final width to learn the height, because the fill has to be drawn
      // before the text that lies on it.
      ImVec2 size = ImGui::CalcTextSize(t.text.c_str(), nullptr, false, text_w);
      auto* draw = ImGui::GetWindowDrawList();
      ImVec2 end(at.x + text_w + 26, at.y + size.y + 18);
      platform::window::shape::rect_filled(draw, at, end, c.hover.u32(), 10, ImDrawFlags_RoundCornersTop | ImDrawFlags_RoundCornersBottomLeft);
      ImGui::SetCursorScreenPos(ImVec2(at.x + 13, at.y + 9));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_w);
      ImGui::TextUnformatted(t.text.c_str());
      ImGui::PopTextWrapPos();
      // The text ends above the bubble's bottom padding; moving the cursor to the bubble's edge
      // keeps the next turn clear of it.
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, end.y));
    } else {
      float left = ImGui::GetCursorPosX();
      ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
      ImGui::TextUnformatted(std::string(tr("Agent", "Agente")).c_str());
      ImGui::PopStyleColor();
      ImGui::SetCursorPosX(left);
      ImGui::PushTextWrapPos(left + width * 0.88f);
      ImGui::TextUnformatted(t.text.c_str());
      ImGui::PopTextWrapPos();
    }
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::PopID();
  }
  // Stay at the end while turns are added, unless the user scrolled up.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

// A null pointer means no read has finished, which is different from a read that finished with an
// empty list or with a failure.
void conversation_area(const Draft& d, const chat_loader::ConversationRead* conversation, bool idea_stage,
                       float height) {
  const auto& c = theme::current();
  if (!conversation) {
    in_column();
    colored_wrapped(c.text_faint, std::string(tr("Reading the conversation…", "Leyendo la conversación…")));
    return;
  }
  if (*conversation) {
    if ((*conversation)->empty()) idea_hint(height);
    else turns(**conversation);
    return;
  }
  const ReadFailure& f = conversation->error();
  // In the idea stage, or once a message is on its way, a failure other than Unreadable is
  // expected and shows the starting hint. The same failure with no idea stage and an Idle send
  // state is shown as an error, and Unreadable is an error in every case.
  bool quiet = idea_stage || d.send_state.kind != SendState::Kind::Idle;
  if (f.kind == ReadFailure::Kind::Unreadable || !quiet) {
    in_column();
    colored_wrapped(c.danger, format("Could not read the conversation: {}", "No se pudo leer la conversación: {}", f.text));
    return;
  }
  idea_hint(height);
}

std::size_t count_user_turns(const chat_loader::ConversationRead* conversation) {
  if (!conversation || !*conversation) return 0;
  return static_cast<std::size_t>(
      std::count_if((*conversation)->begin(), (*conversation)->end(), [](const auto& t) { return t.role == Role::User; }));
}

// Declared ahead because handle_send, outside the unnamed namespace, calls it before its body
// appears.
void send_now(Draft& d, const tarnwick_core::model::Session& session, std::size_t user_turns,
              const fs::path& hook_dir);

}  // namespace

// A read that has not finished leaves the box open, while one that failed closes it: not knowing
// whether a permission waits is treated as if one did.
BlockReason block_reason(const std::optional<chat_loader::PendingRead>& pending) {
  if (!pending) return BlockReason::None;
  if (!*pending) return BlockReason::Hidden;
  switch ((*pending)->kind) {
    case Pending::Kind::Nothing: return BlockReason::None;
    case Pending::Kind::Request: return BlockReason::Request;
    case Pending::Kind::Failed: return BlockReason::Hidden;
    case Pending::Kind::Interrupted: return BlockReason::Interrupted;
  }
  return BlockReason::None;
}

std::string_view hint(BlockReason reason) {
  switch (reason) {
    case BlockReason::None:
      return tr("Write to the agent… (Shift+Enter: new line)", "Escribe al agente… (Mayús+Enter: nueva línea)");
    case BlockReason::Request: return tr("Answer the card above first.", "Responde primero la tarjeta de arriba.");
    case BlockReason::Hidden:
      return tr("The chat sends nothing while the agent waits for a permission.",
                "El chat no envía nada mientras el agente espera un permiso.");
    case BlockReason::Interrupted:
      return tr("The permission was interrupted. Cancel it above.", "El permiso se interrumpió. Cancélalo arriba.");
  }
  return {};
}

std::size_t user_turns_of(const std::optional<chat_loader::ConversationRead>& conversation) {
  return count_user_turns(conversation ? &*conversation : nullptr);
}

// Expects trimmed text, since a space before a "/" would hide it from the check on the first
// character. Empty text is not refused here; input_row already holds it back.
std::optional<std::string> refuse_send(const tarnwick_core::model::Session& session, std::string_view text) {
  if (session.agent == tarnwick_core::model::Agent::Shell)
    return std::string(tr("this session is a terminal: the text would run as a command.",
                          "esta sesión es una terminal: el texto se ejecutaría como un comando."));
  if (!session.tmux_name.starts_with(OUR_PREFIX))
    return fmt::format(fmt::runtime(tr("Error: «{}» is not a {}* session; nothing is sent.",
                                       "Error: «{}» no es una sesión {}*; no se envía nada.")),
                       session.tmux_name, OUR_PREFIX);
  if (!text.empty() && (text.front() == '/' || text.front() == '!'))
    return format("a message cannot start with «{}».", "un mensaje no puede empezar por «{}».", text.substr(0, 1));
  return std::nullopt;
}

bool take_finished(Draft& d) {
  bool delivered = false;
  // Gives nothing both when there is no job and when it is still running. A finished job is
  // removed from its slot, so its result is handled once and a filled slot means a running job.
  auto take = [](std::optional<Job>& slot) -> std::optional<JobResult> {
    if (!slot) return std::nullopt;
    auto polled = slot->poll();
    if (!polled) return std::nullopt;
    slot.reset();
    // There are two levels of failure: the task itself, and the result its body returned. Both are
    // flattened into one JobResult, so the callers below handle a single error text.
    if (!*polled) return JobResult(std::unexpected(polled->error().text()));
    return **polled;
  };
  if (auto sent = take(d.send)) {
    if (*sent) {
      d.text.clear();
      d.error.reset();
      // Keeps the count of user turns from when Send was pressed; show() waits for the history to
      // exceed it.
      d.send_state = {SendState::Kind::Sent, d.user_turns};
      delivered = true;
    } else {
      d.error = sent->error();
      d.send_state = {};
    }
  }
  // Only a failure needs action: clearing the id brings the buttons back for another try. After
  // success the card keeps saying the answer was sent for as long as the pending read still holds
  // that request.
  if (auto answered = take(d.answer); answered && !*answered) {
    d.answered.reset();
    d.answer_error = format("The answer did not reach the agent: {}", "La respuesta no llegó al agente: {}", answered->error());
  }
  if (auto cancelled = take(d.cancel)) {
    if (*cancelled) d.cancel_error.reset();
    else d.cancel_error = format("The request was not cancelled: {}", "La petición no se canceló: {}", cancelled->error());
  }
  return delivered;
}

void handle_click(Draft& d, const Click& click, const tarnwick_core::model::Session& session, const fs::path& hook_dir) {
  if (click.kind == Click::Kind::Answer) {
    auto job = start_answer(hook_dir, session.id, click.request_id, click.answer);
    if (!job) {
      d.answer_error = format("Could not start the answer: {}", "No se pudo iniciar la respuesta: {}", job.error().text());
      return;
    }
    // The id is stored only once the job has started. If the start fails, the buttons stay and the
    // error appears above them.
    d.answer = std::move(*job);
    d.answered = click.request_id;
    d.answer_error.reset();
    return;
  }
  auto job = start_cancel(session.tmux_name, hook_dir, session.id);
  if (!job) {
    d.cancel_error = format("Could not start the cancel: {}", "No se pudo iniciar la cancelación: {}", job.error().text());
    return;
  }
  d.cancel = std::move(*job);
  d.cancel_error.reset();
}

void handle_send(Draft& d, const tarnwick_core::model::Session& session,
                 const std::optional<chat_loader::ConversationRead>& conversation, const fs::path& hook_dir) {
  send_now(d, session, user_turns_of(conversation), hook_dir);
}

namespace {

void send_now(Draft& d, const tarnwick_core::model::Session& session, std::size_t user_turns,
              const fs::path& hook_dir) {
  // Counted before the job starts, so a message that reaches the history while the job is still
  // running is recognised as new.
  d.user_turns = user_turns;
  std::optional<std::pair<fs::path, std::string>> check;
  // The permission gate applies to guided sessions that are not in auto mode. For the others the
  // pair stays empty and the job pastes without asking.
  if (session.guide && !session.auto_mode) check = std::pair{hook_dir, session.id};
  std::string text = trimmed(d.text);
  if (auto refused = refuse_send(session, text)) {
    d.error = std::move(refused);
    return;
  }
  auto lang = platform::lang::spanish() ? platform::lang::Lang::Es : platform::lang::Lang::En;
  auto job = start_send(SendInput{session.tmux_name, text, std::move(check), lang});
  if (!job) {
    d.error = format("Could not start the send: {}", "No se pudo iniciar el envío: {}", job.error().text());
    return;
  }
  d.send = std::move(*job);
  // The 0 is a placeholder; take_finished fills in the real count when the state becomes Sent.
  d.send_state = {SendState::Kind::Sending, 0};
  d.error.reset();
}

}  // namespace

// Each frame: take finished jobs, settle a sent message, draw the bottom
// panel (pending card, status, input) and act on it, then the conversation
// in the space above.
bool ChatView::show(const tarnwick_core::model::Session& session,
                    const std::optional<chat_loader::ConversationRead>& conversation, bool idea_stage,
                    const std::optional<chat_loader::PendingRead>& pending, const fs::path& hook_dir) {
  return show(session, conversation ? &*conversation : nullptr, idea_stage, pending ? &*pending : nullptr, hook_dir);
}

bool ChatView::show(const tarnwick_core::model::Session& session, const chat_loader::ConversationRead* conversation,
                    bool idea_stage, const chat_loader::PendingRead* pending_read, const fs::path& hook_dir) {
  // A null pointer becomes an empty optional, the form in which block_reason takes "no read yet".
  const std::optional<chat_loader::PendingRead> pending =
      pending_read ? std::optional(*pending_read) : std::nullopt;
  // The first visit to a session creates its empty draft. Drafts are keyed by session id, so
  // switching sessions keeps unsent text and running jobs apart.
  Draft& d = drafts[session.id];
  // Runs before anything is drawn, so a result found now already shows in this frame's status line
  // and cards.
  bool delivered = take_finished(d);
  // If there were 3 user turns when Send was pressed, the state returns to Idle once a read holds
  // 4. A missing or failed read leaves it at Sent.
  if (d.send_state.kind == SendState::Kind::Sent && conversation && *conversation &&
      count_user_turns(conversation) > d.send_state.user_turns)
    d.send_state = {};
  // Cleared each frame so that a button not drawn this time reports zero size and not its old
  // place.
  d.drawn = {};
  ImGui::PushID(session.id.c_str());
  ImVec2 area = ImGui::GetContentRegionAvail();
  ImVec2 top = ImGui::GetCursorPos();

  // The bottom panel is drawn first so the conversation gets what is left.
  // Its height is what its content took last frame, within bounds.
  const float panel = std::clamp(d.panel_height, 90.0f, std::max(90.0f, area.y * 0.7f));
  // In an area 600 high the panel may take 90 to 420 points, and a new draft starts at 90. In one
  // only 100 high, 70% would be 70, so the upper bound is raised to 90: std::clamp needs its upper
  // bound to be no lower than its lower one.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + area.y - panel));
  ImGui::BeginChild("##bottom", ImVec2(area.x, panel), false);
  std::optional<Click> click;
  BlockReason reason = block_reason(pending);
  float width = in_column();
  // Groups the card, status and input so that their total height can be read as one item after
  // EndGroup.
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  if (pending && *pending && (*pending)->kind == Pending::Kind::Request) {
    click = permission_card(d, (*pending)->request, width);
    ImGui::Dummy(ImVec2(0, 8));
  } else if (pending && *pending && (*pending)->kind == Pending::Kind::Interrupted) {
    click = interrupted_card(d, width);
    ImGui::Dummy(ImVec2(0, 8));
  } else if (reason == BlockReason::Hidden) {
    // Hidden arises only from a finished read, so pending has a value here. The reason is the
    // Failed entry's text if the read succeeded, else the read's own error.
    const std::string& why = *pending ? (*pending)->text : pending->error();
    colored_wrapped(theme::current().danger,
                    format("The agent waits for a permission that Tarnwick cannot show ({}). The chat sends nothing "
                           "until the agent goes on.",
                           "El agente espera un permiso que Tarnwick no puede mostrar ({}). El chat no envía nada "
                           "hasta que el agente siga.",
                           why));
  }
  bool send = input_row(d, reason, width);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // Adds the child window's padding and a small reserve to the measured content. The next frame
  // uses this height, so a card that appears or goes resizes the panel one frame later.
  d.panel_height = ImGui::GetItemRectSize().y + 2 * ImGui::GetStyle().WindowPadding.y + 8;
  ImGui::EndChild();

  // Presses are handled after the panel is complete, so the draft does not change halfway through
  // drawing it. A send started here already counts in conversation_area below, while the panel
  // shows it from the next frame.
  if (click) handle_click(d, *click, session, hook_dir);
  if (send) send_now(d, session, count_user_turns(conversation), hook_dir);

  ImGui::SetCursorPos(top);
  // At least 1 point high, because ImGui reads a zero or negative child size as "use the remaining
  // space".
  ImGui::BeginChild("##conversation", ImVec2(area.x, std::max(1.0f, area.y - panel)), false);
  conversation_area(d, conversation, idea_stage, area.y - panel);
  ImGui::EndChild();
  ImGui::PopID();
  return delivered;
}

}  // namespace tarnwick::chat_view
