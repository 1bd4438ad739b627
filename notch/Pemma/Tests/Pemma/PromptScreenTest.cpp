// The chat prompt in headless frames: the derived values, a turn through a
// scripted chat service that streams, the failure path of the program's
// service, the scroll rules, the keys, and markdown parsed into blocks.

#include <Pemma/Screens/ChatMarkdown.hpp>
#include <Pemma/Screens/DictationMenu.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <Pemma/Tarnwick/TarnwickChat.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>

#include "LinkTestSupport.hpp"
#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using pemma_test::ScreenFrames;

// The two corners every draw in the tests below is given, save the ones that pass a narrower right
// edge. The click positions are worked out from them by hand, so a change here moves those clicks
// too.
const ImVec2 A{0, 40};
const ImVec2 B{624, 292};  // the island at 300 points, below its header

/// A chat service that answers with `chunks`, one per `step`, the way a
/// streaming back-end fills its message.
class ScriptedChat final : public ClaudeService {
 public:
  // What one chat() call was given, kept so that a test can check the trimmed query and the
  // context that went with it.
  struct Call {
    std::string query;
    std::optional<PromptContext> context;
  };
  // Two chunks make a turn of three steps: step() returns true for "Hel", true for the rest, and
  // false on the third call, which ends the turn.
  std::vector<std::string> chunks{"Hel", "lo, **world**"};
  std::vector<Call> calls;

  // Opens the turn and streams nothing yet, so a test can look at the state while the answer is
  // still empty. The address of `state` is kept until the turn ends, so it has to outlive the last
  // step(). A second call before then replaces the running turn, whose `done` is not run.
  void chat(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
            std::function<void()> done) override {
    calls.push_back({query, context});
    state_ = &state;
    done_ = std::move(done);
    next_ = 0;
    soFar_.clear();
    id_ = beginStreamedAnswer(state);
  }
  /// Streams the next chunk; after the last, ends the turn. False when over.
  bool step() {
    // No turn is open: either chat() was not called or the last step already ended it. Further
    // calls change nothing.
    if (state_ == nullptr) return false;
    if (next_ < chunks.size()) {
      // streamAnswer takes the whole text so far, not the new piece, so the chunks are joined here
      // first: "Hel", then "Hello, **world**".
      soFar_ += chunks[next_++];
      streamAnswer(*state_, id_, soFar_);
      return true;
    }
    // The answer is closed before the done action runs, so that action sees a finished turn.
    endAnswer(*state_);
    if (done_) done_();
    state_ = nullptr;
    return false;
  }

 private:
  // Also the mark of an open turn: set by chat(), null again after the step that ends it.
  AppState* state_ = nullptr;
  std::function<void()> done_;
  std::string id_;
  std::string soFar_;
  std::size_t next_ = 0;
};

// Takes the id last, while ChatMessage is filled in the order id, role, content. A test can then
// leave the id, which matters least to it, at the end.
ChatMessage msg(ChatRole role, std::string content, std::string id) { return ChatMessage{std::move(id), role, std::move(content)}; }

// The prompt screen on test state, with the outside world replaced: the chat is scripted, screen
// events are collected, and commands to launch are noted instead of run. The tests reach the
// screen through whole island draws, so the routing to the prompt view is exercised as well.
class Prompt : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  // Shared with screens.chat from SetUp on, so a test steps the same service that the screen sends
  // to.
  std::shared_ptr<ScriptedChat> chat = std::make_shared<ScriptedChat>();
  std::vector<ScreenEvent> events;
  std::vector<std::vector<std::string>> launched;
  ScreenFrames frames;

  void SetUp() override {
    screens.chat = chat;
    screens.onEvent = [this](const ScreenEvent& e) { events.push_back(e); };
    screens.launch = [this](const platform::process::Command& c) { launched.push_back(c.argv); };
    state.view = IslandView::prompt;
  }
  // Needs a current ImGui window for its draw list, so it has to run inside a frame; tests hand
  // drawer() to `frames` instead of calling this directly.
  bool draw() { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B); }
  auto drawer() {
    return [this] { return this->draw(); };
  }
  /// A frame with Control and Shift held and the key `index` down.
  void commandKey(int index) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = io.KeyShift = true;
    io.KeysDown[index] = true;
    frames.frame(drawer());
    io.KeyCtrl = io.KeyShift = false;
  }
};

// The island grows with the number of messages, 240 for none, 280 for one and 300 for two, and
// stays at 300 from there: 40 messages give 300 as well.
TEST(PromptValues, HeightPlaceholderSendAndTrim) {
  EXPECT_EQ(promptIslandHeight(0), 240);
  EXPECT_EQ(promptIslandHeight(1), 280);
  EXPECT_EQ(promptIslandHeight(2), 300);
  EXPECT_EQ(promptIslandHeight(40), 300);
  EXPECT_EQ(promptPlaceholder({}), "Ask me anything…");
  // The placeholder depends on whether there is any history, so a single message is enough to
  // change it.
  EXPECT_EQ(promptPlaceholder({msg(ChatRole::user, "x", "1")}), "Continue…");
  // Spaces count as text for the button; sending them does nothing.
  EXPECT_TRUE(sendEnabled("   "));
  EXPECT_FALSE(sendEnabled(""));
  EXPECT_EQ(trimmed(" \n\t hi there \r\n"), "hi there");
  EXPECT_EQ(trimmed(" \n "), "");
}

// Three conditions must hold together: the message is the last one, it is the assistant's, and an
// override is set, whichever it is (error counts like thinking). In `endsWithUser` index 1 is last
// but the user's, and index 0 is the assistant's but not last, so neither streams.
TEST(PromptValues, StreamingMarksOnlyTheLastAnswerWhileTheOverrideIsSet) {
  const std::vector<ChatMessage> history{msg(ChatRole::user, "q", "1"), msg(ChatRole::assistant, "a", "2")};
  const std::vector<ChatMessage> endsWithUser{msg(ChatRole::assistant, "a", "1"), msg(ChatRole::user, "q", "2")};
  struct Case {
    const std::vector<ChatMessage>* history;
    std::size_t index;
    std::optional<BotState> override;
    bool streaming;
  };
  const Case cases[] = {
      {&history, 1, BotState::thinking, true},  {&history, 1, BotState::error, true},
      {&history, 1, std::nullopt, false},       {&history, 0, BotState::thinking, false},
      {&endsWithUser, 1, BotState::thinking, false}, {&endsWithUser, 0, BotState::thinking, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isStreaming(*c.history, c.index, c.override), c.streaming) << c.index << " " << c.override.has_value();
  // The cursor shows for one half second and hides for the next.
  EXPECT_EQ(streamingCursor(0), "▌");
  // What counts is the part of the second that has passed: 0.5 already belongs to the hidden half,
  // 1.2 is 0.2 into its second and shows, 7.99 is 0.99 in and hides. The hidden cursor is a space,
  // not an empty string.
  EXPECT_EQ(streamingCursor(0.5), " ");
  EXPECT_EQ(streamingCursor(1.2), "▌");
  EXPECT_EQ(streamingCursor(7.99), " ");
}

TEST(PromptValues, ContextChipLabels) {
  struct Case {
    PromptContext context;
    std::string label;
  };
  // No kind is set here, so this case also relies on a new PromptContext being a file.
  PromptContext file;
  file.name = "report.pdf";
  auto window = [](std::optional<std::string> url) {
    PromptContext c;
    c.kind = PromptContext::Kind::window;
    c.appName = "Firefox";
    c.title = "A page";
    c.url = std::move(url);
    return c;
  };
  const Case cases[] = {
      {file, "report.pdf"},
      {window(std::nullopt), "Firefox"},
      {window("https://docs.example.org/a/b?c#d"), "Firefox · docs.example.org"},
      {window("http://user@host.example:8080/x"), "Firefox · host.example"},
      {window("file:///home/me/notes.txt"), "Firefox"},
      {window("not a url"), "Firefox"},
      {window("https://"), "Firefox"},
  };
  for (const auto& c : cases) EXPECT_EQ(contextLabel(c.context), c.label);
  EXPECT_EQ(lastPathComponent("/home/me/report.pdf"), "report.pdf");
  // A slash at the end is not taken for an empty last component, and the root, which has no other
  // name, stays "/".
  EXPECT_EQ(lastPathComponent("/home/me/dir/"), "dir");
  EXPECT_EQ(lastPathComponent("/"), "/");
}

TEST_F(Prompt, ATurnStreamsIntoTheHistoryAndGivesTheFieldBack) {
  PromptContext file;
  file.name = "notes.md";
  file.fileURL = "/tmp/notes.md";
  state.promptContext = file;
  screens.prompt.text = "  what is in it?\n";
  // Called directly, without a frame, so what follows is the effect of the send alone: the
  // question and an empty answer are in the history before any text has arrived.
  sendPrompt(screens.prompt, state, *chat, nullptr);
  ASSERT_EQ(chat->calls.size(), 1u);
  EXPECT_EQ(chat->calls[0].query, "what is in it?");
  EXPECT_EQ(chat->calls[0].context, file);
  EXPECT_EQ(screens.prompt.text, "");
  ASSERT_EQ(state.chatHistory.size(), 2u);
  EXPECT_EQ(state.chatHistory[0].role, ChatRole::user);
  EXPECT_EQ(state.chatHistory[0].content, "what is in it?");
  // The empty answer waits while the mascot thinks.
  EXPECT_EQ(state.chatHistory[1].content, "");
  EXPECT_EQ(state.stateOverride, BotState::thinking);
  frames.frame(drawer());
  EXPECT_TRUE(chat->step());
  EXPECT_EQ(state.chatHistory[1].content, "Hel");
  EXPECT_EQ(state.stateOverride, std::nullopt);  // the first text ends the thinking look
  frames.frame(drawer());
  EXPECT_TRUE(chat->step());
  frames.frame(drawer());
  EXPECT_FALSE(chat->step());
  EXPECT_EQ(state.chatHistory[1].content, "Hello, **world**");
  EXPECT_EQ(state.stateOverride, std::nullopt);
  // Checked before another frame is drawn, as it is the end of the turn that asks for the focus,
  // through the done action the service was given.
  EXPECT_TRUE(screens.prompt.focusField);
  // Parsed once per text it showed ("Hel", then the whole), not per frame.
  frames.frame(drawer());
  const auto& view = screens.prompt.markdown[state.chatHistory[1].id];
  // The empty answer was drawn while the override was set, so it was not parsed as markdown. The
  // first text cleared the override, and from then on each new text is parsed when it is drawn:
  // once for "Hel" and once for the whole. The end of the turn changes no text and adds no parse.
  EXPECT_EQ(view.parses(), 2);
  for (int i = 0; i < 5; ++i) frames.frame(drawer());
  EXPECT_EQ(view.parses(), 2);
  ASSERT_EQ(view.blocks().size(), 1u);
  // Span 0 is the plain "Hello, ", span 1 the strong "world".
  EXPECT_EQ(view.blocks()[0].spans.at(1).style, MarkdownSpan::Style::strong);
}

// Text that is empty after trimming must not reach the service, add a message or start the
// thinking look.
TEST_F(Prompt, BlankTextSendsNothing) {
  for (const char* text : {"", "   ", "\n\t"}) {
    screens.prompt.text = text;
    sendPrompt(screens.prompt, state, *chat, nullptr);
  }
  EXPECT_TRUE(chat->calls.empty());
  EXPECT_TRUE(state.chatHistory.empty());
  EXPECT_EQ(state.stateOverride, std::nullopt);
  // A send that does nothing leaves the field untouched, even its whitespace; this is the last
  // text of the loop.
  EXPECT_EQ(screens.prompt.text, "\n\t");
}

TEST_F(Prompt, TheProgramsServiceFailsOntoTheNoteScreen) {
  screens.chat = nullptr;  // the router puts the program's service in
  // Anthropic by its API, with no key stored.
  defaults.setBool("chat.useSubscription.anthropic", false);
  state.view = IslandView::prompt;
  frames.frame(drawer());
  frames.frame(drawer());  // the field takes the keyboard
  frames.type("hello", drawer());
  frames.key(ImGuiKey_Enter, drawer());
  // The failure comes within the Enter key's own frames: the view moves to the note screen with
  // the reason, and the error look is set. No empty answer is left behind, so the history holds
  // one message.
  EXPECT_EQ(state.view, IslandView::note);
  EXPECT_EQ(state.noteMessage, "API key missing. Open settings.");
  EXPECT_EQ(state.stateOverride, BotState::error);
  ASSERT_EQ(state.chatHistory.size(), 1u);  // the user's message stays
  EXPECT_EQ(state.chatHistory[0].content, "hello");
  EXPECT_TRUE(frames.frame(drawer()));  // the note screen is drawn here
}

// No click is made: showing the screen is enough for the field to take the keyboard, which needs
// two frames before the first character is typed.
TEST_F(Prompt, TheFieldHasTheKeyboardWhenShownAndReturnSends) {
  frames.frame(drawer());
  frames.frame(drawer());
  frames.type("two words", drawer());
  EXPECT_EQ(screens.prompt.text, "two words");
  frames.key(ImGuiKey_Enter, drawer());
  ASSERT_EQ(chat->calls.size(), 1u);
  EXPECT_EQ(chat->calls[0].query, "two words");
  EXPECT_EQ(screens.prompt.text, "");
}

// Escape in the field lets go of the keyboard and keeps what was typed (the
// field alone would put back the text it had when it took the keyboard); the
// screen took the key, so the island stays open.
TEST_F(Prompt, EscapeLetsTheFieldGoAndKeepsTheTypedText) {
  frames.frame(drawer());
  frames.frame(drawer());
  frames.type("draft \u00e9t\u00e9", drawer());
  ASSERT_EQ(screens.prompt.text, "draft \u00e9t\u00e9");
  frames.key(ImGuiKey_Escape, drawer());
  EXPECT_EQ(screens.prompt.text, "draft \u00e9t\u00e9");
  // ImGui has one active item at a time, and a text field receives typed characters while it is
  // that item. Comparing ids thus tells whether the field still holds the keyboard.
  EXPECT_NE(ImGui::GetActiveID(), screens.prompt.fieldId) << "the field let go";
  EXPECT_TRUE(chat->calls.empty());
  frames.type("x", drawer());
  EXPECT_EQ(screens.prompt.text, "draft \u00e9t\u00e9") << "keys no longer reach the field";
}

TEST_F(Prompt, TheSendButtonSendsOnlyWithText) {
  frames.frame(drawer());
  // The send button: 22 points at the input bar's trailing end.
  const float bottom = B.y - 10 - 14;
  // With the corners above this is x = 624 - 16 - 10 - 11 = 587 and y = 292 - 10 - 14 - 15 = 253.
  // The 11 is half the button's width, so the click lands in its middle.
  const float x = B.x - 16 - 10 - 11, y = bottom - 15;
  frames.click(x, y, drawer());
  EXPECT_TRUE(chat->calls.empty());
  screens.prompt.text = "ping";
  frames.click(x, y, drawer());
  ASSERT_EQ(chat->calls.size(), 1u);
  EXPECT_EQ(chat->calls[0].query, "ping");
}

TEST_F(Prompt, CommandReturnSendsAndCommandKStartsOverKeepingTheContext) {
  PromptContext file;
  file.name = "a.txt";
  state.promptContext = file;
  frames.frame(drawer());
  screens.prompt.text = "first";
  // The text was put straight into the screen's state, not typed, so the shortcut has to send what
  // the state holds.
  commandKey(ImGui::GetIO().KeyMap[ImGuiKey_Enter]);
  ASSERT_EQ(chat->calls.size(), 1u);
  // Three steps, two chunks and the end, so that starting over happens with no turn running.
  chat->step();
  chat->step();
  chat->step();
  // Filled by hand so that the checks below can tell a cleared list from one that was empty all
  // along. The service keeps these beside the visible history, and a new chat must not carry the
  // old one along in them.
  chat->conversationMessages = {msg(ChatRole::user, "first", "x")};
  chat->relayHistory = {msg(ChatRole::user, "first", "x")};
  screens.prompt.text = "draft";
  commandKey('K');
  EXPECT_TRUE(state.chatHistory.empty());
  EXPECT_EQ(screens.prompt.text, "");
  EXPECT_TRUE(chat->conversationMessages.empty());
  EXPECT_TRUE(chat->relayHistory.empty());
  EXPECT_EQ(state.promptContext, file);
}

// The frames are still drawn with the chords held, but with another view showing they must neither
// clear the history and draft nor send it.
TEST_F(Prompt, CommandKeysDoNothingOnAnotherScreen) {
  state.chatHistory = {msg(ChatRole::user, "kept", "1")};
  state.view = IslandView::empty;
  screens.prompt.text = "draft";
  commandKey('K');
  commandKey(ImGui::GetIO().KeyMap[ImGuiKey_Enter]);
  EXPECT_EQ(state.chatHistory.size(), 1u);
  EXPECT_TRUE(chat->calls.empty());
  EXPECT_EQ(screens.prompt.text, "draft");
}

TEST(PromptScroll, FollowsTheLastMessageWithContentAndTheTypingRow) {
  pemma_test::ScreenState context;
  AppState& state = context.state;
  PromptScreen screen;
  state.chatHistory = {msg(ChatRole::user, "q", "u1")};
  // followChat compares the state with what it saw last time and sets scrollTo when something
  // changed. The test resets scrollTo between calls, so a value found afterwards comes from the
  // latest call.
  followChat(screen, state);
  EXPECT_EQ(screen.scrollTo, "u1");
  screen.scrollTo.reset();
  // A trailing empty answer is skipped; the new override scrolls to the dots.
  state.chatHistory.push_back(msg(ChatRole::assistant, "", "a1"));
  state.stateOverride = BotState::thinking;
  followChat(screen, state);
  EXPECT_EQ(screen.scrollTo, "typing");
  screen.scrollTo.reset();
  followChat(screen, state);
  EXPECT_EQ(screen.scrollTo, std::nullopt);  // nothing changed
  state.chatHistory.back().content = "partial";
  state.stateOverride.reset();
  followChat(screen, state);
  EXPECT_EQ(screen.scrollTo, "a1");
  screen.scrollTo.reset();
  state.chatHistory.push_back(msg(ChatRole::assistant, "", "a2"));
  followChat(screen, state);
  // The new message is a change and asks for a scroll, but it is empty and no override is set that
  // would show the dots, so the target is again the last message with text.
  EXPECT_EQ(screen.scrollTo, "a1");
}

// `measured` counts bubble layouts since the screen was made, so each check is a running total:
// 200 for the first frame, then one for every change of the last answer and none for idle frames.
TEST_F(Prompt, ALongChatIsMeasuredOnceAndOnlyTheStreamingAnswerAgain) {
  for (int i = 0; i < 200; ++i)
    state.chatHistory.push_back(msg(i % 2 ? ChatRole::assistant : ChatRole::user,
                                    "## Answer " + std::to_string(i) + "\n\nsome **text** " + std::string(std::size_t(i), 'x'),
                                    "m" + std::to_string(i)));
  state.stateOverride = BotState::working;
  frames.frame(drawer());
  PromptScreen& screen = screens.prompt;
  EXPECT_EQ(screen.measured, 200);
  for (int i = 0; i < 3; ++i) frames.frame(drawer());
  EXPECT_EQ(screen.measured, 200) << "nothing changed, nothing measured";
  state.chatHistory.back().content += " more";
  frames.frame(drawer());
  EXPECT_EQ(screen.measured, 201) << "only the streaming answer";
  const float streamingHeight = screen.bubbles.back().height;
  state.chatHistory.back().content += std::string(2000, 'y');
  frames.frame(drawer());
  EXPECT_GT(screen.bubbles.back().height, streamingHeight);
  // A same-length change of the last message is seen too.
  state.chatHistory.back().content.back() = 'z';
  frames.frame(drawer());
  // One each for " more", the 2000 added letters and the changed last letter: 200 + 3. The
  // override is still set, so these were layouts of a streaming answer.
  EXPECT_EQ(screen.measured, 203);
  // The answer ends: laid out once more, as markdown.
  state.stateOverride.reset();
  frames.frame(drawer());
  EXPECT_EQ(screen.measured, 204);
  EXPECT_EQ(screen.markdown.count("m199"), 1u);
  // Tops follow each other with the gap between bubbles.
  for (std::size_t i = 1; i < screen.bubbles.size(); ++i)
    EXPECT_FLOAT_EQ(screen.bubbles[i].top, screen.bubbles[i - 1].top + screen.bubbles[i - 1].height + 6) << i;
  // The earlier answers keep their parsed markdown through all these frames, although the one
  // below them changed again and again.
  EXPECT_EQ(screen.markdown.at("m1").parses(), 1);
}

TEST_F(Prompt, ANewWidthOrHistoryMeasuresAgain) {
  state.chatHistory = {msg(ChatRole::user, "one", "u1"), msg(ChatRole::assistant, "two", "a1")};
  frames.frame(drawer());
  EXPECT_EQ(screens.prompt.measured, 2);
  frames.frame([this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, {B.x - 40, B.y}); });
  // Another width changes every line break, so both bubbles are measured again: 2 + 2.
  EXPECT_EQ(screens.prompt.measured, 4) << "a narrower island";
  state.chatHistory[0] = msg(ChatRole::user, "one", "u2");  // same text, another message
  frames.frame([this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, {B.x - 40, B.y}); });
  // The width stays at the narrower value, so what is counted is the replaced message alone. Its
  // text is the same, but layouts belong to a message id.
  EXPECT_EQ(screens.prompt.measured, 5);
}

// The result is a half-open range of indices. For the view 35 to 41, bubble 1 still reaches to 36
// and bubble 3 starts at 42, so it is {1, 3}, the empty bubble included. The view 11 to 15 lies in
// a gap: bubble 1 is the first to end below its top but starts at 16, so the range {1, 1} is
// empty.
TEST(PromptLayout, VisibleBubblesAreThoseReachingIntoTheView) {
  // Bubbles at 0-10, 16-36, an empty one at 36, then 42-52.
  std::vector<BubbleLayout> bubbles(4);
  const float tops[] = {0, 16, 36, 42}, heights[] = {10, 20, 0, 10};
  for (int i = 0; i < 4; ++i) {
    bubbles[i].top = tops[i];
    bubbles[i].height = heights[i];
  }
  struct Case {
    float top, bottom;
    std::pair<std::size_t, std::size_t> range;
  } cases[] = {
      {0, 100, {0, 4}}, {11, 15, {1, 1}}, {12, 20, {1, 2}}, {35, 41, {1, 3}},
      {37, 41, {3, 3}}, {53, 90, {4, 4}}, {-20, -1, {0, 0}}, {5, 5, {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(visibleBubbles(bubbles, c.top, c.bottom), c.range) << c.top << " " << c.bottom;
  EXPECT_EQ(visibleBubbles({}, 0, 10), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST_F(Prompt, ASafeLinkInAnAnswerOpensInTheBrowserAndOthersDoNot) {
  state.chatHistory = {msg(ChatRole::assistant, "[docs](https://example.org/x) and [bad](javascript:alert(1))", "a")};
  frames.frame(drawer());
  frames.frame(drawer());
  auto& view = screens.prompt.markdown["a"];
  // The text width inside the bubble: (624 - 16) - (0 + 84) - 8 - 16 = 500. It has to be the width
  // the screen lays the answer out with, or the pieces would sit elsewhere than where they are
  // drawn and the clicks would miss.
  const float width = (B.x - 16) - (A.x + 84) - 8 - 16;
  const auto& pieces = view.pieces(width);
  const MarkdownPiece* docs = nullptr;
  const MarkdownPiece* bad = nullptr;
  for (const auto& p : pieces) {
    if (p.text == "docs") docs = &p;
    if (p.text == "bad") bad = &p;
  }
  ASSERT_NE(docs, nullptr);
  ASSERT_NE(bad, nullptr);
  // The chat area starts 12 below the card's top; the bubble's text is
  // inset 8 and 6. The answer is scrolled to its bottom, which fits.
  const float ox = A.x + 84 + 8, oy = A.y + 12 + 2 + 6;
  // Piece positions count from the text's corner, here (92, 60); the few points added put the
  // click inside the word and not on its edge.
  frames.click(ox + bad->at.x + 3, oy + bad->at.y + 5, drawer());
  // The javascript: link is clicked first, so the single event and single launch counted below
  // also show that it started nothing.
  EXPECT_TRUE(events.empty());
  frames.click(ox + docs->at.x + 3, oy + docs->at.y + 5, drawer());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ScreenEvent::Kind::openLink);
  EXPECT_EQ(events[0].text, "https://example.org/x");
  ASSERT_EQ(launched.size(), 1u);
  // The address is an argument of its own in the command, not part of a shell line. The fixture's
  // launch hook notes the command, so no browser opens.
  EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "https://example.org/x"}));
  EXPECT_EQ(state.view, IslandView::prompt);
}

/// The prompt beside Tarnwick: its sessions from the golden feed, a chat
/// whose requests the test keeps.
class LinkedPrompt : public Prompt {
 protected:
  TarnwickSessions sessions;
  std::vector<link::PemmaRequest> written;
  bool writable = true;
  // Declared after the members it is built from, since members are initialised in order of
  // declaration. Its name does not hide the namespace in link::Send, because a name before "::" is
  // looked up among namespaces and types.
  TarnwickChat link{queue, sessions, [this](const link::PemmaRequest& r) {
                      // The request is noted before the outcome is returned, so one that fails to
                      // be written is in the list too.
                      written.push_back(r);
                      return writable;
                    }};

  void SetUp() override {
    Prompt::SetUp();
    sessions.setProjects(link::read_sessions(link_test::slurp(link_test::GOLDEN / "sessions.json"))->projects);
    // The screen gets pointers to the fixture's members and does not own them. The feed folder is
    // what makes the prompt count as linked; requests of its own `write` are accepted and dropped,
    // so `written` holds what the chat sent.
    screens.prompt.link = {&link, &sessions, TarnwickLinkUi{.feedFolder = std::filesystem::path("/feed"),
                                                          .write = [](const link::PemmaRequest&) { return true; }}};
    frames.frame(drawer());
    frames.frame(drawer());  // the field takes the keyboard
  }
  // Both lookups throw on a missing request or one of another kind, which fails the test instead
  // of reading something wrong.
  const link::Send& sent(std::size_t i) { return std::get<link::Send>(written.at(i)); }
  void answer(const std::string& id, bool ok) {
    link::FeedSends sends;
    // A result for another send comes first, so the chat has to find its own by id and cannot take
    // the first in the list.
    sends.results.push_back({"older", true, std::nullopt});
    sends.results.push_back({id, ok, ok ? std::nullopt : std::optional(link::SendRefusal::Stopped)});
    link.sendsChanged(sends);
  }
  /// The send button, 22 points at the input bar's trailing end.
  void clickSend() { frames.click(B.x - 16 - 10 - 11, B.y - 10 - 14 - 15, drawer()); }
};

TEST_F(LinkedPrompt, ReturnSendsTheTrimmedTextToTheSessionAndTheFieldEmptiesOnceItArrived) {
  frames.type("  fix the test ", drawer());
  // The choice is made by typing, before anything is sent, so the target cannot change under a
  // half-written message.
  EXPECT_EQ(link.choice(), (TarnwickChat::Choice{"s-1", false})) << "typing pins the session that needs the user";
  frames.key(ImGuiKey_Enter, drawer());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(sent(0).session, "s-1");
  EXPECT_EQ(sent(0).text, "fix the test");
  EXPECT_TRUE(chat->calls.empty()) << "no chat model is asked";
  EXPECT_TRUE(state.chatHistory.empty());
  EXPECT_EQ(state.stateOverride, std::nullopt);
  EXPECT_EQ(screens.prompt.text, "  fix the test ") << "kept until Tarnwick typed it";
  EXPECT_EQ(link.status()->kind, TarnwickChat::SendStatus::sending);
  answer(*sent(0).id, true);
  EXPECT_EQ(screens.prompt.text, "");
  EXPECT_EQ(link.status(), (TarnwickChat::SendStatus{TarnwickChat::SendStatus::sent, "Fix login", {}}));
  frames.frame(drawer());
  EXPECT_EQ(link.choice(), TarnwickChat::Choice{}) << "the emptied field lets the pin go";
  frames.frame(drawer());  // the field takes the keyboard back
  // While it is active, an ImGui text field edits its own copy of the text. If that copy were not
  // replaced when the screen emptied the text, these letters would be added to the old message.
  frames.type("next", drawer());
  EXPECT_EQ(screens.prompt.text, "next") << "the field shows the emptied text and keeps the keyboard";
}

// The field is emptied when two things hold: the send succeeded, and the text is still the one
// that was sent. Each part below breaks one of them and expects the text to stay.
TEST_F(LinkedPrompt, TextTypedDuringTheSendOrARefusalKeepsTheField) {
  screens.prompt.text = "first";
  sendPrompt(screens.prompt, state, *chat, nullptr);
  ASSERT_EQ(written.size(), 1u);
  screens.prompt.text = "first and more";
  sendPrompt(screens.prompt, state, *chat, nullptr);
  // The second send is dropped, not queued: no further request appears after the first is
  // answered, and the longer text waits in the field.
  EXPECT_EQ(written.size(), 1u) << "one send at a time";
  answer(*sent(0).id, true);
  EXPECT_EQ(screens.prompt.text, "first and more");

  screens.prompt.text = "second";
  sendPrompt(screens.prompt, state, *chat, nullptr);
  ASSERT_EQ(written.size(), 2u);
  answer(*sent(1).id, false);
  EXPECT_EQ(screens.prompt.text, "second");
  EXPECT_EQ(link.status()->failure, (TarnwickChat::Failure{TarnwickChat::Failure::refused, "stopped"}));

  writable = false;
  sendPrompt(screens.prompt, state, *chat, nullptr);
  // No answer is needed here: a request that cannot be written fails within sendPrompt itself.
  EXPECT_EQ(link.status()->failure.kind, TarnwickChat::Failure::notWritten);
  EXPECT_EQ(screens.prompt.text, "second");
  EXPECT_TRUE(state.chatHistory.empty());
}

TEST_F(LinkedPrompt, WithoutASessionTheSendButtonIsOffAndReturnSendsNothing) {
  sessions.setProjects({});
  frames.type("hello", drawer());
  // There is text, so an unlinked prompt would allow sending; in a linked one a session to receive
  // it is needed too.
  EXPECT_FALSE(promptSendEnabled(screens.prompt));
  clickSend();
  frames.key(ImGuiKey_Enter, drawer());
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(screens.prompt.text, "hello");
  sessions.setProjects(link::read_sessions(link_test::slurp(link_test::GOLDEN / "sessions.json"))->projects);
  // Worked out from the current sessions when asked, so the button is on again as soon as one is
  // back, without new typing.
  EXPECT_TRUE(promptSendEnabled(screens.prompt));
  clickSend();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(sent(0).text, "hello");
}

TEST_F(LinkedPrompt, ASendEndingAfterTheScreenWentTouchesNothing) {
  auto screen = std::make_unique<PromptScreen>();
  screen->link = screens.prompt.link;
  screen->text = "late";
  sendPrompt(*screen, state, *chat, nullptr);
  ASSERT_EQ(written.size(), 1u);
  // The chat outlives the screen, and the send is still open in it. Its done action must therefore
  // notice that the screen has gone and not write to its text; the chat's own status still moves
  // on.
  screen.reset();
  answer(*sent(0).id, true);  // runs the done action of a screen that is gone
  EXPECT_EQ(link.status()->kind, TarnwickChat::SendStatus::sent);
}

// A default TarnwickLinkUi has no feed folder, and that alone makes the prompt unlinked: sending
// then depends on the text, with no session asked for.
TEST(PromptLinkSeam, UnlinkedWithoutAFeedFolder) {
  PromptScreen screen;
  screen.link.ui = TarnwickLinkUi{};
  screen.text = "x";
  EXPECT_FALSE(promptLinked(screen));
  EXPECT_TRUE(promptSendEnabled(screen));
}

TEST(Dictation, TheStandInKeepsTheLanguageAndRefusesToStart) {
  pemma_test::ScreenState context;
  Defaults& defaults = context.defaults;
  MacDictation dictation(defaults);
  EXPECT_EQ(dictation.language(), "auto");
  EXPECT_FALSE(dictation.start("some text"));
  EXPECT_FALSE(dictation.isRecording());
  EXPECT_TRUE(MacDictation::allLanguages().empty());
  dictation.setLanguage("fr-FR");
  EXPECT_EQ(defaults.stringValue("dictationLanguage"), "fr-FR");
  // A second object reads the choice back, so the language lives in the defaults and not in the
  // object that set it.
  EXPECT_EQ(MacDictation(defaults).language(), "fr-FR");
  const std::pair<const char*, const char*> names[] = {
      {"de-DE", "German (Germany)"}, {"en-US", "English (United States)"}, {"fr-CA", "French (Canada)"}};
  for (const auto& [id, shown] : names) EXPECT_EQ(MacDictation::name(id), shown) << id;

  struct Case {
    std::string language;
    std::vector<std::string> automatic, quick;
  };
  const Case cases[] = {
      {"auto", {"en-US", "fr-FR"}, {"en-US", "fr-FR"}},
      {"fr-FR", {"en-US", "fr-FR"}, {"en-US", "fr-FR"}},
      {"de-DE", {"en-US"}, {"en-US", "de-DE"}},
      {"de-DE", {}, {"de-DE"}},
      {"auto", {}, {}},
  };
  // The quick choices are the automatic languages in their order, then the chosen one if it is
  // neither "auto" nor already there: "de-DE" with {"en-US"} gives both, "fr-FR" with {"en-US",
  // "fr-FR"} adds nothing.
  for (const auto& c : cases) EXPECT_EQ(quickChoices(c.language, c.automatic), c.quick) << c.language;
  EXPECT_EQ(automaticRowTitle({}), "Automatic ()");
  EXPECT_EQ(automaticRowTitle({"en-US", "fr-FR"}), "Automatic (English (United States), French (France))");
}

// --- Markdown -----------------------------------------------------------

using Block = MarkdownBlock;
using Span = MarkdownSpan;

TEST(ChatMarkdown, BlocksAndInlineRuns) {
  const auto blocks = parseMarkdown(
      "# Title\n\nSome **bold**, *soft* and `code` with [a link](https://x.org).\n\n"
      "```cpp\nint main() {}\n```\n\n3. three\n4. four\n   - nested\n\n> quoted\n\n---\n\n"
      "<b>raw</b> &amp; &#x1F600; 100% %s %n");
  // Blocks form a flat list: the heading, the paragraph, the code, three list items, the quote,
  // the rule and the last paragraph. A nested item is a block of its own, told apart by its
  // indent.
  ASSERT_EQ(blocks.size(), 9u);
  EXPECT_EQ(blocks[0].kind, Block::Kind::heading);
  EXPECT_EQ(blocks[0].level, 1);
  EXPECT_EQ(blocks[1].spans, (std::vector<Span>{{Span::Style::plain, "Some ", ""},
                                                {Span::Style::strong, "bold", ""},
                                                {Span::Style::plain, ", ", ""},
                                                {Span::Style::emphasis, "soft", ""},
                                                {Span::Style::plain, " and ", ""},
                                                {Span::Style::code, "code", ""},
                                                {Span::Style::plain, " with ", ""},
                                                {Span::Style::link, "a link", "https://x.org"},
                                                {Span::Style::plain, ".", ""}}));
  EXPECT_EQ(blocks[2].kind, Block::Kind::code);
  EXPECT_EQ(blocks[2].language, "cpp");
  // The line break before the closing fence is not part of the code's text.
  EXPECT_EQ(blocks[2].spans.at(0).text, "int main() {}");
  // The numbering starts where the source does, at 3, and is not counted anew from 1.
  EXPECT_EQ(blocks[3].prefix, "3.");
  EXPECT_EQ(blocks[4].prefix, "4.");
  EXPECT_EQ(blocks[4].indent, 0);
  EXPECT_EQ(blocks[5].prefix, "•");
  EXPECT_EQ(blocks[5].indent, 1);
  EXPECT_EQ(blocks[5].spans.at(0).text, "nested");
  EXPECT_EQ(blocks[6].kind, Block::Kind::quote);
  EXPECT_EQ(blocks[7].kind, Block::Kind::rule);
  // Raw HTML shows as text; entities are decoded; "%" is plain text.
  std::string last;
  // The runs are joined before comparing, so the check does not depend on where the parser splits
  // the text around tags and entities.
  for (const auto& s : blocks[8].spans) last += s.text;
  EXPECT_EQ(last, "<b>raw</b> & \xF0\x9F\x98\x80 100% %s %n");
}

TEST(ChatMarkdown, BareAddressesBecomeLinks) {
  const auto blocks = parseMarkdown("see https://example.com/a for more");
  ASSERT_EQ(blocks.size(), 1u);
  bool found = false;
  // `found` holds the comparison for the last link run, so a later link with another address would
  // make the test fail.
  for (const auto& s : blocks[0].spans)
    if (s.style == Span::Style::link) found = s.href == "https://example.com/a";
  EXPECT_TRUE(found);
}

TEST(ChatMarkdown, BadInputStillGivesItsText) {
  // 0xFF and 0xFE cannot occur in UTF-8, and 0xC3 starts a two-byte character whose second byte is
  // not there. The space after each escape also ends it: directly after "\xFE", the "b" of "bytes"
  // would be read as another hex digit.
  const std::string bad = "ok \xFF\xFE bytes \xC3 end";
  const auto blocks = parseMarkdown(bad);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks[0].spans.at(0).text.find("bytes"), std::string::npos);
  EXPECT_TRUE(parseMarkdown("").empty());
  EXPECT_EQ(parseMarkdown("-").size(), 1u);  // an empty item keeps its bullet
}

TEST(ChatMarkdown, ASpaceBeforeALinkIsKept) {
  tw_test::HeadlessImGui imgui;
  ChatMarkdownView view;
  view.setMarkdown("see [the log](https://x.org) now");
  imgui.frame(1.0f / 60, [&] {
    const auto& pieces = view.pieces(400);
    // ASSERT_EQ leaves just this lambda, which is enough to keep the indexing below within the
    // pieces.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "see");
    EXPECT_EQ(pieces[1].text, "the log");
    // The pieces carry no space of their own, "see" and not "see ", so the gap has to be in the
    // position: the link starts at the width of "see " with its space.
    EXPECT_FLOAT_EQ(pieces[1].at.x, ImGui::GetFont()->CalcTextSizeA(12.5f, 1e9f, 0, "see ").x);
    EXPECT_EQ(pieces[1].link, 0);
    EXPECT_EQ(pieces[2].text, "now");
    EXPECT_GT(pieces[2].at.x, pieces[1].at.x + ImGui::GetFont()->CalcTextSizeA(12.5f, 1e9f, 0, "the log").x);
  });
}

TEST(ChatMarkdown, LongLinesWrapInsideTheWidth) {
  tw_test::HeadlessImGui imgui;
  ChatMarkdownView view;
  // The long runs have no space to wrap at, so they must be broken inside the word.
  view.setMarkdown(std::string(10000, 'x') + " then words " + std::string(3000, 'y'));
  constexpr float width = 300;
  float height = 0;
  imgui.frame(1.0f / 60, [&] { height = view.height(width); });
  imgui.frame(1.0f / 60, [&] {
    std::size_t characters = 0;
    for (const auto& piece : view.pieces(width)) {
      const float w = ImGui::GetFont()->CalcTextSizeA(piece.size, 1e9f, 0, piece.text.c_str()).x;
      // Half a point of slack for rounding in the sums of glyph widths.
      EXPECT_LE(piece.at.x + w, width + 0.5f);
      characters += piece.text.size();
    }
    // The source has 10000 + 12 + 3000 = 13012 characters, so at most two may be missing from the
    // pieces; breaking the long words must not lose any letters beyond that.
    EXPECT_GE(characters, 13000u + 10);
  });
  EXPECT_GT(height, 100);
  view.setMarkdown(view.markdown());
  // Setting the text it already has costs no new parse, which lets a caller set it on every frame.
  EXPECT_EQ(view.parses(), 1);
}

}  // namespace
}  // namespace pemma
