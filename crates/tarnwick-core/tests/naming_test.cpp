/*
 * Checks how titles become slugs and which process ids kill_group agrees to signal. The slug tests
 * only compare text, while two of the kill tests start real children through spawn_detached. Those
 * tests must also reap their child with waitpid, or it would stay behind as a zombie.
 */
#include <tarnwick_core/project/naming.hpp>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <platform/process.hpp>

using tarnwick_core::naming::kill_group;
using tarnwick_core::naming::slug;

namespace {

struct SlugCase {
  const char* text;
  const char* slug;
};

// Not each accented letter keeps its base letter: ñ, é and ü do, but ã counts as a separator, so
// "São" gives "s-o", and "Ærø ÿ ý å ø" keeps only its r. Text with nothing usable gives an empty
// slug, which callers must expect.
constexpr SlugCase SLUG_CASES[] = {
    {"Añadir  Café Ñandú", "anadir-cafe-nandu"},
    {"--Hello, World!!--", "hello-world"},
    {"  fix: bug #42 ", "fix-bug-42"},
    {"ÉCOLE Über", "ecole-uber"},
    {"São Paulo", "s-o-paulo"},
    {"Ærø ÿ ý å ø", "r"},
    {"Привет мир", ""},
    {"日本語", ""},
    {"!!! ???", ""},
    {"", ""},
    {"İstanbul", "i-stanbul"},
    {"CamelCase2Go", "camelcase2go"},
    {"a\tb\nc", "a-b-c"},
};

}  // namespace

TEST(Naming, SlugTable) {
  for (const SlugCase& c : SLUG_CASES) EXPECT_EQ(slug(c.text), c.slug) << c.text;
}

TEST(Naming, SlugNeverHasDoubleOrOuterHyphens) {
  std::string s = slug("..a..b..-..c..");
  EXPECT_EQ(s, "a-b-c");
}

TEST(Naming, KillGroupRefusesOwnGroupAndEveryProcess) {
  // To kill(), 0 means the caller's own group, and 1 negated for a group signal becomes -1, which
  // means every process the caller may signal.
  EXPECT_FALSE(kill_group(0));
  EXPECT_FALSE(kill_group(1));
  EXPECT_FALSE(kill_group(0xFFFFFFFFu));  // would be -1 as a pid: every process
}

TEST(Naming, KillGroupRefusesAProcessThatLeadsNoGroup) {
  // A child left in our own group leads no group of its own.
  platform::process::Command cmd;
  cmd.argv = {"sleep", "30"};
  cmd.own_group = false;
  auto pid = platform::process::spawn_detached(cmd);
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  EXPECT_FALSE(kill_group(static_cast<std::uint32_t>(*pid)));
  ::kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
}

TEST(Naming, KillGroupKillsTheWholeGroup) {
  platform::process::Command cmd;
  // The final wait keeps the shell alive beside its background sleep, so the group has two members
  // when the signal arrives.
  cmd.argv = {"sh", "-c", "sleep 30 & echo started; wait"};
  auto pid = platform::process::spawn_detached(cmd);
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  EXPECT_TRUE(kill_group(static_cast<std::uint32_t>(*pid)));
  int status = 0;
  // Waiting both reaps the shell and yields its status, which tells death by signal from a normal
  // exit.
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
