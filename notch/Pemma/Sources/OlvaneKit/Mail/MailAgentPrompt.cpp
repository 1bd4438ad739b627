#include "MailAgentPrompt.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "MailTriage.hpp"

namespace pemma::MailAgentPrompt {

namespace {

std::string replaceAllIgnoringCase(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool hit = i + from.size() <= text.size();
    for (std::size_t k = 0; hit && k < from.size(); ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      hit = c == from[k];
    }
    if (hit) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string localMinute(std::int64_t date) {
  const std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string firstCharacters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (count++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string neutralised(std::string_view text) {
  std::string out = replaceAllIgnoringCase(std::string(text), "</mail>", "</ mail>");
  out = replaceAllIgnoringCase(std::move(out), "<mail>", "< mail>");
  std::string fenced;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "```") == 0) {
      fenced += "\xCA\xBC\xCA\xBC\xCA\xBC";
      i += 2;
    } else {
      fenced += out[i];
    }
  }
  return fenced;
}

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
      std::string text = firstCharacters(*l.text, 3000);
      std::replace(text.begin(), text.end(), '\n', ' ');
      out += "    text: " + neutralised(text) + "\n";
    }
  }
  return out + "</mail>";
}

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
    if (chars > 3) words.push_back(std::move(folded));
    current.clear();
  };
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) n = 1, cp = ' ';
    const auto cat = utf8proc_category(cp);
    const bool keep = cp == '@' || cp == '.' || (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
                      (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    if (keep) current.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    else flush();
    p += n, left -= n;
  }
  flush();
  if (words.empty()) return {};
  std::vector<std::pair<int, std::size_t>> scored;
  for (std::size_t i = 0; i < senders.size() && i < subjects.size(); ++i) {
    const std::string s = MailTriage::fold(senders[i]), j = MailTriage::fold(subjects[i]);
    int score = 0;
    for (const auto& w : words) {
      if (s.find(w) != std::string::npos) score += 2;
      if (j.find(w) != std::string::npos) score += 1;
    }
    if (score > 0) scored.emplace_back(score, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < scored.size() && k < limit; ++k) out.push_back(scored[k].second);
  return out;
}

}  // namespace pemma::MailAgentPrompt
