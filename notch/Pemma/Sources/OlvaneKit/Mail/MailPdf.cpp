#include "MailPdf.hpp"

// qpdf's C interface: its C++ headers do not compile with clang's C++23
// library (a vector of a type still being declared), which the sanitized
// build uses.
#include <qpdf/qpdf-c.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>

namespace pemma::MailPdf {

namespace {

// One qpdf handle, let go of with its owner; warnings are kept quiet.
struct Qpdf {
  qpdf_data data = qpdf_init();
  Qpdf() { qpdf_set_suppress_warnings(data, QPDF_TRUE); }
  ~Qpdf() { qpdf_cleanup(&data); }
  Qpdf(const Qpdf&) = delete;
  Qpdf& operator=(const Qpdf&) = delete;
};

bool failed(QPDF_ERROR_CODE code) { return (code & QPDF_ERRORS) != 0; }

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
  Qpdf in;
  return !failed(qpdf_read(in.data, pdf.c_str(), nullptr));
}

std::optional<Pages> split(const std::filesystem::path& pdf, const std::filesystem::path& folder) {
  Pages out;
  Qpdf in;
  if (failed(qpdf_read(in.data, pdf.c_str(), nullptr))) return std::nullopt;
  const int count = qpdf_get_num_pages(in.data);
  if (count < 0) return std::nullopt;
  out.texts = pageTexts(pdf, std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const auto file = folder / ("p" + std::to_string(i + 1) + ".pdf");
    // A page that cannot be written keeps its place: its mail is prepared as
    // if it were written.
    Qpdf one;
    const qpdf_oh page = qpdf_get_page_n(in.data, std::size_t(i));
    if (!failed(qpdf_empty_pdf(one.data)) && !failed(qpdf_add_page(one.data, in.data, page, QPDF_FALSE)) &&
        !failed(qpdf_init_write(one.data, file.c_str())))
      (void)qpdf_write(one.data);
    out.files.push_back(file);
  }
  return out;
}

}  // namespace pemma::MailPdf
