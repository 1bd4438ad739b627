// The strict reader's syntax errors and positions, and the writer's exact form.

#include <tarnwick_core/json/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json = tarnwick_core::json;

namespace {

// Skips one whole value and checks that nothing follows it.
std::string skip_error(std::string_view text) {
  // Returns an empty string when the text is valid, otherwise the reader's message with its
  // position.
  json::Reader r(text);
  // Blank text holds no value to skip, so the failure is raised here by hand.
  if (r.peek() == json::Kind::End) r.fail("EOF while parsing a value");
  else r.skip_value();
  // Runs even after a failure: the first error is kept, so this call cannot replace it with one
  // about trailing characters.
  r.finish();
  return r.ok() ? "" : r.error().text();
}

// An empty error means that the input must be accepted.
struct SyntaxCase {
  std::string_view input;
  std::string_view error;
};

}  // namespace

TEST(JsonReader, SyntaxErrorsNameWhatAndWhere) {
  // Columns count bytes from 1 and start again after a line break. A wrong byte is named by its
  // own column: in "[nul]" it is the bracket at column 5, where the second l should be. When the
  // text ends too early, the column is that of the last byte read, so "[tru" gives 4 and an empty
  // text gives 0. A number too large for a double is an error, but one too small, such as 1e-999,
  // is accepted.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{}\n\n  ", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"[1e-999, 0.0000e-400]", ""},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[tru", "EOF while parsing a value at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"@", "expected value at line 1 column 1"},
      {"{\"a\":[true,false,null,-0,1.5e3,\"\\u00e9\\ud83d\\ude00\"]}", ""},
      // Long runs of indentation, shorter and longer than a word of eight.
      {"[\n        1,\n                 2 3]", "expected `,` or `]` at line 3 column 20"},
      {"{\n       \t        \"a\": x}", "expected value at line 2 column 22"},
      {"[1,\n                ", "EOF while parsing a value at line 2 column 16"},
      {"[1]                 \r\n         ", ""},
      {"[1]                 @", "trailing characters at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_error(c.input), c.error) << c.input;
}

TEST(JsonReader, DepthIsLimitedTo128Levels) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(skip_error(ok), "");
  // The bracket that opens level 129 is refused at once, which is why the column is 129 and no
  // closing bracket matters.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(skip_error(deep), "recursion limit exceeded at line 1 column 129");
}

// The check run before nlohmann-json reads a text from outside: the same
// limit as the reader, brackets in strings left out.
TEST(JsonReader, TooDeepMatchesTheReadersLimit) {
  // Builds n levels that alternate between lists and objects, with the inner text at the bottom.
  // For example, nest(3) gives [{"k":[1]}]. The second loop closes the levels in reverse order.
  auto nest = [](int n, std::string_view inner = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += i % 2 ? "{\"k\":" : "[";
    s += inner.empty() ? "1" : inner;
    for (int i = n; i-- > 0;) s += i % 2 ? "}" : "]";
    return s;
  };
  // Brackets inside strings must not count, even after an escaped quote. Depth is what is open at
  // one time, so two texts of 100 levels side by side do not add up to 200. Stray closing brackets
  // must not upset the count for the 128 levels after them.
  const std::string cases[] = {
      nest(128),
      nest(129),
      nest(127, "\"[[[[\\\"[[[\""),
      std::string(200, '[') + "\"",
      "[\"\\\"" + std::string(200, '[') + "\"]",
      nest(100) + nest(100),
      std::string(300, ']') + nest(128),
      nest(200000),
  };
  for (const auto& text : cases) {
    // Only the depth error has to agree. A text that the reader refuses for another reason, such
    // as trailing characters, must not be reported as too deep.
    const bool reader_refuses = skip_error(text).starts_with("recursion limit exceeded");
    EXPECT_EQ(json::too_deep(text), reader_refuses) << text.substr(0, 60);
  }
}

TEST(JsonReader, StringsUnescape) {
  json::Reader r(R"("a\"b\\c\/d\n\u00e9\ud83d\ude00")");
  // The escapes d83d and de00 are a surrogate pair and join into one character of four UTF-8
  // bytes.
  EXPECT_EQ(r.read_string(), "a\"b\\c/d\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(r.ok());
}

// Strings are passed over in blocks of plain ASCII: whatever ends a block
// (the closing quote, an escape, a control byte, a byte past ASCII) is seen
// wherever it lies, with the column it has.
TEST(JsonReader, StringsReadTheSameAtEveryOffset) {
  // For a failing piece the error text stops before the column, which the loop works out and adds.
  struct Case {
    std::string_view piece, read, error;
  };
  const Case cases[] = {
      {"", "", ""},
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column "},
      {"\xff", "", "invalid unicode code point at line 1 column "},
      {"~\x7f", "~\x7f", ""},
  };
  for (const Case& c : cases)
    for (std::size_t at = 0; at <= 20; ++at) {
      // The tail has 0 to 10 bytes, so the distance to the closing quote varies as well as the
      // offset of the piece.
      const std::string head(at, 'a'), tail(at % 11, 'z');
      const std::string text = "\"" + head + std::string(c.piece) + tail + "\"";
      json::Reader r(text);
      const std::string got = r.read_string();
      if (c.error.empty()) {
        ASSERT_TRUE(r.ok()) << at << ": " << r.error().text();
        EXPECT_EQ(got, head + std::string(c.read) + tail) << at;
      } else {
        ASSERT_FALSE(r.ok()) << at;
        // The opening quote is column 1 and the head fills the next columns, so the bad byte is at
        // + 2: with a head of 3 it is column 5.
        EXPECT_EQ(r.error().text(), std::string(c.error) + std::to_string(at + 2)) << at;
      }
    }
}

// The type is judged by how the number is written: 1e2 is a whole number in range, yet it is
// refused as floating point and shown as 100.0. The column is that of the last byte of the value.
TEST(JsonReader, IntegersMustFitTheirType) {
  struct Case {
    std::string_view input;
    std::string error;
  } cases[] = {
      {"65535", ""},
      {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u16 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u16 at line 1 column 3"},
      {"\"7\"", "invalid type: string \"7\", expected u16 at line 1 column 3"},
      {"null", "invalid type: null, expected u16 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.input);
    r.read_u16();
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.error) << c.input;
  }
}

TEST(JsonReader, FirstFailureSticks) {
  // The first read_string meets true and fails. The later calls still run on the failed reader,
  // and the number 3 must not replace the first message. A caller can therefore read a whole
  // structure and check ok once at the end.
  json::Reader r("[true, 3]");
  r.begin_array("list");
  r.next_element();
  r.read_string();
  r.next_element();
  r.read_string();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid type: boolean `true`, expected a string");
}

// The writer adds commas, line breaks and indentation itself. An empty list or object stays on one
// line, with nothing between its brackets.
TEST(JsonWriter, PrettyFormWithTwoSpaces) {
  json::Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(1);
  w.i64(-2);
  w.end_array();
  w.key("empty_list");
  w.begin_array();
  w.end_array();
  w.key("empty_map");
  w.begin_object();
  w.end_object();
  w.key("nested");
  w.begin_object();
  w.key("t");
  w.boolean(true);
  w.key("n");
  w.null();
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.take(),
            "{\n  \"a\": [\n    1,\n    -2\n  ],\n  \"empty_list\": [],\n  \"empty_map\": {},\n"
            "  \"nested\": {\n    \"t\": true,\n    \"n\": null\n  }\n}");
}

TEST(JsonWriter, OnlyRequiredEscapes) {
  std::string out;
  json::append_quoted(out, "q\" b\\ / \x01\x1f\n\t\x7f é");
  EXPECT_EQ(out, "\"q\\\" b\\\\ / \\u0001\\u001f\\n\\t\x7f é\"");
}

// The escape scan reads eight bytes at a time: each special byte must be
// found at every offset, and its neighbours left alone.
TEST(JsonWriter, EscapesAtEveryOffset) {
  struct Case {
    char byte;
    std::string_view written;
  };
  // The harmless bytes sit beside the special ones: the space follows 1F, the exclamation mark and
  // the hash lie on either side of the quote, and the opening bracket comes just before the
  // backslash. A test that is off by one would escape them.
  const Case cases[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"},
                        {'\0', "\\u0000"}, {' ', " "}, {'!', "!"}, {'#', "#"},
                        {'[', "["}, {'\x7f', "\x7f"}, {'\xc3', "\xc3"}};
  for (const auto& c : cases) {
    // Twenty bytes make two full words of eight and a rest of four, so both the word scan and the
    // tail are covered.
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      text[at] = c.byte;
      std::string out;
      json::append_quoted(out, text);
      std::string want = "\"" + std::string(at, 'a') + std::string(c.written) + std::string(19 - at, 'a') + "\"";
      EXPECT_EQ(out, want) << "byte " << int(static_cast<unsigned char>(c.byte)) << " at " << at;
    }
  }
}

// The text is the shortest that reads back as the same float. Whole numbers keep a ".0", and an
// exponent is used only for very large or very small values, so 0.0001 stays plain.
TEST(JsonWriter, ShortestF32) {
  struct Case {
    float value;
    std::string_view text;
  } cases[] = {
      {0.95f, "0.95"}, {0.5f, "0.5"},     {1.0f, "1.0"},         {0.2f, "0.2"},     {100.0f, "100.0"},
      {1e20f, "1e20"}, {1.5e-7f, "1.5e-7"}, {0.0001f, "0.0001"}, {-0.8f, "-0.8"},   {0.0f, "0.0"},
      {123456.7f, "123456.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_f32(c.value), c.text);
  json::Writer w;
  w.begin_array();
  // JSON has no form for NaN or infinity, so both are written as null.
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.f32(std::numeric_limits<float>::infinity());
  w.end_array();
  EXPECT_EQ(w.take(), "[\n  null,\n  null\n]");
}

TEST(JsonWriter, InvalidUtf8PathFailsTheWrite) {
  json::Writer w;
  w.begin_array();
  w.path(std::filesystem::path("/tmp/ok/é"));
  EXPECT_TRUE(w.ok());
  // The bad path is recorded as an error and the writer can still be called, so the list is closed
  // as usual before the check.
  w.path(std::filesystem::path("/tmp/bad\xff"));
  w.end_array();
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(*w.error(), "path contains invalid UTF-8 characters");
}

TEST(JsonPaths, ComparedComponentByComponent) {
  // As plain text "/a-b" would come first, because the hyphen sorts before the slash. By
  // component, "a" is a prefix of "a-b" and comes first.
  EXPECT_TRUE(json::path_less("/a/b", "/a-b"));
  EXPECT_FALSE(json::path_less("/a-b", "/a/b"));
  EXPECT_TRUE(json::path_less("/a", "/a/b"));
}
