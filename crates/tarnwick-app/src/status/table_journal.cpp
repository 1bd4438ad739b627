/*
 * Keeps a bounded run of numbered changes and tells which ids changed between two counts,
 * returning nullopt whenever the kept entries cannot prove the full answer.
 */
#include <tarnwick_app/status/table_journal.hpp>

#include <utility>

namespace tarnwick::status {

void note(TableJournal& journal, std::uint64_t count, std::optional<std::vector<std::string>> ids) {
  journal.kept.push_back({count, std::move(ids)});
  while (journal.kept.size() > TableJournal::KEPT) journal.kept.pop_front();
}

std::optional<std::vector<std::string_view>> touched_since(const TableJournal& journal, std::uint64_t since,
                                                            std::uint64_t now) {
  std::vector<std::string_view> ids;
  if (now == since) return ids;
  if (now < since) return std::nullopt;
  // Every change from since + 1 to now must be there, one entry each.
  std::uint64_t next = since + 1;
  for (const TableJournal::Entry& e : journal.kept) {
    if (e.count <= since) continue;
    if (e.count > now) break;
    // With since 5 and now 8, entries 6, 7 and 8 must follow in turn; a missing 7, or one without
    // ids, leaves the answer unknown.
    if (e.count != next || !e.ids) return std::nullopt;
    ids.insert(ids.end(), e.ids->begin(), e.ids->end());
    ++next;
  }
  if (next != now + 1) return std::nullopt;
  return ids;
}

}  // namespace tarnwick::status
