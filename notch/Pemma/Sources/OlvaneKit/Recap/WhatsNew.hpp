#pragma once
// The release notes Pemma ships beside itself ("whats-new.json"): each
// version's features with an icon key and a title and detail in several
// languages, read strictly; and the pure rules of the what's-new card: the
// icon of a key, the text for the user's languages, the totals shown as
// chips, the notes of a version and its release page.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma::WhatsNew {

using Texts = std::map<std::string, std::string>;

struct Item {
  std::string icon;
  Texts title;
  Texts detail;
  bool operator==(const Item&) const = default;
};

struct Release {
  std::string version;
  std::vector<Item> items;
  bool operator==(const Release&) const = default;
};

struct Stats {
  std::int64_t sessions = 0, agentMinutes = 0, linesAdded = 0, approvals = 0, words = 0, minutesSaved = 0, notes = 0;
  bool operator==(const Stats&) const = default;
};

/// The chips in the order they are shown.
enum class ChipKind { sessions, agentTime, lines, approvals, words, saved, notes };
struct Chip {
  ChipKind kind = ChipKind::sessions;
  std::int64_t value = 0;
  bool operator==(const Chip&) const = default;
};

/// The releases of the file's text; the first fault (not JSON, a key
/// missing, a value of another type) refuses the whole file, with where.
std::expected<std::vector<Release>, std::string> decode(std::string_view text);
/// "whats-new.json" beside the program: `share/pemma/` next to its `bin/`
/// folder when installed, else the source tree's resources.
std::filesystem::path catalogueFile(const std::filesystem::path& programFolder);
/// The file read and decoded; why not, when it cannot be used.
std::expected<std::vector<Release>, std::string> load(const std::filesystem::path& file);

/// The symbol name of an icon key ("sparkles" for one not known).
std::string_view symbol(std::string_view icon);
/// The text for the first of `languages` (best first, "pt_BR" or "pt-BR",
/// then shorter) that has a non-empty one; else "en" as it is; else the
/// smallest text.
std::string text(const Texts& texts, const std::vector<std::string>& languages);
/// A chip per total above 0, in order, at most `max`.
std::vector<Chip> chips(const Stats& stats, std::size_t max);
/// The first release of the catalogue whose version equals `version`.
std::optional<Release> release(std::string_view version, const std::vector<Release>& catalogue);
/// The release page of a version on GitHub.
std::string releasePage(std::string_view version);

}  // namespace pemma::WhatsNew
