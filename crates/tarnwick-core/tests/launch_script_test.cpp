#include <tarnwick_core/session/launch_script.hpp>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <platform/shell.hpp>

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using namespace session_test;

TEST(LaunchScript, TextWithoutSecret) {
  Delivery d;
  d.env = {{"A", "x'y"}};
  std::string t = script_text("/s/launch/tarnwick-0f3c9a1e.sh", "tarnwick-0f3c9a1e", "claude", d);
  EXPECT_EQ(t, "\trm -f -- '/s/launch/tarnwick-0f3c9a1e.sh'\nexport A='x'\\''y'\nclaude\n");
}

TEST(LaunchScript, TextWithSecretImportsOnlyThatVariable) {
  Delivery d;
  d.key_env = "OPENROUTER_API_KEY";
  d.key = "sk-secret";
  std::string t = script_text("/s/it's.sh", "tarnwick-0f3c9a1e", "claude", d);
  EXPECT_EQ(t.rfind("eval \"$(", 0), 0u);
  EXPECT_NE(t.find("'-L' 'tarnwick' 'show-environment' '-s' '-t' '=tarnwick-0f3c9a1e' 'OPENROUTER_API_KEY')\"\n"),
            std::string::npos);
  EXPECT_NE(t.find("\trm -f -- '/s/it'\\''s.sh'\n"), std::string::npos);
  EXPECT_EQ(t.find("sk-secret"), std::string::npos);
}

TEST(LaunchScript, FileIsPrivateAndReplaced) {
  TempDir d;
  auto p = write_script(d.path, "tarnwick-x", "true", {});
  ASSERT_TRUE(p);
  struct stat st;
  ASSERT_EQ(::stat(p->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((d.path / "launch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(write_script(d.path, "tarnwick-x", "false", {}));
  EXPECT_NE(read_file(*p).find("false"), std::string::npos);
}

TEST(LaunchScript, LinkInPlaceOfTheScriptIsNotFollowed) {
  TempDir d;
  fs::create_directories(d.path / "launch");
  fs::permissions(d.path / "launch", fs::perms::owner_all, fs::perm_options::replace);
  write_file(d.path / "victim", "keep");
  fs::create_symlink(d.path / "victim", d.path / "launch" / "tarnwick-y.sh");
  ASSERT_TRUE(write_script(d.path, "tarnwick-y", "true", {}));
  EXPECT_EQ(read_file(d.path / "victim"), "keep");
}

TEST(LaunchScript, TypedIntoTmuxExportsAndDeletesItself) {
  TmuxWorld w;
  const std::string name = "tarnwick-launch01";
  ASSERT_TRUE(tmux::new_session(name, w.tmp.path));
  Delivery d;
  d.env = {{"VALUE", "a b'c $(echo no)\nsecond"}};
  d.key_env = "SECRET_KEY";
  d.key = "s3cr3t";
  fs::path out = w.tmp.path / "out.txt";
  std::string command = "printf '%s|%s' \"$VALUE\" \"$SECRET_KEY\" > " + platform::shell::quote(out.string());
  auto r = type_command(w.state, name, command, d);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_file(out), "a b'c $(echo no)\nsecond|s3cr3t");
  EXPECT_FALSE(fs::exists(script_path(w.state, name)));
}

}  // namespace
