/*
 * Loads the mail state from four JSON files when the store is constructed and answers from memory
 * after that. A change to the settings or a list updates memory first, then rewrites that whole
 * file through save, which logs a failure instead of reporting it to the caller. Reading is
 * strict: one bad entry rejects its whole file, which is then set aside while that part starts
 * empty. The seen keys live twice, in seen_ for age order and in seenSet_ for lookup, and the two
 * must change together. The day's count and the inbox validity values go to the defaults instead.
 */
#include "MailTriageStore.hpp"

#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>
#include <platform/files.hpp>
#include <platform/paths.hpp>

#include "../Shared/Defaults.hpp"

namespace pemma {

namespace {

const char* TRIAGE = "triage.json";
const char* JOURNAL = "journal.json";
const char* SENT = "sent.json";
const char* SEEN = "seen.json";

// A value that is no JSON object also gives none, since find returns end() for it.
std::optional<std::string> text(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> date(const nlohmann::json& v, const char* key) {
  auto t = text(v, key);
  return t ? isoDateValue(*t) : std::nullopt;
}

// One element that is not a string rejects the whole array; an empty array is accepted and gives
// an empty list.
std::optional<std::vector<std::string>> texts(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& s : *it) {
    if (!s.is_string()) return std::nullopt;
    out.push_back(s.get<std::string>());
  }
  return out;
}

// Each inner pair starts with a string, so nlohmann builds an object here rather than an array of
// arrays.
nlohmann::json sentJson(const MailSentEntry& e) {
  return {{"id", e.id}, {"date", isoDate(e.date)}, {"to", e.to}, {"subject", e.subject}, {"attachments", e.attachments}};
}

std::optional<MailSentEntry> sentFromJson(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = text(v, "id");
  auto d = date(v, "date");
  auto to = texts(v, "to");
  auto subject = text(v, "subject");
  auto attachments = texts(v, "attachments");
  if (!id || !d || !to || !subject || !attachments) return std::nullopt;
  return MailSentEntry{*id, *d, *to, *subject, *attachments};
}

// Reads a whole file as an array, with read turning each element into a T. "[]" gives an empty
// list, while one rejected element gives none, so the constructor sets the file aside rather than
// loading part of it and later saving without the rest.
template <typename T>
std::optional<std::vector<T>> listOf(const std::string& raw, std::optional<T> (*read)(const nlohmann::json&)) {
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // falls out at the next check.
  auto v = nlohmann::json::parse(raw, nullptr, false);
  if (!v.is_array()) return std::nullopt;
  std::vector<T> out;
  for (const auto& item : v) {
    auto e = read(item);
    if (!e) return std::nullopt;
    out.push_back(std::move(*e));
  }
  return out;
}

std::optional<std::string> seenKey(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

nlohmann::json mailJournalEntryJson(const MailJournalEntry& e) {
  return {{"id", e.id},           {"date", isoDate(e.date)},       {"account", e.account},
          {"fromMailbox", e.fromMailbox}, {"sender", e.sender},   {"subject", e.subject},
          {"rfcId", e.rfcId},     {"action", mailActionJson(e.action)}, {"reason", mailReasonJson(e.reason)},
          {"undone", e.undone}};
}

std::optional<MailJournalEntry> mailJournalEntryFromJson(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  MailJournalEntry e;
  auto id = text(v, "id"), account = text(v, "account"), from = text(v, "fromMailbox"), sender = text(v, "sender"),
       subject = text(v, "subject"), rfc = text(v, "rfcId");
  auto d = date(v, "date");
  auto action = v.find("action"), reason = v.find("reason"), undone = v.find("undone");
  // The end() tests come before undone is dereferenced, and the same tests make the dereferences
  // of action and reason below valid.
  if (!id || !account || !from || !sender || !subject || !rfc || !d || action == v.end() || reason == v.end() ||
      undone == v.end() || !undone->is_boolean())
    return std::nullopt;
  auto a = mailActionFromJson(*action);
  auto r = mailReasonFromJson(*reason);
  if (!a || !r) return std::nullopt;
  // Filled by position, so the order must follow the struct's declaration; five of the fields are
  // neighbouring strings, and a swap among them would still compile.
  return MailJournalEntry{*id, *d, *account, *from, *sender, *subject, *rfc, *a, *r, undone->get<bool>()};
}

std::filesystem::path MailTriageStore::standardFolder() { return platform::paths::data_home() / "Pemma" / "Mail"; }

std::string MailTriageStore::dayKey(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "0-0-0";
  // tm_year counts from 1900 and tm_mon from 0, so 125, 2 and 7 become "2025-3-7".
  return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" + std::to_string(tm.tm_mday);
}

// An empty file gives an empty string rather than none, so the constructor still tries to parse it
// and sets it aside.
std::optional<std::string> MailTriageStore::readFile(const std::string& file) {
  const auto path = folder_ / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

MailTriageStore::MailTriageStore(std::filesystem::path folder, Defaults& defaults, Hooks hooks)
    : folder_(std::move(folder)), defaults_(defaults), hooks_(std::move(hooks)) {
  // Must come first: the day check and setAside below both call hooks_.now.
  if (!hooks_.now) hooks_.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // A count stored under another day is ignored, leaving checkedToday_ at 0.
  if (defaults_.stringValue("mailCheckedDay") == dayKey(hooks_.now()))
    checkedToday_ = defaults_.integerValue("mailCheckedCount").value_or(0);
  // A file that is there but does not read is kept aside, never overwritten.
  auto setAside = [&](const char* file) {
    const auto from = folder_ / file;
    // At 1741340460 seconds, triage.json becomes "triage.json.unreadable-1741340460".
    const auto to = folder_ / (std::string(file) + ".unreadable-" + std::to_string(hooks_.now()));
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (hooks_.log)
      hooks_.log(ec ? "[Mail] could not read " + std::string(file) + " and could not move it aside: " + ec.message()
                    : "[Mail] could not read " + std::string(file) + "; kept as " + to.filename().string());
  };
  if (auto raw = readFile(TRIAGE)) {
    auto v = nlohmann::json::parse(*raw, nullptr, false);
    if (auto s = mailSettingsFromJson(v)) settings_ = std::move(*s);
    else setAside(TRIAGE);
  }
  if (auto raw = readFile(JOURNAL)) {
    if (auto list = listOf<MailJournalEntry>(*raw, mailJournalEntryFromJson)) journal_ = std::move(*list);
    else setAside(JOURNAL);
  }
  if (auto raw = readFile(SENT)) {
    if (auto list = listOf<MailSentEntry>(*raw, sentFromJson)) sent_ = std::move(*list);
    else setAside(SENT);
  }
  if (auto raw = readFile(SEEN)) {
    if (auto list = listOf<std::string>(*raw, seenKey)) seen_ = std::move(*list);
    else setAside(SEEN);
  }
  seenSet_.insert(seen_.begin(), seen_.end());
}

void MailTriageStore::save(const std::string& file, const std::string& data) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // Narrows the folder to its owner on every save, including a folder that already existed.
  if (!ec) std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
  if (!ec) {
    auto written = platform::files::replace_file(folder_ / file, data, 0600);
    if (written) return;
    ec = written.error();
  }
  if (hooks_.log) hooks_.log("[Mail] could not save " + file + ": " + ec.message());
}

void MailTriageStore::setSettings(MailTriageSettings value) {
  if (value == settings_) return;
  // Compared before the move below replaces the old settings. The hook runs last, so a callback
  // that asks for settings() gets the new ones.
  const bool autoSortChanged = value.autoSort != settings_.autoSort;
  settings_ = std::move(value);
  save(TRIAGE, mailSettingsJson(settings_).dump());
  if (autoSortChanged && hooks_.autoSortChanged) hooks_.autoSortChanged();
}

void MailTriageStore::saveJournal() {
  auto list = nlohmann::json::array();
  for (const auto& e : journal_) list.push_back(mailJournalEntryJson(e));
  save(JOURNAL, list.dump());
}

void MailTriageStore::saveSent() {
  auto list = nlohmann::json::array();
  for (const auto& e : sent_) list.push_back(sentJson(e));
  save(SENT, list.dump());
}

void MailTriageStore::saveSeen() { save(SEEN, nlohmann::json(seen_).dump()); }

void MailTriageStore::record(MailJournalEntry entry) {
  // Newest first, so the resize drops the oldest: a 501st entry pushes out the one at the end.
  journal_.insert(journal_.begin(), std::move(entry));
  if (journal_.size() > JOURNAL_CAP) journal_.resize(JOURNAL_CAP);
  saveJournal();
}

void MailTriageStore::recordSent(MailSentEntry entry) {
  sent_.insert(sent_.begin(), std::move(entry));
  if (sent_.size() > SENT_CAP) sent_.resize(SENT_CAP);
  saveSent();
}

void MailTriageStore::markSeen(const std::vector<std::string>& keys) {
  std::vector<std::string> fresh;
  for (const auto& k : keys)
    if (!seenSet_.contains(k)) fresh.push_back(k);
  if (fresh.empty()) return;
  for (auto& k : fresh) {
    seenSet_.insert(k);
    seen_.push_back(std::move(k));
  }
  // New keys are appended, so the oldest stand at the front: with 4002 keys the first 2 go. The
  // set is then rebuilt, or isSeen would still answer true for the dropped keys.
  if (seen_.size() > SEEN_CAP) {
    seen_.erase(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(seen_.size() - SEEN_CAP));
    seenSet_ = std::unordered_set<std::string>(seen_.begin(), seen_.end());
  }
  saveSeen();
}

void MailTriageStore::forgetSeen(const std::string& keyPrefix) {
  const auto before = seen_.size();
  std::erase_if(seen_, [&](const std::string& k) { return k.starts_with(keyPrefix); });
  if (seen_.size() == before) return;
  seenSet_ = std::unordered_set<std::string>(seen_.begin(), seen_.end());
  saveSeen();
}

// A first value for an inbox is stored but answers false and drops no keys; an equal value returns
// without writing. A stored entry that is not a string counts as changed.
bool MailTriageStore::noteValidity(const std::string& account, const std::string& mailbox, const std::string& value) {
  auto stored = defaults_.value("mailInboxValidity").value_or(nlohmann::json::object());
  if (!stored.is_object()) stored = nlohmann::json::object();
  const std::string key = account + "/" + mailbox;
  auto it = stored.find(key);
  // Worked out before the assignment below, which overwrites the entry that it points to.
  const bool changed = it != stored.end() && (!it->is_string() || it->get<std::string>() != value);
  if (it != stored.end() && !changed) return false;
  stored[key] = value;
  defaults_.setValue("mailInboxValidity", stored);
  // The closing slash keeps "A/INBOX" from also matching keys that begin with "A/INBOX2/".
  if (changed) forgetSeen(key + "/");
  return changed;
}

void MailTriageStore::countChecked(std::int64_t n) {
  const std::string today = dayKey(hooks_.now());
  // The stored day decides whether to add or restart: with 12 stored for today, n = 5 gives 17;
  // with 12 from yesterday it gives 5.
  const std::int64_t current =
      defaults_.stringValue("mailCheckedDay") == today ? defaults_.integerValue("mailCheckedCount").value_or(0) : 0;
  defaults_.setString("mailCheckedDay", today);
  defaults_.setInteger("mailCheckedCount", current + n);
  checkedToday_ = current + n;
}

// The member pointer picks the list, so VIPs and banned terms share one path. Duplicates are
// judged on the folded form, but the trimmed text is stored as typed: after "Ann", adding " ANN "
// changes nothing.
void MailTriageStore::addTo(std::vector<std::string> MailTriageSettings::*list, std::string_view value) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  if (value.empty()) return;
  const std::string folded = MailTriage::fold(value);
  for (const auto& e : settings_.*list)
    if (MailTriage::fold(e) == folded) return;
  // Edits a copy because setSettings compares against settings_; a change made in place would look
  // equal and not be saved.
  MailTriageSettings next = settings_;
  (next.*list).emplace_back(value);
  setSettings(std::move(next));
}

void MailTriageStore::addVIP(std::string_view value) { addTo(&MailTriageSettings::vip, value); }
void MailTriageStore::addBanned(std::string_view value) { addTo(&MailTriageSettings::banned, value); }

}  // namespace pemma
