#pragma once
// The WhatsApp records every part of the gateway exchanges: a message and
// its media, a chat, the in-memory inbox (never written to disk), the
// user's chat filters and the limit on sent replies, with the pure rules
// over them: chat ids, mentions, taking a message in, the chats to show,
// the reply check and the media label. No input or output here.

#include <OlvaneKit/Shared/Instant.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma {

enum class WAMediaKind { none, image, video, audio, voice, document, sticker, location, contact, other };

/// The media of a message; `seconds` only for audio and voice, `name`
/// only for a document (absent equals absent only).
struct WAMedia {
  WAMediaKind kind = WAMediaKind::none;
  std::optional<std::int64_t> seconds;
  std::optional<std::string> name;

  static WAMedia audio(std::optional<std::int64_t> s) { return {WAMediaKind::audio, s, {}}; }
  static WAMedia voice(std::optional<std::int64_t> s) { return {WAMediaKind::voice, s, {}}; }
  static WAMedia document(std::optional<std::string> n) { return {WAMediaKind::document, {}, std::move(n)}; }
  bool operator==(const WAMedia&) const = default;
};

struct WAMessage {
  std::string id;          ///< the gateway's message id
  std::string chat;        ///< normalized once stored in the inbox
  std::string sender;      ///< the sending account's id
  std::string senderName;  ///< empty when the gateway gave none
  std::string text;        ///< body or caption
  WAMedia media;
  Instant date{};
  bool fromMe = false;
  bool mentionsMe = false;
  std::optional<std::string> chatName;

  /// The interface text key naming the media ("" for none) and the text
  /// shown with it.
  std::pair<std::string, std::string> previewKey() const;
  bool operator==(const WAMessage&) const = default;
};

struct WAConversation {
  std::string id;  ///< normalized chat id
  std::string name;
  bool isGroup = false;
  std::vector<WAMessage> messages;  ///< oldest first, at most 20
  int unread = 0;
  Instant lastActivity{};
  bool operator==(const WAConversation&) const = default;
};

struct WAFilters {
  bool muteGroups = false;
  std::set<std::string> ignored;  ///< normalized chat ids
  bool operator==(const WAFilters&) const = default;
};

struct WAInbox {
  enum class Outcome { duplicate, filtered, stored, notify };
  static constexpr std::size_t MAX_SEEN = 2000;
  static constexpr std::size_t SEEN_TRIM = 1000;
  static constexpr std::size_t MAX_MESSAGES = 20;

  std::map<std::string, WAConversation> conversations;
  std::set<std::string> seenIds;
  std::vector<std::string> seenOrder;

  /// Takes `message` in: de-duplicated by id, broadcast lists, channels
  /// and ignored chats left out, at most 20 messages per chat, the chat
  /// named, unread counted. `name` names the chat when given.
  Outcome add(const WAMessage& message, const WAFilters& filters, const std::optional<std::string>& name = std::nullopt,
              bool history = false);
  /// Names a known chat; an empty name or an unknown chat changes nothing.
  void rename(std::string_view chat, const std::string& name);
  /// Every conversation, newest activity first (ties by chat id).
  std::vector<WAConversation> sorted() const;
  /// The conversations to show: not ignored, and groups while muted only
  /// when one of their messages mentions the user.
  std::vector<WAConversation> visible(const WAFilters& filters) const;
  /// Changes with every change made through `add`, `rename` and `touch`
  /// (which a direct edit of `conversations` calls), never the same for two
  /// inboxes: what a view keeps its sorted list by.
  std::uint64_t revision = nextRevision();
  void touch() { revision = nextRevision(); }
  static std::uint64_t nextRevision();
  bool operator==(const WAInbox& o) const {
    return conversations == o.conversations && seenIds == o.seenIds && seenOrder == o.seenOrder;
  }
};

struct WARateLimit {
  int limit = 6;
  double window = 60;
  std::vector<Instant> sent;

  /// True (and noted) while fewer than `limit` sends lie within `window`
  /// seconds before `now`; a refused attempt is not noted.
  bool allow(Instant now);
  bool operator==(const WARateLimit&) const = default;
};

namespace WAJID {
/// The user part without its device suffix, "c.us" as "s.whatsapp.net";
/// an id without user or server stays as it is.
std::string normalized(std::string_view id);
/// "+" and the user part when it is all number characters, else the user part.
std::string displayNumber(std::string_view id);
/// The number characters of the user part.
std::string digits(std::string_view id);
/// One or two upper-cased first letters of the words of `name`, or "#".
std::string initials(std::string_view name);
/// Whether the chat id is a group's.
bool isGroup(std::string_view id);
}  // namespace WAJID

namespace WAMention {
/// Whether `text` holds "@" and the six or more digits of the own id.
bool textMentions(std::string_view text, const std::optional<std::string>& me);
}  // namespace WAMention

namespace WAReply {
enum class Refusal { empty, tooLong, unknownChat };
inline constexpr std::size_t MAX_CHARACTERS = 4096;
/// White space and line breaks (Unicode Z, U+0009...U+000D, U+0085) off both ends.
std::string trimmed(std::string_view text);
/// Why the reply may not go to `chat`; none when it may.
std::optional<Refusal> check(std::string_view text, std::string_view chat, const WAInbox& inbox);
}  // namespace WAReply

/// A message's age: "now" under a minute (and ahead of `now`), else whole
/// minutes "m", hours "h" or days "d".
std::string waTimeAgo(Instant date, Instant now);
/// One line: the media label and " · " and its text, the sender's name in
/// front in a group, "You: " in front of the user's own.
std::string waPreview(const WAMessage& message, bool isGroup);
/// The unread count of a row: the number up to 99, else "99+".
std::string waBadge(int unread);
/// The sum of `unread` over the conversations shown.
std::int64_t waUnreadShown(const WAInbox& inbox, const WAFilters& filters);

namespace WAField {
/// Spaces (Unicode space separators) and tabs off both ends; line breaks stay.
std::string trimmed(std::string_view text);
/// A port as typed: an optional "+" or "-", then decimal digits and nothing
/// else, within 64 bits; none otherwise.
std::optional<std::int64_t> integer(std::string_view text);
/// The chat an entry of the ignored list names: the trimmed entry when it
/// holds "@", else its number characters and "@s.whatsapp.net"; none when
/// that has 15 user-perceived characters or fewer.
std::optional<std::string> ignoredChat(std::string_view entry);
}  // namespace WAField

/// The interface text of a key ("whatsapp.install.bad-checksum" and the
/// like); an unknown key is its own text.
std::string waText(std::string_view key);

/// The interface text of `key` with its first "%@" or "%lld" replaced by `value`.
std::string waFormat(std::string_view key, std::string_view value);

/// Every byte as two lower-case hexadecimal digits.
std::string waHex(std::string_view bytes);

/// One request the webhook listener received: one per connection, its body
/// by length or in chunks, no keep-alive.
struct WAHTTPRequest {
  static constexpr std::size_t MAX_HEAD = 16384;
  static constexpr std::size_t MAX_BODY = 1'000'000;

  std::string method;                          ///< as sent
  std::string path;                            ///< as sent, query included
  std::map<std::string, std::string> headers;  ///< names lower case; values trimmed
  std::string body;

  enum class State { done, incomplete, invalid };
  using Parse = struct WAHTTPParse;
  /// The request in the bytes received so far; `invalid` for a head over
  /// 16384 bytes, bad UTF-8, a request line of one word, a content length
  /// that is not a decimal integer in 0...`maxBody`, a length beside a
  /// transfer coding, or a chunked body that breaks the chunk syntax or
  /// passes `maxBody` (a coding other than "chunked" is refused with 501).
  static Parse parse(std::string_view bytes, std::size_t maxBody = MAX_BODY);
  /// "HTTP/1.1 <status> <reason>" with an empty body, closing.
  static std::string response(int status, std::string_view reason);
  /// "OK", "Unauthorized", "Not Found", "Not Implemented", else "Error".
  static std::string_view reason(int status);
  bool operator==(const WAHTTPRequest&) const = default;
};

struct WAHTTPParse {
  WAHTTPRequest::State state = WAHTTPRequest::State::incomplete;
  WAHTTPRequest request;  ///< for `done`
  int refusal = 400;      ///< for `invalid`: the status to answer
  bool operator==(const WAHTTPParse&) const = default;
};

}  // namespace pemma
