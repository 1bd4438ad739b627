// Documents converted to Markdown: PDFs written here (text pages and
// picture-only pages), office files made by pandoc itself, the format told
// by the content before the extension, and the error texts.

#include <gtest/gtest.h>

#include "pdf_fixture.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_core/viewer/convert.hpp>

#include <stdlib.h>

namespace tarnwick_core::doc {
namespace {

namespace fs = std::filesystem;
using Case = ConvertError::Case;

using tw_test::pdf;

// Owns one temporary directory for the length of a test and removes it with everything in it, also
// when an ASSERT returns early.
struct Folder {
  Folder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not the
    // temporary path itself.
    std::string pattern = (fs::temp_directory_path() / "tw-convert-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes of a document that pandoc writes from `markdown` in `format`.
std::string made_by_pandoc(const Folder& f, const std::string& format, const std::string& markdown) {
  const fs::path out = f.path / ("made." + format);
  platform::process::Command c;
  // With -s pandoc writes a complete document and not a fragment, and the title metadata fills the
  // title that such a document expects.
  c.argv = {"pandoc", "-s", "-f", "markdown", "-t", format, "--metadata", "title=Made", "-o", out.string()};
  c.stdin_data = markdown;
  c.timeout = std::chrono::seconds(60);
  auto run = platform::process::run(c);
  // This has to be EXPECT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string. The message takes pandoc's own error output if it ran, and the launch
  // error if it did not.
  EXPECT_TRUE(run && run->ok()) << format << ": " << (run ? run->err : run.error().text());
  return read(out);
}

TEST(Convert, PdfTextLayersBecomeMarkdownPageByPage) {
  const auto md = to_markdown("report.pdf", pdf({"First page says hello", "Second *page* here"}));
  ASSERT_TRUE(md) << md.error().text();
  EXPECT_NE(md->find("First page says hello"), std::string::npos) << *md;
  EXPECT_NE(md->find("Second \\*page\\* here"), std::string::npos) << "the text's own marks are kept as text: " << *md;
  // Both positions are first occurrences, so this fails if the pages come out in the wrong order.
  EXPECT_LT(md->find("First"), md->find("Second"));
}

TEST(Convert, PagesWithoutTextAreNamed) {
  struct Row {
    std::vector<std::optional<std::string>> pages;
    std::string text;
  };
  // The second variable, scan, stays an empty optional and stands for a page without a text layer.
  const std::optional<std::string> t = "words", scan;
  // The expected texts cover the three wordings: one page, several pages with neighbours folded
  // into runs, and all pages. In the second row pages 2, 3, 4 and 7 lack text, which gives "2-4,
  // 7".
  const std::vector<Row> rows = {
      {{t, scan, t}, "page 2 of 3 needs OCR"},
      {{t, scan, scan, scan, t, t, scan}, "pages 2-4, 7 of 7 need OCR"},
      {{scan, scan}, "all 2 pages need OCR"},
  };
  for (const Row& r : rows) {
    const auto md = to_markdown("scan.pdf", pdf(r.pages));
    ASSERT_FALSE(md) << r.text;
    EXPECT_EQ(md.error().kind, Case::NeedsOcr);
    EXPECT_EQ(md.error().text(), r.text);
  }
  // Two neighbours already form a run (7-8), while a lone page stays a single number.
  EXPECT_EQ(page_runs({1, 2, 3, 5, 7, 8}), "1-3, 5, 7-8");
}

TEST(Convert, OfficeFilesGoThroughPandoc) {
  Folder f;
  const std::string markdown = "# Quarterly\n\nSales *rose* in **May**.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  for (const char* format : {"docx", "odt", "epub", "rtf", "html"}) {
    const std::string bytes = made_by_pandoc(f, format, markdown);
    // The helper only records a failure and goes on, so an empty result has to stop the test here.
    ASSERT_FALSE(bytes.empty()) << format;
    // The content decides: every fixture is also tried under a wrong name.
    for (const std::string& name : {fmt::format("q.{}", format), std::string("q.csv")}) {
      const auto md = to_markdown(name, bytes);
      ASSERT_TRUE(md) << name << ": " << md.error().text();
      EXPECT_NE(md->find("Quarterly"), std::string::npos) << name << ": " << *md;
      EXPECT_NE(md->find("rose"), std::string::npos) << name << ": " << *md;
    }
  }
  // Real CSV text under a csv name is converted too, so the name q.csv above was not refused for
  // its extension.
  const auto csv = to_markdown("t.csv", "name,qty\npens,3\n");
  ASSERT_TRUE(csv) << csv.error().text();
  EXPECT_NE(csv->find("pens"), std::string::npos);
  // A PDF named as a Word file is converted as a PDF.
  const auto pdf_named_docx = to_markdown("report.docx", pdf({"inside a pdf"}));
  ASSERT_TRUE(pdf_named_docx) << pdf_named_docx.error().text();
  EXPECT_NE(pdf_named_docx->find("inside a pdf"), std::string::npos);
}

TEST(Convert, FormatsWithoutAReaderAndBrokenFilesFail) {
  struct Row {
    const char* name;
    std::string bytes;
    Case kind;
    std::string text;
  };
  // The last row begins with a PDF header and so is taken for a PDF, then fails as malformed; the
  // rows before it are refused as unsupported, with the file name in the text.
  const std::vector<Row> rows = {
      {"notes.txt", "plain", Case::Unsupported, "unsupported input: notes.txt"},
      {"deck.pptx", "not really a deck", Case::Unsupported, "unsupported input: deck.pptx"},
      {"old.doc", std::string("\xD0\xCF\x11\xE0", 4), Case::Unsupported, "unsupported input: old.doc"},
      {"broken.pdf", "%PDF-1.4\nnothing else", Case::Malformed, "malformed document: the PDF could not be read"},
  };
  for (const Row& r : rows) {
    const auto md = to_markdown(r.name, r.bytes);
    ASSERT_FALSE(md) << r.name;
    EXPECT_EQ(md.error().kind, r.kind) << r.name;
    EXPECT_EQ(md.error().text(), r.text) << r.name;
  }
  // The bytes begin with the ZIP signature a docx has but hold no archive, so the failure is a
  // malformed document and not an unsupported one.
  const auto docx = to_markdown("w.docx", "PK\x03\x04 not a zip at all");
  ASSERT_FALSE(docx);
  EXPECT_EQ(docx.error().kind, Case::Malformed) << docx.error().text();
  // The part appears in parentheses only when it is set; the rows above have none and show the
  // plain form.
  EXPECT_EQ((ConvertError{.kind = Case::ResourceLimit, .detail = "pandoc did not finish", .part = "time"}).text(),
            "resource limit exceeded (time): pandoc did not finish");
  EXPECT_EQ((ConvertError{.kind = Case::Malformed, .detail = "bad", .part = "word/document.xml"}).text(),
            "malformed document (word/document.xml): bad");
}

}  // namespace
}  // namespace tarnwick_core::doc
