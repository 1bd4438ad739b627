#pragma once
// Mail messages as bytes, through GMime: the fields a listed header gives,
// the text and attachment names of a whole message, and a new message built
// for sending (encoded words in headers, base64 attachments, CRLF ends).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma::mime {

struct HeaderFields {
  std::string sender;     ///< decoded "Name <addr>" (the address alone without a name)
  std::string subject;    ///< decoded
  std::string messageId;  ///< without angle brackets
};

/// The From, Subject and Message-ID of a header block, decoded; separators,
/// line breaks and NUL taken out.
HeaderFields headerFields(std::string_view header);

/// A header's text with its encoded words decoded; separators, line breaks
/// and NUL taken out.
std::string decodedText(std::string_view text);

struct Content {
  std::vector<std::string> attachmentNames;
  std::string text;  ///< the text/plain part, else the HTML part as text; LF line ends
  std::string messageId;
};

/// Reads a whole message; the text is cut to `limit` characters.
Content content(std::string_view message, std::size_t limit);

/// Writes the attachments of a whole message into `folder` (which must
/// exist), all of them or those named `onlyName` (case ignored), each as a
/// new owner-only file: a name with a path in it ("/", "\\", "..") or a
/// leading "." is skipped, and a taken name gets " 2", " 3", … before its
/// extension. The names written, each followed by a line feed.
std::string saveAttachments(std::string_view message, const std::string& folder,
                            const std::optional<std::string>& onlyName);

/// HTML as plain text: tags dropped, entities of the usual few read, blank
/// runs folded, block ends as line breaks.
std::string htmlAsText(std::string_view html);

struct Outgoing {
  std::string fromName;
  std::string fromAddress;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;  ///< paths of regular files
  std::string inReplyTo;                 ///< a Message-ID without angle brackets, or empty
  std::string references;                ///< as the header holds it
};

/// The message as bytes with CRLF line ends; an unreadable attachment or a
/// header with a line break is an error with the user's text.
std::expected<std::string, std::string> build(const Outgoing& mail);

}  // namespace pemma::mime
