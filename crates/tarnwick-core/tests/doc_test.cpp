// Document kinds by extension, the path inside a clicked text, and the
// clicked path resolved to an existing document file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include <tarnwick_core/viewer/doc.hpp>

#include <stdlib.h>

namespace tarnwick_core::doc {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with what it holds.
struct Folder {
  Folder() {
    // mkdtemp writes the final name over the X characters, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "tw-doc-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// Letter case is ignored and the extension must match whole, so "docxx" is no kind. A name that is
// only a dot and letters, like ".md", counts as having no extension.
TEST(Doc, KindByExtension) {
  struct Case {
    const char* path;
    std::optional<Kind> want;
  };
  for (const Case& c : {Case{"notes.MarkDown", Kind::Markdown}, Case{"README.md", Kind::Markdown},
                        Case{"a.JPEG", Kind::Image}, Case{"x/y.svg", Kind::Image}, Case{"Deck.PPSM", Kind::Document},
                        Case{"r.pdf", Kind::Document}, Case{"a.txt", std::nullopt}, Case{"Makefile", std::nullopt},
                        Case{".md", std::nullopt}, Case{"dir/..", std::nullopt}, Case{"dir/", std::nullopt},
                        Case{"trailing.", std::nullopt}, Case{"a.docxx", std::nullopt}, Case{"/", std::nullopt}}) {
    EXPECT_EQ(kind_of(c.path), c.want) << c.path;
  }
}

// Wrapping quotes, brackets and punctuation go first, then the line and column numbers at the end:
// "notes.md:3." loses its dot, then ":3". A number followed by other text stays, as in "a.md:1:x".
TEST(Doc, CleanCandidate) {
  struct Case {
    std::string_view text, want;
  };
  for (const Case& c : {Case{"`src/app.md:12:5`,", "src/app.md"}, Case{"  (notes.md)  ", "notes.md"},
                        Case{"notes.md:3.", "notes.md"}, Case{"a.md:12", "a.md"}, Case{"a.md:x:12", "a.md:x"},
                        Case{"a.md:1:x", "a.md:1:x"}, Case{"a.md:", "a.md"}, Case{"\"'`", ""},
                        Case{"", ""}, Case{"<[x.png]>", "x.png"}}) {
    EXPECT_EQ(clean_candidate(c.text), c.want) << c.text;
  }
}

TEST(Doc, ResolveNamesExistingDocumentFilesOnly) {
  const Folder dir;
  const fs::path& base = dir.path;
  // A folder with a document extension shows that the name alone is not enough.
  fs::create_directories(base / "docs" / "folder.md");
  std::ofstream(base / "docs" / "plan.md") << "# plan";
  std::ofstream(base / "notes.txt") << "x";
  fs::create_symlink(base / "docs" / "plan.md", base / "link.md");
  EXPECT_EQ(resolve(base, "`docs/plan.md:4`"), base / "docs" / "plan.md");
  // An absolute path stands by itself and is not appended to the base folder.
  EXPECT_EQ(resolve(base, (base / "docs" / "plan.md").string()), base / "docs" / "plan.md");
  // The result keeps the link's own path, not the path of its target.
  EXPECT_EQ(resolve(base, "link.md"), base / "link.md");  // links are followed
  EXPECT_EQ(resolve(base, "notes.txt"), std::nullopt);
  EXPECT_EQ(resolve(base, "docs/missing.md"), std::nullopt);
  EXPECT_EQ(resolve(base, "docs/folder.md"), std::nullopt);
  // Blank text must not resolve to the base folder itself.
  EXPECT_EQ(resolve(base, "  "), std::nullopt);
}

}  // namespace
}  // namespace tarnwick_core::doc
