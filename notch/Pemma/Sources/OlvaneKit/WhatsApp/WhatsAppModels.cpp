/*
 * Turns raw chat ids, typed entries and received bytes into checked values, and keeps the chats
 * built from them. Text is cut into code points with byte offsets, and the trimming, number and
 * initials rules decide on those before slicing the original bytes. WAInbox::add files a message
 * under its normalized chat id; rename and the reply check normalize before their lookup, so
 * different spellings of one id reach the same chat. The shown list filters the sorted one and the
 * unread sum runs over the shown list, so count and rows agree. The HTTP parser keeps nothing
 * between calls: it starts again from the first byte each time.
 */
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>

#include <OlvaneKit/Questions/AskQuestion.hpp>

#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

namespace pemma {
namespace {

// Code points of UTF-8 text with their byte ranges; an ill-formed byte is
// one code point of its own (U+FFFD, no class).
struct CodePoint {
  char32_t value;
  // Byte offsets into the text the list was made from, `end` exclusive. Each entry begins where
  // the one before it ended, so a slice from one entry's `begin` to a later one's `end` never
  // splits a character.
  std::size_t begin, end;
};

std::vector<CodePoint> codePoints(std::string_view text) {
  std::vector<CodePoint> out;
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                    utf8proc_ssize_t(text.size() - at), &cp);
    // utf8proc_iterate gives a negative number for an ill-formed sequence. Stepping one byte then
    // keeps the loop moving and lets the next byte start afresh: "a", 0xFF, "b" gives three
    // entries with U+FFFD in the middle.
    const std::size_t length = n > 0 ? std::size_t(n) : 1;
    out.push_back({n > 0 ? char32_t(cp) : char32_t(0xFFFD), at, at + length});
    at += length;
  }
  return out;
}

// Takes in decimal digits, letter-like numbers and other numbers of any script, so "²" and
// Arabic-Indic digits count as well as 0 to 9. WAField::integer doesn't use it, because it accepts
// ASCII digits only.
bool isNumber(char32_t cp) {
  switch (utf8proc_category(utf8proc_int32_t(cp))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

bool isLetter(char32_t cp) {
  switch (utf8proc_category(utf8proc_int32_t(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return true;
    default: return false;
  }
}

bool isSpaceOrBreak(char32_t cp) {
  // Tab, the line breaks in this range and U+0085 have the Unicode category of control characters,
  // so the category test below would miss them.
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  switch (utf8proc_category(utf8proc_int32_t(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

// Pieces of `text` between the separators, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
  // The results are views into `text`, which must outlive them. Each character of `separators`
  // splits on its own: "Anna-Lena M" with " -" gives "Anna", "Lena" and "M".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // `start` may equal the size after a trailing separator; the search then finds nothing, the
  // empty rest is dropped and the loop ends.
  while (start <= text.size()) {
    const std::size_t stop = text.find_first_of(separators, start);
    const std::size_t end = stop == std::string_view::npos ? text.size() : stop;
    if (end > start) out.push_back(text.substr(start, end - start));
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
  return out;
}

std::string_view userPart(std::string_view id) {
  const auto byAt = pieces(id, "@");
  const std::string_view first = byAt.empty() ? id : byAt.front();
  const auto byColon = pieces(first, ":");
  return byColon.empty() ? first : byColon.front();
}

// The first user-perceived character of `text` (its bytes).
std::string_view firstCharacter(std::string_view text, const std::vector<CodePoint>& cps) {
  if (cps.empty()) return {};
  utf8proc_int32_t state = 0;
  std::size_t end = cps.front().end;
  for (std::size_t i = 1; i < cps.size(); ++i) {
    // `state` carries over from pair to pair, because some breaks, such as those between flag
    // halves or in joined emoji, depend on more than two neighbours. An "e" followed by a
    // combining accent stays one character, so both code points are returned.
    if (utf8proc_grapheme_break_stateful(utf8proc_int32_t(cps[i - 1].value), utf8proc_int32_t(cps[i].value), &state))
      break;
    end = cps[i].end;
  }
  return text.substr(0, end);
}

// Full upper-casing ("ß" gives "SS").
std::string upperCased(std::string_view text) {
  // UTF-16 never needs more units than UTF-8 has bytes, and an ill-formed sequence becomes a
  // single U+FFFD, so this size is enough with one unit for the terminator.
  std::u16string source(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(source.data()), int32_t(source.size()), &length, text.data(),
                       int32_t(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Upper-casing can turn one unit into as many as three, hence the factor. The UTF-8 buffer below
  // uses the same factor because one UTF-16 unit takes at most three bytes.
  std::u16string upper(std::size_t(length) * 3 + 4, u'\0');
  // ICU calls do nothing when handed a failed status, so each step starts from a fresh one. If a
  // step fails, the caller gets the text back as it came in.
  status = U_ZERO_ERROR;
  // The empty locale name selects ICU's root rules, so "i" becomes "I" even on a system set to
  // Turkish.
  const int32_t n = u_strToUpper(reinterpret_cast<UChar*>(upper.data()), int32_t(upper.size()),
                                 reinterpret_cast<const UChar*>(source.data()), length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(std::size_t(n) * 3 + 4, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &written, reinterpret_cast<const UChar*>(upper.data()), n, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(std::size_t(written));
  return out;
}

bool endsWith(std::string_view text, std::string_view end) { return text.ends_with(end); }

}  // namespace

std::string WAJID::normalized(std::string_view id) {
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) return std::string(id);
  const std::string_view userPiece = id.substr(0, at);
  std::string_view server = id.substr(at + 1);
  const auto byColon = pieces(userPiece, ":");
  const std::string_view user = byColon.empty() ? userPiece : byColon.front();
  if (server == "c.us") server = "s.whatsapp.net";
  return std::string(user) + "@" + std::string(server);
}

std::string WAJID::displayNumber(std::string_view id) {
  const std::string_view user = userPart(id);
  // Without this test the loop below would find nothing to object to in an empty id and the result
  // would be a bare "+".
  if (user.empty()) return std::string(user);
  for (const auto& cp : codePoints(user))
    if (!isNumber(cp.value)) return std::string(user);
  return "+" + std::string(user);
}

// Number characters are copied in their original bytes, not converted to ASCII. The device suffix
// is gone before the scan, so its digits don't end up in the result.
std::string WAJID::digits(std::string_view id) {
  const std::string_view user = userPart(id);
  std::string out;
  for (const auto& cp : codePoints(user))
    if (isNumber(cp.value)) out.append(user.substr(cp.begin, cp.end - cp.begin));
  return out;
}

std::string WAJID::initials(std::string_view name) {
  std::string out;
  int taken = 0;
  for (std::string_view word : pieces(name, " -")) {
    const auto cps = codePoints(word);
    // A word that doesn't begin with a letter is passed over without using up one of the two
    // places: "4 you and me" gives "YA".
    if (cps.empty() || !isLetter(cps.front().value)) continue;
    // Takes a whole user-perceived character, so a combining accent stays with its letter. The
    // result can be longer than two letters, as "ß" becomes "SS".
    out += upperCased(firstCharacter(word, cps));
    if (++taken == 2) break;
  }
  return out.empty() ? "#" : out;
}

bool WAJID::isGroup(std::string_view id) { return endsWith(id, "@g.us"); }

bool WAMention::textMentions(std::string_view text, const std::optional<std::string>& me) {
  if (!me) return false;
  const std::string d = WAJID::digits(*me);
  // A minimum length keeps short ids from matching by chance; an id without any digits would
  // otherwise search for "@" alone and find it in an e-mail address.
  if (codePoints(d).size() < 6) return false;
  return text.find("@" + d) != std::string_view::npos;
}

std::string WAReply::trimmed(std::string_view text) {
  const auto cps = codePoints(text);
  std::size_t first = 0, last = cps.size();
  while (first < last && isSpaceOrBreak(cps[first].value)) ++first;
  while (last > first && isSpaceOrBreak(cps[last - 1].value)) --last;
  // Text of nothing but white space leaves both indexes at the end of the list, where there is no
  // entry to read offsets from.
  if (first == last) return {};
  return std::string(text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

std::string WAField::trimmed(std::string_view text) {
  const auto cps = codePoints(text);
  // Line breaks don't count as blank here, unlike in WAReply::trimmed: " \n " keeps its "\n". The
  // tab is named because it is a control character and not a space separator.
  const auto blank = [](char32_t cp) { return cp == U'\t' || utf8proc_category(utf8proc_int32_t(cp)) == UTF8PROC_CATEGORY_ZS; };
  std::size_t first = 0, last = cps.size();
  while (first < last && blank(cps[first].value)) ++first;
  while (last > first && blank(cps[last - 1].value)) --last;
  if (first == last) return {};
  return std::string(text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

std::optional<std::int64_t> WAField::integer(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Checking every character here rejects a second sign, inner spaces and an empty rest, so "+-5",
  // "1 2" and "-" all give none.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // std::from_chars reads a "-" but not a "+", so only the minus is put back. Parsing with the
  // sign attached also lets the lowest 64-bit value through, which has no positive counterpart. A
  // number beyond 64 bits is reported as an error and gives none. No port range is applied: "-5"
  // returns -5.
  const std::string signedText = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

std::optional<std::string> WAField::ignoredChat(std::string_view entry) {
  const std::string text = trimmed(entry);
  if (text.empty()) return std::nullopt;
  std::string chat;
  if (text.find('@') != std::string::npos) {
    chat = text;
  } else {
    for (const auto& cp : codePoints(text))
      if (isNumber(cp.value)) chat += text.substr(cp.begin, cp.end - cp.begin);
    chat += "@s.whatsapp.net";
  }
  // "@s.whatsapp.net" is itself 15 characters long, so an entry without any number characters,
  // such as "abc", stops here, while a single digit makes 16 and passes. The same limit holds for
  // an entry typed with "@".
  if (characterCount(chat) <= 15) return std::nullopt;
  return chat;
}

// Length is measured after trimming, so surrounding white space neither fills an empty reply nor
// pushes a full one over the limit. The tests run in a fixed order and the first that fails
// decides the reason: an empty reply to an unknown chat is reported as empty.
std::optional<WAReply::Refusal> WAReply::check(std::string_view text, std::string_view chat, const WAInbox& inbox) {
  const std::string body = trimmed(text);
  if (body.empty()) return Refusal::empty;
  if (characterCount(body) > MAX_CHARACTERS) return Refusal::tooLong;
  if (!inbox.conversations.contains(WAJID::normalized(chat))) return Refusal::unknownChat;
  return std::nullopt;
}

std::uint64_t WAInbox::nextRevision() {
  // One counter serves all inboxes of the process, and being atomic it gives two threads different
  // numbers. The first number handed out is 1. A copied inbox keeps its source's number until its
  // own next change.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

WAInbox::Outcome WAInbox::add(const WAMessage& m, const WAFilters& filters, const std::optional<std::string>& name,
                              bool history) {
  // Both early returns come before anything is written, so the revision stays as it was. A
  // filtered message is not remembered as seen: if its chat is no longer ignored, the same message
  // can still be taken in later.
  if (seenIds.contains(m.id)) return Outcome::duplicate;
  const std::string c = WAJID::normalized(m.chat);
  if (endsWith(c, "@broadcast") || endsWith(c, "@newsletter") || filters.ignored.contains(c)) return Outcome::filtered;

  touch();
  seenIds.insert(m.id);
  seenOrder.push_back(m.id);
  // The set answers whether an id is known and the vector holds the order of arrival, so both must
  // lose the same ids. At 2001 ids the oldest 1000 go and 1001 remain; a message whose id was
  // dropped would count as new again.
  if (seenOrder.size() > MAX_SEEN) {
    for (std::size_t i = 0; i < SEEN_TRIM; ++i) seenIds.erase(seenOrder[i]);
    seenOrder.erase(seenOrder.begin(), seenOrder.begin() + std::ptrdiff_t(SEEN_TRIM));
  }

  const bool group = WAJID::isGroup(c);
  const std::string number = WAJID::displayNumber(c);
  std::optional<std::string> senderTitle;
  // A sender's name can stand for the chat only in a direct chat and on an incoming message. In a
  // group it names one member, and on the user's own message it isn't the other side.
  if (!group && !m.fromMe && !m.senderName.empty()) senderTitle = m.senderName;

  auto found = conversations.find(c);
  WAConversation conversation;
  if (found != conversations.end()) {
    // The conversation is moved out, which leaves an emptied entry in the map until the assignment
    // near the end puts it back. A return added in between would lose the chat's messages.
    conversation = std::move(found->second);
  } else {
    conversation.id = c;
    conversation.name = name ? *name : m.chatName ? *m.chatName : senderTitle ? *senderTitle : number;
    conversation.isGroup = group;
    conversation.lastActivity = m.date;
  }

  // A name passed in or sent with the message replaces the current one each time. A sender's name
  // is weaker: it only replaces the bare number, so a chat shown as "+491234" becomes "Anna" with
  // her first named message, but a name set through rename isn't overwritten by it.
  const std::optional<std::string> candidate = name ? name : m.chatName;
  if (candidate && !candidate->empty()) conversation.name = *candidate;
  else if (conversation.name == number && senderTitle) conversation.name = *senderTitle;

  WAMessage stored = m;
  stored.chat = c;
  conversation.messages.push_back(std::move(stored));
  // Messages may arrive out of date order, above all from history, so the list is sorted before it
  // is cut. Equal dates keep their order of arrival.
  std::stable_sort(conversation.messages.begin(), conversation.messages.end(),
                   [](const WAMessage& a, const WAMessage& b) { return a.date < b.date; });
  // Cuts from the front, so the newest 20 stay. A message older than all of a full list's entries
  // is therefore dropped at once, yet its id stays seen and the outcome is the same as for a kept
  // one.
  if (conversation.messages.size() > MAX_MESSAGES)
    conversation.messages.erase(conversation.messages.begin(),
                                conversation.messages.end() - std::ptrdiff_t(MAX_MESSAGES));

  // Activity only moves forward, so an old message loaded late doesn't pull the chat up or down
  // the list.
  if (m.date >= conversation.lastActivity) conversation.lastActivity = m.date;

  Outcome outcome = Outcome::stored;
  // History leaves the unread count alone and never asks for a notification. A message of the
  // user's own clears the count, since writing in a chat implies having read it. An incoming one
  // in a muted group without a mention still adds to the count but comes back as `stored` instead
  // of `notify`.
  if (history) {
  } else if (m.fromMe) {
    conversation.unread = 0;
  } else {
    ++conversation.unread;
    if (!(group && filters.muteGroups && !m.mentionsMe)) outcome = Outcome::notify;
  }
  conversations[c] = std::move(conversation);
  return outcome;
}

void WAInbox::rename(std::string_view chat, const std::string& name) {
  if (name.empty()) return;
  auto found = conversations.find(WAJID::normalized(chat));
  if (found == conversations.end()) return;
  found->second.name = name;
  // Reached only when the chat was found and given the name, so a call without effect doesn't make
  // views rebuild their list.
  touch();
}

std::vector<WAConversation> WAInbox::sorted() const {
  std::vector<WAConversation> out;
  out.reserve(conversations.size());
  for (const auto& [id, conversation] : conversations) out.push_back(conversation);
  // The map hands out chats in id order and a stable sort keeps that order among equal times, so
  // rows with the same activity don't swap places between calls. The list holds copies; changing
  // it doesn't touch the inbox.
  std::stable_sort(out.begin(), out.end(),
                   [](const WAConversation& a, const WAConversation& b) { return a.lastActivity > b.lastActivity; });
  return out;
}

std::vector<WAConversation> WAInbox::visible(const WAFilters& filters) const {
  std::vector<WAConversation> out;
  for (auto& conversation : sorted()) {
    // Ignored chats are also turned away on arrival, but a chat may have been stored before the
    // user ignored it.
    if (filters.ignored.contains(conversation.id)) continue;
    // Only the stored messages are searched, so a muted group disappears again once its last
    // mention has been pushed out by newer messages. A mention in the user's own message doesn't
    // count.
    if (filters.muteGroups && conversation.isGroup &&
        std::none_of(conversation.messages.begin(), conversation.messages.end(),
                     [](const WAMessage& m) { return m.mentionsMe && !m.fromMe; }))
      continue;
    out.push_back(std::move(conversation));
  }
  return out;
}

bool WARateLimit::allow(Instant now) {
  // Drops only what is older than the window, so a send exactly 60 seconds ago still counts. With
  // six sends at seconds 0 to 5, a seventh is refused at 60 and allowed at 61.
  std::erase_if(sent, [&](Instant at) { return Seconds(now - at).count() > window; });
  if (int(sent.size()) >= limit) return false;
  // Asking already counts as sending, so the caller should ask once per reply and not as a mere
  // test.
  sent.push_back(now);
  return true;
}

std::pair<std::string, std::string> WAMessage::previewKey() const {
  switch (media.kind) {
    case WAMediaKind::none: return {"", text};
    case WAMediaKind::image: return {"whatsapp.media.photo", text};
    case WAMediaKind::video: return {"whatsapp.media.video", text};
    case WAMediaKind::audio:
    case WAMediaKind::voice: {
      if (!media.seconds) return {"whatsapp.media.voice", ""};
      // A negative length is shown as "0:00". Minutes aren't folded into hours: 75 seconds give
      // "1:15" and 3725 give "62:05".
      const std::int64_t s = std::max<std::int64_t>(0, *media.seconds);
      return {"whatsapp.media.voice", fmt::format("{}:{:02}", s / 60, s % 60)};
    }
    case WAMediaKind::document: return {"whatsapp.media.document", media.name ? *media.name : text};
    case WAMediaKind::sticker: return {"whatsapp.media.sticker", ""};
    case WAMediaKind::location: return {"whatsapp.media.location", ""};
    case WAMediaKind::contact: return {"whatsapp.media.contact", ""};
    case WAMediaKind::other: return {"whatsapp.media.other", text};
  }
  return {"", text};
}

std::string waTimeAgo(Instant date, Instant now) {
  // Negative for a date ahead of `now`, which the first test then catches. The divisions cut off
  // and don't round: 3599 seconds give "59m" and 7199 give "1h".
  const double x = Seconds(now - date).count();
  if (x < 60) return waText("mail.now");
  if (x < 3600) return fmt::format("{}m", std::int64_t(x / 60));
  if (x < 86400) return fmt::format("{}h", std::int64_t(x / 3600));
  return fmt::format("{}d", std::int64_t(x / 86400));
}

std::string waPreview(const WAMessage& message, bool isGroup) {
  const auto [key, value] = message.previewKey();
  std::string text = key.empty() ? value : waText(key) + (value.empty() ? "" : " \u00B7 " + value);
  // A caption or body may span lines, and the row has one. With a photo captioned "Sea\nside" sent
  // by Anna in a group, the result is "Anna: Photo · Sea side".
  std::replace(text.begin(), text.end(), '\n', ' ');
  // Tested before the group case, so the user's own message in a group starts with "You" and not
  // with the account's name.
  if (message.fromMe) return waText("whatsapp.you") + ": " + text;
  if (isGroup && !message.senderName.empty()) return message.senderName + ": " + text;
  return text;
}

std::string waBadge(int unread) { return unread > 99 ? "99+" : std::to_string(unread); }

std::int64_t waUnreadShown(const WAInbox& inbox, const WAFilters& filters) {
  std::int64_t sum = 0;
  // Messages in chats hidden by the filters are left out, though the inbox goes on counting them
  // for a muted group.
  for (const auto& c : inbox.visible(filters)) sum += c.unread;
  return sum;
}

std::string waText(std::string_view key) {
  // Built once, on first use. The entries are views, so keys and texts must be string literals or
  // otherwise live as long as the program. A placeholder in a key is part of it: looking up
  // "whatsapp.install.ready" without " %@" finds nothing.
  static const std::map<std::string_view, std::string_view> texts = {
      {"whatsapp.media.photo", "Photo"},
      {"whatsapp.media.video", "Video"},
      {"whatsapp.media.voice", "Voice message"},
      {"whatsapp.media.document", "Document"},
      {"whatsapp.media.sticker", "Sticker"},
      {"whatsapp.media.location", "Location"},
      {"whatsapp.media.contact", "Contact"},
      {"whatsapp.media.other", "Attachment"},
      {"whatsapp.status.connected", "Connected"},
      {"whatsapp.status.off", "Off"},
      {"whatsapp.status.connecting", "Connecting…"},
      {"whatsapp.status.needs-qr", "Scan the QR code with WhatsApp on your phone"},
      {"whatsapp.status.unreachable", "The gateway does not answer"},
      {"whatsapp.status.unauthorized", "The gateway refused the credential"},
      {"whatsapp.test.connecting", "The gateway answers; WhatsApp is still connecting."},
      {"whatsapp.test.connected %@", "Connected as %@"},
      {"whatsapp.test.needs-qr", "The gateway answers; scan its QR code to link WhatsApp."},
      {"whatsapp.status.bad-url", "The gateway address is not an http or https address"},
      {"whatsapp.status.insecure-url", "Use https for a gateway on another computer"},
      {"whatsapp.you", "You"},
      {"whatsapp.install", "Install GOWA"},
      {"whatsapp.install.ready %@", "GOWA %@ is installed"},
      {"whatsapp.install.no-build", "The release has no build for this computer."},
      {"whatsapp.install.no-checksum", "The release has no checksum for its build."},
      {"whatsapp.install.bad-checksum", "The download does not match its checksum."},
      {"whatsapp.install.download-failed", "The download failed."},
      {"whatsapp.install.unzip-failed", "The download could not be unpacked."},
      {"%lld unread", "%lld unread"},
      {"mail.now", "now"},
      {"whatsapp.reply.too-long", "The reply is too long (4096 characters at most)."},
      {"whatsapp.reply.too-fast", "Too many replies in a minute; wait a moment."},
      {"whatsapp.empty", "No chats yet"},
      {"whatsapp.ignore-chat", "Ignore this chat"},
      {"Settings…", "Settings…"},
      {"whatsapp.title", "WhatsApp"},
      {"whatsapp.warning",
       "WhatsApp does not offer this itself: a gateway on this computer links as one of your devices and hands "
       "Pemma your messages. Use it at your own risk."},
      {"whatsapp.enable", "Show WhatsApp messages on the island"},
      {"whatsapp.no-slot", "The island already shows four integrations: switch one off in Active pills to make room."},
      {"whatsapp.install.ready-custom", "A GOWA gateway is set up"},
      {"whatsapp.install.update", "Update"},
      {"whatsapp.install.hint",
       "Downloads the latest GOWA release from GitHub, checks it against its checksum and runs it on this computer "
       "while Pemma runs."},
      {"whatsapp.install.downloading %lld", "Downloading… %lld MB"},
      {"whatsapp.install.checking", "Looking for the latest release…"},
      {"whatsapp.install.verifying", "Checking the download…"},
      {"whatsapp.install.installing", "Installing…"},
      {"whatsapp.connected-as %@", "Connected as %@"},
      {"whatsapp.qr.hint", "On your phone, open WhatsApp, then Linked devices and Link a device, and scan this code."},
      {"whatsapp.webhook.polling", "New messages are fetched every 20 seconds."},
      {"whatsapp.webhook.live", "New messages arrive at once."},
      {"whatsapp.webhook.port-busy %lld", "Port %lld is in use: new messages are fetched every 20 seconds."},
      {"whatsapp.webhook.refused %@", "The gateway refused the webhook (%@): new messages are fetched every 20 seconds."},
      {"whatsapp.mute-groups", "Mute groups unless I am mentioned"},
      {"whatsapp.respect-focus", "Stay quiet during Do not disturb"},
      {"whatsapp.focus-unavailable",
       "Do not disturb cannot be read on this desktop, so new messages are always announced."},
      {"whatsapp.mark-read-on-open", "Mark a chat read when I open it"},
      {"whatsapp.mark-read.hint", "Opening a chat on the island tells WhatsApp that you read it."},
      {"whatsapp.ignored", "Ignored chats"},
      {"whatsapp.remove", "Remove"},
      {"whatsapp.ignore-placeholder", "Phone number or chat id"},
      {"whatsapp.add", "Add"},
      {"whatsapp.privacy", "Messages stay on this computer: Pemma keeps the last few of each chat in memory only."},
      {"whatsapp.advanced", "Advanced"},
      {"whatsapp.gateway", "Gateway"},
      {"whatsapp.credential.gowa", "user:password (optional)"},
      {"whatsapp.credential.openwa", "API key"},
      {"whatsapp.autostart", "Start GOWA with Pemma"},
      {"whatsapp.autostart.path", "Path to the GOWA executable"},
      {"whatsapp.choose", "Choose…"},
      {"whatsapp.autostart.hint", "Pemma runs it on this computer and stops it when Pemma quits."},
      {"whatsapp.port", "Webhook port"},
      {"whatsapp.save", "Save"},
      {"whatsapp.test", "Test connection"},
      {"whatsapp.reply.placeholder", "Reply…"},
  };
  const auto found = texts.find(key);
  return std::string(found == texts.end() ? key : found->second);
}

std::string waFormat(std::string_view key, std::string_view value) {
  std::string text = waText(key);
  // Returns after the first replacement, so a value that itself contains "%@" is left as it is. A
  // text with neither mark comes back unchanged and the value is not used.
  // "whatsapp.install.downloading %lld" with "12" gives "Downloading… 12 MB".
  for (std::string_view mark : {"%@", "%lld"})
    if (const auto at = text.find(mark); at != std::string::npos) return text.replace(at, mark.size(), value);
  return text;
}

std::string waHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a plain char may be negative from 0x80 up, and the shift would then
  // give an index before the table. For 0x2F the indexes are 2 and 15, giving "2f".
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

namespace {

// A chunk's size line (extensions included) and a whole trailer section are
// bounded like the head.
constexpr std::size_t MAX_CHUNK_LINE = 1024;

// The body of a chunked request from the bytes after its head: each chunk
// is a hexadecimal size line, that many bytes and CRLF; a size of 0 ends
// it, after trailer lines (skipped) and an empty line.
WAHTTPRequest::State dechunk(std::string_view rest, std::size_t maxBody, std::string& body) {
  using State = WAHTTPRequest::State;
  // Offset of the next unread byte. For "5\r\nhello\r\n0\r\n\r\n" it goes from 0 to 3 after the
  // size line, to 10 after the chunk and to 13 after the zero, where the empty line ends the body.
  // `body` is complete only when the result is `done`.
  std::size_t at = 0;
  for (;;) {
    const std::size_t eol = rest.find("\r\n", at);
    // A size line that hasn't ended yet may still be on its way, but only up to the limit;
    // otherwise a sender could keep the request open with an endless line.
    if (eol == std::string_view::npos) return rest.size() - at > MAX_CHUNK_LINE ? State::invalid : State::incomplete;
    if (eol - at > MAX_CHUNK_LINE) return State::invalid;
    std::string_view line = rest.substr(at, eol - at);
    // Whatever follows ";" is a chunk extension and is ignored: "1a;x=y" is read as "1a", which is
    // 26 bytes.
    line = platform::text::trim(line.substr(0, line.find(';')));
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    // Requires the whole line to be the number, so "0x10" or "5 5" fails, as does a value too
    // large for the type. A sign is refused too, since the target is unsigned.
    if (line.empty() || error != std::errc() || end != line.data() + line.size()) return State::invalid;
    at = eol + 2;
    if (size == 0) {
      // Start of the trailer section. The limit applies to all its lines together, so many short
      // lines can't get past it.
      const std::size_t trailers = at;
      for (;;) {
        const std::size_t next = rest.find("\r\n", at);
        if (next == std::string_view::npos)
          return rest.size() - trailers > WAHTTPRequest::MAX_HEAD ? State::invalid : State::incomplete;
        if (next == at) return State::done;
        at = next + 2;
        if (at - trailers > WAHTTPRequest::MAX_HEAD) return State::invalid;
      }
    }
    // `body` never grows beyond `maxBody`, so this subtraction can't wrap, whereas adding a huge
    // `size` could. Placed before the wait for more data, it refuses an oversized chunk on its
    // size line alone.
    if (size > maxBody - body.size()) return State::invalid;
    if (rest.size() - at < size + 2) return State::incomplete;
    // The line end must sit right after the announced bytes; if it doesn't, the size was wrong and
    // everything after it would be read at the wrong place.
    if (rest.substr(at + size, 2) != "\r\n") return State::invalid;
    body.append(rest.substr(at, size));
    at += size + 2;
  }
}

}  // namespace

WAHTTPRequest::Parse WAHTTPRequest::parse(std::string_view bytes, std::size_t maxBody) {
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) return {bytes.size() > MAX_HEAD ? State::invalid : State::incomplete, {}};
  const std::string_view head = bytes.substr(0, blank);
  // Only the head has to be valid UTF-8; the body is passed on byte for byte.
  if (!platform::utf8::valid(head)) return {State::invalid, {}};
  WAHTTPRequest request;
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    // The head was cut before its closing blank line, so its last line has no line break and ends
    // at the head's size.
    const std::size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string_view line = head.substr(start, end - start);
    if (first) {
      const auto words = pieces(line, " ");
      // Method and path are enough; a protocol version after them is neither required nor looked
      // at.
      if (words.size() < 2) return {State::invalid, {}};
      request.method = std::string(words[0]);
      request.path = std::string(words[1]);
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Names are stored in lower case, so the lookups below find "Content-Length" in any
      // spelling. A line without a colon is skipped.
      request.headers[platform::text::lower(platform::text::trim(line.substr(0, colon)))] =
          std::string(platform::text::trim(line.substr(colon + 1)));
    }
    if (end == head.size()) break;
    start = end + 2;
  }
  if (const auto coding = request.headers.find("transfer-encoding"); coding != request.headers.end()) {
    // A length beside a coding is how one request hides another: refused.
    if (request.headers.contains("content-length")) return {State::invalid, {}};
    // The only refusal here with a status of its own; the others leave the default of 400. A list
    // such as "gzip, chunked" is also answered with 501.
    if (platform::text::lower(coding->second) != "chunked") return {State::invalid, {}, 501};
    const State state = dechunk(bytes.substr(blank + 4), maxBody, request.body);
    if (state != State::done) return {state, {}};
    return {State::done, std::move(request)};
  }
  // Stays 0 when no length is given, so such a request is complete as soon as its head is.
  std::int64_t length = 0;
  if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
    std::string_view digits = found->second;
    // std::from_chars doesn't read a "+", so one is taken off first: "+5" is 5 and "++5" is
    // refused. "-5" does parse and is turned away by the range test.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.starts_with('+')) return {State::invalid, {}};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (error != std::errc() || end != digits.data() + digits.size()) return {State::invalid, {}};
  }
  // The sign is tested before the conversion to unsigned, where a negative length would become a
  // huge one. The conversions below rely on this range.
  if (length < 0 || std::uint64_t(length) > maxBody) return {State::invalid, {}};
  const std::string_view rest = bytes.substr(blank + 4);
  if (rest.size() < std::size_t(length)) return {State::incomplete, {}};
  // Bytes beyond the announced length are left out of the request.
  request.body = std::string(rest.substr(0, std::size_t(length)));
  return {State::done, std::move(request)};
}

std::string_view WAHTTPRequest::reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

std::string WAHTTPRequest::response(int status, std::string_view reason) {
  // The zero length tells the client not to wait for a body, and "close" that no second request is
  // read on this connection.
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status, reason);
}

}  // namespace pemma
