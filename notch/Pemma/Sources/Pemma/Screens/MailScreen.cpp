/*
 * Runs the mail form from filling to sending. drawMail refills the fields when a different voice
 * draft appears, draws them and passes presses to sendMail or cancelMail. sendMail chooses one of
 * three routes: the Resend request, the user's own account, or the mail script; the first two
 * answer through a callback and the last returns its result directly. Every success ends in
 * onSuccess, while failures end up in statusMsg. The callbacks keep plain pointers to the screen,
 * state, bus and services, so these must outlive a send under way.
 */
#include "MailScreen.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <filesystem>
#include <memory>

#include <platform/desktop/http.hpp>

#include "IslandControls.hpp"

namespace pemma {

namespace {

std::string droppedName(const AppState& state) { return state.droppedFile ? state.droppedFile->name : std::string(); }

void onSuccess(MailScreen& screen, AppState& state, Bus& bus, MailServices& services, const std::string& to) {
  screen.voiceDraft.reset();
  // The draft is held both on the screen and in the state; both copies go, so that a sent draft is
  // not left in either.
  state.voiceMailDraft.reset();
  SoundEngine::shared().play("send");
  bus.post(lumkin::triggerEmote, BotEmote::wink);
  state.noteMessage = "Email sent to " + to + ".";
  state.view = IslandView::note;
  state.signalChange();
  // Without a timer the note simply stays up. The delayed call keeps a pointer to the bus, which
  // therefore has to live until it fires.
  if (services.after) {
    Bus* target = &bus;
    services.after(2, [target] { target->post(lumkin::islandCollapse); });
  }
}

/// The label and field of one row.
void mailField(ImDrawList* dl, ImVec2 at, float width, const char* label, const char* id, const std::string& placeholder,
               std::string& text) {
  // 12.5 px of text and 6 px above and below make 24.5. drawMail steps down by that same number
  // written out, so change both together.
  constexpr float h = 12.5f + 12;
  dl->AddRectFilled(at, {at.x + width, at.y + h}, IM_COL32(255, 255, 255, 15), 10);
  drawText(dl, {at.x + 10, at.y + 6}, 12.5f, hexColor("#80858E"), label);
  // The label column is 44 px wide, with 10 px before it and 8 px after, so the input starts 62 px
  // in. It loses another 10 px at the right: a row 300 px wide leaves an input of 228 px.
  ImGui::SetCursorScreenPos({at.x + 10 + 44 + 8, at.y + (h - ImGui::GetFrameHeight()) / 2});
  ImGui::PushItemWidth(width - 10 - 44 - 8 - 10);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, hexColor("#F5F6F8"));
  ImGui::InputTextWithHint(id, placeholder.c_str(), &text);
  ImGui::PopStyleColor(2);
  ImGui::PopItemWidth();
}

}  // namespace

void fillMailForm(MailScreen& screen, const AppState& state) {
  // Remembering the source, even when there is no draft, is what stops drawMail from refilling the
  // form each frame and overwriting the user's edits.
  screen.filledFrom = screen.voiceDraft;
  if (const auto& draft = screen.voiceDraft) {
    screen.to = draft->to;
    screen.subject = draft->subject.empty() ? droppedName(state) : draft->subject;
    screen.bodyText = draft->body;
    screen.statusMsg.clear();
    return;
  }
  // Only an empty subject is filled; text already typed, the recipient and the body stay
  // untouched.
  if (screen.subject.empty()) screen.subject = droppedName(state);
}

void cancelMail(MailScreen& screen, AppState& state, Bus& bus) {
  // A voice draft has no file-choice view to go back to here, so cancelling it discards the draft
  // and file and collapses the island. A hand-written mail keeps its fields and file and just
  // changes the view.
  if (screen.voiceDraft) {
    screen.voiceDraft.reset();
    state.voiceMailDraft.reset();
    state.droppedFile.reset();
    state.signalChange();
    bus.post(lumkin::islandCollapse);
    return;
  }
  state.view = IslandView::choose;
  state.signalChange();
}

std::string mailSubject(const MailScreen& screen, const AppState& state) {
  if (!screen.subject.empty()) return screen.subject;
  if (state.droppedFile && !state.droppedFile->name.empty()) return state.droppedFile->name;
  return "File";
}

bool postToResend(const ResendRequest& request, const std::string& caFile, const std::atomic<bool>* cancel) {
  platform::desktop::http::Request post;
  post.cancel = cancel;
  post.method = "POST";
  post.url = request.url;
  post.headers = request.headers;
  post.body = request.body;
  post.ca_file = caFile;
  post.timeout = std::chrono::seconds(60);
  auto answer = platform::desktop::http::send(post);
  // No answer at all, which covers a failed or cancelled transfer, counts the same as a status
  // that is not accepted: false.
  return answer && resendAccepted(answer->status);
}

std::function<void(const ResendRequest&, std::function<void(bool)>)> resendThroughHttps(MainQueue& queue,
                                                                                        std::string caFile) {
  // The queue is captured by reference, so it must outlive the returned function.
  return [&queue, caFile](const ResendRequest& request, std::function<void(bool)> done) {
    // The program's end lets the transfer go at once: the mail is not sent.
    const std::atomic<bool>* quitting = &queue.stoppingWork();
    // The request is captured by copy, because the caller's object may be gone by the time the
    // thread reads it. The work only computes the result; done is wrapped in the returned
    // function, so the screen is not touched from the worker thread.
    auto started = queue.offMain("pemma-resend", [caFile, request, done, quitting]() -> std::function<void()> {
      const bool accepted = postToResend(request, caFile, quitting);
      return [done, accepted] { done(accepted); };
    });
    // This calls done before the returned function itself returns, so callers must be ready for an
    // answer during their own call.
    if (!started) done(false);
  };
}

void sendMail(MailScreen& screen, AppState& state, Bus& bus, MailServices& services) {
  // This guard is what refuses a second press: the button stays clickable while a send runs.
  if (screen.isSending) return;
  if (screen.to.empty()) {
    screen.statusMsg = "Missing recipient.";
    return;
  }
  const std::string subject = mailSubject(screen, state);
  const auto key = services.secret ? services.secret("resend-api-key") : std::nullopt;
  const auto from = services.secret ? services.secret("resend-from") : std::nullopt;
  // A key without a sender stops here rather than falling through to the mail account or script.
  // Past this point, a key with no voice draft means that from is set too, which the dereference
  // below relies on.
  if (key && !from && !screen.voiceDraft) {
    screen.statusMsg = "Set sender address in Settings.";
    return;
  }
  const std::optional<std::string> file = state.droppedFile ? std::optional(state.droppedFile->path) : std::nullopt;
  // The recipient field can still be edited during a send, so the success note uses this copy of
  // the address the mail went to.
  const std::string to = screen.to;
  if (key && !screen.voiceDraft) {
    const std::string host = services.resendHost ? services.resendHost() : resendHost(Defaults::shared());
    auto request = resendRequest(host, *key, *from, to, subject, screen.bodyText, file);
    if (!request) {
      screen.statusMsg = request.error();
      return;
    }
    // Set before the call, since resend may answer at once and clear the flag; setting it
    // afterwards would leave the form stuck on "Sending…".
    screen.isSending = true;
    screen.statusMsg.clear();
    if (!services.resend) {
      screen.isSending = false;
      screen.statusMsg = "Resend error — check API key & sender.";
      return;
    }
    MailScreen* owner = &screen;
    AppState* st = &state;
    Bus* b = &bus;
    MailServices* sv = &services;
    services.resend(*request, [owner, st, b, sv, to](bool accepted) {
      owner->isSending = false;
      if (accepted) onSuccess(*owner, *st, *b, *sv, to);
      else owner->statusMsg = "Resend error — check API key & sender.";
    });
    return;
  }
  // Apple Mail: the attachment only when the file is still there.
  std::error_code ec;
  // The error code overload keeps a failed check from throwing; such a file counts as absent, and
  // the mail goes out without an attachment.
  const bool present = file && std::filesystem::exists(*file, ec);
  screen.isSending = true;
  screen.statusMsg.clear();
  const std::string script = mailScript(subject, to, screen.bodyText, present ? file : std::nullopt);
  if (services.accountSend) {
    MailScreen* owner = &screen;
    AppState* st = &state;
    Bus* b = &bus;
    MailServices* sv = &services;
    // An empty optional means success here, and a filled one carries the text for the status line.
    services.accountSend(to, subject, screen.bodyText, present ? file : std::nullopt,
                         [owner, st, b, sv, to](std::optional<std::string> error) {
                           owner->isSending = false;
                           if (error) owner->statusMsg = *error;
                           else onSuccess(*owner, *st, *b, *sv, to);
                         });
    return;
  }
  // This route waits for the script, so the flag is set and cleared within one call and no frame
  // is drawn in between.
  const auto error = services.runScript(script);
  screen.isSending = false;
  if (error) screen.statusMsg = *error;
  else onSuccess(screen, state, bus, services, to);
}

std::optional<ScreenEvent> drawMail(ImDrawList* dl, ImVec2 a, ImVec2 b, MailScreen& screen, AppState& state, Bus& bus,
                                    MailServices& services) {
  // Comparing with filledFrom catches a new draft that arrives while the form is already open. It
  // also differs after a draft is sent or cancelled, and that refill only touches an empty
  // subject.
  if (!screen.inView || screen.voiceDraft != screen.filledFrom) {
    screen.inView = true;
    fillMailForm(screen, state);
  }
  cardBackground(dl, a, b, Wash::none);
  const float left = a.x + 92, right = b.x - 18, width = right - left;
  float y = a.y + 8;
  drawText(dl, {left, y}, 12, hexColor("#F5F6F8"), "New email");
  drawText(dl, {left + 0.4f, y}, 12, hexColor("#F5F6F8"), "New email");
  if (state.droppedFile) {
    const float x = left + textWidth("New email", 12) + 6;
    drawText(dl, {x, y}, 12, hexColor("#8E939C"), fitText("with " + state.droppedFile->name, 12, right - x));
  }
  y += 12 + 6;
  mailField(dl, {left, y}, width, "To", "##mail-to", "name@example.com", screen.to);
  y += 24.5f + 6;
  mailField(dl, {left, y}, width, "Subject", "##mail-subject", state.droppedFile ? state.droppedFile->name : "Subject",
            screen.subject);
  y += 24.5f + 6;
  dl->AddRectFilled({left, y}, {right, y + 44 + 12}, IM_COL32(255, 255, 255, 15), 10);
  // The body box is 56 px high: 44 px of text with 6 px above and below.
  ImGui::SetCursorScreenPos({left + 10, y + 6});
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::InputTextMultiline("##mail-body", &screen.bodyText, {width - 20, 44});
  ImGui::PopStyleColor();
  y += 44 + 12 + 6;
  // The status line takes space only when it has text. The buttons sit 149 px below the card's top
  // without it (8 + 18 + 61 + 62) and 166 px with it.
  if (!screen.statusMsg.empty()) {
    drawText(dl, {left, y}, 11, hexColor("#FF8D97"), fitText(screen.statusMsg, 11, width));
    y += 11 + 6;
  }
  float w = 0;
  // The button reports its drawn width through w, which places Cancel, since "Sending…" and "Send"
  // differ in width.
  if (capsuleButton(dl, "mail-send", {left, y}, screen.isSending ? "Sending…" : "Send", ButtonLook::primary, true, &w))
    sendMail(screen, state, bus, services);
  if (capsuleButton(dl, "mail-cancel", {left + w + 8, y}, "Cancel", ButtonLook::secondary)) cancelMail(screen, state, bus);
  // Sending and cancelling act through the state and the bus, so there is no event to hand back.
  return std::nullopt;
}

}  // namespace pemma
