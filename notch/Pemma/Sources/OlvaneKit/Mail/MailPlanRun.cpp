/*
 * Sizes up and compares prepared mail plans, and turns text keys into the English lines their card
 * shows. The counting and comparing read only the run itself. The text half rests on one fixed
 * table: the short format() overloads turn their numbers into strings and hand them to the vector
 * overload, which fetches the text and fills its placeholders from left to right.
 */
#include "MailPlanRun.hpp"

#include <map>

namespace pemma {

// One sort of 3 messages, 1 reply, 2 saves and 2 mails, one with a problem, give 3 + 1 + 2 + 1 =
// 7.
std::int64_t MailPlanRun::stepCount() const {
  std::int64_t n = 0;
  for (const auto& s : sorts) n += static_cast<std::int64_t>(s.messages.size());
  n += static_cast<std::int64_t>(replies.size() + saves.size());
  for (const auto& m : mails)
    if (!m.problem) ++n;
  return n;
}

// Sort, Reply and Save define no comparison, so a reply whose body alone differs leaves two runs
// equal.
bool MailPlanRun::operator==(const MailPlanRun& o) const {
  return phase == o.phase && mails == o.mails && notes == o.notes && testSentTo == o.testSentTo &&
         sorts.size() == o.sorts.size() && replies.size() == o.replies.size() && saves.size() == o.saves.size();
}

namespace MailPlanText {

std::string_view text(std::string_view key) {
  // Built at the first call; the views point at literals, so a returned text stays valid for the
  // whole program.
  static const std::map<std::string_view, std::string_view> english = {
      {"mail.plan.title", "Mail plan"},
      {"mail.plan.sort %@ %lld", "%@: %lld messages"},
      {"mail.plan.reply %@", "Reply draft to %@"},
      {"mail.plan.save %@ %@", "Save the attachments from %@ to %@"},
      {"mail.plan.mails %lld", "Send %lld mails:"},
      {"mail.plan.preparing", "Preparing\xE2\x80\xA6"},
      {"mail.plan.run %lld", "Run %lld steps"},
      {"mail.plan.test", "Test to me"},
      {"mail.plan.test-sent %@", "Test sent to %@"},
      {"mail.plan.cancelled", "Cancelled"},
      {"mail.plan.countdown %lld", "Sending in %lld s"},
      {"mail.plan.cancel", "Cancel"},
      {"mail.plan.done %lld %lld", "Done: %lld ok, %lld failed"},
      {"mail.plan.missing %lld", "Message [%lld] is not in the list"},
      {"mail.plan.file-missing %@", "File not found: %@"},
      {"mail.plan.file-refused %@",
       "Not attached: %@ (only files in your home folder, outside hidden folders, up to 25 MB)"},
      {"mail.plan.folder-refused %@",
       "Attachments are not saved to %@: only a folder in your home folder, outside hidden folders"},
      {"mail.plan.bad-address", "Invalid address"},
      {"mail.plan.too-large", "Attachments over 25 MB"},
      {"mail.plan.no-pdf", "No PDF was found to split"},
      {"mail.plan.no-page", "No page"},
      {"mail.plan.error %@", "The mail plan could not be read: %@"},
  };
  auto it = english.find(key);
  // For an unknown key the result is the caller's own view and lives only as long as that storage.
  return it == english.end() ? key : it->second;
}

std::string format(std::string_view key, const std::vector<std::string>& values) {
  const std::string_view t = text(key);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < t.size();) {
    const bool lld = t.substr(i, 4) == "%lld", at = t.substr(i, 2) == "%@";
    // A placeholder left over once the values run out is copied as it stands, and an inserted
    // value is not scanned again. "Done: %lld ok, %lld failed" with "3" and "1" gives "Done: 3 ok,
    // 1 failed".
    if ((lld || at) && next < values.size()) {
      out += values[next++];
      i += lld ? 4 : 2;
    } else {
      out += t[i++];
    }
  }
  return out;
}

std::string format(std::string_view key, std::int64_t n) { return format(key, std::vector{std::to_string(n)}); }
std::string format(std::string_view key, std::int64_t a, std::int64_t b) {
  return format(key, std::vector{std::to_string(a), std::to_string(b)});
}
std::string format(std::string_view key, const std::string& value) { return format(key, std::vector{value}); }

}  // namespace MailPlanText

}  // namespace pemma
