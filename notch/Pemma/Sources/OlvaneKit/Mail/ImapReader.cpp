/*
 * Turns the raw bytes of an IMAP answer into token trees, and turns mailbox names and strings into
 * forms that can go into a command. readUntagged drives a single-pass Reader over a buffered
 * stream; fetches, fetchItem and readStructure then pick out what callers need, by pointer into
 * those trees where they can. answerLineEnd works earlier, while bytes still arrive, and tells the
 * caller when a line with its literals is complete. On the sending side mailboxArgument chains the
 * modified UTF-7 encoder and the quoting. Size and depth limits surface as an error text, while
 * merely malformed input yields fewer tokens or an empty result.
 */
#include "ImapReader.hpp"

#include <charconv>
#include <cstring>
#include <ctime>

namespace pemma::imap {

namespace {

// Folds ASCII letters only, so the result does not depend on the process locale; bytes over 0x7F
// must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

constexpr std::string_view TOO_LARGE = ANSWER_TOO_LARGE;
constexpr std::string_view TOO_DEEP = "The mail server sent an answer nested too deeply to read";

// A cursor over one answer stream: i_ is the next unread byte, line_ the start of the current
// stretch outside literals. It keeps a view and a reference, so both the stream and the limits
// must outlive it. The first failure sticks in error_ and ends the reading.
class Reader {
 public:
  Reader(std::string_view s, const Limits& limits) : s_(s), limits_(limits) {}

  // An error counts as the end too, so readUntagged's loop stops even where skipLine has moved i_
  // again after failing.
  bool atEnd() const { return i_ >= s_.size() || error_; }
  const std::optional<std::string>& error() const { return error_; }

  // Skips to just after the next CRLF (or LF).
  void skipLine() {
    auto at = s_.find('\n', i_);
    const std::size_t end = at == std::string_view::npos ? s_.size() : at;
    // The length excludes the LF itself. This also catches one long token that ran past the limit
    // after readAnswer's own check, which happens only between tokens.
    if (end - lineStart() > limits_.line) fail(TOO_LARGE);
    i_ = at == std::string_view::npos ? s_.size() : at + 1;
    line_ = i_;
  }

  bool startsUntagged() const { return s_.substr(i_).starts_with("* "); }

  // Expects the cursor on "* ". Nesting is kept on an explicit stack instead of by recursion: the
  // bottom entry is the answer's own token list, and the top one receives the next value. On every
  // path without an error the closing skipLine moves past the line, so the caller's loop advances.
  Untagged readAnswer() {
    Untagged out;
    i_ += 2;
    // Holding raw pointers into growing vectors works because only the innermost open list is
    // appended to. A parent could reallocate and move its children only after they have been
    // popped.
    std::vector<std::vector<Value>*> stack{&out.tokens};
    bool first = true;
    while (i_ < s_.size() && !error_) {
      if (i_ - lineStart() > limits_.line) {
        fail(TOO_LARGE);
        break;
      }
      const char c = s_[i_];
      if (c == '\r' || c == '\n') {
        // At the outer level a line break ends the answer; inside an open list it is skipped, and
        // the line length is counted afresh from there.
        if (stack.size() == 1) break;
        ++i_;  // a line break inside a list: tolerated
        line_ = i_;
        continue;
      }
      if (c == ' ') {
        ++i_;
        continue;
      }
      if (c == '(') {
        ++i_;
        // The stack already holds the outer level, so with a depth of 32 the 32nd nested list
        // finds 32 entries and is accepted, while the 33rd finds 33 and is refused.
        if (stack.size() > limits_.depth) {
          fail(TOO_DEEP);
          break;
        }
        stack.back()->push_back(Value{Value::Kind::list, {}, {}});
        stack.push_back(&stack.back()->back().items);
        continue;
      }
      if (c == ')') {
        ++i_;
        // The outer level is never popped, so a surplus ")" is ignored and stack.back() stays
        // valid.
        if (stack.size() > 1) stack.pop_back();
        continue;
      }
      if (c == '"') {
        auto v = readQuoted();
        if (!v) break;
        stack.back()->push_back(Value{Value::Kind::string, std::move(*v), {}});
        continue;
      }
      if (c == '{' || (c == '~' && i_ + 1 < s_.size() && s_[i_ + 1] == '{')) {
        auto v = readLiteral();
        if (!v) break;
        stack.back()->push_back(Value{Value::Kind::string, std::move(*v), {}});
        continue;
      }
      std::string atom = readAtom();
      if (atom.empty()) {
        ++i_;  // a stray byte
        continue;
      }
      // A status word counts only outside lists and as the answer's first atom. Its human-readable
      // text may hold unbalanced quotes or brackets, so it is copied to rest instead of being
      // split into tokens.
      const bool status = stack.size() == 1 &&
                          (equalsIgnoringCase(atom, "OK") || equalsIgnoringCase(atom, "NO") ||
                           equalsIgnoringCase(atom, "BAD") || equalsIgnoringCase(atom, "BYE") ||
                           equalsIgnoringCase(atom, "PREAUTH"));
      // Only a bare NIL becomes nil; a quoted "NIL" went through readQuoted and stays a string.
      if (equalsIgnoringCase(atom, "NIL"))
        stack.back()->push_back(Value{Value::Kind::nil, {}, {}});
      else
        stack.back()->push_back(Value{Value::Kind::atom, std::move(atom), {}});
      if (status && first) {
        // The rest of the line is text, read as it stands.
        if (i_ < s_.size() && s_[i_] == ' ') ++i_;
        auto end = s_.find_first_of("\r\n", i_);
        if (end == std::string_view::npos) end = s_.size();
        out.rest = std::string(s_.substr(i_, end - i_));
        i_ = end;
        break;
      }
      first = false;
    }
    if (!error_) skipLine();
    return out;
  }

 private:
  // Keeps the first message if called again, and moves the cursor to the end so that the reading
  // loops stop.
  void fail(std::string_view text) {
    if (!error_) error_ = std::string(text);
    i_ = s_.size();
  }

  // Where the line being read began: a literal's bytes start it afresh.
  std::size_t lineStart() const { return line_; }

  // Expects the cursor on the opening quote. A backslash makes the next byte literal, so \" does
  // not close the string. With no closing quote the result is none, and readAnswer keeps the
  // tokens it already has.
  std::optional<std::string> readQuoted() {
    ++i_;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') return std::nullopt;
      if (c == '\\' && i_ < s_.size()) {
        out += s_[i_++];
        continue;
      }
      out += c;
    }
    return std::nullopt;
  }

  // Reads {n}, {n+} or ~{n}, a line break, then exactly n bytes taken as they are, so quotes,
  // brackets and line breaks in them have no meaning. A malformed header gives none without
  // setting an error; only a size over the limit makes the whole stream refused.
  std::optional<std::string> readLiteral() {
    if (s_[i_] == '~') ++i_;
    const auto close = s_.find('}', i_);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view digits = s_.substr(i_ + 1, close - i_ - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    std::size_t start = close + 1;
    if (s_.substr(start).starts_with("\r\n")) start += 2;
    else if (s_.substr(start).starts_with("\n")) start += 1;
    else return std::nullopt;
    if (n > limits_.literal) {
      fail(TOO_LARGE);
      return std::nullopt;
    }
    // Compared without overflow: a size near 2^64 must not wrap around.
    if (n > s_.size() - start) {
      i_ = s_.size();
      return std::nullopt;
    }
    i_ = start + n;
    // Counting restarts after the literal, so a large message body does not use up the limit meant
    // for line length.
    line_ = i_;
    return std::string(s_.substr(start, n));
  }

  // Spaces and parentheses inside brackets belong to the atom, and reading goes on after the
  // closing bracket: "BODY[]<0.100>" is one atom, origin suffix included. Code that looks for such
  // an item therefore has to compare a prefix, not the whole name.
  std::string readAtom() {
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c == '\r' || c == '\n') break;
      if (c == '[') {
        // A section ("BODY[HEADER.FIELDS (FROM)]") or response code is one atom.
        int depth = 0;
        // Stopping at a line break keeps an unclosed bracket from swallowing the following
        // answers.
        while (i_ < s_.size() && s_[i_] != '\r' && s_[i_] != '\n') {
          if (s_[i_] == '[') ++depth;
          if (s_[i_] == ']') --depth;
          out += s_[i_++];
          if (depth == 0) break;
        }
        continue;
      }
      out += c;
      ++i_;
    }
    return out;
  }

  std::string_view s_;
  const Limits& limits_;
  std::size_t i_ = 0;
  std::size_t line_ = 0;
  std::optional<std::string> error_;
};

// UTF-8 to code points; none when invalid.
std::optional<std::vector<char32_t>> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte 0x80.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) return std::nullopt;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates. The bytes C0 AF, for instance,
    // give 0x2F, which is below 0x80 and should have taken one byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The base64 alphabet of modified UTF-7, with "," in the place of "/". A character's position is
// its 6-bit value, so the order must not change; encoder and decoder share it.
constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

}  // namespace

// Either all answers or the error: what was read before a limit was passed is dropped.
std::expected<std::vector<Untagged>, std::string> readUntagged(std::string_view stream, const Limits& limits) {
  std::vector<Untagged> out;
  Reader r(stream, limits);
  while (!r.atEnd()) {
    if (r.startsUntagged()) out.push_back(r.readAnswer());
    else r.skipLine();
  }
  if (r.error()) return std::unexpected(*r.error());
  return out;
}

// Works on a partly received buffer and keeps no state, so a caller can repeat it with the same
// from once more bytes are in. For "* 1 FETCH (BODY[] {5}", CRLF, "hello)", CRLF the first LF is
// at 22, the scan resumes at 23 + 5 = 28, finds the LF at 30 and returns 31.
std::expected<std::size_t, std::string> answerLineEnd(std::string_view in, std::size_t from, std::size_t literalLimit) {
  for (;;) {
    const auto lf = in.find('\n', from);
    if (lf == std::string_view::npos) return std::string_view::npos;
    std::string_view line = in.substr(from, lf - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.ends_with('}')) return lf + 1;
    const auto open = line.rfind('{');
    if (open == std::string_view::npos) return lf + 1;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.ends_with('+')) digits.remove_suffix(1);
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // This test must come before the one on ec: a number too big for size_t still consumes all its
    // digits, so it passes here and is refused as too large below, while "{abc}" is taken as plain
    // text.
    if (digits.empty() || end != digits.data() + digits.size()) return lf + 1;  // text ending in "}", no literal
    if (ec != std::errc() || n > literalLimit) return std::unexpected(std::string(TOO_LARGE));
    // Compared without overflow: the literal's bytes, then the line goes on.
    if (n > in.size() - (lf + 1)) return std::string_view::npos;
    from = lf + 1 + n;
  }
}

// Steps by one, not by pairs, so it also works where a lone value comes first: in ESEARCH (TAG
// "p2") COUNT 5 it finds COUNT at index 2 and returns the 5. The pointer refers into list and is
// good only while that list is unchanged.
const Value* fetchItem(const std::vector<Value>& list, std::string_view name) {
  for (std::size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].kind == Value::Kind::atom && equalsIgnoringCase(list[i].text, name)) return &list[i + 1];
  return nullptr;
}

namespace {

// Dropping every other character, quotes and line breaks included, lets messageOn paste the
// charset and encoding into headers it builds. NIL and lists give an empty word.
std::string structureWord(const Value& v) {
  std::string out;
  if (v.kind != Value::Kind::atom && v.kind != Value::Kind::string) return out;
  for (char c : v.text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '_' || c == '-') out += c;
  }
  return out;
}

// The value of parameter `name` in a body's (name value …) list.
std::string structureParameter(const Value* list, std::string_view name) {
  if (!list || list->kind != Value::Kind::list) return {};
  // Steps by pairs, so a value that happens to equal the name is not mistaken for it.
  for (std::size_t i = 0; i + 1 < list->items.size(); i += 2)
    if (equalsIgnoringCase(list->items[i].text, name) && list->items[i + 1].kind != Value::Kind::nil)
      return list->items[i + 1].text;
  return {};
}

// Recurses through multiparts and records names and the first text parts. Children are numbered
// from 1 below their parent's section: the first child of part "2" is "2.1". An attached message
// is not descended into, so its texts are never taken for the outer message's.
void walkStructure(const Value& body, const std::string& section, Structure& out, std::optional<TextPart>& html) {
  if (body.kind != Value::Kind::list || body.items.empty()) return;
  const auto& f = body.items;
  if (f[0].kind == Value::Kind::list) {
    // A multipart: its parts, then its subtype and extensions.
    int n = 0;
    for (const auto& part : f) {
      if (part.kind != Value::Kind::list) break;
      const std::string number = std::to_string(++n);
      walkStructure(part, section.empty() ? number : section + "." + number, out, html);
    }
    return;
  }
  // The fields up to the size at index 6 are read below without further checks.
  if (f.size() < 7) return;
  const std::string type = structureWord(f[0]), subtype = structureWord(f[1]);
  // After type, subtype, parameters, id, description, encoding and size, a
  // text part has its line count, a message part its envelope, body and
  // line count; then come the MD5 and the disposition.
  const std::size_t extensions = type == "text" ? 8 : type == "message" && subtype == "rfc822" ? 10 : 7;
  const Value* disposition = f.size() > extensions + 1 && f[extensions + 1].kind == Value::Kind::list
                                 ? &f[extensions + 1]
                                 : nullptr;
  std::string name;
  // A disposition looks like ("attachment" ("FILENAME" "a.pdf")), so its parameters are item 1.
  // The disposition's name wins over the NAME among the type's parameters.
  if (disposition && disposition->items.size() >= 2) name = structureParameter(&disposition->items[1], "FILENAME");
  if (name.empty()) name = structureParameter(&f[2], "NAME");
  // Any named part counts as an attachment, even a text part shown inline, and is not considered
  // as the message's text.
  if (!name.empty()) {
    out.attachmentNames.push_back(name);
    return;
  }
  if (disposition && !disposition->items.empty() && equalsIgnoringCase(disposition->items[0].text, "attachment")) return;
  if (type != "text" || (subtype != "plain" && subtype != "html")) return;
  TextPart part;
  // A message that is not multipart has its only body at section "1".
  part.section = section.empty() ? "1" : section;
  part.html = subtype == "html";
  part.charset = structureWord(Value{Value::Kind::string, structureParameter(&f[2], "CHARSET"), {}});
  part.encoding = structureWord(f[5]);
  // Stays 0 when the field is not a number. messageOn uses it as an upper bound on the bytes it
  // fetches.
  std::from_chars(f[6].text.data(), f[6].text.data() + f[6].text.size(), part.size);
  if (!part.html && !out.text) out.text = part;
  else if (part.html && !html) html = part;
}

}  // namespace

Structure readStructure(const Value& bodystructure) {
  Structure out;
  std::optional<TextPart> html;
  walkStructure(bodystructure, "", out, html);
  // HTML is chosen only after the whole tree was walked, so an HTML part that comes before a plain
  // one does not win.
  if (!out.text) out.text = html;
  return out;
}

// Each Fetch points into answers, which must outlive the result and stay unmodified. Answers that
// are not a number, FETCH and a list are passed over, including ones cut short before their list.
std::vector<Fetch> fetches(const std::vector<Untagged>& answers) {
  std::vector<Fetch> out;
  for (const auto& a : answers) {
    if (a.tokens.size() < 3 || a.tokens[0].kind != Value::Kind::atom || a.tokens[1].kind != Value::Kind::atom ||
        !equalsIgnoringCase(a.tokens[1].text, "FETCH") || a.tokens[2].kind != Value::Kind::list)
      continue;
    std::int64_t n = 0;
    const auto& t = a.tokens[0].text;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) continue;
    out.push_back(Fetch{n, &a.tokens[2].items});
  }
  return out;
}

// CR or LF would end the command early, so they are refused, not escaped. Quotes and backslashes
// get a backslash in front: a"b becomes "a\"b".
std::expected<std::string, std::string> quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return std::unexpected("A line break cannot be sent to the mail server");
    if (static_cast<unsigned char>(c) > 0x7f) return std::unexpected("Only plain text can be sent to the mail server");
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Gathers neighbouring characters outside printable ASCII into one run of UTF-16 units and writes
// it as a single &…- group when a printable character or the end comes. For é the unit 00E9 gives
// the 6-bit values 0, 14 and 36, hence "&AOk-".
std::expected<std::string, std::string> encodeMailboxName(std::string_view utf8) {
  auto cps = codePoints(utf8);
  if (!cps) return std::unexpected("The mailbox name is not valid text");
  std::string out;
  std::vector<char16_t> run;
  auto flush = [&] {
    if (run.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (char16_t u : run) {
      for (int shift : {8, 0}) {
        // Old bits fall off the top of the 32-bit value harmlessly, as at most 13 are pending at
        // any time.
        bits = (bits << 8) | ((u >> shift) & 0xff);
        count += 8;
        while (count >= 6) {
          count -= 6;
          out += B64[(bits >> count) & 0x3f];
        }
      }
    }
    // Pads the last bits with zeros on the right to fill a 6-bit value; no "=" is added, since "-"
    // ends the group.
    if (count > 0) out += B64[(bits << (6 - count)) & 0x3f];
    out += '-';
    run.clear();
  };
  for (char32_t cp : *cps) {
    if (cp >= 0x20 && cp <= 0x7e) {
      flush();
      out += static_cast<char>(cp);
      if (cp == '&') out += '-';
    } else if (cp >= 0x10000) {
      // Characters past U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
      const char32_t v = cp - 0x10000;
      run.push_back(static_cast<char16_t>(0xd800 + (v >> 10)));
      run.push_back(static_cast<char16_t>(0xdc00 + (v & 0x3ff)));
    } else {
      run.push_back(static_cast<char16_t>(cp));
    }
  }
  flush();
  return out;
}

// Any group without its "-" or with a character outside the alphabet makes the whole name come
// back as given, not half decoded.
std::string decodeMailboxName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '&') {
      out += name[i];
      continue;
    }
    const auto dash = name.find('-', i + 1);
    if (dash == std::string_view::npos) return std::string(name);
    if (dash == i + 1) {
      out += '&';
      i = dash;
      continue;
    }
    std::uint32_t bits = 0;
    int count = 0;
    std::vector<char16_t> units;
    for (std::size_t k = i + 1; k < dash; ++k) {
      const auto at = B64.find(name[k]);
      if (at == std::string_view::npos) return std::string(name);
      bits = (bits << 6) | static_cast<std::uint32_t>(at);
      count += 6;
      // A unit is complete at 16 bits. Fewer left over at the end are padding and are dropped:
      // "AOk" carries 18 bits, one unit and two spare.
      if (count >= 16) {
        count -= 16;
        units.push_back(static_cast<char16_t>((bits >> count) & 0xffff));
      }
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
      char32_t cp = units[k];
      if (cp >= 0xd800 && cp < 0xdc00 && k + 1 < units.size()) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (units[k + 1] - 0xdc00);
        ++k;
      }
      appendUtf8(out, cp);
    }
    i = dash;
  }
  return out;
}

std::expected<std::string, std::string> mailboxArgument(std::string_view utf8) {
  // Has to run before the encoding, which would turn a line break into base64 that quoted could no
  // longer recognise.
  for (char c : utf8)
    if (c == '\r' || c == '\n' || c == '\0') return std::unexpected("A line break cannot be sent to the mail server");
  auto encoded = encodeMailboxName(utf8);
  if (!encoded) return encoded;
  return imap::quoted(*encoded);  // not std::quoted, which a string argument would find
}

std::optional<std::int64_t> internalDate(std::string_view t) {
  // dd-Mon-yyyy HH:MM:SS +zzzz, the day possibly with a leading space.
  if (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  const auto d1 = t.find('-');
  // The day has one or two digits, so a dash further in means another format.
  if (d1 == std::string_view::npos || d1 > 2) return std::nullopt;
  auto num = [](std::string_view s) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  };
  static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto day = num(t.substr(0, d1));
  std::string_view rest = t.substr(d1 + 1);
  // With the length fixed at 23 and the separators checked, the slices below can use constant
  // offsets. In "Mar-2025 09:41:00 +0100" the year starts at 4, the hour at 9, the sign is at 18
  // and the zone at 19.
  if (rest.size() != 23 || rest[3] != '-' || rest[8] != ' ' || rest[11] != ':' || rest[14] != ':' || rest[17] != ' ')
    return std::nullopt;
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (equalsIgnoringCase(rest.substr(0, 3), MONTHS[m])) month = m;
  auto year = num(rest.substr(4, 4)), hh = num(rest.substr(9, 2)), mm = num(rest.substr(12, 2)),
       ss = num(rest.substr(15, 2)), zone = num(rest.substr(19, 4));
  const char sign = rest[18];
  if (!day || month < 0 || !year || !hh || !mm || !ss || !zone || (sign != '+' && sign != '-')) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = *day;
  tm.tm_hour = *hh;
  tm.tm_min = *mm;
  tm.tm_sec = *ss;
  // timegm reads the fields as UTC whatever the machine's time zone; the zone sent by the server
  // is applied separately.
  const std::int64_t utc = timegm(&tm);
  // The zone is HHMM, not a count of minutes: 0530 is 5 × 3600 + 30 × 60 = 19800 seconds. A zone
  // ahead of UTC is subtracted, so 09:41 +0100 becomes 08:41 UTC.
  const std::int64_t offset = (*zone / 100) * 3600 + (*zone % 100) * 60;
  return sign == '+' ? utc - offset : utc + offset;
}

// The code must stand at the very start of the text. One without a value gives an empty string,
// which differs from none, the result when the code is absent.
std::optional<std::string> responseCode(std::string_view rest, std::string_view name) {
  if (!rest.starts_with("[")) return std::nullopt;
  const auto close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = rest.substr(1, close - 1);
  if (inside.size() < name.size() || !equalsIgnoringCase(inside.substr(0, name.size()), name)) return std::nullopt;
  inside.remove_prefix(name.size());
  // Requires the name to end here, so that asking for "UID" does not match "UIDVALIDITY 3".
  if (!inside.empty() && inside.front() != ' ') return std::nullopt;
  while (!inside.empty() && inside.front() == ' ') inside.remove_prefix(1);
  return std::string(inside);
}

}  // namespace pemma::imap
