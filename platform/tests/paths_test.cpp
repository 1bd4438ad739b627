/*
 * Checks where the folders for data and logs end up under different environment settings, and that
 * private folders are made for their owner alone. The permission tests create real folders and
 * read the mode back from the file system.
 */
#include <platform/paths.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

using namespace platform::paths;

TEST(Paths, XdgFoldersFollowTheEnvironment) {
  setenv("HOME", "/home/u", 1);
  unsetenv("XDG_DATA_HOME");
  // A relative value does not count, so `logs` falls back to .local/state under HOME, just as the
  // unset data variable falls back to .local/share.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  EXPECT_EQ(application_support("tarnwick"), fs::path("/home/u/.local/share/tarnwick"));
  EXPECT_EQ(logs("tarnwick/tarnwick.log"), fs::path("/home/u/.local/state/tarnwick/tarnwick.log"));
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(application_support("tarnwick"), fs::path("/x/data/tarnwick"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_STATE_HOME");
}

TEST(Paths, EnsurePrivateDirMakesParentsOwnerOnly) {
  char tmpl[] = "/tmp/paths-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = fs::path(tmpl) / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(dir).has_value());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(tmpl);
}

TEST(Paths, PrivateTempIsOwnerOnly) {
  auto dir = private_temp();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  struct stat st {};
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // No bit for group or others may be set; the owner's own bits are not checked.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A temporary-file cleaner may remove the folder while the program runs.
TEST(Paths, PrivateTempIsMadeAgainAfterItIsRemoved) {
  auto first = private_temp();
  ASSERT_TRUE(first.has_value()) << first.error();
  fs::remove_all(*first);
  // The second call must not simply hand back a remembered path: the folder has to exist again.
  auto again = private_temp();
  ASSERT_TRUE(again.has_value()) << again.error();
  struct stat st {};
  ASSERT_EQ(lstat(again->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}
