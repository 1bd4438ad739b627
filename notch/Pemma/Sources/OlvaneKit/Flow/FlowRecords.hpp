#pragma once
// The records of the dictation store's files: history entries, statistics,
// the style per program, the vocabulary file, and their compact JSON. A file
// decodes all or nothing: one bad element discards it whole.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../Shared/Instant.hpp"
#include "../Shared/Uuid.hpp"
#include "FlowText.hpp"

namespace pemma {

enum class FlowStyle { verbatim, natural, polished };
std::string_view rawValue(FlowStyle style);
std::optional<FlowStyle> flowStyleFromRaw(std::string_view raw);

/// One finished dictation.
struct FlowEntry {
  Uuid id = Uuid::random();
  Instant date{};
  std::string text;
  std::optional<std::string> heard;
  std::optional<std::string> app;
  std::int64_t words = 0;
  double seconds = 0;
  bool operator==(const FlowEntry&) const = default;
};

struct FlowDayStats {
  std::int64_t words = 0;
  double seconds = 0;
  std::int64_t dictations = 0;
  bool operator==(const FlowDayStats&) const = default;
};

struct FlowStats {
  std::map<std::string, FlowDayStats> days;  ///< "YYYY-MM-DD"
  std::map<std::string, std::int64_t> apps;  ///< program name → words
  bool operator==(const FlowStats&) const = default;
};

/// The style chosen for one program, by its WM_CLASS instance.
struct FlowAppStyle {
  std::string bundleID;
  std::string name;
  FlowStyle style = FlowStyle::natural;
  bool operator==(const FlowAppStyle&) const = default;
};

struct FlowWordsFile {
  std::vector<std::string> words;
  std::vector<FlowReplacement> replacements;
  bool operator==(const FlowWordsFile&) const = default;
};

/// The styles used while "styles.json" has never been written.
std::span<const FlowAppStyle> defaultAppStyles();

/// "2025-03-04T09:15:00Z" (UTC, whole seconds).
std::string isoDate(Instant at);

namespace FlowFiles {
std::string encode(const std::vector<FlowEntry>& history);
std::string encode(const FlowStats& stats);
std::string encode(const FlowWordsFile& words);
std::string encode(const std::vector<FlowSnippet>& snippets);
std::string encode(const std::vector<FlowAppStyle>& styles);

std::optional<std::vector<FlowEntry>> decodeHistory(std::string_view bytes);
std::optional<FlowStats> decodeStats(std::string_view bytes);
std::optional<FlowWordsFile> decodeWords(std::string_view bytes);
std::optional<std::vector<FlowSnippet>> decodeSnippets(std::string_view bytes);
std::optional<std::vector<FlowAppStyle>> decodeStyles(std::string_view bytes);
}  // namespace FlowFiles

}  // namespace pemma
