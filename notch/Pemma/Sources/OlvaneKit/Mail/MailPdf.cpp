#include "MailPdf.hpp"

// Only the shared-pointer forms of qpdf's interfaces.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <exception>
#include <memory>

namespace pemma::MailPdf {

namespace {

// poppler's complaints about a damaged file would go to standard error.
void quiet(const std::string&, void*) {}

std::vector<std::string> pageTexts(const std::filesystem::path& pdf, std::size_t count) {
  std::vector<std::string> out(count);
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  if (!doc || doc->is_locked()) return out;
  const int pages = doc->pages();
  for (int i = 0; i < pages && static_cast<std::size_t>(i) < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array bytes = page->text().to_utf8();
    out[static_cast<std::size_t>(i)].assign(bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace

bool opens(const std::filesystem::path& pdf) {
  try {
    QPDF in;
    in.setSuppressWarnings(true);
    in.processFile(pdf.c_str());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<Pages> split(const std::filesystem::path& pdf, const std::filesystem::path& folder) {
  Pages out;
  try {
    QPDF in;
    in.setSuppressWarnings(true);
    in.processFile(pdf.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(in).getAllPages();
    out.texts = pageTexts(pdf, pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const auto file = folder / ("p" + std::to_string(i + 1) + ".pdf");
      try {
        QPDF one;
        one.emptyPDF();
        QPDFPageDocumentHelper(one).addPage(pages[i], false);
        QPDFWriter writer(one, file.c_str());
        writer.write();
      } catch (const std::exception&) {
        // The page keeps its place: its mail is prepared as if it were written.
      }
      out.files.push_back(file);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace pemma::MailPdf
