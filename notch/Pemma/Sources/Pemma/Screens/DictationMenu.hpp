#pragma once
// The dictation button of the prompt and launch screens and its language
// menu: automatic choice, the quick languages, and every language the
// recogniser supports under "Other languages". The choice is the
// dictation's `language`.

#include <imgui.h>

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

/// The 18-point microphone at `at`: a click stops a recording and puts its
/// text in `text`, or starts one with `text` as prefix; a right click opens
/// the language menu. `id` must be unique on the screen.
void dictationButton(ImDrawList* dl, ImVec2 at, const char* id, MacDictation* dictation, std::string& text);

}  // namespace pemma
