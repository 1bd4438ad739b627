#pragma once
// The island's one-text screens: the line while the assistant searches
// (with the attached context's chip), the result card with Open, Copy and
// Close, and the note that reports an outcome (a chat error, a sent mail).

#include <OlvaneKit/Agents/ChatRecords.hpp>

#include <functional>
#include <optional>
#include <string>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;

/// "Claude is searching…", or "Claude is reading <window title or file
/// name>…" with a context.
std::string searchingLabel(const std::optional<PromptContext>& context);

/// The first item's address, trimmed, when it is a safe web address.
std::optional<std::string> resultLink(const SearchResult& result);

/// Every item as "label: detail", one a line.
std::string resultCopyText(const SearchResult& result);

/// The open island's height that shows the whole result card: its title,
/// up to three rows, the note and the buttons (never below the screen's
/// usual 160).
double resultIslandHeight(const SearchResult& result);

struct ChipGlow;

/// The searching line and, with a context, its chip (glowing on arrival
/// when `glow` keeps its timing).
void drawSearching(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state, ChipGlow* glow = nullptr);

/// The result card; Open gives an openLink event, Copy hands the text to
/// `copy`, Close goes to the empty state or the overview.
std::optional<ScreenEvent> drawResult(ImDrawList* dl, ImVec2 a, ImVec2 b, AppState& state,
                                      const std::function<void(const std::string&)>& copy);

/// `state.noteMessage` on a plain card, 15-point semibold, wrapped.
void drawNote(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state);

}  // namespace pemma
