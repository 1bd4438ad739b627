// The voice assistant's reading of spoken commands: the canonical text
// form, the word-list preparation, spoken pill names, the command parser,
// chained commands and follow-ups, each against the whole pill catalogue.

#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Voice/ConversationContext.hpp>
#include <OlvaneKit/Voice/EntityResolver.hpp>
#include <OlvaneKit/Voice/IntentParser.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

using Kind = VoiceIntent::Kind;
using Ids = std::vector<std::string>;

// The expected ids below are those of the full catalogue, so a pill renamed or removed there
// changes these results.
std::span<const PillDefinition> pills() { return PillCatalog::all(); }

VoiceIntent add(std::string id) { return VoiceIntent::pill(Kind::pillAdd, std::move(id)); }
VoiceIntent remove(std::string id) { return VoiceIntent::pill(Kind::pillRemove, std::move(id)); }
VoiceIntent setMain(std::string id) { return VoiceIntent::pill(Kind::pillSetMain, std::move(id)); }
VoiceIntent bare(Kind k) { return VoiceIntent::of(k); }

TEST(VoiceText, NormaliseFoldsCaseAccentsAndPunctuation) {
  // Both apostrophes and the hyphen-minus separate words, while the long dash, the tab and the
  // line break vanish and join their neighbours. Accents go but the ligature œ stays, and an
  // invalid byte is dropped. In the source, the space after \xff also ends the escape: a hex digit
  // there would be read as part of it.
  const std::pair<const char*, const char*> cases[] = {
      {"Écoute-moi, s'il te plaît !", "ecoute moi s il te plait"},
      {"Ça marche", "ca marche"},
      {"50 %", "50"},
      {"", ""},
      {"?!…", ""},
      {"Claude\u2014Code", "claudecode"},  // a dash that is no hyphen-minus joins
      {"Claude\tCode\nnow", "claudecodenow"},
      {"l\u2019appli", "l appli"},
      {"  MAJUSCULES   à  l'œil ", "majuscules a l œil"},
      {"bad \xff byte", "bad byte"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(IntentParser::normalise(text), expected) << text;
}

TEST(VoiceText, RawWordsKeepTheTranscribedForm) {
  EXPECT_EQ(IntentParser::buildRawWords("Joue Daft Punk."), (Ids{"Joue", "Daft", "Punk."}));
  // The hyphen splits here as it does in normalise, and the lone question mark gives no word, so
  // the raw words stay in step with the normalised ones.
  EXPECT_EQ(IntentParser::buildRawWords("quoi ? Écoute-moi"), (Ids{"quoi", "Écoute", "moi"}));
  EXPECT_TRUE(IntentParser::buildRawWords("… ?").empty());
}

TEST(VoiceText, PreparationDropsFillersPhrasesAndPoliteness) {
  struct Case {
    const char* text;
    // Each word has its raw form at the same index in the other list, so both have equal lengths
    // even where a word is replaced: "démarrer" becomes "lance" here and stays as spoken in raw.
    Ids words;
    Ids raw;
  };
  // Endings such as "dans la liste" and "a la place" are dropped, and so is a cut-off "dans la",
  // but "dans la cuisine" stays whole. "dans la barre" stays too, because it is all that was said.
  // A lone "please" does leave an empty list, which is not the same as no list.
  const Case cases[] = {
      {"S'il te plaît, mets Claude", {"mets", "claude"}, {"mets", "Claude"}},
      {"joue ma playlist", {"joue", "la", "playlist"}, {"joue", "ma", "playlist"}},
      {"Ok merci", {"merci"}, {"merci"}},
      {"ok est ce que tu peux mettre Claude", {"mets", "claude"}, {"mettre", "Claude"}},
      {"ajoute codex dans la liste", {"ajoute", "codex"}, {"ajoute", "codex"}},
      {"mets codex dans la cuisine", {"mets", "codex", "dans", "la", "cuisine"}, {"mets", "codex", "dans", "la", "cuisine"}},
      {"dans la barre", {"dans", "la", "barre"}, {"dans", "la", "barre"}},
      {"mets codex dans la", {"mets", "codex"}, {"mets", "codex"}},
      {"mets codex a la place", {"mets", "codex"}, {"mets", "codex"}},
      {"please", {}, {}},
      {"ajoute aussi codex moi", {"ajoute", "codex"}, {"ajoute", "codex"}},
      {"tu peux démarrer Spotify", {"lance", "spotify"}, {"démarrer", "Spotify"}},
  };
  for (const Case& c : cases) {
    const auto w = IntentParser::prepare(c.text);
    // An empty optional must not be read below, so a failure here ends the test.
    ASSERT_TRUE(w) << c.text;
    EXPECT_EQ(w->words, c.words) << c.text;
    EXPECT_EQ(w->raw, c.raw) << c.text;
  }
  EXPECT_FALSE(IntentParser::prepare("un peu aussi"));   // only fillers
  EXPECT_EQ(IntentParser::prepare("instead")->words, Ids{"instead"});  // a phrase as long as the list stays
}

struct Pill {
  std::string_view id;    // literals: a definition only views its texts
  std::string_view name;
  PillCategory category = PillCategory::agent;
};
std::vector<PillDefinition> offered(const std::vector<Pill>& list) {
  std::vector<PillDefinition> out;
  // Copies only the views, so the list itself may be a temporary, but the characters they point to
  // must outlive the result.
  for (const Pill& p : list) out.push_back(PillDefinition{.id = p.id, .name = p.name, .category = p.category});
  return out;
}

TEST(VoiceNames, SpokenNamesResolveToOnePill) {
  // Text that normalises to nothing gives no pill. "claude desktop" must not stop at the alias for
  // Claude, since the longer name has a pill of its own.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Git Hub", "integration_github"},
      {"Claude", "integration_claude"},      // alias, though other names hold the word
      {"open ai", "ai_openai"},
      {"claude desktop", "agent_claude-desktop"},
      {"Cursor", "agent_cursor"},            // exact name
      {"Copilot CLI", "agent_copilot"},
      {"cal.com", "integration_calcom"},     // the name's normal form
      {"codec", "agent_codex"},              // five characters, one edit
      {"", std::nullopt},
      {"?!", std::nullopt},
      {"xylophone", std::nullopt},
  };
  for (const auto& [spoken, id] : cases) EXPECT_EQ(EntityResolver::resolve(spoken, pills()), id) << spoken;
  // Even a known alias gives none unless its pill is among those offered.
  EXPECT_EQ(EntityResolver::resolve("claude", {}), std::nullopt);
}

TEST(VoiceNames, CategoryFilterPassesOverAnAliasOutsideIt) {
  const auto list = offered({{"integration_github", "GitHub", PillCategory::service},
                             {"hub_tool", "Git Hub Tool", PillCategory::workspace}});
  EXPECT_EQ(EntityResolver::resolve("git hub", list), "integration_github");
  // The filter leaves out the service, and the search goes on to the names, where "hub" is a whole
  // word of "Git Hub Tool". With the agent filter nothing is left, so the answer is none.
  EXPECT_EQ(EntityResolver::resolve("hub", list, PillCategory::workspace), "hub_tool");
  EXPECT_EQ(EntityResolver::resolve("git hub", list, PillCategory::agent), std::nullopt);
}

TEST(VoiceNames, AmbiguityGivesNone) {
  // Both names hold the whole word, and picking either would be a guess, so there is no answer.
  EXPECT_EQ(EntityResolver::resolve("studio", offered({{"a", "LM Studio"}, {"b", "Studio Code"}})), std::nullopt);
  // Whole word, one candidate.
  EXPECT_EQ(EntityResolver::resolve("studio", offered({{"a", "LM Studio"}, {"b", "Code"}})), "a");
  // Close names: within the threshold only when no runner-up is.
  const auto codex = offered({{"x", "Codex"}});
  EXPECT_EQ(EntityResolver::resolve("cdex", codex), "x");      // four characters, one edit
  EXPECT_EQ(EntityResolver::resolve("cdx", codex), std::nullopt);
  EXPECT_EQ(EntityResolver::resolve("cdxe", codex), std::nullopt);  // two edits, threshold 1
  // "codec" is one edit from Codex and also one from Codey, so the runner-up is just as close and
  // neither is taken.
  EXPECT_EQ(EntityResolver::resolve("codec", offered({{"x", "Codex"}, {"y", "Codey"}})), std::nullopt);
  EXPECT_EQ(EntityResolver::resolve("codec", offered({{"x", "Codex"}, {"y", "Coder"}})), std::nullopt);
}

TEST(VoiceNames, EditDistanceCountsPerceivedCharacters) {
  EXPECT_EQ(EntityResolver::levenshtein("", "abc"), 3);
  EXPECT_EQ(EntityResolver::levenshtein("kitten", "sitting"), 3);
  EXPECT_EQ(EntityResolver::levenshtein("e\u0301t\u00e9", "ete"), 2);  // é written two ways, one character each
  // The thumb with a skin tone is one character, so this is a single replacement. Counting UTF-8
  // bytes would give 4, for the four bytes of the tone.
  EXPECT_EQ(EntityResolver::levenshtein("👍🏽", "👍"), 1);
}

TEST(VoiceParser, CommandsGiveTheirIntent) {
  // A volume out of range gives unknown and is not clamped: 0 is taken, 150 is not. Playlist names
  // and searches keep their spoken form, so "Chill" has its capital and "Daft Punk." its full
  // stop. In a replace the first id is the pill that leaves and the second the one that comes in,
  // whatever the spoken order: "use codex instead of claude" still puts Claude first.
  const std::pair<const char*, VoiceIntent> cases[] = {
      {"", bare(Kind::unknown)},
      {"?!", bare(Kind::unknown)},
      {"Stop", bare(Kind::musicPause)},
      {"Arrête", bare(Kind::musicPause)},
      {"coupe le son des notifications", bare(Kind::musicPause)},
      {"Monte le son", bare(Kind::musicVolumeUp)},
      {"baisse le volume", bare(Kind::musicVolumeDown)},
      {"play next song", bare(Kind::musicNext)},
      {"reviens en arrière", bare(Kind::musicPrevious)},
      {"Mets le volume à 40", VoiceIntent::musicSetVolume(40)},
      {"volume 0", VoiceIntent::musicSetVolume(0)},
      {"Volume 150", bare(Kind::unknown)},
      {"40 de volume", bare(Kind::unknown)},
      {"Joue ma playlist Chill", VoiceIntent::musicPlayPlaylist("Chill")},
      {"joue la playlist", VoiceIntent::musicPlayPlaylist("")},
      {"mets ma Road Trip playlist", VoiceIntent::musicPlayPlaylist("Road Trip")},
      {"Remplace Claude par Codex", VoiceIntent::pillReplace("integration_claude", "agent_codex")},
      {"Mets Codex à la place de Claude", VoiceIntent::pillReplace("integration_claude", "agent_codex")},
      {"use codex instead of claude", VoiceIntent::pillReplace("integration_claude", "agent_codex")},
      {"Garde seulement Claude et Codex", VoiceIntent::pills(Kind::pillOnly, {"integration_claude", "agent_codex"})},
      {"Écoute Daft Punk", VoiceIntent::musicPlaySearch("Daft Punk")},
      {"Écoute de la musique", VoiceIntent::musicPlay()},
      {"Écoute-moi", bare(Kind::unknown)},
      {"Ajoute Claude et Codex", VoiceIntent::pills(Kind::pillAddMultiple, {"integration_claude", "agent_codex"})},
      {"Enlève Claude", remove("integration_claude")},
      {"Plus besoin de Codex", remove("agent_codex")},
      {"enlève Claude et Vercel", VoiceIntent::pills(Kind::pillRemoveMultiple, {"integration_claude", "integration_vercel"})},
      {"supprime le xylophone", bare(Kind::unknown)},
      {"Mets du son", VoiceIntent::musicPlay()},
      {"Mets la pilule Vercel", add("integration_vercel")},
      {"mets la pilule xylophone", bare(Kind::unknown)},
      {"Passe sur Spotify", VoiceIntent::musicPlay(MusicTarget::spotify)},
      {"Joue Daft Punk sur Spotify", VoiceIntent::musicPlay(MusicTarget::spotify)},
      {"play something on apple music", VoiceIntent::musicPlay(MusicTarget::appleMusic)},
      {"Joue Daft Punk.", VoiceIntent::musicPlaySearch("Daft Punk.")},
      {"Play", VoiceIntent::musicPlay()},
      {"Reprends", VoiceIntent::musicPlay()},
      {"Merci", bare(Kind::unknown)},
      {"passe sur xylophone", bare(Kind::unknown)},
      {"mets Codex", setMain("agent_codex")},
      {"mets Vercel", add("integration_vercel")},
      {"mets claude en principal", setMain("integration_claude")},
      {"claude comme principal", setMain("integration_claude")},
      {"la principale c'est Codex", setMain("agent_codex")},
      {"passe la principale sur cursor", setMain("agent_cursor")},
      {"make codex my main pill", setMain("agent_codex")},
      {"switch to cursor", setMain("agent_cursor")},
      {"euh tu peux ajouter Vercel dans la liste", add("integration_vercel")},
  };
  // One verb can give different intents: "mets Codex" makes that pill the main one, "mets Vercel"
  // only adds it, and "en principal" makes Claude the main one. A named music target wins over the
  // search, so "Joue Daft Punk sur Spotify" keeps the target and drops the artist.
  for (const auto& [text, intent] : cases) EXPECT_EQ(IntentParser::parse(text, pills()), intent) << text;
}

TEST(VoiceParser, ChainedCommandsNeedTwoUnderstoodActions) {
  using Many = std::optional<std::vector<VoiceIntent>>;
  // A pill name with no verb of its own does not start a new command, so "Mets Claude et Codex" is
  // not a chain. "Ajoute Claude, bonjour" has just one part that is understood, so the result is
  // none and not a list of one.
  const std::pair<const char*, Many> cases[] = {
      {"Ajoute Claude et enlève Codex", Many({add("integration_claude"), remove("agent_codex")})},
      {"Pause, puis monte le son", Many({bare(Kind::musicPause), bare(Kind::musicVolumeUp)})},
      {"pause then next", Many({bare(Kind::musicPause), bare(Kind::musicNext)})},
      {"Mets Claude et Codex", std::nullopt},
      {"Ajoute Claude, bonjour", std::nullopt},
      {"Ajoute Claude", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, intents] : cases) EXPECT_EQ(IntentParser::parseMultiAction(text, pills()), intents) << text;
  // The linking word goes, and the pieces keep their capitals and accents, so each can be parsed
  // as spoken text.
  EXPECT_EQ(IntentParser::splitOnActionVerbs("Ajoute Claude et enlève Codex"), (Ids{"Ajoute Claude", "enlève Codex"}));
  EXPECT_EQ(IntentParser::splitOnActionVerbs("et puis"), Ids{});
}

TEST(VoiceFollowUp, FragmentsRepeatOrUndoTheLastAction) {
  struct Case {
    std::optional<VoiceIntent> last;
    const char* text;
    // Empty when the text can't be read as a follow-up to the last action.
    std::optional<VoiceIntent> expected;
  };
  const VoiceIntent addedClaude = add("integration_claude");
  const VoiceIntent removedClaude = remove("integration_claude");
  // A fragment that names a pill repeats the last kind with the new pill: after a remove, "pareil
  // pour Vercel" removes Vercel. An undo gives the opposite for the same pill, so the removed
  // Claude is added again; it gives none for an add of several pills or when nothing came before.
  // After music a pill fragment gives none, but with no last action a bare "Vercel" is an add.
  const Case cases[] = {
      {addedClaude, "et Codex aussi", add("agent_codex")},
      {addedClaude, "Codex aussi", add("agent_codex")},
      {addedClaude, "aussi Codex", add("agent_codex")},
      {addedClaude, "pareil pour Codex", add("agent_codex")},
      {addedClaude, "idem avec Codex", add("agent_codex")},
      {addedClaude, "same for Codex", add("agent_codex")},
      {addedClaude, "Codex", add("agent_codex")},
      {removedClaude, "pareil pour Vercel", remove("integration_vercel")},
      {removedClaude, "annule ça", add("integration_claude")},
      {setMain("integration_claude"), "et Codex", setMain("agent_codex")},
      {VoiceIntent::musicPlay(), "et Codex aussi", std::nullopt},
      {VoiceIntent::musicPlay(MusicTarget::spotify), "undo", bare(Kind::musicPause)},
      {bare(Kind::musicPause), "undo", VoiceIntent::musicPlay()},
      {bare(Kind::musicVolumeUp), "cancel that", bare(Kind::musicVolumeDown)},
      {bare(Kind::musicVolumeUp), "undo this please", bare(Kind::musicVolumeDown)},
      {bare(Kind::musicVolumeUp), "undone", std::nullopt},
      {VoiceIntent::pills(Kind::pillAddMultiple, {"integration_claude", "agent_codex"}), "undo", std::nullopt},
      {addedClaude, "et le truc aussi", std::nullopt},
      {std::nullopt, "Vercel", add("integration_vercel")},
      {std::nullopt, "undo", std::nullopt},
  };
  for (const Case& c : cases) {
    const ConversationContext context{c.last};
    // Undo must stand as a word of its own: "undo this please" is understood, "undone" is not.
    // Undoing a pause gives a plain play with no target.
    EXPECT_EQ(context.resolveRelative(c.text, pills()), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace pemma
