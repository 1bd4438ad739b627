// Joining the live MCP list, the configured names and the use counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarnwick_core/metrics/connectors.hpp>

namespace tarnwick_core::metrics::connectors {
namespace {

using S = ConnectorState;

// Checks how merge joins configured names, live connectors and use counts into one list, and how
// normalize makes names comparable. rows_of reduces the result to name, state and calls, so
// messages are not compared. The order of the rows is part of the check: more calls first, then
// the rank of the state, then the lower-case name.
struct Row {
  std::string name;
  S state;
  std::uint32_t calls;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows_of(const std::vector<Connector>& list) {
  std::vector<Row> out;
  for (const Connector& c : list) out.push_back({c.name, c.state, c.calls});
  return out;
}

// The test library finds this by the namespace of Row, so it has to stay beside it. It makes a
// failure show readable rows.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name << "/" << int(r.state) << "/" << r.calls; }

TEST(Connectors, MatchingForm) {
  EXPECT_EQ(normalize("Web Tools.2"), "web_tools_2");
  EXPECT_EQ(normalize("ÉTÉ-Ω"), "été_ω");  // as many characters as the name
  EXPECT_EQ(normalize(""), "");
}

TEST(Connectors, Merge) {
  struct Case {
    const char* what;
    std::vector<std::string> configured;
    std::vector<Connector> live;
    std::vector<McpUse> uses;
    std::vector<Row> want;
  };
  // In the third case "my_server" and "MY-SERVER" both match "My Server" once normalized, so 3 and
  // 2 add up to 5. A use that matches no server, such as the 9 calls of "nobody", adds no row.
  // "db" matches the part after the last colon of "plugin:tools:db", but goes to a server named
  // just "db" when there is one, even if that comes later.
  const std::vector<Case> cases = {
      {"a live row wins over its configured name",
       {"alpha", "beta"},
       {{.state = S::Failed, .message = "timed out", .name = "beta"}},
       {},
       {{"beta", S::Failed, 0}, {"alpha", S::Unknown, 0}}},
      {"the first of two equal live names wins",
       {},
       {{.state = S::Connected, .name = "x"}, {.state = S::Failed, .name = "x"}},
       {},
       {{"x", S::Connected, 0}}},
      {"a use adds to the server its normalized name names",
       {},
       {{.state = S::Connected, .name = "My Server"}, {.state = S::Connected, .name = "other"}},
       {{"my_server", "t", 3}, {"MY-SERVER", "u", 2}},
       {{"My Server", S::Connected, 5}, {"other", S::Connected, 0}}},
      {"after a colon, or after the hosted prefix, when no whole name matches",
       {},
       {{.state = S::Connected, .name = "plugin:tools:db"}, {.state = S::Connected, .name = "claude.ai Drive"}},
       {{"db", "q", 4}, {"drive", "q", 7}, {"nobody", "q", 9}},
       {{"claude.ai Drive", S::Connected, 7}, {"plugin:tools:db", S::Connected, 4}}},
      {"a whole-name match beats an earlier suffix match",
       {},
       {{.state = S::Connected, .name = "x:db"}, {.state = S::Connected, .name = "db"}},
       {{"db", "q", 1}},
       {{"db", S::Connected, 1}, {"x:db", S::Connected, 0}}},
      {"uses count nothing on an empty list",
       {},
       {},
       {{"db", "q", 1}},
       {}},
      {"equal calls: state rank, then lower-case name",
       {"Banana", "apple"},
       {{.state = S::Connected, .name = "zed"}, {.state = S::NeedsAuth, .name = "yak"},
        {.state = S::Warning, .message = "slow", .name = "wasp"}},
       {},
       {{"yak", S::NeedsAuth, 0}, {"wasp", S::Warning, 0}, {"zed", S::Connected, 0},
        {"apple", S::Unknown, 0}, {"Banana", S::Unknown, 0}}},
      {"a prefix sorts first", {"ab", "a"}, {}, {}, {{"a", S::Unknown, 0}, {"ab", S::Unknown, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(merge(c.configured, c.live, c.uses)), c.want) << c.what;
}

}  // namespace
}  // namespace tarnwick_core::metrics::connectors
