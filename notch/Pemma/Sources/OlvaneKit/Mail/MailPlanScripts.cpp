/*
 * Builds the script text for a plan's mail steps and pairs merge pages with their recipients. The
 * builders open with the same tell block; those that act on an existing message put findMessage's
 * lines next, which set `m`, and the statements after them rely on it. Text from outside goes
 * through MailScript::quoted before it is joined in. The merge half works on page texts already
 * extracted: assign() picks page indexes, and pageFileName() turns such an index or a key into a
 * file name.
 */
#include "MailPlanScripts.hpp"

#include <set>

#include "MailTriage.hpp"

namespace pemma {

namespace MailScript {

namespace {

// Leaves the tell block open, so a script that starts with it has to finish with "end tell".
const std::string TELL = "tell application id \"com.apple.mail\"\n    ";

std::string container(std::string_view account, std::string_view mailbox) {
  return "mailbox " + MailScript::quoted(mailbox) + " of account " + MailScript::quoted(account);
}

}  // namespace

std::string sendScript(const std::optional<std::string>& from, const std::vector<std::string>& to,
                       const std::vector<std::string>& cc, std::string_view subject, std::string_view body,
                       const std::vector<std::string>& attachments) {
  std::string s = TELL + "set m to make new outgoing message with properties {subject:" + MailScript::quoted(subject) +
                  ", content:" + MailScript::quoted(body) + ", visible:false}\n";
  // Without a sender the property is not set, and Mail uses its own choice.
  if (from && !from->empty()) s += "    set sender of m to " + MailScript::quoted(*from) + "\n";
  s += "    tell m\n";
  for (const auto& a : to)
    s += "        make new to recipient at end of to recipients with properties {address:" + MailScript::quoted(a) + "}\n";
  for (const auto& a : cc)
    s += "        make new cc recipient at end of cc recipients with properties {address:" + MailScript::quoted(a) + "}\n";
  for (const auto& p : attachments)
    s += "        make new attachment with properties {file name:(POSIX file " + MailScript::quoted(p) +
         ")} at after the last paragraph of content\n";
  s += "    end tell\n";
  // Gives Mail a second to take in the files before the send; a mail without files goes at once.
  if (!attachments.empty()) s += "    delay 1\n";
  return s + "    send m\n    return \"ok\"\nend tell";
}

std::string replyDraftScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                             std::string_view body) {
  // The body goes before the text Mail put into the reply. Setting it sits in a try, so a failure
  // there still leaves the reply window open and returns "ok".
  return TELL + findMessage(messageId, container(account, mailbox)) +
         "\n    set r to reply m with opening window\n    try\n        set content of r to " + MailScript::quoted(body) +
         " & return & return & (content of r)\n    end try\n    activate\n    return \"ok\"\nend tell";
}

// The result is one attachment name per line, then character 30, then the text: "a.pdf", "b.pdf"
// and "Hi" come back as two lines, the separator and "Hi". A part that cannot be read does not
// stop the other. The text is cut only when longer than the limit, since "text 1 thru n" fails on
// a shorter one.
std::string detailsScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                          std::int64_t textLimit) {
  const std::string n = std::to_string(textLimit);
  return TELL + findMessage(messageId, container(account, mailbox)) +
         "\n    set out to \"\"\n    try\n        repeat with a in mail attachments of m\n"
         "            set out to out & (name of a) & linefeed\n        end repeat\n    end try\n"
         "    set c to \"\"\n    try\n        set c to content of m\n    end try\n    if (length of c) > " +
         n + " then set c to text 1 thru " + n + " of c\n    return out & (character id 30) & c\nend tell";
}

std::string saveAttachmentsScript(std::string_view account, std::string_view mailbox, std::int64_t messageId,
                                  std::string_view folder, const std::optional<std::string>& onlyName) {
  // The literal "true" keeps one script shape for both uses: with no name given, the test passes
  // for each attachment.
  const std::string condition = onlyName ? "(name of a) is " + MailScript::quoted(*onlyName) : std::string("true");
  std::string dir(folder);
  // The script appends the attachment's name directly to the folder, so the slash has to be there.
  if (!dir.ends_with('/')) dir += '/';
  return TELL + findMessage(messageId, container(account, mailbox)) +
         "\n    set out to \"\"\n    repeat with a in mail attachments of m\n        if " + condition +
         " then\n            set p to " + MailScript::quoted(dir) +
         " & (name of a)\n            save a in (POSIX file p)\n            set out to out & (name of a) & linefeed\n"
         "        end if\n    end repeat\n    return out\nend tell";
}

}  // namespace MailScript

namespace MailMergeMatching {

namespace {

std::string_view trimmedBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// With pages "Bill A12" and "Copy A12" and two recipients keyed "A12", the first gets page 0 and
// the second page 1, both marked ambiguous; a third gets no page.
std::vector<Assignment> assign(const std::vector<std::string>& pages, const std::vector<MailMergeRecipient>& recipients,
                               bool byKey) {
  std::vector<Assignment> out;
  std::set<std::size_t> given;
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    Assignment a{recipients[i], std::nullopt, false};
    if (!byKey) {
      // Recipients beyond the last page keep an empty page; surplus pages go to nobody.
      if (i < pages.size()) a.page = i;
    } else if (const std::string_view key = trimmedBlanks(recipients[i].key); !key.empty()) {
      std::vector<std::size_t> matching;
      // Pages already given are collected too, so `ambiguous` reflects all matches and not just
      // the free ones.
      for (std::size_t p = 0; p < pages.size(); ++p)
        if (MailTriage::containsWord(pages[p], key)) matching.push_back(p);
      for (std::size_t p : matching)
        if (!given.contains(p)) {
          a.page = p;
          a.ambiguous = matching.size() > 1;
          given.insert(p);
          break;
        }
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string pageFileName(std::string_view base, std::string_view key, std::size_t page) {
  std::string stem(base);
  // Only the last extension goes, and a leading dot is not taken for one. "bills.pdf" with key
  // "A/7" gives "bills - A-7.pdf"; without a key, page 0 gives "bills - p1.pdf".
  if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  std::string name = stem + " - " + (key.empty() ? "p" + std::to_string(page + 1) : std::string(key));
  for (char& c : name)
    if (c == '/' || c == ':') c = '-';
  return name + ".pdf";
}

}  // namespace MailMergeMatching

}  // namespace pemma
