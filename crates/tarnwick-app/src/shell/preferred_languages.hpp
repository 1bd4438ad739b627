#pragma once
// The system's preferred interface languages on Linux: the LANGUAGE list,
// then the locale that LC_ALL, LC_MESSAGES or LANG names, read once per
// process; and the rule that picks Spanish from them.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::preferred_languages {

/// The preferred languages from the four variables (null or empty: unset),
/// in order and without repeats: each LANGUAGE entry, then the first set
/// locale variable. Encodings (".UTF-8") and modifiers ("@euro") are cut;
/// "C" and "POSIX" name no language (and switch LANGUAGE off, as gettext does).
std::vector<std::string> languages_from(const char* language, const char* lc_all, const char* lc_messages,
                                        const char* lang);

/// The process's preferred languages, read from the environment on first use;
/// later calls return the same list.
const std::vector<std::string>& preferred_languages();

/// True when the tag's first part (up to "-", "_" or the end) is "es" in
/// any letter case.
bool is_spanish_tag(std::string_view tag);

/// True when the first preferred language is Spanish; false for none.
bool spanish_first(const std::vector<std::string>& languages);

}  // namespace tarnwick::preferred_languages
