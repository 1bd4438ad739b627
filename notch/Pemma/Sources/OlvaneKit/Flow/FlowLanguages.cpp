/*
 * Holds a constant table of language codes with their hints, and hands it out whole or one entry
 * at a time. The span from all looks straight into the table, while language scans it from the
 * front and returns a copy of the matching entry. The table and the literals its views point to
 * last for the whole run, so results of either call can be kept, and no setup has to come first.
 */
#include "FlowLanguages.hpp"

#include <array>

namespace pemma::FlowLanguages {
namespace {

// The size is written out, so a new row means raising 73 as well. A row too many does not compile,
// but a size larger than the rows leaves an entry with an empty code at the end, and language
// would then find it for the empty code that stands for no translation.
constexpr std::array<FlowLanguage, 73> LANGUAGES{{
    {"en-US", "American spelling and vocabulary (color, organize, apartment)."},
    {"en-GB", "British spelling and vocabulary (colour, organise, flat)."},
    {"en-AU", "Australian English: British spelling, Australian vocabulary."},
    {"en-CA", "Canadian English: colour and centre, but organize."},
    {"en-IE", "Irish English, British spelling."},
    {"en-NZ", "New Zealand English, British spelling."},
    {"en-IN", "Indian English, British spelling."},
    {"en-ZA", "South African English, British spelling."},
    {"fr-FR", "French as written in France."},
    {"fr-CA", "Québec French: Québécois vocabulary where it is natural (courriel, magasiner, fin de semaine), still written French."},
    {"fr-CH", "Swiss French: septante, huitante, nonante; déjeuner, dîner, souper."},
    {"fr-BE", "Belgian French: septante, nonante."},
    {"de-DE", "German as written in Germany."},
    {"de-CH", "Swiss Standard German: never write ß, always ss; Swiss vocabulary where natural (Velo, parkieren)."},
    {"de-AT", "Austrian German vocabulary where natural (Jänner, heuer)."},
    {"es-ES", "Spanish as written in Spain (vosotros)."},
    {"es-MX", "Mexican Spanish (ustedes, Mexican vocabulary)."},
    {"es-AR", "Rioplatense Spanish with voseo (vos tenés)."},
    {"es-CO", "Colombian Spanish."},
    {"es-419", "Neutral Latin American Spanish (ustedes)."},
    {"pt-BR", "Brazilian Portuguese (você, Brazilian spelling)."},
    {"pt-PT", "European Portuguese (tu, European spelling)."},
    {"it-IT", "Italian as written in Italy."},
    {"it-CH", "Swiss Italian."},
    {"nl-NL", "Dutch as written in the Netherlands."},
    {"nl-BE", "Flemish (Belgian Dutch)."},
    {"zh-Hans", "Simplified Chinese, as written in mainland China."},
    {"zh-Hant", "Traditional Chinese, as written in Taiwan."},
    {"zh-HK", "Traditional Chinese, as written in Hong Kong."},
    {"tr", ""},
    {"ar", "Modern Standard Arabic."},
    {"he", ""},
    {"fa", "Persian (Farsi)."},
    {"hi", "Hindi in Devanagari script."},
    {"bn", ""},
    {"ur", ""},
    {"ta", ""},
    {"te", ""},
    {"mr", ""},
    {"ja", "Natural Japanese, polite form unless the speaker is casual."},
    {"ko", "Natural Korean, polite form unless the speaker is casual."},
    {"th", ""},
    {"vi", ""},
    {"id", ""},
    {"ms", ""},
    {"fil", "Filipino (Tagalog)."},
    {"ru", ""},
    {"uk", "Ukrainian."},
    {"pl", ""},
    {"cs", ""},
    {"sk", ""},
    {"hu", ""},
    {"ro", ""},
    {"bg", ""},
    {"el", ""},
    {"hr", ""},
    {"sr", "Serbian in Cyrillic script."},
    {"sl", ""},
    {"lt", ""},
    {"lv", ""},
    {"et", ""},
    {"sv", ""},
    {"da", ""},
    {"nb", "Norwegian Bokmål."},
    {"fi", ""},
    {"is", ""},
    {"ca", "Catalan."},
    {"eu", "Basque."},
    {"gl", "Galician."},
    {"ga", "Irish (Gaelic)."},
    {"cy", "Welsh."},
    {"sw", "Swahili."},
    {"af", "Afrikaans."},
}};

}  // namespace

// Entries come in table order, with the varieties of one language side by side.
std::span<const FlowLanguage> all() { return LANGUAGES; }

// The comparison is exact, with no case folding and no fallback from a region to its language:
// "en-GB" is found, "en-gb" and "en" are not.
std::optional<FlowLanguage> language(std::string_view code) {
  for (const FlowLanguage& l : LANGUAGES)
    if (l.code == code) return l;
  return std::nullopt;
}

}  // namespace pemma::FlowLanguages
