// The panel filter: trimmed of Unicode white space, compared in full
// Unicode lower case, an empty filter keeps every row.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <tarnwick_app/workspace/panels/panel_filter.hpp>

namespace tarnwick::panel_filter {
namespace {

TEST(PanelFilter, RowsThatHoldTheFilter) {
  struct Case {
    std::string_view filter;
    std::vector<std::string_view> texts;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", {}, true},
      {" \t\u3000 ", {"anything"}, true},  // only white space, an ideographic space among it
      {"git", {}, false},
      {"GIT", {"src/git.cpp"}, true},
      {"  git\u00a0", {"GitHub"}, true},  // trimmed of a no-break space too
      {"ÉCOLE", {"l'école"}, true},
      {"straße", {"STRASSE"}, false},  // lower case, not case folding
      {"ΣΟΦΊΑ", {"σοφία"}, true},
      {"İstanbul", {"i\u0307stanbul"}, true},
      {"gi t", {"git"}, false},
      {"mcp", {"name", "", "server mcp"}, true},
      {"\xff", {"a\xffz"}, true},  // ill-formed bytes compare as U+FFFD
      // Plain ASCII rows are searched in place; other rows are lowered first.
      {"KELVIN", {"\u212Aelvin"}, true},  // the Kelvin sign lowers to an ASCII k
      {"i", {"\u0130"}, true},
      {"é", {"ecole", "ECOLE"}, false},
      {"aab", {"xaaab"}, true},            // a near match just before the match
      {"long needle", {"long"}, false},
      {"TAIL", {"a row longer than eight bytes, tail"}, true},
      {"ÜBER", {"0123456789 and then über"}, true},  // the accent after the first eight bytes
      {"tail", {"0123456789 and then Ü tail"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.filter, c.texts), c.want) << c.filter;
}

}  // namespace
}  // namespace tarnwick::panel_filter
