/*
 * Draws the chat prompt in immediate mode and turns its keys and clicks into sends, resets and
 * link events. Each frame, drawPrompt polls a pending dictation, handles shortcuts, lets
 * followChat pick a scroll target, has layOutChat bring the cached bubbles up to date, draws those
 * in sight, and ends with the header and input bar. sendPrompt is the one way out for a question:
 * to the linked Tarnwick chat, or into the history and the chat service. PromptScreen carries what
 * must outlast a frame, and followPromptModels has to run before drawPrompt.
 */
#include "PromptScreen.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailPlan.hpp>
#include <OlvaneKit/Mail/MailPlanAgent.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <utility>

#include "../Mail/MailPlanCard.hpp"
#include "DictationMenu.hpp"
#include "IslandControls.hpp"
#include "TarnwickViews.hpp"
#include <Pemma/Tarnwick/TarnwickChat.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>

#include <platform/text.hpp>

namespace pemma {

namespace {

// Used both for measuring and for drawing; if the two sizes differed, bubble heights would no
// longer fit their text.
constexpr float BUBBLE_TEXT = 12.5f;
constexpr float SPACING = 6;
// Shares the scrollTo field with message ids; drawPrompt reads it as the typing row while a state
// override is set.
constexpr std::string_view TYPING = "typing";

ImFont* font() { return ImGui::GetFont(); }

// A screen with its own agent uses it for measuring the card as well as drawing it, so both calls
// see the same run.
MailPlanAgent* planAgent(const PromptScreen& screen) {
  return screen.mailPlans ? screen.mailPlans : MailPlanAgent::program();
}

// The third argument sets no limit on the line length and the fourth is the wrap width, so the
// result is the height of the wrapped lines without insets. Drawing must wrap at the same width.
float wrappedHeight(std::string_view text, float size, float width) {
  return font()->CalcTextSizeA(size, FLT_MAX, width, text.data(), text.data() + text.size()).y;
}

/// A key by the island window's index (letters are their upper-case codes).
bool letterPressed(char upper) { return ImGui::IsKeyPressed(static_cast<unsigned char>(upper), false); }

/// The send button's arrow pointing up.
void arrowUp(ImDrawList* dl, ImVec2 centre, ImU32 color) {
  // The shaft is 9 points tall, and both strokes of the head meet its tip 4.5 points above the
  // centre.
  dl->AddLine({centre.x, centre.y + 4.5f}, {centre.x, centre.y - 4.5f}, color, 1.8f);
  dl->AddLine({centre.x - 4, centre.y - 0.5f}, {centre.x, centre.y - 4.5f}, color, 1.8f);
  dl->AddLine({centre.x + 4, centre.y - 0.5f}, {centre.x, centre.y - 4.5f}, color, 1.8f);
}

/// Lets the field go, so that it shows the screen's text when it takes the
/// keyboard again (an active field keeps its own copy).
void releaseField(PromptScreen& screen) {
  // sendPrompt and newConversation reach this too, so a missing ImGui context is tolerated. An id
  // of 0 is ImGui's "nothing active" and must not count as a match before the field was first
  // drawn.
  if (ImGui::GetCurrentContext() != nullptr && screen.fieldId != 0 && ImGui::GetActiveID() == screen.fieldId)
    ImGui::ClearActiveID();
}

// The screen's own chat, when set, wins over the shared one; sending, the enabled test and the
// text reports go through here and so agree on the chat.
TarnwickChat& linkChat(const PromptScreen& screen) {
  return screen.link.chat != nullptr ? *screen.link.chat : TarnwickChat::shared();
}

TarnwickSessions& linkSessions(const PromptScreen& screen) {
  return screen.link.sessions != nullptr ? *screen.link.sessions : TarnwickSessions::shared();
}

TarnwickLinkUi linkUi(const PromptScreen& screen) { return screen.link.ui ? *screen.link.ui : TarnwickLinkUi::program(); }

}  // namespace

// A link that has its own ui decides alone: with no feed folder there the prompt is unlinked,
// whatever the program's folder is.
bool promptLinked(const PromptScreen& screen) {
  return screen.link.ui ? screen.link.ui->feedFolder.has_value() : TarnwickFeed::folder().has_value();
}

// A field of spaces enables the button, yet sendPrompt trims and sends nothing for it.
bool promptSendEnabled(const PromptScreen& screen) {
  if (!sendEnabled(screen.text)) return false;
  return !promptLinked(screen) || linkChat(screen).target() != nullptr;
}

// No messages give 240, one gives 280, and two would give 320 but are capped at 300.
double promptIslandHeight(std::size_t messages) { return std::min(300.0, 240.0 + 40.0 * double(messages)); }

std::string_view promptPlaceholder(const std::vector<ChatMessage>& history) {
  return history.empty() ? "Ask me anything…" : "Continue…";
}

bool sendEnabled(std::string_view text) { return !text.empty(); }

std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

// Any override counts, not just thinking. The index test comes before the read of the message, so
// an index past the end of a filled history reads nothing.
bool isStreaming(const std::vector<ChatMessage>& history, std::size_t index, const std::optional<BotState>& stateOverride) {
  return stateOverride.has_value() && index + 1 == history.size() && history[index].role == ChatRole::assistant;
}

// Two steps a second: 10.2 s gives step 20 and the block, 10.7 s gives step 21 and the space.
std::string_view streamingCursor(double seconds) {
  const auto n = static_cast<long long>(std::floor(seconds * 2));
  return n % 2 == 0 ? "\xE2\x96\x8C" : " ";
}

// Without a subscription, in use or required, the model itself is the label; otherwise the command
// line tool's name appears in it.
std::string chatChipLabel(const AppState& state, const ChatModels* models) {
  const ChatProvider provider = state.chatProvider();
  const std::string name(info(provider).displayName);
  if (models == nullptr) return name;
  if (!models->usesSubscription(provider) && !subscriptionOnly(provider)) {
    const std::string model = models->model(provider);
    return model.empty() ? name : model;
  }
  const auto tool = models->subscriptionTool(provider);
  // With no tool known for the provider, its display name stands in.
  const std::string toolName = tool ? std::string(info(*tool).displayName) : name;
  if (provider == ChatProvider::anthropic) return models->model(provider) + " \xC2\xB7 " + toolName;
  return toolName;
}

// Order matters here: dictation is settled first, then the link is tested, and the local history
// is reached only when the prompt is unlinked.
void sendPrompt(PromptScreen& screen, AppState& state, ClaudeService& chat, MacDictation* dictation) {
  // A running dictation ends first; its final words may come on a later
  // frame, and the send goes then (`drawPrompt` polls it).
  screen.sendWhenDictated = false;
  if (dictation != nullptr && dictation->isRecording()) {
    // The finish is polled at once, so words that are ready go out in this same call; otherwise
    // the flag makes drawPrompt poll on later frames.
    dictation->beginFinish();
    auto done = dictation->pollFinish();
    if (!done) {
      screen.sendWhenDictated = true;
      return;
    }
    // The finished dictation replaces the whole field instead of being added to it.
    screen.text = *done;
  }
  if (promptLinked(screen)) {
    const std::optional<std::string> query = TarnwickChat::text(screen.text);
    if (!query) return;
    // The callback may run after the screen is gone, so it holds a plain pointer beside a weak
    // reference to the screen's alive flag. The screen must stay at the same address while a send
    // is under way.
    PromptScreen* owner = &screen;
    std::weak_ptr<bool> alive = screen.alive;
    // On arrival the alive test must come first, since the second test already reads the screen.
    // Then the field is compared with what was sent: if the user has typed something else
    // meanwhile, that text stays.
    linkChat(screen).send(*query, [owner, alive, query] {
      if (alive.expired() || TarnwickChat::text(owner->text) != query) return;
      // The field shows its own copy while it has the keyboard: it lets go
      // and takes the keyboard back with the empty text.
      owner->text.clear();
      releaseField(*owner);
      owner->focusField = true;
    });
    return;
  }
  std::string query = trimmed(screen.text);
  if (query.empty()) return;
  // The query is a copy of its own, so the field can be emptied here. Letting the field go next
  // drops the copy ImGui edits, which would otherwise go on showing the sent text.
  screen.text.clear();
  releaseField(screen);
  // The turn and the thinking override are both set before the change is signalled, so whoever
  // reads the state then sees the two together.
  state.chatHistory.push_back(chatMessage(ChatRole::user, query));
  state.stateOverride = BotState::thinking;
  state.signalChange();
  const std::optional<PromptContext> context = state.promptContext;
  PromptScreen* owner = &screen;
  chat.chat(query, context, state, [owner] { owner->focusField = true; });
}

// drawPrompt sets inView, so this must run first: after it, a screen that just came into view
// would look as if it had been there, and the list would not be asked for again. The provider is
// noted before the fetch, so later frames return early.
void followPromptModels(PromptScreen& screen, ChatModels& models, ChatProvider provider) {
  if (!screen.inView) screen.listSeen.reset();
  if (screen.listSeen == provider) return;
  screen.listSeen = provider;
  models.fetchModelsIfNeeded(provider);
}

void newConversation(PromptScreen& screen, AppState& state, ClaudeService& chat) {
  // A turn still answering would go on writing into the new conversation.
  chat.cancel();
  // Only the two states of a turn in progress are cleared; another override stays.
  if (state.stateOverride == BotState::thinking || state.stateOverride == BotState::working) state.stateOverride.reset();
  screen.text.clear();
  screen.selection.clear();
  releaseField(screen);
  state.chatHistory.clear();
  // The service keeps its own records of the conversation, so emptying the visible history alone
  // would leave the old turns in them.
  chat.conversationMessages.clear();
  chat.relayHistory.clear();
  // Parsed answers are stored by message id and nothing else in this code removes them, so they go
  // together with their history.
  screen.markdown.clear();
  screen.bubbles.clear();
  screen.focusField = true;
  state.signalChange();
}

// Compares the state with what the last frame saw and leaves a target in scrollTo, which the chat
// area uses up once it is drawn.
void followChat(PromptScreen& screen, const AppState& state) {
  const auto& history = state.chatHistory;
  const std::string lastContent = history.empty() ? std::string() : history.back().content;
  // The size catches a new message; the last content catches an answer that grows without adding
  // one.
  if (history.size() != screen.seenMessages || lastContent != screen.seenLastContent) {
    if (const ChatMessage* last = lastMessageWithContent(history)) screen.scrollTo = last->id;
  }
  // Runs after the history rule and so wins over it: a fresh question changes both the history and
  // the override, and the view goes to the typing row.
  if (state.stateOverride != screen.seenOverride) {
    if (state.stateOverride) screen.scrollTo = std::string(TYPING);
    else if (const ChatMessage* last = lastMessageWithContent(history)) screen.scrollTo = last->id;
  }
  // Stored on each call, whether or not something scrolled, so that one change triggers one
  // scroll.
  screen.seenMessages = history.size();
  screen.seenLastContent = lastContent;
  screen.seenOverride = state.stateOverride;
}

// Heights are cached per message, but the tops are summed anew on each call, so a bubble that
// grows moves those below it without measuring them again.
float layOutChat(PromptScreen& screen, const std::vector<ChatMessage>& history,
                 const std::optional<BotState>& stateOverride, float width) {
  auto& bubbles = screen.bubbles;
  if (width != screen.bubblesWidth) {
    bubbles.clear();
    screen.bubblesWidth = width;
  }
  // Entries already there keep their measurements; added ones start with height -1, which forces
  // the first measuring.
  bubbles.resize(history.size());
  // The whole text is compared because a change that keeps the length would slip past the length
  // test below.
  const bool lastChanged = !history.empty() && history.back().content != screen.bubblesLast;
  float y = 0;
  bool any = false;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const ChatMessage& m = history[i];
    BubbleLayout& bubble = bubbles[i];
    const bool streaming = isStreaming(history, i, stateOverride);
    if (bubble.height < 0 || bubble.id != m.id || bubble.length != m.content.size() || bubble.streaming != streaming ||
        (i + 1 == history.size() && lastChanged)) {
      bubble.id = m.id;
      bubble.length = m.content.size();
      bubble.streaming = streaming;
      ++screen.measured;
      if (m.content.empty()) {
        bubble.height = 0;
      } else if (m.role == ChatRole::user) {
        // 32 points stay free beside the bubble and 20 are its insets, 10 on either side: an area
        // 400 wide wraps at 348. drawPrompt repeats this sum and must match it.
        const float wrap = width - 32 - 20;
        bubble.textWidth = std::min(textWidth(m.content, BUBBLE_TEXT), wrap);
        bubble.height = wrappedHeight(m.content, BUBBLE_TEXT, wrap) + 12;
      } else if (streaming) {
        // Measured with the block cursor even while the blink shows a space, so the bubble's
        // height does not jump with the blink. The 8 is the gap at the right, the 16 the insets.
        bubble.height = wrappedHeight(mailReplyText(m.content) + "\xE2\x96\x8C", BUBBLE_TEXT, width - 8 - 16) + 12;
      } else {
        // The parsed view stays in the map, where drawPrompt finds it by the same id; an answer is
        // parsed here when it is measured, not on each frame.
        auto& view = screen.markdown[m.id];
        view.setMarkdown(mailReplyText(m.content));
        bubble.height = view.height(width - 8 - 16) + 12;
        // The plan is taken from the raw content, while the shown text goes through mailReplyText.
        // This happens once the answer no longer streams.
        auto split = MailPlanParser::extract(m.content);
        bubble.plan = split.plan ? std::make_shared<const MailPlan>(std::move(*split.plan)) : nullptr;
      }
      // Kept apart from height because the card's share is added below on each call; adding to
      // height itself would make the bubble grow frame after frame.
      bubble.textHeight = bubble.height;
      if (m.role == ChatRole::user || streaming || m.content.empty()) bubble.plan.reset();
    }
    // The plan card grows as its run is prepared and goes on: measured anew.
    if (bubble.plan)
      bubble.height = bubble.textHeight + mailPlanCard(nullptr, {}, width - 8 - 16, *bubble.plan, m.id, planAgent(screen)) + 6;
    // A gap goes before a filled bubble that follows another, so empty messages leave none.
    // Heights 30, 0 and 20 get tops 0, 30 and 36, and the total is 56.
    if (bubble.height > 0) {
      if (any) y += SPACING;
      any = true;
    }
    bubble.top = y;
    y += bubble.height;
  }
  // Stored after the loop, which still needed the comparison with the old text.
  if (lastChanged) screen.bubblesLast = history.back().content;
  return y;
}

// Both edges count as inside. With bubbles 30 high at 0, 36 and 72, the range 31 to 40 skips the
// first, takes the second and stops before the third, giving {1, 2}. Empty messages may fall
// within the range, so the caller skips them.
std::pair<std::size_t, std::size_t> visibleBubbles(const std::vector<BubbleLayout>& bubbles, float top, float bottom) {
  // Tops and bottoms both grow along the list, so two binary searches do.
  const auto first = std::partition_point(bubbles.begin(), bubbles.end(),
                                          [top](const BubbleLayout& b) { return b.top + b.height < top; });
  const auto last = std::partition_point(first, bubbles.end(), [bottom](const BubbleLayout& b) { return b.top <= bottom; });
  return {std::size_t(first - bubbles.begin()), std::size_t(last - bubbles.begin())};
}

// Rises fast and then eases: at 0.125 s it is 0.75. It falls the same way, at 0.6 s to 0.25, and
// is 0 from 0.75 s on.
float chipGlowAt(double elapsed) {
  if (elapsed < 0) return 0;
  if (elapsed < 0.25) {
    const double p = elapsed / 0.25;
    return float(std::min(1.0, 1 - (1 - p) * (1 - p)));
  }
  if (elapsed < 0.45) return 1;
  const double p = (elapsed - 0.45) / 0.3;
  return p >= 1 ? 0 : float((1 - p) * (1 - p));
}

float ChipGlow::at(const PromptContext& shown, int frame, double now) {
  // A chip drawn in frames 10 and 11 goes on glowing; drawn in 10 and next in 12, it starts over.
  if (!context || *context != shown || frame > lastFrame + 1) {
    context = shown;
    shownAt = now;
  }
  // Must be noted on each call, or the next frame would look like a gap and restart the glow.
  lastFrame = frame;
  return chipGlowAt(now - shownAt);
}

// Returns the width without the swell, so whatever is placed by it does not shift while the chip
// glows.
float contextChip(ImDrawList* dl, ImVec2 origin, const PromptContext& context, float glow) {
  const std::string label = contextLabel(context);
  constexpr float baseSize = 11.5f;
  // Left inset 10, dot 7, gap 6, label, right inset 10; the dot and label below are placed by the
  // same numbers.
  const float baseW = 10 + 7 + 6 + textWidth(label, baseSize) + 10;
  const float baseH = baseSize + 8;
  // Swollen about its centre by up to 6 %.
  const float scale = 1 + 0.06f * glow;
  const float size = baseSize * scale;
  const float w = baseW * scale, h = baseH * scale;
  // Half of the growth goes to either side: a chip 100 wide at full glow is 106 wide and starts 3
  // points further left.
  const ImVec2 at{origin.x - (w - baseW) / 2, origin.y - (h - baseH) / 2};
  dl->AddRectFilled(at, {at.x + w, at.y + h}, IM_COL32(255, 255, 255, 26), h / 2);
  if (glow > 0) dl->AddRect(at, {at.x + w, at.y + h}, IM_COL32(255, 255, 255, int(255 * 0.75f * glow)), h / 2, 0, 1.5f);
  // The dot's rainbow, corner to corner.
  const ImVec2 dot{at.x + (10 + 3.5f) * scale, at.y + h / 2};
  static constexpr std::string_view stops[] = {"#FF6B5B", "#F7B32B", "#2DD4A7", "#38BDF8", "#A78BFA"};
  // Five overlapping circles run from 2.5 points above left of the centre to 2.5 below right. The
  // middle one has radius 3.5 and the outer two 2.3, which rounds the whole into one dot.
  for (int i = 0; i < 5; ++i) {
    const float t = float(i) / 4;
    dl->AddCircleFilled({dot.x - 2.5f + 5 * t, dot.y - 2.5f + 5 * t}, 3.5f - 1.2f * std::abs(t - 0.5f) * 2, hexColor(stops[i]));
  }
  drawText(dl, {at.x + (10 + 7 + 6) * scale, at.y + 4 * scale}, size, hexColor("#F1F2F4"), label);
  return baseW;
}

std::optional<ScreenEvent> drawPrompt(ImDrawList* dl, ImVec2 a, ImVec2 b, PromptScreen& screen, AppState& state,
                                      ClaudeService& chat, MacDictation* dictation) {
  std::optional<ScreenEvent> event;
  if (!screen.inView) {
    // Shown: the field takes the keyboard and the chat opens at its end.
    screen.inView = true;
    screen.focusField = true;
    // The seen values are set to the present state, so followChat finds no change in this frame
    // and the scroll to the last message stands.
    screen.seenMessages = state.chatHistory.size();
    screen.seenLastContent = state.chatHistory.empty() ? std::string() : state.chatHistory.back().content;
    screen.seenOverride = state.stateOverride;
    if (!state.chatHistory.empty()) screen.scrollTo = state.chatHistory.back().id;
  }
  if (screen.sendWhenDictated && dictation != nullptr)
    if (auto done = dictation->pollFinish()) {
      screen.text = *done;
      // No dictation is passed, as its words are already in the field and it must not be finished
      // a second time. The call also clears the waiting flag.
      sendPrompt(screen, state, chat, nullptr);
    }
  const ImGuiIO& io = ImGui::GetIO();
  // Ctrl+C copies a bubble's selection unless the field has one of its own
  // (the field may have taken the keyboard back when an answer ended: it
  // lets go, so that it does not copy over it).
  const bool fieldActive = screen.fieldId != 0 && ImGui::GetActiveID() == screen.fieldId;
  const ImGuiInputTextState* field = fieldActive ? ImGui::GetInputTextState(screen.fieldId) : nullptr;
  // Without a selection in the field the bubble's selection is copied; with one, ImGui's own copy
  // is left to work.
  if (io.KeyCtrl && !io.KeyShift && !io.KeyAlt && letterPressed('C') && !screen.selection.empty() &&
      !(field != nullptr && field->HasSelection())) {
    for (const ChatMessage& m : state.chatHistory)
      if (m.id == screen.selection.owner && m.role == ChatRole::user)
        if (std::string text = selectedText(screen.selection, m.id, m.content); !text.empty()) {
          releaseField(screen);
          screen.copy(text);
        }
  }
  if (io.KeyCtrl && io.KeyShift && !io.KeyAlt) {
    if (keyPressed(ImGuiKey_Enter)) sendPrompt(screen, state, chat, dictation);
    if (letterPressed('K')) newConversation(screen, state, chat);
  }
  // Comes after the keys, so a question sent by shortcut in this frame already sets the scroll
  // target for it.
  followChat(screen, state);

  const ImVec2 cardB{b.x, b.y - 10};
  cardBackground(dl, a, cardB, Wash::indigo);
  const float left = a.x + 84, right = b.x - 16;
  float top = a.y + 12;
  const float bottom = cardB.y - 14;

  if (state.promptContext) {
    contextChip(dl, {left, top + 4}, *state.promptContext,
                screen.chipGlow.at(*state.promptContext, ImGui::GetFrameCount(), ImGui::GetTime()));
    // 4 above the chip, 11.5 + 8 for its height without the swell, and the gap: 29.5 points. The
    // middle part repeats contextChip's own height and must change with it.
    top += 4 + 11.5f + 8 + SPACING;
  }

  // The input bar at the bottom, the header row over it.
  const float barH = 30;
  // Laid out from the bottom up: with the bottom at 300 the bar starts at 270, the header at 245,
  // and the chat ends at 239.
  const ImVec2 barA{left, bottom - barH}, barB{right, bottom};
  const float headerH = 19;
  const float headerTop = barA.y - SPACING - headerH;
  const float chatBottom = headerTop - SPACING;

  // The chat area.
  const auto& history = state.chatHistory;
  // With 8 points or fewer left the chat is skipped, and a scroll target waits until the area is
  // drawn again.
  if (!history.empty() && chatBottom - top > 8) {
    const float areaW = right - left;
    const float areaH = chatBottom - top;
    ImGui::SetCursorScreenPos({left, top});
    // Without padding the child's content is exactly as wide as the area the bubbles are measured
    // for.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::BeginChild("##chat", {areaW, areaH}, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    // This point moves with the scrolling, so drawing relative to it scrolls the bubbles.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float now = float(ImGui::GetTime());
    // Must precede the scrolling and the search for visible bubbles, which both read the tops and
    // heights it sets.
    const float messagesH = layOutChat(screen, history, state.stateOverride, areaW);
    // A plan card that grows under the last answer (prepared, running) stays in sight.
    if (!screen.bubbles.empty() && screen.bubbles.back().plan) {
      // A new target is set only when the height changed, so a card at rest leaves the user's own
      // scrolling alone.
      if (screen.bubbles.back().height != screen.lastPlanHeight) screen.scrollTo = screen.bubbles.back().id;
      screen.lastPlanHeight = screen.bubbles.back().height;
    }
    const bool anyBubble = messagesH > 0;
    float y = 2 + messagesH;
    const float typingTop = y + (anyBubble ? SPACING : 0);
    if (state.stateOverride) y = typingTop + 13;
    y += 2;
    // Shapes put straight on the draw list take no room in the layout; this item gives the child
    // its full height, without which it could not scroll.
    ImGui::Dummy({areaW, y});
    if (screen.scrollTo) {
      // The target is the bottom edge of the typing row or bubble; -1 means that nothing matches,
      // and the view stays.
      float target = state.stateOverride && *screen.scrollTo == TYPING ? typingTop + 13 : -1;
      for (const BubbleLayout& bubble : screen.bubbles)
        if (bubble.height > 0 && bubble.id == *screen.scrollTo) target = 2 + bubble.top + bubble.height;
      // Brings that edge to the area's bottom with 2 points to spare: an edge at 300 in an area
      // 200 high scrolls to 102. ImGui applies it on the next frame.
      if (target >= 0) ImGui::SetScrollY(std::max(0.0f, target + 2 - areaH));
      screen.scrollTo.reset();
    }
    // Counted in milliseconds so that the fraction survives: whole seconds would hide the
    // half-second blink.
    const double since2001 = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()) /
                                 1000.0 -
                             978307200.0;
    bool pressedText = false;
    // Only the messages in sight are drawn.
    const float scrolled = ImGui::GetWindowPos().y - origin.y;
    // The bubbles start 2 points below the content's top, so the scrolled range is moved by 2 into
    // their coordinates.
    const auto [first, last] = visibleBubbles(screen.bubbles, scrolled - 2, scrolled - 2 + areaH);
    for (std::size_t index = first; index < last; ++index) {
      const BubbleLayout& bubble = screen.bubbles[index];
      if (bubble.height <= 0) continue;
      const float by = origin.y + 2 + bubble.top;
      const ChatMessage& m = history[index];
      if (m.role == ChatRole::user) {
        const float maxW = areaW - 32 - 20;
        const float textW = bubble.textWidth;
        const ImVec2 p{origin.x + areaW - textW - 20, by};
        cdl->AddRectFilled(p, {p.x + textW + 20, by + bubble.height}, IM_COL32(255, 255, 255, 33), 12);
        const ImVec2 textAt{p.x + 10, by + 6};
        // The call must run for each visible user bubble, which |= ensures; a short-circuiting
        // "or" would skip those after the pressed one. It comes before the text, so the highlight
        // lies under the letters.
        pressedText |= selectableText(cdl, screen.selection, m.id, m.content, textAt, BUBBLE_TEXT, maxW, p,
                                      {p.x + textW + 20, by + bubble.height}, hexColor("#3B82F6", 0.45f));
        drawText(cdl, textAt, BUBBLE_TEXT, hexColor("#F1F2F4"), m.content, maxW);
      } else {
        const float w = areaW - 8;
        cdl->AddRectFilled({origin.x, by}, {origin.x + w, by + bubble.height}, IM_COL32(255, 255, 255, 13), 8);
        if (bubble.streaming) {
          const std::string shown = mailReplyText(m.content) + std::string(streamingCursor(since2001));
          drawText(cdl, {origin.x + 8, by + 6}, BUBBLE_TEXT, hexColor("#B0B5BE"), shown, w - 16);
        } else if (auto link = screen.markdown[m.id].draw(cdl, {origin.x + 8, by + 6}, w - 16)) {
          event = ScreenEvent{ScreenEvent::Kind::openLink, *link, std::nullopt};
        }
        // The card starts where the text's lower inset would, 6 points above textHeight. With a
        // text part of 40 and a card of 50 it spans 34 to 84 in a bubble 96 high.
        if (bubble.plan && !bubble.streaming)
          mailPlanCard(cdl, {origin.x + 8, by + bubble.textHeight - 6}, w - 16, *bubble.plan, m.id, planAgent(screen));
      }
    }
    // A press anywhere but on a user's text ends its selection; one on it
    // takes the keyboard from the field, so that Ctrl+C copies the selection.
    if (ImGui::IsMouseClicked(0) && !pressedText) screen.selection.clear();
    if (pressedText) {
      releaseField(screen);
      // Also drops a request made earlier in this frame, or the field would take the keyboard
      // straight back.
      screen.focusField = false;
    }
    if (state.stateOverride) {
      // Three dots pulsing in a wave, each 0.14 s behind its neighbour.
      for (int i = 0; i < 3; ++i) {
        // A full wave lasts 0.9 s, and the radius swings between 1.5 and 3 points.
        const float phase = (now - 0.14f * float(i)) / 0.45f;
        const float scale = 0.9f + 0.3f * std::sin(phase * 3.14159f);
        cdl->AddCircleFilled({origin.x + 2 + 2.5f + 9 * float(i), origin.y + typingTop + 6.5f}, 2.5f * scale,
                             hexColor("#6B7079"));
      }
    }
    // ImGui wants this call whatever BeginChild returned, which is why its result is not tested.
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }

  // The model chip at the header's trailing end; beside Tarnwick, its session picker.
  const bool linked = promptLinked(screen);
  if (linked) {
    drawTarnwickChatPicker(dl, right - 10, headerTop, headerH, a.y + 4, screen.tarnwickPicker, linkChat(screen),
                           linkSessions(screen).projects(), linkUi(screen));
  } else {
    screen.tarnwickPicker.moving = false;
    const std::string label = chatChipLabel(state, screen.models);
    // The sum of the parts placed below: inset 8, dot 6, gap 5, label, gap 5, chevron 6, inset 8.
    const float chipW = 8 + 6 + 5 + textWidth(label, 10.5f, Weight::medium) + 5 + 6 + 8;
    const ImVec2 chipA{right - 10 - chipW, headerTop};
    const ImVec2 chipB{chipA.x + chipW, headerTop + headerH};
    dl->AddRectFilled(chipA, chipB, IM_COL32(255, 255, 255, 15), headerH / 2);
    dl->AddCircleFilled({chipA.x + 8 + 3, chipA.y + headerH / 2}, 3, hexColor(info(state.chatProvider()).accentHex));
    drawText(dl, {chipA.x + 8 + 6 + 5, chipA.y + 4}, 10.5f, hexColor("#7B8089"), label, Weight::medium);
    const float cx = chipB.x - 8 - 3, cy = chipA.y + headerH / 2;
    const ImU32 chevron = hexColor("#5C6370");
    dl->AddTriangleFilled({cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy - 4}, chevron);
    dl->AddTriangleFilled({cx - 3, cy + 1}, {cx + 3, cy + 1}, {cx, cy + 4}, chevron);
    ImGui::SetCursorScreenPos(chipA);
    if (ImGui::InvisibleButton("##model-chip", {chipW, headerH})) screen.showModelPicker = !screen.showModelPicker;
    screen.chipRight = chipB.x;
    screen.chipTop = chipA.y;
    screen.cardBottom = b.y;
    // The mail switch, in the model chip's style: on, the chat's requests
    // carry the user's inbox. Clicking it leaves the keyboard in the field.
    const MailController* mail = MailController::program();
    // The screen's own answer, when set, replaces the program's controller; a missing controller
    // counts as no mail.
    if (screen.mailAccountSet ? screen.mailAccountSet() : (mail && mail->isMailRunning)) {
      const float mailW = 10 + textWidth("Mail", 10.5f, Weight::medium) + 10;
      const ImVec2 mailA{chipA.x - 6 - mailW, headerTop};
      const ImVec2 mailB{chipA.x - 6, headerTop + headerH};
      const bool on = state.chatMailMode;
      dl->AddRectFilled(mailA, mailB, on ? hexColor("#2F8CFF", 0.28f) : IM_COL32(255, 255, 255, 15), headerH / 2);
      drawText(dl, {mailA.x + 10, mailA.y + 4}, 10.5f, on ? hexColor("#F5F6F8") : hexColor("#7B8089"), "Mail",
               Weight::medium);
      ImGui::SetCursorScreenPos(mailA);
      if (ImGui::InvisibleButton("##mail-chip", {mailW, headerH})) {
        state.chatMailMode = !state.chatMailMode;
        screen.focusField = true;
      }
    } else {
      // With no chip to switch it off, a mode left on would stay on unseen, so it is cleared.
      state.chatMailMode = false;
    }
  }

  // The input bar: field, microphone, send.
  dl->AddRectFilled(barA, barB, IM_COL32(255, 255, 255, 18), 12);
  const float sendD = 22;
  // Placed from the right, the field taking what is left: in a bar 300 wide the send button starts
  // at 268, the microphone at 242, and the field gets 224.
  const ImVec2 sendAt{barB.x - 10 - sendD, barA.y + (barH - sendD) / 2};
  const ImVec2 micAt{sendAt.x - 8 - 18, barA.y + (barH - 18) / 2};
  const float fieldW = micAt.x - 8 - (barA.x + 10);
  // Covers the bar's padding as well as the field, up to the microphone.
  if (ImGui::IsMouseClicked(0) && ImGui::IsMouseHoveringRect(barA, {micAt.x, barB.y})) screen.focusField = true;

  ImGui::SetCursorScreenPos({barA.x + 10, barA.y + (barH - ImGui::GetFrameHeight()) / 2});
  ImGui::PushItemWidth(fieldW);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, hexColor("#F1F2F4"));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, hexColor("#6B7079"));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  // Applies to the next widget, so it must stay directly before the input field with nothing
  // submitted between them.
  if (screen.focusField) ImGui::SetKeyboardFocusHere();
  // Cleared before the field and the buttons run, so a request they lead to is kept for the next
  // frame.
  screen.focusField = false;
  const std::string placeholder(promptPlaceholder(history));
  // Escape lets the field go and the island stays; what was typed stays too
  // (the field alone would put back the text it had when it took the keyboard).
  const bool letGo = screen.fieldId != 0 && ImGui::GetActiveID() == screen.fieldId && keyPressed(ImGuiKey_Escape);
  // Copied before the field runs, because on Escape the field writes its old text into
  // screen.text.
  std::string typed = letGo ? screen.text : std::string();
  const bool entered = ImGui::InputTextWithHint("##prompt", placeholder.c_str(), &screen.text,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  // ImGui reports the id of the last item, so this must follow the field before another widget is
  // submitted.
  screen.fieldId = ImGui::GetItemID();
  if (letGo) screen.text = std::move(typed);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  ImGui::PopItemWidth();
  if (entered) sendPrompt(screen, state, chat, dictation);

  dictationButton(dl, micAt, "prompt-mic", dictation, screen.text);

  // Asked after the field and the microphone, so the button reflects text that came or went in
  // this frame.
  const bool enabled = promptSendEnabled(screen);
  ImGui::SetCursorScreenPos(sendAt);
  // The button is submitted even when disabled, so it keeps its place and a press on it simply has
  // no effect.
  const bool sendClicked = ImGui::InvisibleButton("##send", {sendD, sendD}) && enabled;
  const float alpha = enabled ? 1.0f : 0.35f;
  dl->AddCircleFilled({sendAt.x + sendD / 2, sendAt.y + sendD / 2}, sendD / 2, hexColor("#F5F6F8", alpha));
  arrowUp(dl, {sendAt.x + sendD / 2, sendAt.y + sendD / 2}, hexColor("#0B0C0E", alpha));
  if (sendClicked) sendPrompt(screen, state, chat, dictation);
  // Linked, every change of the field (typed, dictated or emptied after a
  // send) reaches the chat, which pins or lets go of its target.
  if (linked && screen.text != screen.linkSeen) {
    // Takes the old text and stores the new one in one step, so the same change is not reported
    // again. linkSeen stands still while unlinked, so the first linked frame reports whatever
    // differs from the last linked text.
    const std::string before = std::exchange(screen.linkSeen, screen.text);
    linkChat(screen).textChanged(before, screen.text);
  }
  return event;
}

}  // namespace pemma
