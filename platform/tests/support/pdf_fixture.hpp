#pragma once
// PDFs written by hand for tests and benchmarks: pages with a text layer
// and pages that only paint a picture, as scanned pages do.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace tw_test {

/// A PDF of one page per entry: its text (each line feed starts a new line
/// of the page), or (none) a page that only paints a small grey picture.
inline std::string pdf(const std::vector<std::optional<std::string>>& pages) {
  std::vector<std::string> objects;  // object n is objects[n - 1]
  const std::size_t n = pages.size();
  // 1 catalog, 2 pages, 3 font, 4 picture, then per page: the page and its content.
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 5 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back(
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 4 >>\n"
      "stream\n\x20\x80\xC0\xFF\nendstream");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 "
        "0 R >> >> /Contents {} 0 R >>",
        6 + 2 * i));
    std::string content;
    if (!pages[i]) {
      content = "q 200 0 0 200 72 500 cm /Im1 Do Q";
    } else {
      std::string lines;
      std::size_t from = 0;
      for (;;) {
        const std::size_t nl = pages[i]->find('\n', from);
        lines += fmt::format("{}({}) Tj", from == 0 ? "" : " T* ", pages[i]->substr(from, nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
      }
      content = from == 0 ? fmt::format("BT /F1 12 Tf 72 720 Td {} ET", lines)
                          : fmt::format("BT /F1 12 Tf 14 TL 72 740 Td {} ET", lines);
    }
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t at : offsets) out += fmt::format("{:010} 00000 n \n", at);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

}  // namespace tw_test
