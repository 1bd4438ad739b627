// Reading a pre-tool hook input once for every hook that looks at it.

#include <tarnwick_core/hooks/hook_input.hpp>

#include <gtest/gtest.h>

namespace {

using tarnwick_core::hook_input::HookInput;
using tarnwick_core::hook_input::parse;

// The expected value lists the tool name, the tool input printed as compact JSON, the command and
// the working directory.
struct Case {
  const char* name;
  const char* text;
  HookInput want;
};

const Case CASES[] = {
    {"bash call",
     R"({"tool_name":"Bash","tool_input":{"description":"d","command":"ls -l"},"cwd":"/w","x":[1]})",
     {"Bash", R"({"command":"ls -l","description":"d"})", "ls -l", "/w"}},
    {"no tool input", R"({"tool_name":"Read"})", {"Read", "null", std::nullopt, std::nullopt}},
    {"tool input null", R"({"tool_name":"Read","tool_input":null})", {"Read", "null", std::nullopt, std::nullopt}},
    {"tool input not an object", R"({"tool_name":"Bash","tool_input":["ls"]})",
     {"Bash", R"(["ls"])", std::nullopt, std::nullopt}},
    {"command not a string", R"({"tool_name":"Bash","tool_input":{"command":1},"cwd":2})",
     {"Bash", R"({"command":1})", std::nullopt, std::nullopt}},
    {"no tool name", R"({"tool_name":3,"tool_input":{"command":"x"}})",
     {std::nullopt, R"({"command":"x"})", "x", std::nullopt}},
    {"array", "[]", {std::nullopt, "null", std::nullopt, std::nullopt}},
    {"string", R"("text")", {std::nullopt, "null", std::nullopt, std::nullopt}},
    {"escapes kept in the tool input", R"({"tool_input":{"command":"a\"b\u00e9\n"}})",
     {std::nullopt, "{\"command\":\"a\\\"b\xc3\xa9\\n\"}", "a\"b\xc3\xa9\n", std::nullopt}},
};

TEST(HookInput, ReadsTheMembersTheHooksUse) {
  for (const Case& c : CASES) {
    auto got = parse(c.text);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(HookInput, InvalidJsonSaysWhy) {
  // In turn: no text, an object cut off, characters after a complete object, and a trailing comma.
  for (const char* text : {"", "{", R"({"tool_name":"Bash"} x)", R"({"a":1,})"}) {
    auto got = parse(text);
    ASSERT_FALSE(got.has_value()) << text;
    // Just the start is compared, since the rest is the JSON library's own wording and position.
    EXPECT_TRUE(got.error().starts_with("the hook input is not valid JSON: [json.exception.parse_error"))
        << got.error();
  }
}

// A tool input nested deeper than the reader's limit would overflow the
// stack when it is printed for the call hash: it is refused like bad JSON,
// so the floor blocks the call.
TEST(HookInput, DeepNestingIsRefused) {
  // Two objects surround the arrays, so the first text is 131 levels deep. The second is deep
  // enough to show that the reader stops early instead of following it down.
  for (size_t depth : {size_t(129), size_t(200000)}) {
    std::string text = R"({"tool_name":"Bash","tool_input":{"command":"ls","x":)" + std::string(depth, '[') +
                       std::string(depth, ']') + "}}";
    auto got = parse(text);
    ASSERT_FALSE(got.has_value()) << depth;
    EXPECT_EQ(got.error(), "the hook input is not valid JSON: recursion limit exceeded");
  }
  // This one reaches 2 + 120 = 122 levels and must pass, so the limit lies between the two.
  std::string ok = R"({"tool_input":{"x":)" + std::string(120, '[') + std::string(120, ']') + "}}";
  EXPECT_TRUE(parse(ok).has_value());
}

}  // namespace
