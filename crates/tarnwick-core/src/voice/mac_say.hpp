#pragma once
// The system voice's command lines and voice lists. On this system the voice
// is espeak-ng: its list is `espeak-ng --voices` (a column table), a reading
// is `espeak-ng -v <name> --stdin`. The `say -v ?` list form (name, locale,
// "#" sample) is read too, for lists written in that form. Pure functions.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::voice::mac_say {

/// One installed voice: the name the reading takes, and its locale.
struct MacVoice {
  std::string name;
  std::string locale;
  bool operator==(const MacVoice&) const = default;
};

/// The program that speaks.
inline constexpr const char* PROGRAM = "espeak-ng";

/// The arguments that list the installed voices: "--voices".
std::vector<std::string> list_args();

/// The arguments that read standard input with voice `name`: "-v", name, "--stdin".
std::vector<std::string> say_args(const std::string& name);

/// Voices of `espeak-ng --voices` output, in order, each once: the name is
/// the VoiceName column with "_" read as a blank, the locale the Language
/// column. An mbrola row (File "mb/...") is kept only when
/// `mbrola_installed` says so for its voice file's name. Lines that do not
/// fit are skipped.
std::vector<MacVoice> parse_voices(std::string_view text,
                                   const std::function<bool(std::string_view)>& mbrola_installed = {});

/// Voices of `say -v ?` output: the part before "#", trimmed, split at its
/// last blank into name and locale; lines without both are skipped; each
/// voice once, first place kept.
std::vector<MacVoice> parse_say_voices(std::string_view text);

/// Whether the mbrola voice `file` (for example "mb-us1") is installed.
bool mbrola_installed(std::string_view file);

}  // namespace tarnwick_core::voice::mac_say
