/*
 * Builds an ordered list of language tags from the locale variables and tells whether Spanish
 * comes first. preferred_languages feeds the environment to languages_from once and keeps the
 * result, so later changes to the variables are not seen.
 */
#include <tarnwick_app/shell/preferred_languages.hpp>

#include <algorithm>
#include <cstdlib>

namespace tarnwick::preferred_languages {

namespace {

bool set(const char* v) { return v && *v; }

std::string cut_locale(std::string_view name) {
  size_t end = name.find_first_of(".@");
  return std::string(name.substr(0, end));
}

bool is_c_locale(std::string_view name) {
  // Cutting first makes "C.UTF-8" count as "C".
  std::string base = cut_locale(name);
  return base == "C" || base == "POSIX";
}

void add(std::vector<std::string>& out, std::string tag) {
  if (tag.empty() || is_c_locale(tag)) return;
  if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
}

}  // namespace

std::vector<std::string> languages_from(const char* language, const char* lc_all, const char* lc_messages,
                                        const char* lang) {
  const char* locale = set(lc_all) ? lc_all : set(lc_messages) ? lc_messages : set(lang) ? lang : nullptr;
  std::vector<std::string> out;
  // Tested before LANGUAGE is read, so LANG=C gives an empty list even with LANGUAGE=es.
  if (locale && is_c_locale(locale)) return out;
  if (set(language)) {
    std::string_view list(language);
    // For "es:en_US" the starts are 0 and 3, then 9 ends the loop. A trailing colon yields an
    // empty entry, which add drops.
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string_view::npos) end = list.size();
      add(out, cut_locale(list.substr(start, end - start)));
      start = end + 1;
    }
  }
  if (locale) add(out, cut_locale(locale));
  return out;
}

const std::vector<std::string>& preferred_languages() {
  static const std::vector<std::string> languages =
      languages_from(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return languages;
}

bool is_spanish_tag(std::string_view tag) {
  std::string_view first = tag.substr(0, tag.find_first_of("-_"));
  // The length test keeps out longer codes such as "est".
  return first.size() == 2 && (first[0] == 'e' || first[0] == 'E') && (first[1] == 's' || first[1] == 'S');
}

bool spanish_first(const std::vector<std::string>& languages) {
  return !languages.empty() && is_spanish_tag(languages.front());
}

}  // namespace tarnwick::preferred_languages
