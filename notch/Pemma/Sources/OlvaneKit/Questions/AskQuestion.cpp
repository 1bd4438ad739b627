#include "AskQuestion.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace pemma {

namespace {

using nlohmann::json;

/// Calls `cut(byteOffset)` at every boundary between user-perceived
/// characters (not at 0), ending with the text's size; stops when it returns false.
template <typename Cut>
void eachCharacter(std::string_view text, Cut cut) {
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  utf8proc_int32_t previous = -1;  // -1 after an ill-formed byte
  utf8proc_int32_t state = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    bool bad = n <= 0;
    bool boundary = i > 0 && (previous < 0 || bad || utf8proc_grapheme_break_stateful(previous, cp, &state));
    if (boundary && !cut(i)) return;
    if (bad) {
      previous = -1;
      state = 0;
      ++i;
    } else {
      previous = cp;
      i += static_cast<std::size_t>(n);
    }
  }
  if (!text.empty()) cut(text.size());
}

bool nonEmptyString(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

std::string stringOr(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<AskQuestionItem> parseItem(const json& object) {
  if (!object.is_object() || object.empty() || !nonEmptyString(object, "question")) return std::nullopt;
  auto options = object.find("options");
  if (options == object.end() || !options->is_array() || options->size() < 2 || options->size() > 4)
    return std::nullopt;
  AskQuestionItem item;
  item.question = object["question"].get<std::string>();
  for (const json& option : *options) {
    if (!option.is_object() || option.empty() || !nonEmptyString(option, "label")) return std::nullopt;
    item.options.push_back({option["label"].get<std::string>(), stringOr(option, "description")});
  }
  item.header = prefixCharacters(stringOr(object, "header"), 12);
  auto multi = object.find("multiSelect");
  item.multiSelect = multi != object.end() && multi->is_boolean() && multi->get<bool>();
  return item;
}

double lines(std::size_t characters, double perCharacter) {
  return std::max(1.0, std::ceil(static_cast<double>(characters) * perCharacter / 500.0));
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  eachCharacter(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string prefixCharacters(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  std::size_t taken = 0;
  if (limit == 0) return {};
  eachCharacter(text, [&](std::size_t at) {
    end = at;
    return ++taken < limit;
  });
  return std::string(text.substr(0, end));
}

bool AskQuestionItem::hasDescriptions() const {
  return std::any_of(options.begin(), options.end(), [](const AskQuestionOption& o) { return !o.description.empty(); });
}

std::optional<AskQuestion> AskQuestion::parse(const json& toolInput) {
  if (!toolInput.is_object() || toolInput.empty()) return std::nullopt;
  auto list = toolInput.find("questions");
  if (list == toolInput.end() || !list->is_array() || list->empty() || list->size() > 4) return std::nullopt;
  AskQuestion result;
  for (const json& object : *list) {
    auto item = parseItem(object);
    if (!item) return std::nullopt;
    result.questions.push_back(std::move(*item));
  }
  return result;
}

double AskQuestion::estimatedIslandHeight() const {
  double best = 160;
  for (const AskQuestionItem& item : questions) {
    double h = 17 * lines(characterCount(item.question), 7) + 20 + 64;
    if (!item.header.empty()) h += 14;
    if (!item.hasDescriptions()) {
      h += item.options.size() < 3 ? 40 : 74;
    } else {
      for (const AskQuestionOption& option : item.options)
        h += option.description.empty() ? 34 : 34 + 14 * lines(characterCount(option.description), 6.4);
      h += 40;
    }
    if (item.multiSelect) h += 34;
    best = std::max(best, h);
  }
  return std::min(best, 560.0);
}

json AskQuestion::buildAnswers(const std::vector<AskQuestionItem>& questions,
                               const std::vector<std::vector<std::string>>& selections) {
  json answers = json::object();
  for (std::size_t i = 0; i < questions.size(); ++i) {
    if (i >= selections.size() || selections[i].empty()) continue;
    if (questions[i].multiSelect)
      answers[questions[i].question] = selections[i];
    else
      answers[questions[i].question] = selections[i].front();
  }
  return answers;
}

}  // namespace pemma
