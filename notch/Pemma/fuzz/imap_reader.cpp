// What an IMAP server answers, as the mail back-end reads it: the answer's
// framing ({n} literals at line ends), the untagged answers, FETCH items,
// BODYSTRUCTURE, dates, response codes and mailbox names. Nothing may
// crash, hang or grow without bound; a refused answer carries a text; what
// the framing takes as one line ends where it says.

#include <OlvaneKit/Mail/ImapReader.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace imap = pemma::imap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (std::size_t from = 0; from < input.size();) {
    const auto end = imap::answerLineEnd(input, from, 1u << 20);
    if (!end) {
      if (end.error().empty()) fuzz_support::fault("imap_reader", "a refusal without a text", input);
      break;
    }
    if (*end == std::string_view::npos) break;
    if (*end <= from || *end > input.size()) fuzz_support::fault("imap_reader", "a line end out of place", input);
    from = *end;
  }

  const imap::Limits small{.literal = 4096, .line = 4096, .depth = 8};
  for (const auto& limits : {imap::Limits{}, small}) {
    const auto answers = imap::readUntagged(input, limits);
    if (!answers) {
      if (answers.error().empty()) fuzz_support::fault("imap_reader", "a refusal without a text", input);
      continue;
    }
    for (const auto& f : imap::fetches(*answers)) {
      if (const imap::Value* s = imap::fetchItem(*f.items, "BODYSTRUCTURE")) {
        const auto structure = imap::readStructure(*s);
        if (structure.text && structure.text->section.empty()) fuzz_support::fault("imap_reader", "a text part without a section", input);
      }
      if (const imap::Value* d = imap::fetchItem(*f.items, "INTERNALDATE")) (void)imap::internalDate(d->text);
    }
    for (const auto& a : *answers) {
      (void)imap::responseCode(a.rest, "UIDVALIDITY");
      for (const auto& t : a.tokens)
        if (t.kind != imap::Value::Kind::list) (void)imap::decodeMailboxName(t.text);
    }
  }
  // What we send: never a line break, whatever the text.
  if (auto q = imap::mailboxArgument(input))
    if (q->find_first_of("\r\n") != std::string::npos) fuzz_support::fault("imap_reader", "a line break in a command", input);
  return 0;
}
