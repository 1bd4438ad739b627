#pragma once
// The interface texts of the voice answers: "Localizable.strings" tables in
// "<language>.lproj" folders ("key" = "value"; lines, C comments), looked up
// for a locale's identifier, the identifier with "-", then its language;
// then the system language's table; then the key itself.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma::VoiceStrings {

/// The entries of one table's text. Each line that is neither an entry, a
/// comment nor blank is skipped and counted in `badLines` (1-based numbers).
struct Table {
  std::map<std::string, std::string, std::less<>> entries;
  std::vector<int> badLines;
};
Table parse(std::string_view text);

/// The folder that holds the ".lproj" folders: `share/pemma` next to the
/// program's `bin/` when installed, else the source tree's resources.
std::filesystem::path resourceFolder(const std::filesystem::path& programFolder);

/// Tables read from one resources folder, each once, on first use.
class Tables {
 public:
  explicit Tables(std::filesystem::path folder);
  /// The text of `key` in "<name>.lproj/Localizable.strings", none when the
  /// folder, the table or the key is missing.
  std::optional<std::string> lookup(const std::string& name, std::string_view key);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::mutex lock_;
  std::map<std::string, std::optional<Table>> loaded_;
};

/// The program's tables (the source tree's resources until `use` says).
Tables& shared();
void use(std::filesystem::path folder);

/// The folder names tried for a locale identifier, in order: the
/// identifier, with "_" as "-", the language code (empties dropped).
std::vector<std::string> candidates(std::string_view identifier);
/// The system language from LANGUAGE (its first entry), LC_ALL,
/// LC_MESSAGES or LANG, without its encoding and modifier ("fr_FR").
std::string systemLanguage();
/// The language code of an identifier ("fr" of "fr-FR"), empty when none.
std::string languageCode(std::string_view identifier);

/// The text for `key` in `locale`'s language, else the system language's,
/// else the key.
std::string localized(std::string_view key, const std::optional<std::string>& locale);

/// The fill rule: the text with each "%@" taking the next value; when it
/// holds none, `fallback`.
std::string filled(std::string_view text, const std::vector<std::string>& values, std::string_view fallback);

}  // namespace pemma::VoiceStrings
