#pragma once
// The chat prompt of the open island: the context chip, the conversation as
// bubbles (the assistant's as markdown), the model chip and the input bar
// with its microphone and send buttons. The history lives in AppState; the
// screen keeps only the field's text and its view state. A question goes to
// the chat service, which appends the answer (or fails onto the note
// screen). Control+Shift+Return sends and Control+Shift+K starts a new
// conversation (Command as Control+Shift), only while the prompt shows.

#include <OlvaneKit/Agents/ChatRecords.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChatMarkdown.hpp"
#include "ScreenEvent.hpp"
#include "TarnwickViews.hpp"
#include "TextSelection.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;
class ChatModels;
class ClaudeService;
class MacDictation;
class MailPlanAgent;
struct MailPlan;
class TarnwickChat;
class TarnwickSessions;

/// One message as the chat area laid it out.
struct BubbleLayout {
  std::string id;
  std::size_t length = 0;
  bool streaming = false;
  float top = 0;     ///< from the chat area's top
  float height = -1;  ///< 0 for an empty message, which is not drawn; -1 before it is measured
  float textWidth = 0;  ///< a user's bubble: its text's width, at most the wrap width
  float textHeight = 0;  ///< an answer's text with its insets; the plan card goes under it
  std::shared_ptr<const MailPlan> plan;  ///< the mail plan the answer carries
};

/// Where the prompt sends while Pemma runs beside Tarnwick: it is linked
/// when the link's feed folder is known. Unset parts are the program's
/// (TARNWICK_PEMMA_FEED, the shared chat and sessions, the inbox).
struct PromptLink {
  TarnwickChat* chat = nullptr;
  TarnwickSessions* sessions = nullptr;
  std::optional<TarnwickLinkUi> ui;
};

/// A chip's arrival, remembered across frames: a chip that shows for a new
/// context, or again after a frame without it, glows anew.
struct ChipGlow {
  std::optional<PromptContext> context;
  int lastFrame = -10;
  double shownAt = 0;
  /// The glow for a chip of `context` drawn in `frame` at `now` (seconds).
  float at(const PromptContext& shown, int frame, double now);
};

struct PromptScreen {
  /// Puts text on the clipboard (the island's screens point it at theirs).
  std::function<void(const std::string&)> copy = [](const std::string& text) { ImGui::SetClipboardText(text.c_str()); };
  /// The part of a user's own bubble selected with the mouse, copied with
  /// Ctrl+C while the field does not have the keyboard.
  TextSelection selection;
  /// The chat's model lists and choices (the chip's text), when known.
  const ChatModels* models = nullptr;
  std::string text;
  bool focusField = false;  ///< the field takes the keyboard next frame
  bool sendWhenDictated = false;  ///< sent once the dictation's final words are in
  unsigned fieldId = 0;     ///< the field's ImGui id, once drawn
  bool showModelPicker = false;
  /// Whether a mail account is set up: the "Mail" chip beside the model
  /// chip is shown only then (the program's inbox controller answers).
  std::function<bool()> mailAccountSet;
  /// The agent that prepares and runs the plans of mail answers (null: the
  /// program's).
  MailPlanAgent* mailPlans = nullptr;
  /// Beside Tarnwick: the session picker in place of the model chip.
  TarnwickChatPicker tarnwickPicker;
  PromptLink link;
  /// The field's text as the linked chat last saw it.
  std::string linkSeen;
  /// Gone with the screen: a send that ends later no longer touches the field.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  /// Where the model chip was last drawn (the picker opens above it) and
  /// the card's bottom, in screen points.
  float chipRight = 0, chipTop = 0, cardBottom = 0;
  /// The provider the open picker last loaded the list for.
  std::optional<ChatProvider> pickerSeen;
  /// The provider the shown screen last asked the list of.
  std::optional<ChatProvider> listSeen;
  bool inView = false;
  ChipGlow chipGlow;
  /// Where the chat area scrolls next: a message id, or "typing".
  std::optional<std::string> scrollTo;
  // What the last frame saw, for the scroll rules.
  std::size_t seenMessages = 0;
  std::string seenLastContent;
  std::optional<BotState> seenOverride;
  /// The parsed answers, by message id.
  std::map<std::string, ChatMarkdownView> markdown;
  /// The chat area's layout, one entry per message of the history, kept
  /// across frames; see `layOutChat`.
  std::vector<BubbleLayout> bubbles;
  float bubblesWidth = -1;  ///< the chat area's width they were laid out for
  std::string bubblesLast;  ///< the last message's content they saw
  int measured = 0;         ///< messages measured so far (for checks that it is not per frame)
  float lastPlanHeight = 0;  ///< the last answer's height with its plan card, last frame
};

/// Lays the history out in `screen.bubbles` for a chat area `width` wide.
/// Only a message whose id, length or streaming look changed is measured
/// again (the last message is also compared whole, as it is the one an
/// answer streams into); a new width measures all. Returns the height of
/// the messages and the gaps between them.
float layOutChat(PromptScreen& screen, const std::vector<ChatMessage>& history,
                 const std::optional<BotState>& stateOverride, float width);

/// The entries of `bubbles` that reach into [top, bottom] (in the chat
/// area's own coordinates), as a range of indices [first, last).
std::pair<std::size_t, std::size_t> visibleBubbles(const std::vector<BubbleLayout>& bubbles, float top, float bottom);

/// The island's height on the prompt: 240 points and 40 per message, at
/// most 300.
double promptIslandHeight(std::size_t messages);

/// "Ask me anything…" for an empty history, else "Continue…".
std::string_view promptPlaceholder(const std::vector<ChatMessage>& history);

/// The send button takes presses unless the field is empty (spaces count
/// as text).
bool sendEnabled(std::string_view text);

/// White space and line breaks cut from both ends.
std::string trimmed(std::string_view text);

/// Whether message `index` of the history is the answer still arriving.
bool isStreaming(const std::vector<ChatMessage>& history, std::size_t index, const std::optional<BotState>& stateOverride);

/// The streaming cursor at `seconds` since 1 January 2001: "▌" for even
/// half-seconds, " " for odd ones.
std::string_view streamingCursor(double seconds);

/// The model chip's text for the provider in use: its model, or through a
/// subscription the command line's name ("opus · Claude Code" for
/// Anthropic); the provider's name without model lists.
std::string chatChipLabel(const AppState& state, const ChatModels* models = nullptr);

/// Whether the prompt is linked to Tarnwick (its feed folder is known).
bool promptLinked(const PromptScreen& screen);

/// The send button takes presses with text in the field and, while linked,
/// a session to send to.
bool promptSendEnabled(const PromptScreen& screen);

/// Sends the field: a running dictation is finished into the field first;
/// a blank text sends nothing. Linked, the trimmed text goes to Tarnwick's
/// session through the chat, and the field empties once it arrived unless
/// its text changed meanwhile; the history is not touched. Otherwise the
/// user's turn goes to the history, the mascot thinks, and the chat
/// service takes the turn.
void sendPrompt(PromptScreen& screen, AppState& state, ClaudeService& chat, MacDictation* dictation);

/// Empties the field, the history and the service's records; the context
/// stays.
void newConversation(PromptScreen& screen, AppState& state, ClaudeService& chat);

/// Asks for the provider's model list when the screen comes into view and
/// when the provider changes while it shows, so that a stored model the
/// list lacks is replaced before the question is sent. Call before drawing.
void followPromptModels(PromptScreen& screen, ChatModels& models, ChatProvider provider);

/// Applies the scroll rules for what changed since the last frame: a
/// changed history scrolls to the last message with content, a new
/// override to the typing row, a cleared one back to the last message.
void followChat(PromptScreen& screen, const AppState& state);

/// Draws the prompt in [a, b] and handles its keys; a clicked safe link
/// comes back as an event.
std::optional<ScreenEvent> drawPrompt(ImDrawList* dl, ImVec2 a, ImVec2 b, PromptScreen& screen, AppState& state,
                                      ClaudeService& chat, MacDictation* dictation);

/// The strength (0 to 1) of a context chip's arrival glow `elapsed`
/// seconds after it first showed: up over 0.25 s, held, and from 0.45 s
/// down over 0.3 s.
float chipGlowAt(double elapsed);

/// The context chip at `at` (its width returned): the rainbow dot and the
/// label on a capsule, with its ring and a slight swell while `glow` is on.
float contextChip(ImDrawList* dl, ImVec2 at, const PromptContext& context, float glow = 0);

}  // namespace pemma
