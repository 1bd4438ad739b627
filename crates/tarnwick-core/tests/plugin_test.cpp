// The folder hash that keys a plug-in's approval.

#include "plugin.hpp"

#include <gtest/gtest.h>

using tarnwick_core::plugin::FileMap;
using tarnwick_core::plugin::approved;
using tarnwick_core::plugin::folder_hash;

TEST(FolderHash, FramingOfPathLengthAndContent) {
  // sha256 of "a.txt\0" "3" "\0" "abc"
  EXPECT_EQ(folder_hash({{"a.txt", "abc"}}), "35d7079044e5c07bf7fd67f3d7302929e0a81439d6b6c7744e1d6c3433e9ef30");
  // The length of a 1000-byte file is fed as the four digits "1000".
  EXPECT_EQ(folder_hash({{"f", std::string(1000, 'x')}}), "ac9263663d88dfa3befba64ba05b79d539ebbbab7e73ef9afcbe528248f1e54b");
  EXPECT_EQ(folder_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(folder_hash({{"ab", "c"}}), folder_hash({{"a", "bc"}}));
  FileMap base{{"skills/review/SKILL.md", "x"}, {"hooks/hooks.json", "{}"}};
  auto h = folder_hash(base);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (auto change : {FileMap{{"skills/review/SKILL.md", "y"}, {"hooks/hooks.json", "{}"}},
                      FileMap{{"skills/review/skill.md", "x"}, {"hooks/hooks.json", "{}"}},
                      FileMap{{"skills/review/SKILL.md", "x"}, {"hooks/hooks.json", "{}"}, {"empty", ""}},
                      FileMap{{"skills/review/SKILL.md", ""}, {"hooks/hooks.json", "{}"}}})
    EXPECT_NE(folder_hash(change), h);
}

TEST(FolderHash, ApprovalNeedsTheSameHash) {
  std::map<std::string, std::string> trust{{"lint", "abc"}};
  EXPECT_TRUE(approved(trust, "lint", "abc"));
  EXPECT_FALSE(approved(trust, "lint", "abd"));
  EXPECT_FALSE(approved(trust, "other", "abc"));
}
