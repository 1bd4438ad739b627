// The computer-control server's rules without a display: key grammar,
// geometry, batch sentences, outline lines, argument decoding, the actions'
// events as a recording simulator sees them, and server recognition.

#include <gtest/gtest.h>

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tarnwick_app/control/input.hpp>
#include <tarnwick_app/control/logic.hpp>
#include <tarnwick_app/control/own_windows.hpp>
#include <tarnwick_app/control/server.hpp>

namespace {

namespace logic = tarnwick::control::logic;
namespace input = tarnwick::control::input;
namespace server = tarnwick::control::server;
using logic::Modifier;
using logic::NamedKey;

// Checks the control server's rules on plain values, with no display or real input. Key texts,
// geometry, outlines and arguments are compared with exact results, because the wording of a
// message counts as much as the refusal. Actions run through input::perform against a Recorder,
// which lists each event as text, so order, clean-up after a failure and the absence of events can
// be compared directly. Geometry ties the parts together: it turns a screenshot pixel into a
// screen point for an action, and an element's frame into pixels for an outline line.
TEST(ControlKeys, TheGrammarOfKeyTexts) {
  using M = Modifier;
  struct Case {
    std::string text;
    std::vector<M> modifiers;
    logic::Key key;
  };
  // Letters come out in lower case without adding Shift: "A" is plain 'a', and only "shift+A"
  // carries the modifier. A plus at the very end is the key when it stands alone or follows
  // another plus, so "cmd++" is Command and '+'. "f05" reads as the number 5, while "f" alone
  // stays a letter.
  const Case cases[] = {
      {"cmd+c", {M::Command}, U'c'},
      {"cmd+shift+t", {M::Command, M::Shift}, U't'},
      {"shift+A", {M::Shift}, U'a'},
      {"A", {}, U'a'},
      {"cmd++", {M::Command}, U'+'},
      {"+", {}, U'+'},
      {"CMD+C", {M::Command}, U'c'},
      {"Return", {}, NamedKey::Return},
      {"RETURN", {}, NamedKey::Return},
      {"enter", {}, NamedKey::Return},
      {"delete", {}, NamedKey::Delete},
      {"forwarddelete", {}, NamedKey::ForwardDelete},
      {"f5", {}, NamedKey::F5},
      {"F5", {}, NamedKey::F5},
      {"f05", {}, NamedKey::F5},
      {"f", {}, U'f'},
      {"É", {}, U'é'},
      {"ctrl+alt+opt+option+meta+super+command+control", {M::Control, M::Option, M::Option, M::Option, M::Command, M::Command, M::Command}, NamedKey::Return},
  };
  for (const Case& c : cases) {
    // In this row the last name, "control", would be read as the key. Adding "+enter" makes all
    // eight names modifiers, and the result keeps their order and their repeats.
    if (c.text.starts_with("ctrl+alt")) {
      auto parsed = logic::parse_key(c.text + "+enter");
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->modifiers, (std::vector<M>{M::Control, M::Option, M::Option, M::Option, M::Command, M::Command,
                                                   M::Command, M::Control}));
      continue;
    }
    auto parsed = logic::parse_key(c.text);
    // Stops the test before an error result is dereferenced; the streamed error() is evaluated
    // only when the assertion fails.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(ControlKeys, RefusalsNameTheModifierBeforeTheKey) {
  // Modifiers are judged before the key, so "fn+bogus" complains about "fn". Spaces are not
  // trimmed, which makes "cmd " unknown. In "++" the last plus is the key and an empty modifier is
  // left in front, while "cmd+" has a good modifier and an empty key. A quote inside the text is
  // escaped in the message.
  const std::map<std::string, std::string> refused = {
      {"++", R"(unknown modifier ""; use cmd, ctrl, option or shift)"},
      {"cmd+", R"(unknown key "" in "cmd+")"},
      {"+a", R"(unknown modifier ""; use cmd, ctrl, option or shift)"},
      {"cmd + c", R"(unknown modifier "cmd "; use cmd, ctrl, option or shift)"},
      {"fn+a", R"(unknown modifier "fn"; use cmd, ctrl, option or shift)"},
      {"fn+bogus", R"(unknown modifier "fn"; use cmd, ctrl, option or shift)"},
      {"ctrl+bogus", R"(unknown key "bogus" in "ctrl+bogus")"},
      {"f13", R"(unknown key "f13" in "f13")"},
      {"f0", R"(unknown key "f0" in "f0")"},
      {"f-1", R"(unknown key "f-1" in "f-1")"},
      {"", R"(unknown key "" in "")"},
      {"a\"b", R"(unknown key "a\"b" in "a\"b")"},
  };
  for (const auto& [text, message] : refused) {
    auto parsed = logic::parse_key(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(ControlBatch, TheSentenceOfABatch) {
  EXPECT_EQ((logic::BatchReport{3, std::nullopt, 3, 3}.text()), "batch done: 3 of 3 steps ran");
  // Steps are counted from one in the sentence: with 2 done out of 5, the third failed, and 4 and
  // 5 are listed as not run.
  EXPECT_EQ((logic::BatchReport{2, "boom", 5, 2}.text()),
            "batch failed: step 3 of 5 failed: boom. Steps done: 2. Steps not run: 4, 5.");
  // When the last step fails nothing is left over, and the list reads "none" instead of being
  // empty.
  EXPECT_EQ((logic::BatchReport{4, "boom", 5, 4}.text()),
            "batch failed: step 5 of 5 failed: boom. Steps done: 4. Steps not run: none.");
}

TEST(ControlGeometry, CapturesScaleToTheLongSide) {
  struct Case {
    std::uint32_t w, h, pw, ph;
  };
  // The long side is brought down to 1568 and the other follows: 1800 * 1568 / 2880 = 980. Smaller
  // captures are not enlarged, so 1440x900 stays as it is. For 4000x1 the short side would come to
  // 0.39, and it is held at 1.
  for (const Case& c : {Case{2880, 1800, 1568, 980}, Case{3024, 1964, 1568, 1018}, Case{1920, 1080, 1568, 882},
                        Case{1440, 900, 1440, 900}, Case{1568, 1568, 1568, 1568}, Case{4000, 1, 1568, 1},
                        Case{1600, 1000, 1568, 980}}) {
    EXPECT_EQ(logic::scaled_size(c.w, c.h), (logic::Size{c.pw, c.ph})) << c.w << "x" << c.h;
  }
  // The reported scale is picture width over captured width, 1568 / 2880 = 0.544, and not over the
  // 1440 points of the screen.
  const logic::Geometry g = logic::geometry_of(0, 0, 1440, 900, 2880, 1568, 980);
  EXPECT_EQ(logic::screenshot_text(g),
            R"({"width":1568,"height":980,"scale":0.5444444444444444,"coordinates":"The input tools take x and y in pixels of this screenshot."})");
  // A whole scale is still written with its fraction, as 1.0.
  EXPECT_EQ(logic::screenshot_text(logic::geometry_of(0, 0, 1440, 900, 1440, 1440, 900)).find(R"("scale":1.0,)") != std::string::npos, true);
}

TEST(ControlGeometry, RuleAMapsPixelsToScreenPoints) {
  const logic::Geometry g = logic::geometry_of(0, 0, 1440, 900, 2880, 1568, 980);
  // Pixels go back to points by the ratio of the two sizes: 784 * 1440 / 1568 = 720 and 490 * 900
  // / 980 = 450.
  EXPECT_EQ(logic::to_screen(g, 784, 490), (logic::ScreenPoint{720, 450}));
  // The right edge is exclusive: 1567.5 is still inside a picture 1568 wide, and 1568 is not.
  EXPECT_TRUE(logic::to_screen(g, 1567.5, 0));
  EXPECT_EQ(logic::to_screen(g, 1568, 0).error(),
            "the point (1568, 0) is outside the last screenshot (1568x980); use coordinates of that screenshot");
  // Whole coordinates are printed without a fraction and others with it, so the message repeats
  // the numbers much as they were sent.
  EXPECT_EQ(logic::to_screen(g, 12.5, -1).error(),
            "the point (12.5, -1) is outside the last screenshot (1568x980); use coordinates of that screenshot");
  EXPECT_EQ(logic::to_screen(std::nullopt, 1, 1).error(),
            "call screenshot first: the coordinates are pixels of the last screenshot");
  // An output that does not start at the root's corner.
  const logic::Geometry right = logic::geometry_of(1600.9, -20.2, 800, 600, 800, 800, 600);
  // The origin is cut toward zero: 1600.9 becomes 1600 and not 1601, and -20.2 becomes -20 and not
  // -21.
  EXPECT_EQ(right.origin_x, 1600);
  EXPECT_EQ(right.origin_y, -20);
  // The picture has one pixel per point here, so only the origin is added: 1600 + 10 and -20 + 10.
  EXPECT_EQ(logic::to_screen(right, 10, 10), (logic::ScreenPoint{1610, -10}));
}

TEST(ControlGeometry, RuleBAndTheFrameForms) {
  const logic::Geometry g = logic::geometry_of(0, 0, 1440, 900, 2880, 1568, 980);
  // Scaled frames are cut, not rounded: 100 * 1568 / 1440 = 108.9 gives 108, and the width 217.8
  // gives 217.
  EXPECT_EQ(logic::frame_part({100, 50, 200, 30}, g), " frame=(108,54 217x32)");
  // x = 1500 lies beyond the 1440 points of the captured screen, so no pixel of the picture fits
  // and the frame is given in points under another name.
  EXPECT_EQ(logic::frame_part({1500, 50, 200, 30}, g), " frame_points=(1500,50 200x30)");
  // Without a screenshot the frame is in points too, and halves go to the even neighbour: 100.5 to
  // 100, 2.5 to 2, 3.5 to 4.
  EXPECT_EQ(logic::frame_part({100.5, 2.5, 3.5, -4}, std::nullopt), " frame_points=(100,2 4x-4)");
}

TEST(ControlOutline, LinesQuoteAndCutTexts) {
  EXPECT_EQ(logic::quoted(std::string(120, 'a')), "\"" + std::string(120, 'a') + "\"");
  // The limit is 120 characters of text; the ellipsis comes on top of them and shows that
  // something was cut.
  EXPECT_EQ(logic::quoted(std::string(121, 'a')), "\"" + std::string(120, 'a') + "…\"");
  EXPECT_EQ(logic::quoted("a\"b\\c\t\n\r"), R"("a\"b\\c\t\n\r")");
  // The explicit length 4 keeps the NUL in the string, where a plain literal would end at it. NUL
  // has a short escape, other control characters get their hex code.
  EXPECT_EQ(logic::quoted(std::string("x\0y\x07", 4)), R"("x\0y\u{7}")");
  logic::AxNode node;
  node.role = "push button";
  node.title = "OK";
  // An empty value is left out of the line, just like a missing one.
  node.value = "";
  node.description = "Closes it";
  node.frame = logic::Rect{1, 2, 3, 4};
  // Depth 2 indents by four spaces, two for each level.
  EXPECT_EQ(logic::node_line(node, 2, std::nullopt), "    push button title=\"OK\" description=\"Closes it\" frame_points=(1,2 3x4)\n");
}

// A tree of numbered elements: children of n are listed in the map.
struct FakeTree {
  // An element missing from the map has no children, so leaves need no entry.
  std::map<int, std::vector<int>> kids;
  std::set<int> unreadable;
};

// Runs the outline walker from element 0 at depth 0 and returns its text; the truncation flag is
// copied out only when a caller asks for it.
std::string walk(const FakeTree& t, std::size_t depth, std::size_t nodes, bool* truncated = nullptr) {
  auto info = [](int e) {
    logic::AxNode n;
    n.role = "r" + std::to_string(e);
    return n;
  };
  auto children = [&t](int e) -> std::expected<std::vector<int>, std::string> {
    // Checked before the map, so an unreadable element fails even when children are listed for it.
    if (t.unreadable.count(e)) return std::unexpected(std::string("AT-SPI error 1: gone"));
    auto it = t.kids.find(e);
    return it == t.kids.end() ? std::vector<int>{} : it->second;
  };
  // The two lambdas have types without names, so decltype hands them to the template. Count and
  // flag start fresh for each walk.
  logic::Walker<int, decltype(info), decltype(children)> w{{}, depth, nodes, std::nullopt, 0, false, info, children};
  w.walk(0, 0);
  if (truncated) *truncated = w.truncated;
  return w.out;
}

TEST(ControlOutline, TheWalkKeepsItsLimits) {
  // Element 2 has child 4 in the map but cannot be read, so r4 must not appear in any outline
  // below.
  const FakeTree t{{{0, {1, 2}}, {1, {3}}, {2, {4}}}, {2}};
  EXPECT_EQ(walk(t, 0, 400), "r0\n");
  bool truncated = false;
  EXPECT_EQ(walk(t, 8, 1, &truncated), "r0\n");
  EXPECT_TRUE(truncated);
  // Children come straight after their parent, so r3 precedes r2. The failure to read takes the
  // place of the children, at their indent, and the walk goes on without counting as truncated.
  EXPECT_EQ(walk(t, 8, 400, &truncated), "r0\n  r1\n    r3\n  r2\n    (children unreadable: AT-SPI error 1: gone)\n");
  EXPECT_FALSE(truncated);
  // Three nodes fit a limit of 3 exactly. At the depth limit the children of r2 are not reported
  // as unreadable either.
  EXPECT_EQ(walk(t, 1, 3, &truncated), "r0\n  r1\n  r2\n");
  EXPECT_FALSE(truncated) << "the limit is reached only when a further element is refused";
  EXPECT_EQ(logic::truncated_line(1),
            "… truncated: the limit of 1 nodes was reached; ask for a smaller max_depth or a larger max_nodes\n");
}

TEST(ControlStatus, TheStatusObject) {
  EXPECT_EQ(logic::status_json({true, true, false}),
            R"({"ready":true,"screen_recording":true,"accessibility":true,"stopped":false,"missing":[],"summary":"Ready: screenshot, input and the accessibility tree work."})");
  // The missing permission and the user's stop are independent, and one object has to report both.
  const std::string stopped = logic::status_json({true, false, true});
  EXPECT_NE(stopped.find(R"("ready":false)"), std::string::npos);
  EXPECT_NE(stopped.find(R"("missing":[{"permission":"Accessibility","instruction":)"), std::string::npos);
  EXPECT_NE(stopped.find("The user stopped the computer control in Tarnwick."), std::string::npos);
}

TEST(ControlServers, ServerPidsMatchTheSuffixOnly) {
  // The leading space belongs to the suffix: the arguments must begin a new word after the
  // program's path.
  const std::string suffix = " control mcp --state-dir /s/tw";
  const std::string listing =
      "  12 /usr/bin/tarnwick control mcp --state-dir /s/tw\n"
      "13 /usr/bin/tarnwick control mcp --state-dir /s/tw\n"  // our own
      "-14 /usr/bin/tarnwick control mcp --state-dir /s/tw\n"
      "15\n"
      "4294967296 /usr/bin/tarnwick control mcp --state-dir /s/tw\n"
      "16 /usr/bin/tarnwick control mcp --state-dir /s/tw --more\n"
      "+17 tarnwick control mcp --state-dir /s/tw  \n"
      "18 tarnwick control mcp --state-dir /x/s/tw2\n"
      "19 tarnwick control mcp --state-dir /other/tw\n"
      "4294967295\ttarnwick control mcp --state-dir /s/tw\n"
      "+ x\n";
  // 12 and 17 pass despite leading spaces, a plus sign or trailing spaces, and 4294967295 is the
  // largest 32-bit number. Left out are 13 as the server's own process, the negative 14, 15
  // without a command, 4294967296 as too large, 16 with a further argument, 18 and 19 with other
  // directories, and "+ x" without digits.
  EXPECT_EQ(logic::server_pids(listing, 13, suffix), (std::vector<std::uint32_t>{12, 17, 4294967295u}));
}

TEST(ControlArguments, DecodingMessages) {
  struct Case {
    std::string arguments;
    std::string message;  // empty: decodes
  };
  // An action is an object with a tag or an array that starts with it. Unknown fields are ignored,
  // but names must match in case, and 1.0 is no integer even though it is whole. The lengths in
  // the array messages leave the tag out: ["click",5] has length 1 where 2 are needed.
  const Case batch[] = {
      {R"({"actions":[{"action":"scroll","x":10,"y":20}]})", ""},
      {R"({"actions":[{"action":"scroll","x":10,"y":20,"dy":1.0}]})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"actions":[{"action":"click","x":5,"y":6,"note":"hi"}]})", ""},
      {R"({"actions":[{"action":"Click","x":5,"y":6}]})", "unknown variant `Click`, expected one of `click`, `double_click`, `right_click`, `drag`, `scroll`, `type_text`, `key`"},
      {R"({"actions":[{"x":5,"y":6}]})", "missing field `action`"},
      {R"({"actions":[["click",5,6]]})", ""},
      {R"({"actions":[["click",5]]})", "invalid length 1, expected struct variant Action::Click with 2 elements"},
      {R"({"actions":[["type_text"]]})", "invalid length 0, expected struct variant Action::TypeText with 1 element"},
      {R"({"actions":[5]})", "invalid type: integer `5`, expected internally tagged enum Action"},
      {R"({"actions":[{"action":5}]})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"actions":[{"action":"click","x":5}]})", "missing field `y`"},
      {R"({"actions":{}})", "invalid type: map, expected a sequence"},
      {R"({})", "missing field `actions`"},
  };
  for (const Case& c : batch) {
    auto got = server::decode<server::BatchParams>(c.arguments);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.arguments << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.arguments;
      EXPECT_EQ(got.error(), "failed to deserialize parameters: " + c.message) << c.arguments;
    }
  }
  auto scroll = server::decode<server::BatchParams>(R"({"actions":[{"action":"scroll","x":10,"y":20},["scroll",1,2,3]]})");
  ASSERT_TRUE(scroll);
  // Left-out amounts become 0, in the object form and at the end of the array form. Whether a
  // scroll by nothing is allowed is decided by perform, not by the decoder.
  EXPECT_EQ(scroll->actions[0], input::Action(input::Scroll{10, 20, 0, 0}));
  EXPECT_EQ(scroll->actions[1], input::Action(input::Scroll{1, 2, 3, 0}));

  EXPECT_EQ(server::decode<server::PointParams>(R"({"x":1})").error(), "failed to deserialize parameters: missing field `y`");
  EXPECT_TRUE(server::decode<server::TextParams>(R"({"text":"é"})"));
  EXPECT_FALSE(server::decode<server::TreeParams>(R"({"max_depth":-1})"));
  EXPECT_FALSE(server::decode<server::TreeParams>(R"({"max_depth":1.5})"));
  // An explicit null means the same as a field left out.
  EXPECT_EQ(server::decode<server::TreeParams>(R"({"max_depth":null})")->max_depth, std::nullopt);
  // Empty argument text decodes like an object without fields.
  EXPECT_EQ(server::decode<server::TreeParams>("")->max_nodes, std::nullopt);
  EXPECT_EQ(server::decode<server::AccessParams>(R"({"permission":"accessibility"})")->permission,
            server::PermissionParam::Accessibility);
  EXPECT_EQ(server::decode<server::AccessParams>(R"({"permission":null})")->permission, std::nullopt);
  // A variant may also come as an object with the variant's name as its key and null as its value.
  EXPECT_EQ(server::decode<server::AccessParams>(R"({"permission":{"screen_recording":null}})")->permission,
            server::PermissionParam::ScreenRecording);
  EXPECT_FALSE(server::decode<server::AccessParams>(R"({"permission":"Accessibility"})"));
}

// What the simulator was asked to do, one line per event.
class Recorder final : public input::Simulator {
 public:
  std::vector<std::string> events;
  // With -1 no event fails, since the number of events is never negative.
  int fail_at = -1;  ///< the event index that fails
  // When set, this is the answer for both points and keys. Being asked leaves no line in events.
  std::optional<std::string> refuse;

  std::expected<void, std::string> record(std::string e) {
    if (int(events.size()) == fail_at) {
      // The failed event is recorded too. That moves the count past fail_at, so the releases that
      // follow succeed and show up in the list.
      events.push_back("FAILED " + e);
      return std::unexpected(std::string("the input event failed: test"));
    }
    events.push_back(std::move(e));
    return {};
  }
  std::expected<void, std::string> move(logic::ScreenPoint p) override {
    return record("move " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  std::expected<void, std::string> button(Button b, bool press) override {
    return record(std::string(press ? "down " : "up ") + std::to_string(int(b)));
  }
  std::expected<void, std::string> key(const logic::Key& k, bool press) override {
    std::string name;
    // Keeps one byte of the character, which is enough for the ASCII keys pressed here.
    if (auto* c = std::get_if<char32_t>(&k)) name = std::string(1, char(*c));
    else name = "named" + std::to_string(int(std::get<NamedKey>(k)));
    return record(std::string(press ? "press " : "release ") + name);
  }
  // Returns at once, so the tests don't wait through the pauses of an action.
  std::expected<void, std::string> pause_ms(int) override { return {}; }
  std::optional<std::string> refuse_point(logic::ScreenPoint) override { return refuse; }
  std::optional<std::string> refuse_keys() override { return refuse; }
};

// One pixel per point from the origin 0,0, so the coordinates of an action appear unchanged in the
// events.
const logic::Geometry SAME = logic::geometry_of(0, 0, 1000, 700, 1000, 1000, 700);

TEST(ControlActions, KeysPressModifiersInOrderAndReleaseBackwards) {
  Recorder r;
  // Keys need no screenshot, hence no geometry. "cmd" is pressed as the left Control key.
  ASSERT_TRUE(input::perform(r, std::nullopt, input::Key{"cmd+shift+t"}));
  const auto ctrl = std::to_string(int(NamedKey::ControlL)), shift = std::to_string(int(NamedKey::ShiftL));
  EXPECT_EQ(r.events, (std::vector<std::string>{"press named" + ctrl, "press named" + shift, "press t", "release t",
                                                "release named" + shift, "release named" + ctrl}));
  // A modifier that fails to go down: nothing more is pressed, and what went down comes up.
  Recorder failing;
  // Index 1 is the press of Shift. It never went down, so only Control is released, and "t" is not
  // touched.
  failing.fail_at = 1;
  EXPECT_FALSE(input::perform(failing, std::nullopt, input::Key{"cmd+shift+t"}));
  EXPECT_EQ(failing.events, (std::vector<std::string>{"press named" + ctrl, "FAILED press named" + shift, "release named" + ctrl}));
}

TEST(ControlActions, PointerActions) {
  Recorder click;
  ASSERT_TRUE(input::perform(click, SAME, input::DoubleClick{10, 20}));
  // The pointer moves once and both clicks follow at that place.
  EXPECT_EQ(click.events, (std::vector<std::string>{"move 10,20", "down 1", "up 1", "down 1", "up 1"}));

  Recorder scroll;
  ASSERT_TRUE(input::perform(scroll, SAME, input::Scroll{5, 5, -2, 3}));
  // The vertical part goes first, one press and release for each line: dy 3 gives three pairs of
  // button 5, then dx -2 gives two pairs of button 6.
  EXPECT_EQ(scroll.events, (std::vector<std::string>{"move 5,5", "down 5", "up 5", "down 5", "up 5", "down 5", "up 5",
                                                     "down 6", "up 6", "down 6", "up 6"}));

  EXPECT_EQ(input::drag_path({100, 0}, {105, 0}).front().x, 100);
  std::vector<int> xs;
  for (auto p : input::drag_path({100, 0}, {105, 0})) xs.push_back(p.x);
  // Twelve steps, each the start plus 5 * i / 12 cut to a whole number: step 2 adds 0.83 and stays
  // at 100, step 3 adds 1.25 and reaches 101, step 12 lands on the end.
  EXPECT_EQ(xs, (std::vector<int>{100, 100, 101, 101, 102, 102, 102, 103, 103, 104, 104, 105}));
  xs.clear();
  for (auto p : input::drag_path({105, 0}, {100, 0})) xs.push_back(p.x);
  // The offset is cut toward zero and not the position, which makes the way back a mirror image.
  // Cutting the position would turn the first step, 104.6, into 104.
  EXPECT_EQ(xs, (std::vector<int>{105, 105, 104, 104, 103, 103, 103, 102, 102, 101, 101, 100}));

  // The eighth move fails (events: move, down, then a move per step): the button still comes up.
  Recorder drag;
  // Indexes 0 and 1 are the first move and the press, so 2 + 7 is the eighth step. Start and end
  // are the same point, yet the path still has enough steps for it.
  drag.fail_at = 2 + 7;
  auto dragged = input::perform(drag, SAME, input::Drag{1, 1, 1, 1});
  ASSERT_FALSE(dragged);
  EXPECT_EQ(drag.events.back(), "up 1");
  // The move and the press, eight steps with the failed one among them, and the release.
  EXPECT_EQ(drag.events.size(), 2u + 8u + 1u);
}

TEST(ControlActions, RefusalsComeBeforeAnyEvent) {
  struct Case {
    input::Action action;
    std::optional<logic::Geometry> g;
    std::string message;
  };
  // The first row breaks two rules and shows their order: the missing screenshot is reported
  // before the zero amounts. The limit of 50 holds for either sign and either direction.
  const Case cases[] = {
      {input::Scroll{1, 1, 0, 0}, std::nullopt, "call screenshot first: the coordinates are pixels of the last screenshot"},
      {input::Scroll{1, 1, 0, 0}, SAME, "scroll needs a nonzero dx or dy"},
      {input::Scroll{1, 1, 51, 0}, SAME, "scroll amounts must be at most 50 lines"},
      {input::Scroll{1, 1, 0, -51}, SAME, "scroll amounts must be at most 50 lines"},
      {input::TypeText{""}, std::nullopt, "type_text needs a nonempty text"},
      {input::TypeText{std::string(5001, 'a')}, std::nullopt, "type_text accepts at most 5000 characters"},
      {input::Key{"fn+a"}, std::nullopt, R"(unknown modifier "fn"; use cmd, ctrl, option or shift)"},
      {input::Click{1000, 0}, SAME, "the point (1000, 0) is outside the last screenshot (1000x700); use coordinates of that screenshot"},
  };
  for (const Case& c : cases) {
    Recorder r;
    auto done = input::perform(r, c.g, c.action);
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error(), c.message);
    // A refusal must come before the pointer moves, not just before the click.
    EXPECT_TRUE(r.events.empty()) << c.message;
  }
  Recorder limits;
  std::string wide;
  // Each emoji takes four bytes in UTF-8, so 5000 of them are 20000 bytes: the limit counts
  // characters. The scroll below sits exactly on its own limit in both directions.
  for (int i = 0; i < 5000; ++i) wide += "😀";
  EXPECT_TRUE(input::perform(limits, std::nullopt, input::TypeText{wide}));
  EXPECT_TRUE(input::perform(limits, SAME, input::Scroll{1, 1, 50, -50}));
}

TEST(ControlActions, OwnWindowsAreNeverActedOn) {
  for (const input::Action& action : {input::Action(input::Click{1, 1}), input::Action(input::Drag{1, 1, 2, 2}),
                                      input::Action(input::TypeText{"x"}), input::Action(input::Key{"Return"})}) {
    Recorder r;
    // Stands for a target or a keyboard focus that belongs to the program itself.
    r.refuse = "refused";
    auto done = input::perform(r, SAME, action);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "refused");
    EXPECT_TRUE(r.events.empty());
  }
  using tarnwick::control::own_windows::is_own_program;
  EXPECT_TRUE(is_own_program("/opt/tw/bin/tarnwick-window"));
  // Linux adds " (deleted)" to the path of a running program whose file was removed or replaced,
  // as an update does.
  EXPECT_TRUE(is_own_program("/opt/tw/bin/pemma (deleted)"));
  EXPECT_TRUE(is_own_program("/opt/tw/bin/tarnwick"));
  EXPECT_FALSE(is_own_program("/usr/bin/python3"));
  // The whole file name counts: beginning with "tarnwick" is not enough.
  EXPECT_FALSE(is_own_program("/opt/tw/bin/tarnwick-control"));
}

TEST(ControlCatalogue, ToolsListIsSortedAndPlain) {
  const std::string& list = server::tools_list_json();
  std::vector<std::string> names;
  // The search text is nine characters long, so adding 9 lands on the first letter of the name and
  // also keeps the next search from finding the same place again.
  for (std::size_t at = 0; (at = list.find(R"({"name":")", at)) != std::string::npos;) {
    at += 9;
    names.push_back(list.substr(at, list.find('"', at) - at));
  }
  // The names are compared in the order found, without sorting them here, so this checks the order
  // of the list as well.
  EXPECT_EQ(names, (std::vector<std::string>{"accessibility_tree", "batch", "click", "control_request_access",
                                             "control_status", "double_click", "drag", "key", "right_click",
                                             "screenshot", "scroll", "type_text"}));
  // The whole text is searched, descriptions included, so one of these words in a tool's
  // description fails the test too.
  for (const char* absent : {"title", "outputSchema", "annotations", "macOS", "System Settings"})
    EXPECT_EQ(list.find(absent), std::string::npos) << absent;
  for (const auto& t : server::tool_infos())
    if (t.name == "screenshot" || t.name == "control_status") {
      // Tools without parameters still state an object schema, with empty properties.
      EXPECT_EQ(t.schema, R"({"type":"object","properties":{}})");
    }
  // A version the server knows is echoed. Later, malformed and empty ones are answered with
  // 2025-11-25 and not with an error.
  EXPECT_EQ(server::negotiate("2025-06-18"), "2025-06-18");
  for (const char* later : {"2026-07-28", "2099-01-01", "1.0", ""}) EXPECT_EQ(server::negotiate(later), "2025-11-25") << later;
}

}  // namespace
