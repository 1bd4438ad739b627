/*
 * Writes the mail block a model reads and finds the messages a request seems to speak of. snapshot
 * lays out accounts and messages, and passes the strings that come from them through neutralised,
 * so that mail text cannot close the block or open a fence. neutralised compares folded characters
 * but copies the original bytes, so text without such marks comes out unchanged. mentioned works
 * apart from these: it scores senders and subjects against the words of the request.
 */
#include "MailAgentPrompt.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "MailTriage.hpp"

namespace pemma::MailAgentPrompt {

namespace {

// The minute is in the computer's own time zone. localtime_r fills the local `tm`, not a buffer
// shared between threads.
std::string localMinute(std::int64_t date) {
  const std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

// Counts characters, not bytes: continuation bytes (10xxxxxx) are passed over, so the cut falls
// before the start of a character. For "aéb" and a limit of 2 it stops at "b" and returns the 3
// bytes of "aé".
std::string firstCharacters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (count++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

namespace {

// One character of a mail's text, as its bytes and as a model would read it:
// compatibility forms and case folded ("＜" is "<", "Ｍ" is "m").
struct Scalar {
  // A view into the text given to scalarsOf, which must outlive the result.
  std::string_view bytes;
  char32_t folded = 0;
  bool ignorable = false;  // white space, controls and invisible format characters
};

// Makes one entry per character, in order, so that the entries' bytes joined together give the
// input again, broken UTF-8 included.
std::vector<Scalar> scalarsOf(std::string_view text) {
  std::vector<Scalar> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  std::size_t at = 0;
  out.reserve(text.size());
  while (left > 0) {
    // ASCII folds to its lower case; its blanks and controls are ignorable.
    if (const unsigned char c = p[at]; c < 0x80) {
      out.push_back({text.substr(at, 1), static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c), c <= 0x20 || c == 0x7F});
      ++at, --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p + at, left, &cp);
    // A broken byte is taken alone, as U+FFFD, so the loop always moves on; `bytes` still holds
    // the byte itself.
    if (n <= 0) n = 1, cp = 0xFFFD;
    Scalar s{text.substr(at, static_cast<std::size_t>(n)), static_cast<char32_t>(cp), false};
    utf8proc_int32_t mapped[4];
    int boundary = 0;
    const auto count = utf8proc_decompose_char(cp, mapped, 4, static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_CASEFOLD), &boundary);
    // A character that folds to several, such as the "ﬁ" ligature, keeps its own code point, since
    // `folded` has room for one only.
    if (count == 1) s.folded = static_cast<char32_t>(mapped[0]);
    const auto cat = utf8proc_category(cp);
    // The format category (CF) takes in the zero-width space U+200B, which could otherwise split a
    // tag unseen.
    s.ignorable = cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP ||
                  cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_CC;
    out.push_back(s);
    at += static_cast<std::size_t>(n), left -= n;
  }
  return out;
}

// These three tests expect folded characters. Full-width forms have already become ASCII by then;
// look-alikes that folding leaves alone, such as U+2039, have to be listed.
bool opensTag(char32_t c) { return c == U'<' || c == 0x2039 || c == 0x2329 || c == 0x27E8 || c == 0x3008; }
bool isSlash(char32_t c) { return c == U'/' || c == 0x2044 || c == 0x2215 || c == 0x29F8; }
bool isFence(char32_t c) { return c == U'`' || c == U'~' || c == 0x02CB || c == 0x2053 || c == 0x223C; }

// Past the ignorable characters from `i`.
std::size_t skipIgnorable(const std::vector<Scalar>& s, std::size_t i) {
  while (i < s.size() && s[i].ignorable) ++i;
  return i;
}

// Where an "&lt;" (any case) starting at `i` ends, or `i` when there is none.
std::size_t entityEnd(const std::vector<Scalar>& s, std::size_t i) {
  // Compared with folded characters, so "&LT;" matches too. All four must follow directly; nothing
  // is skipped between them.
  static constexpr std::u32string_view LT = U"&lt;";
  for (std::size_t k = 0; k < LT.size(); ++k)
    if (i + k >= s.size() || s[i + k].folded != LT[k]) return i;
  return i + LT.size();
}

// The end of "mail" after an opening mark whose end is `i`, an optional
// slash and invisible characters anywhere between; `i` when it is not there.
// The word must end there ("<mailto:" is no tag).
std::size_t tagEnd(const std::vector<Scalar>& s, std::size_t i, bool& closing) {
  std::size_t j = skipIgnorable(s, i);
  // Set even when no tag follows, so the caller may use it only after a match.
  closing = j < s.size() && isSlash(s[j].folded);
  if (closing) j = skipIgnorable(s, j + 1);
  for (char32_t want : std::u32string_view(U"mail")) {
    j = skipIgnorable(s, j);
    if (j >= s.size() || s[j].folded != want) return i;
    ++j;
  }
  // A letter, number, "-" or "_" makes it a longer word: "<mailbox>" fails at the "b". The end of
  // the text counts as the end of the word. The range tests rely on utf8proc numbering its letter
  // and its number categories in a row.
  if (j < s.size()) {
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(s[j].folded));
    if ((cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) || (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO) ||
        s[j].folded == U'-' || s[j].folded == U'_')
      return i;
  }
  return j;
}

}  // namespace

// Replaces block marks and long fences and copies everything else byte for byte. The result can be
// longer than the input, so limits on length belong before this call.
std::string neutralised(std::string_view text) {
  // Plain ASCII without a mark's first character has nothing to change.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '<' && c != '&' && c != '`' && c != '~';
      }))
    return std::string(text);
  const auto s = scalarsOf(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < s.size();) {
    // A block's mark in any spelling a model reads as one: "</mail >",
    // "<\u200b/MAIL>", "＜/ｍａｉｌ＞", "&lt;/mail&gt;", …
    const std::size_t opened = opensTag(s[i].folded) ? i + 1 : entityEnd(s, i);
    // Both helpers report failure by giving back their start, so equal positions mean no match.
    if (opened != i) {
      bool closing = false;
      const std::size_t end = tagEnd(s, opened, closing);
      if (end != opened) {
        // The mark up to the end of "mail" is written anew with a space in it, and what follows is
        // copied as usual: "</mail>" matches 6 characters and becomes "</ mail>".
        out += closing ? "</ mail" : "< mail";
        i = end;
        continue;
      }
    }
    // A fence of three or more backticks or tildes, invisible characters
    // between them or not, opens nothing.
    if (isFence(s[i].folded)) {
      std::size_t j = i, count = 0;
      std::vector<std::size_t> marks;
      // Blanks and line breaks inside a run do not end it, so marks spread over several lines are
      // counted together.
      while (j < s.size() && (isFence(s[j].folded) || (s[j].ignorable && !marks.empty()))) {
        if (isFence(s[j].folded)) marks.push_back(j), ++count;
        ++j;
      }
      if (count >= 3) {
        // Each mark becomes U+02BC, an apostrophe letter. Ignorable characters between the marks
        // are dropped, while those after the last mark are kept, because copying resumes right
        // behind it. Runs of one or two marks stay as they are.
        for (std::size_t k = 0; k < marks.size(); ++k) out += "\xCA\xBC";
        i = marks.back() + 1;
        continue;
      }
    }
    out += s[i].bytes;
    ++i;
  }
  return out;
}

// The tags and the angle brackets around account addresses are added outside neutralised, which
// would otherwise break the block's own marks. A new field taken from mail has to go through it as
// well.
std::string snapshot(const std::vector<Line>& lines, const std::vector<Account>& accounts) {
  std::string out = "\n\n<mail>\n";
  if (!accounts.empty()) {
    out += "Accounts: ";
    for (std::size_t i = 0; i < accounts.size(); ++i)
      out += (i ? ", " : "") + neutralised(accounts[i].first) + " <" + neutralised(accounts[i].second) + ">";
    out += "\n";
  }
  const std::string dot = " \xC2\xB7 ";
  for (const auto& l : lines) {
    out += "[" + std::to_string(l.number) + "] " + localMinute(l.date) + dot + (l.isRead ? "read" : "unread") + dot +
           neutralised(l.account) + dot + "from " + neutralised(l.sender) + dot + "\"" + neutralised(l.subject) + "\"";
    if (!l.attachments.empty()) {
      out += dot + "attachments: ";
      for (std::size_t i = 0; i < l.attachments.size(); ++i) out += (i ? ", " : "") + neutralised(l.attachments[i]);
    }
    out += "\n";
    if (l.text && !l.text->empty()) {
      // Cut before neutralising, so the limit counts the mail's own characters. Line breaks become
      // spaces to keep the text on its one line, where it cannot start a line that looks like
      // another numbered message.
      std::string text = firstCharacters(*l.text, 3000);
      std::replace(text.begin(), text.end(), '\n', ' ');
      out += "    text: " + neutralised(text) + "\n";
    }
  }
  return out + "</mail>";
}

// Returns indexes, best match first and at most `limit`. A word found in the sender counts 2 and
// in the subject 1: for "maria invoice", a message with both in those places scores 3, one with
// only the invoice subject 1. Messages that score 0 are left out.
std::vector<std::size_t> mentioned(std::string_view request, const std::vector<std::string>& senders,
                                   const std::vector<std::string>& subjects, std::size_t limit) {
  // Words: runs of letters, numbers, "@" and ".".
  std::vector<std::string> words;
  std::string current;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(request.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(request.size());
  auto flush = [&] {
    if (current.empty()) return;
    std::string folded = MailTriage::fold(current);
    std::size_t chars = 0;
    for (unsigned char c : folded)
      if ((c & 0xc0) != 0x80) ++chars;
    // Words of up to three characters are dropped, as "the" or "to" would match almost anything.
    // The length is taken after folding, in characters.
    if (chars > 3) words.push_back(std::move(folded));
    current.clear();
  };
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p, left, &cp);
    // A broken byte acts as a space and ends the word.
    if (n <= 0) n = 1, cp = ' ';
    const auto cat = utf8proc_category(cp);
    const bool keep = cp == '@' || cp == '.' || (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
                      (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    if (keep) current.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    else flush();
    p += n, left -= n;
  }
  // The last word has no separator behind it to trigger this.
  flush();
  if (words.empty()) return {};
  std::vector<std::pair<int, std::size_t>> scored;
  for (std::size_t i = 0; i < senders.size() && i < subjects.size(); ++i) {
    const std::string s = MailTriage::fold(senders[i]), j = MailTriage::fold(subjects[i]);
    int score = 0;
    for (const auto& w : words) {
      // Looks for the word anywhere, also inside a longer one. Both sides went through the same
      // fold, so they compare alike.
      if (s.find(w) != std::string::npos) score += 2;
      if (j.find(w) != std::string::npos) score += 1;
    }
    if (score > 0) scored.emplace_back(score, i);
  }
  // Equal scores keep the order of the input, so with a list sorted newest first the newer message
  // wins.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < scored.size() && k < limit; ++k) out.push_back(scored[k].second);
  return out;
}

}  // namespace pemma::MailAgentPrompt
