#pragma once
// The interface language and the text rule: every user-facing text picks
// English or Spanish when it is built, on the thread that builds it.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::lang {

/// The two interface languages, written "en" and "es".
enum class Lang : std::uint8_t { En, Es };
inline constexpr std::array<std::string_view, 2> LANG_NAMES = {"en", "es"};
auto lang_name(Lang l) -> std::string_view;

/// Process-wide: Spanish is the language in force.
inline std::atomic<bool> SPANISH{false};
/// Per thread: a language that overrides SPANISH for texts built on this thread.
inline thread_local std::optional<Lang> OVERRIDE;

/// The text rule: OVERRIDE when set, else SPANISH.
bool spanish();
/// `en` or `es` by the text rule.
inline auto text(std::string_view en, std::string_view es) -> std::string_view { return spanish() ? es : en; }

/// Sets OVERRIDE for the life of the guard and restores the previous value.
class OverrideGuard {
 public:
  explicit OverrideGuard(std::optional<Lang> lang) : previous_(OVERRIDE) { OVERRIDE = lang; }
  ~OverrideGuard() { OVERRIDE = previous_; }
  OverrideGuard(const OverrideGuard&) = delete;
  OverrideGuard& operator=(const OverrideGuard&) = delete;

 private:
  std::optional<Lang> previous_;
};

/// True when a language tag's first part (up to "-", "_" or the end) is two
/// letters equal to "es" in any case: es, es-ES, ES_mx yes; est, en-US no.
bool is_spanish_tag(std::string_view tag);
/// The system's preferred languages, from LANGUAGE (colon-separated), else the
/// first of LC_ALL, LC_MESSAGES, LANG that is set (encoding and modifier cut;
/// "C" and "POSIX" give none).
auto system_languages() -> std::vector<std::string>;
/// Whether Spanish follows from a choice: "es" yes, "en" no, none: the first
/// preferred language decides (none at all: English).
bool spanish_for(std::optional<Lang> choice, const std::vector<std::string>& preferred);
/// Sets SPANISH from a choice and the system's languages.
void apply(std::optional<Lang> choice);

/// "en" / "es".
void write_lang(json::Writer& w, Lang l);
/// Strict: "en", "es" or their one-key object form; anything else fails with
/// "unknown variant `<name>`, expected `en` or `es`".
auto read_lang(json::Reader& r) -> Lang;

}  // namespace tarnwick_core::lang
