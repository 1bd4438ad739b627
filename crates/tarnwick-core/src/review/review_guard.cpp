#include <tarnwick_core/review/review_guard.hpp>

#include <algorithm>
#include <cctype>
#include <array>
#include <utility>

#include <fmt/format.h>

#include <platform/text.hpp>

namespace tarnwick_core::review_guard {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// A key split into its lowercased section and name; `three` when a
// subsection lies between them.
struct Parts {
  std::string section;
  std::string name;
  bool three = false;
};

std::optional<Parts> split(std::string_view key) {
  std::size_t first = key.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(first + 1);
  std::size_t last = rest.rfind('.');
  Parts p{platform::text::ascii_lower(key.substr(0, first)), platform::text::ascii_lower(last == std::string_view::npos ? rest : rest.substr(last + 1)),
          last != std::string_view::npos};
  return p;
}

template <std::size_t N>
bool listed(const std::array<Pair, N>& table, const Parts& p) {
  return std::any_of(table.begin(), table.end(),
                     [&](const Pair& row) { return row.first == p.section && row.second == p.name; });
}

constexpr std::array<Pair, 2> REVIEW_TWO = {{{"core", "worktree"}, {"pull", "twohead"}}};
constexpr std::array<Pair, 5> REVIEW_THREE = {
    {{"merge", "driver"}, {"filter", "clean"}, {"filter", "smudge"}, {"filter", "process"}, {"branch", "mergeoptions"}}};
constexpr std::array<Pair, 6> PUSH_TWO = {{{"core", "askpass"},
                                           {"core", "gitproxy"},
                                           {"core", "fsmonitor"},
                                           {"core", "hookspath"},
                                           {"core", "sshcommand"},
                                           {"http", "proxy"}}};
constexpr std::array<Pair, 7> PUSH_THREE = {{{"http", "proxy"},
                                             {"url", "insteadof"},
                                             {"url", "pushinsteadof"},
                                             {"remote", "proxy"},
                                             {"remote", "pushurl"},
                                             {"remote", "uploadpack"},
                                             {"remote", "receivepack"}}};

}  // namespace

bool is_unsafe_key(std::string_view key) {
  auto p = split(key);
  if (!p) return false;
  return p->three ? listed(REVIEW_THREE, *p) : listed(REVIEW_TWO, *p);
}

bool is_unsafe_push_key(std::string_view key) {
  if (is_unsafe_key(key)) return true;
  auto p = split(key);
  if (!p) return false;
  if (p->section == "credential") return true;
  return p->three ? listed(PUSH_THREE, *p) : listed(PUSH_TWO, *p);
}

std::optional<std::string> first_local_key(std::string_view listing, bool (*test)(std::string_view)) {
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view scope = line.substr(0, tab);
    if (scope != "local" && scope != "worktree") continue;
    std::string_view key = line.substr(tab + 1);
    if (test(key)) return std::string(key);
  }
  return std::nullopt;
}

std::optional<std::string> first_unsafe_key(std::string_view listing) { return first_local_key(listing, is_unsafe_key); }

std::optional<std::string> first_unsafe_push_key(std::string_view listing) {
  return first_local_key(listing, is_unsafe_push_key);
}

std::expected<void, git::GitError> check_config(const std::filesystem::path& folder, Finder finder) {
  auto listing = git::git_review_in(folder, {"config", "--list", "--show-scope", "--includes", "--name-only"});
  if (!listing) return std::unexpected(listing.error());
  if (auto key = finder(*listing)) {
    git::GitError e;
    e.kind = git::GitErrorKind::UnsafeRepo;
    e.code = -1;
    e.repo = folder.string();
    e.detail = fmt::format("{} define {}", folder.string(), *key);
    return std::unexpected(std::move(e));
  }
  return {};
}

}  // namespace tarnwick_core::review_guard
