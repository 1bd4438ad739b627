// A message as a mail server holds it, read by GMime into its text and
// attachment names, its header fields, and HTML through libxml2's parser.
// Nothing may crash or hang; the text is cut at the limit and carries no
// NUL; header fields carry no line breaks.

#include <OlvaneKit/Mail/MailMime.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace mime = pemma::mime;

namespace {

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto content = mime::content(input, 200);
  if (characters(content.text) > 200) fuzz_support::fault("mail_mime", "the text passed its limit", input);
  const auto fields = mime::headerFields(input);
  for (const std::string* f : {&fields.sender, &fields.subject, &fields.messageId})
    if (f->find_first_of("\r\n") != std::string::npos) fuzz_support::fault("mail_mime", "a line break in a header field", input);
  if (mime::decodedText(input).find_first_of("\r\n") != std::string::npos)
    fuzz_support::fault("mail_mime", "a line break in a decoded header", input);
  const std::string text = mime::htmlAsText(input);
  if (text.find('\0') != std::string::npos) fuzz_support::fault("mail_mime", "a NUL in the text of HTML", input);
  if (!text.empty() && (text.back() == ' ' || text.back() == '\n')) fuzz_support::fault("mail_mime", "blank at the end", input);
  return 0;
}
