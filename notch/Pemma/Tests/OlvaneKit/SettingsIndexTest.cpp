// The settings search's index and matching: every word typed must begin a
// word of the entry (case aside, in any order), results keep the index's
// order, anchors are unique and each names its own section.

#include <OlvaneKit/Settings/SettingsIndex.hpp>

#include <set>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// Turns each hit into its anchor, or its section when the anchor is empty, so the expected results
// can be plain strings. The order of the search is kept, which makes every vector comparison a
// check of order as well.
std::vector<std::string> anchorsFor(std::string_view query) {
  std::vector<std::string> out;
  for (const SettingsIndexEntry* e : searchSettings(query, settingsIndex()))
    out.push_back(e->anchor.empty() ? e->section : e->anchor);
  return out;
}

TEST(SettingsIndex, EveryWordTypedBeginsAWordOfTheEntry) {
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // "ollama" is found but "llama" is not, because a match must start at the beginning of a word
  // and not inside one. An empty or blank query finds nothing; it does not list the whole index.
  const Case cases[] = {
      {"vercel", {"integrations.vercel"}},
      {"VOL", {"general.sound"}},
      {"hide after", {"general.behavior"}},
      {"after hide", {"general.behavior"}},
      {"ollama", {"chat.local"}},
      {"llama", {}},
      {"api key", {"chat.anthropic", "chat.others", "integrations.resend", "integrations.n8n", "integrations.calcom"}},
      {"", {}},
      {"   ", {}},
      {"codex", {"agents.codex", "agents.plan", "chat.subscriptions"}},
      {"hermes approvals", {"agents.hermes"}},
      {"claude desktop", {"agents.claude-desktop"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(anchorsFor(c.query), c.found) << c.query;
}

TEST(SettingsIndex, AnchorsAreUniqueAndBelongToTheirSection) {
  const std::set<std::string> sections{"general", "activepills", "agents", "chat", "integrations", "shortcuts", "dictation"};
  const std::map<std::string, std::string> prefix{{"general", "general."},     {"activepills", "pills."},
                                                  {"agents", "agents."},       {"chat", "chat."},
                                                  {"integrations", "integrations."}, {"shortcuts", "shortcuts."},
                                                  {"dictation", "dictation."}};
  std::set<std::string> seen;
  for (const SettingsIndexEntry& e : settingsIndex()) {
    EXPECT_TRUE(sections.contains(e.section)) << e.section;
    // Entries without an anchor are skipped before the insert, since several empty strings would
    // otherwise count as duplicates.
    if (e.anchor.empty()) continue;
    EXPECT_TRUE(seen.insert(e.anchor).second) << e.anchor << " twice";
    // at() throws for a section that has no prefix, so a new section has to be added to both the
    // set and the map.
    EXPECT_TRUE(e.anchor.starts_with(prefix.at(e.section))) << e.anchor;
  }
}

}  // namespace
}  // namespace pemma
