/*
 * Completes a spoken fragment with the help of the last intent. The text is normalised and split,
 * the words naming a pill are cut out of the known follow-up forms, and a pill found there gets
 * the last pill action. Only when that gives nothing is the text tried as an undo phrase, which
 * yields the opposite of the last intent. The context is only read here; keeping lastIntent
 * current is up to its owner.
 */
#include "ConversationContext.hpp"

#include "../Pills/PillCatalog.hpp"
#include "EntityResolver.hpp"
#include "IntentParser.hpp"
#include "VoiceWords.hpp"

namespace pemma {

using Kind = VoiceIntent::Kind;

namespace {

// Compared with normalised text, so entries carry no accents, capitals or apostrophes.
constexpr std::string_view UNDO_PHRASES[] = {"remets la", "remets le", "annule ca", "undo", "defait", "cancel that", "undo this"};

// The words that name the other pill in a follow-up, or none when the
// fragment has none of the follow-up forms (the whole text names it then).
std::optional<std::vector<std::string>> targetWords(const std::vector<std::string>& w) {
  const std::size_t n = w.size();
  if (n == 0) return std::nullopt;
  const auto from = [&](std::size_t i) { return std::vector<std::string>(w.begin() + static_cast<std::ptrdiff_t>(i), w.end()); };
  const std::string& first = w.front();
  if (first == "et") {
    // At least one word must stand between the two: "et codex aussi" gives "codex".
    const auto aussi = std::find(w.begin(), w.end(), "aussi");
    if (aussi != w.end() && aussi - w.begin() >= 2) return std::vector<std::string>(w.begin() + 1, aussi);
  }
  if (first == "aussi" && n >= 2) return from(1);
  if (first == "et" && n >= 2) return from(1);
  if (w.back() == "aussi" && n >= 2) return std::vector<std::string>(w.begin(), w.end() - 1);
  if (first == "ajoute" && n >= 3 && w[1] == "aussi") return from(2);
  // The longer form is tried before the bare "pareil" below, so "pareil pour codex" gives "codex"
  // and not "pour codex".
  if (first == "pareil" && n >= 3 && (w[1] == "pour" || w[1] == "avec" || w[1] == "de")) return from(2);
  if (first == "pareil" && n >= 2) return from(1);
  if (first == "idem" && n >= 3 && (w[1] == "pour" || w[1] == "avec")) return from(2);
  if (first == "idem" && n >= 2) return from(1);
  if (first == "also" && n >= 2) return from(1);
  if (first == "same" && n >= 3 && w[1] == "for") return from(2);
  return std::nullopt;
}

// Actions without a single opposite, such as a change to several pills or a new main pill, give
// none.
std::optional<VoiceIntent> inverse(const VoiceIntent& last) {
  switch (last.kind) {
    case Kind::musicPlay: return VoiceIntent::of(Kind::musicPause);
    case Kind::musicPause: return VoiceIntent::musicPlay();
    case Kind::pillAdd: return VoiceIntent::pill(Kind::pillRemove, last.id);
    case Kind::pillRemove: return VoiceIntent::pill(Kind::pillAdd, last.id);
    case Kind::musicVolumeUp: return VoiceIntent::of(Kind::musicVolumeDown);
    case Kind::musicVolumeDown: return VoiceIntent::of(Kind::musicVolumeUp);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<VoiceIntent> ConversationContext::resolveRelative(std::string_view text,
                                                                std::span<const PillDefinition> pills) const {
  const std::string norm = IntentParser::normalise(text);
  const auto words = VoiceWords::split(norm);

  const auto target = targetWords(words);
  if (const auto id = EntityResolver::resolve(target ? VoiceWords::join(*target) : norm, pills)) {
    // Without a last intent, a pill's name alone means adding it.
    const Kind last = lastIntent ? lastIntent->kind : Kind::pillAdd;
    switch (last) {
      // After a change to several pills the follow-up still concerns just the one named now.
      case Kind::pillAdd: case Kind::pillAddMultiple: return VoiceIntent::pill(Kind::pillAdd, *id);
      case Kind::pillRemove: case Kind::pillRemoveMultiple: return VoiceIntent::pill(Kind::pillRemove, *id);
      case Kind::pillSetMain: return VoiceIntent::pill(Kind::pillSetMain, *id);
      // The last action was not about pills, so the named pill is dropped and the text may still
      // be an undo.
      default: break;
    }
  }

  const bool undo = std::any_of(std::begin(UNDO_PHRASES), std::end(UNDO_PHRASES), [&](std::string_view p) {
    // The phrase must end the text or be followed by a space: "undo please" counts, "undoing" does
    // not.
    return norm == p || (norm.size() > p.size() && norm.starts_with(p) && norm[p.size()] == ' ');
  });
  if (!undo || !lastIntent) return std::nullopt;
  return inverse(*lastIntent);
}

}  // namespace pemma
