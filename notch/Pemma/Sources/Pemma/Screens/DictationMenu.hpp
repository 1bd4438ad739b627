#pragma once
// The dictation button's language menu: automatic choice, the quick
// languages, and every language the recogniser supports under "Other
// languages". The choice is the dictation's `language`.

#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class MacDictation;

/// The quick rows: the automatic locales, then `language` when it is
/// neither "auto" nor one of them.
std::vector<std::string> quickChoices(std::string_view language, const std::vector<std::string>& automatic);

/// "Automatic (English, French)"; "Automatic ()" with none.
std::string automaticRowTitle(const std::vector<std::string>& automatic);

/// The menu's rows, drawn inside an open popup; nothing without dictation.
void drawDictationLanguageMenu(MacDictation* dictation);

}  // namespace pemma
