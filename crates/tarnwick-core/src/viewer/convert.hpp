#pragma once
// Office documents and PDFs as Markdown: the format is told by the content
// first and the extension second; a PDF's text layer is read page by page
// with poppler, the other formats pandoc reads are converted by pandoc run
// sandboxed as a child with a time limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::doc {

/// The formats of the converter.
enum class Format : std::uint8_t { Doc, Docx, Odt, Pdf, Ppt, Pptx, Rtf, Epub, Xls, Ods, Odp, Csv, Html };

/// The format the bytes themselves show (a PDF, a Word or OpenDocument zip,
/// an EPUB, RTF, HTML); none when they show none of these.
std::optional<Format> format_of_content(std::string_view bytes);
/// The format of the path's extension (ASCII case-insensitive).
std::optional<Format> format_of_extension(const std::filesystem::path& path);

/// Why a conversion failed.
struct ConvertError {
  enum class Case : std::uint8_t { Unsupported, NeedsOcr, Malformed, Encrypted, ResourceLimit, MissingPart, Io };
  Case kind = Case::Unsupported;
  std::string detail;            ///< the detail, the limit's detail, the part or the system text
  std::optional<std::string> part;  ///< the container part or the limit named, when there is one
  std::size_t pages = 0;         ///< NeedsOcr: the page count
  std::string page_list;         ///< NeedsOcr: the pages without text ("2-4, 7"), empty when all lack it
  std::size_t missing = 0;       ///< NeedsOcr: how many pages have no text
  /// The display text (English, the converter's own).
  std::string text() const;
  bool operator==(const ConvertError&) const = default;
};

/// The page numbers as runs: "2-4, 7".
std::string page_runs(const std::vector<std::size_t>& pages);

/// How long pandoc may run, and the most Markdown kept of its output (one
/// byte more than a viewer shows, so a longer text is seen as too long).
inline constexpr std::chrono::seconds PANDOC_TIME{30};
inline constexpr std::size_t OUTPUT_BYTES = (512u << 10) + 1;

/// The document's Markdown. `path` serves only to tell the format by its
/// extension and in error texts; `bytes` are the file's content.
std::expected<std::string, ConvertError> to_markdown(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarnwick_core::doc
