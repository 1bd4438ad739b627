#pragma once
// Our own reader of what an IMAP server answers: the lines a command brought
// back (untagged answers with their {n} literals in place), read into atoms,
// strings and lists; and the safe forms of what we send (quoted strings,
// mailbox names in modified UTF-7). A text with CR, LF or NUL never becomes
// part of a command.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma::imap {

struct Value {
  enum class Kind { atom, string, list, nil };
  Kind kind = Kind::atom;
  std::string text;          ///< atom or string (literals are strings)
  std::vector<Value> items;  ///< list
  bool operator==(const Value&) const = default;
};

/// One untagged answer ("* …"): its tokens after the star. A status answer
/// (OK, NO, BAD, BYE, PREAUTH) keeps its words unread in `rest`.
struct Untagged {
  std::vector<Value> tokens;
  std::string rest;
};

/// The user's text of an answer refused for its size.
inline constexpr std::string_view ANSWER_TOO_LARGE = "The mail server sent an answer too large to read";

/// Bounds on one command's answer. A server that passes one is refused: a
/// well-behaved one never comes near them.
struct Limits {
  std::size_t literal = 32u * 1024 * 1024;  ///< bytes of one {n} literal
  std::size_t line = 1024 * 1024;           ///< bytes of a line outside literals
  std::size_t depth = 32;                   ///< lists inside lists
};

/// Every untagged answer of `stream` (lines joined as received, CRLF ends),
/// in order; other lines (tagged results, continuations) are skipped. An
/// answer cut short keeps the tokens read before the cut. Refused, with the
/// user's text, when the answer passes one of `limits`.
std::expected<std::vector<Untagged>, std::string> readUntagged(std::string_view stream, const Limits& limits = {});

/// Where the answer line that starts at `from` in `stream` ends (just after
/// its LF), the bytes of {n} literals at its ends and the text after each
/// included; npos while more must arrive. Refused, with the user's text,
/// for a literal over `literalLimit`.
std::expected<std::size_t, std::string> answerLineEnd(std::string_view stream, std::size_t from,
                                                      std::size_t literalLimit);

/// In a FETCH answer's list, the value after the item named `name` (case
/// ignored); none when absent.
const Value* fetchItem(const std::vector<Value>& list, std::string_view name);

/// A FETCH answer: its sequence number and item list.
struct Fetch {
  std::int64_t sequence = 0;
  const std::vector<Value>* items = nullptr;
};
std::vector<Fetch> fetches(const std::vector<Untagged>& answers);

/// What a message's BODYSTRUCTURE tells of its text: the first text/plain
/// part that is not an attachment (else the first text/html one), with what
/// reading it needs, and the name of every attachment in order (as sent,
/// encoded words and all).
struct TextPart {
  std::string section;  ///< "1", "2.1", … as BODY[section] takes it
  bool html = false;
  std::string charset;   ///< lower-cased; only letters, digits and ".:_-"
  std::string encoding;  ///< lower-cased, likewise ("7bit", "base64", …)
  std::size_t size = 0;  ///< its bytes as the server holds them
};
struct Structure {
  std::optional<TextPart> text;
  std::vector<std::string> attachmentNames;
};
Structure readStructure(const Value& bodystructure);

/// `text` as an IMAP quoted string; refused when it holds CR, LF, NUL or a
/// byte over 0x7F (a mailbox name is encoded first).
std::expected<std::string, std::string> quoted(std::string_view text);

/// A mailbox name in modified UTF-7 ("&" as "&-", other characters as
/// base64 of UTF-16 between "&" and "-"). Invalid UTF-8 is refused.
std::expected<std::string, std::string> encodeMailboxName(std::string_view utf8);
/// The reverse; the name as given when it is not valid modified UTF-7.
std::string decodeMailboxName(std::string_view name);

/// The quoted, encoded form of a mailbox name for a command.
std::expected<std::string, std::string> mailboxArgument(std::string_view utf8);

/// The IMAP date-time of INTERNALDATE ("07-Mar-2025 09:41:00 +0100") in
/// seconds since the epoch.
std::optional<std::int64_t> internalDate(std::string_view text);

/// The unquoted value of a response code in a status text ("[UIDVALIDITY
/// 3] Ok" with "UIDVALIDITY" gives "3").
std::optional<std::string> responseCode(std::string_view rest, std::string_view name);

}  // namespace pemma::imap
