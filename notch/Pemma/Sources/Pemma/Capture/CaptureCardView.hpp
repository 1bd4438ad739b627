#pragma once
// The island's capture view: the capture's thumbnail when one is given, the
// title, a one-line hint and the four buttons that hand the capture on.

#include <imgui.h>

#include <optional>
#include <string>

namespace pemma {

class ScreenCapture;

/// "Paste it where you were, or ask about it"; with dictation on, "Or hold
/// <key> and speak".
std::string captureHint(const std::optional<std::string>& dictationKey);

/// Draws the card in [a, b]; `thumbnail` is the capture's texture (none:
/// no thumbnail). A tapped button acts at once.
void drawCaptureCard(ImDrawList* dl, ImVec2 a, ImVec2 b, ScreenCapture& capture, const std::string& hint,
                     std::optional<ImTextureID> thumbnail = std::nullopt, ImVec2 pictureSize = {0, 0});

/// The card as the island draws it: the thumbnail is the capture's picture,
/// uploaded once per capture while a GL context is current.
void drawCaptureCard(ImDrawList* dl, ImVec2 a, ImVec2 b, ScreenCapture& capture,
                     const std::optional<std::string>& dictationKey);

}  // namespace pemma
