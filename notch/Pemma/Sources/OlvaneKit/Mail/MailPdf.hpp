#pragma once
// A merge's PDF cut into one file per page (libqpdf writes each page as a
// document of its own) with each page's text (poppler). Blocking: the mail
// worker calls it while a plan is prepared.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pemma::MailPdf {

/// Whether the file reads as a PDF.
bool opens(const std::filesystem::path& pdf);

struct Pages {
  std::vector<std::string> texts;             ///< one per page, empty for a page without text
  std::vector<std::filesystem::path> files;   ///< "<folder>/p<N>.pdf", parallel to `texts`
};

/// Every page of `pdf` written to `folder` (which must exist) as "p<N>.pdf",
/// N from 1; none when the file does not read as a PDF. A page that cannot
/// be written keeps its place in the lists.
std::optional<Pages> split(const std::filesystem::path& pdf, const std::filesystem::path& folder);

}  // namespace pemma::MailPdf
