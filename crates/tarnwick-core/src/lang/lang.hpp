#pragma once
// The interface language as the state stores it ("en" / "es") and as the
// system's locale suggests it. The pick itself (`platform::lang::tr`) and the
// language in force live in the shared runtime.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/lang.hpp>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::lang {

/// The two interface languages, written "en" and "es".
using platform::lang::Lang;
inline constexpr std::array<std::string_view, 2> LANG_NAMES = {"en", "es"};
auto lang_name(Lang l) -> std::string_view;

using platform::lang::OVERRIDE;
using platform::lang::OverrideGuard;
using platform::lang::SPANISH;
using platform::lang::spanish;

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
