// Cargo build folders in real temporary folders: what counts as one (the tag,
// a linked Cargo.toml, a linked target), sizes without following links, and
// deleting that never reaches through a link.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <string>

#include <tarnwick_core/explorer/build_cache.hpp>
#include "session_fixture.hpp"

namespace tarnwick_core::build_cache {
namespace {

// Small Cargo projects are built in a temporary folder, then cargo_target detects, size measures
// or clean deletes their build folder. A project counts when Cargo.toml is a file, directly or
// through a link, and target is a real folder whose CACHEDIR.TAG begins with the signature. Links
// are planted inside target, or in its place, to show that measuring and deleting stay within the
// folder itself.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A Cargo project at `folder` with a tagged build folder holding `bytes` of files.
void cargo_project(const fs::path& folder, const std::string& tag = std::string(CACHEDIR_SIGNATURE) + "\n# cargo\n") {
  // These two files are all that detection needs. Callers pass another tag to spoil the match or
  // to fix the tag's size in bytes.
  write(folder / "Cargo.toml", "[package]\n");
  write(folder / "target" / "CACHEDIR.TAG", tag);
}

TEST(BuildCache, WhatCountsAsABuildFolder) {
  session_test::TempDir tmp;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool found;
  };
  // The signature must be there in full, but nothing has to follow it: the bare signature passes,
  // while a cut-off one or other digits fail.
  const std::vector<Case> cases = {
      {"tagged", [](const fs::path& f) { cargo_project(f); }, true},
      {"tag of exactly the signature", [](const fs::path& f) { cargo_project(f, std::string(CACHEDIR_SIGNATURE)); }, true},
      {"short tag", [](const fs::path& f) { cargo_project(f, "Signature: 8a477f"); }, false},
      {"other first line", [](const fs::path& f) { cargo_project(f, "Signature: 0000000000000000000000000000000000\n"); },
       false},
      {"no Cargo.toml",
       [](const fs::path& f) {
         cargo_project(f);
         fs::remove(f / "Cargo.toml");
       },
       false},
      {"Cargo.toml is a folder",
       [](const fs::path& f) {
         cargo_project(f);
         fs::remove(f / "Cargo.toml");
         // The name exists again, but as a folder, so a check for mere existence would wrongly
         // find a project here.
         fs::create_directories(f / "Cargo.toml");
       },
       false},
      {"Cargo.toml links to a file",
       [](const fs::path& f) {
         cargo_project(f);
         fs::rename(f / "Cargo.toml", f / "real.toml");
         // The link target is relative and resolves next to the link, so it reaches real.toml in
         // the same folder.
         fs::create_symlink("real.toml", f / "Cargo.toml");
       },
       true},
      {"target links to a tagged folder",
       [](const fs::path& f) {
         // The linked folder has a valid tag and Cargo.toml is present, so the link alone is what
         // rules this case out.
         cargo_project(f / "elsewhere");
         write(f / "Cargo.toml", "");
         fs::create_directory_symlink(f / "elsewhere" / "target", f / "target");
       },
       false},
      {"no tag", [](const fs::path& f) { write(f / "Cargo.toml", ""), fs::create_directories(f / "target"); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered folder for each case keeps the files of one from counting for the next.
    const fs::path folder = tmp.path / std::to_string(n++);
    fs::create_directories(folder);
    c.make(folder);
    EXPECT_EQ(cargo_target(folder).has_value(), c.found) << c.name;
  }
}

TEST(BuildCache, SizeCountsRegularFilesAndNoLinkTargets) {
  session_test::TempDir tmp;
  const fs::path f = tmp.path / "p";
  cargo_project(f, std::string(CACHEDIR_SIGNATURE));  // 43 bytes
  write(f / "target" / "debug" / "a.rlib", std::string(1000, 'x'));
  write(f / "target" / "debug" / "deep" / "b", std::string(57, 'y'));
  // These 100000 bytes are reachable only through the link. Following it would give 101100 instead
  // of 1100.
  write(tmp.path / "big" / "huge", std::string(100000, 'z'));
  fs::create_directory_symlink(tmp.path / "big", f / "target" / "debug" / "link");
  fs::create_symlink(f / "target", f / "target" / "debug" / "loop");  // a loop that must not run forever
  auto bytes = size(f / "target");
  ASSERT_TRUE(bytes) << bytes.error().text();
  // The tag and the two files add up to 1100. Cargo.toml lies outside target and is not counted,
  // and the links add nothing.
  EXPECT_EQ(*bytes, 43u + 1000u + 57u);
  // A missing folder has size zero and is not an error.
  EXPECT_EQ(size(tmp.path / "missing"), std::uint64_t(0));
}

TEST(BuildCache, CleanDeletesTheBuildFolderAndNothingBehindALink) {
  session_test::TempDir tmp;
  const fs::path f = tmp.path / "p";
  cargo_project(f);
  write(tmp.path / "keep" / "precious", "data");
  // The link sits inside the folder being deleted, so clean has to remove the link itself without
  // descending into keep.
  fs::create_directory_symlink(tmp.path / "keep", f / "target" / "link");
  ASSERT_TRUE(clean(f));
  EXPECT_FALSE(fs::exists(f / "target"));
  EXPECT_TRUE(fs::exists(f / "Cargo.toml"));
  EXPECT_TRUE(fs::exists(tmp.path / "keep" / "precious"));
  // Cleaning again: nothing is there any more.
  auto again = clean(f);
  // A second clean is an error that names the folder, not a silent success.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), f.string() + " has no Cargo build folder");
  // A linked target is refused and its folder kept.
  const fs::path g = tmp.path / "g";
  cargo_project(tmp.path / "real");
  write(g / "Cargo.toml", "");
  fs::create_directory_symlink(tmp.path / "real" / "target", g / "target");
  EXPECT_FALSE(clean(g));
  EXPECT_TRUE(fs::exists(tmp.path / "real" / "target" / "CACHEDIR.TAG"));
}

}  // namespace
}  // namespace tarnwick_core::build_cache
