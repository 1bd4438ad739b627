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
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.filter, c.texts), c.want) << c.filter;
}

}  // namespace
}  // namespace tarnwick::panel_filter
