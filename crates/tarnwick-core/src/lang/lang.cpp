/*
 * Works out from an explicit choice or the environment whether Spanish is in force, and stores the
 * answer in the process-wide flag. Environment values are cut down to plain tags, gathered in
 * order of preference, and only the first one is tested. A thread's override is left untouched by
 * this.
 */
#include <tarnwick_core/lang/lang.hpp>

#include <cctype>
#include <cstdlib>

#include <platform/environment.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::lang {

namespace {

// "es_MX.UTF-8@euro" -> "es_MX"; "C"/"POSIX"/empty -> nothing.
std::string locale_tag(std::string_view value) {
  auto cut = value.find_first_of(".@");
  // With neither mark present `cut` is npos, and the whole value is kept.
  std::string tag(value.substr(0, cut));
  if (tag == "C" || tag == "POSIX") return {};
  return tag;
}

}  // namespace

auto lang_name(Lang l) -> std::string_view { return LANG_NAMES[std::size_t(l)]; }

bool is_spanish_tag(std::string_view tag) {
  auto end = tag.find_first_of("-_");
  auto first = tag.substr(0, end);
  // `std::tolower` is undefined for negative values, hence the casts to unsigned char.
  return first.size() == 2 && std::tolower(static_cast<unsigned char>(first[0])) == 'e' &&
         std::tolower(static_cast<unsigned char>(first[1])) == 's';
}

auto system_languages() -> std::vector<std::string> {
  std::vector<std::string> out;
  if (auto language = platform::environment::non_empty("LANGUAGE")) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto tag = locale_tag(rest.substr(0, colon));
      if (!tag.empty()) out.push_back(tag);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A list holding only "C" or "POSIX" entries counts as no preference and falls through to the
    // locale variables.
    if (!out.empty()) return out;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = platform::environment::non_empty(name);
    if (!value) continue;
    auto tag = locale_tag(*value);
    if (!tag.empty()) out.push_back(tag);
    // The first variable set decides even when it gives no tag: LC_ALL=C with LANG=es_ES yields an
    // empty list, so English.
    break;
  }
  return out;
}

bool spanish_for(std::optional<Lang> choice, const std::vector<std::string>& preferred) {
  if (choice) return *choice == Lang::Es;
  return !preferred.empty() && is_spanish_tag(preferred.front());
}

void apply(std::optional<Lang> choice) { SPANISH.store(spanish_for(choice, system_languages())); }

void write_lang(json::Writer& w, Lang l) { json::write_enum(w, LANG_NAMES, l); }

auto read_lang(json::Reader& r) -> Lang { return json::read_enum<Lang>(r, LANG_NAMES, "enum Lang"); }

}  // namespace tarnwick_core::lang
