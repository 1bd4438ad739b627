#include "MailAddress.hpp"

namespace pemma::MailAddress {

bool isValid(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  for (unsigned char c : text)
    if (c == ' ' || c == 0x7f || (c < 0x20 && c != '\t')) return false;
  // A tab inside the local part passes the plain check, but a header would
  // carry it: only the trimmed ends may hold one.
  if (text.find('\t') != std::string_view::npos) return false;
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const auto domain = text.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
  return domain.find('@') == std::string_view::npos;
}

}  // namespace pemma::MailAddress
