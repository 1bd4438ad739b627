#pragma once
// mpv, the desktop's own player, for the bus tests: quiet tagged MP3s made
// with lame, and playerctl's reading of mpv's values.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/process.hpp>

namespace pemma_test {

/// Writes two seconds of a quiet tone as a WAV, then tags it into an MP3 with lame.
inline bool makeTrack(const std::filesystem::path& mp3, const char* title, const char* artist) {
  const std::filesystem::path wav = mp3.string() + ".wav";
  {
    std::ofstream out(wav, std::ios::binary);
    const std::uint32_t rate = 22050, samples = rate * 2;
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    out.write("data", 4);
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) u16(std::uint16_t(std::int16_t(800 * std::sin(i * 0.06))));
  }
  platform::process::Command c;
  c.argv = {"lame", "--quiet", "--tt", title, "--ta", artist, "--tl", "Album", wav.string(), mp3.string()};
  auto out = platform::process::run(c);
  return out && out->ok();
}

/// playerctl's reading of one of mpv's values ("volume", "status",
/// "metadata title"), "?" when it could not be run.
inline std::string playerctl(const std::vector<std::string>& what) {
  platform::process::Command c;
  c.argv = {"playerctl", "--player=mpv"};
  c.argv.insert(c.argv.end(), what.begin(), what.end());
  c.timeout = std::chrono::seconds(20);
  auto out = platform::process::run(c);
  if (!out) return "?";
  std::string text = out->out;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace pemma_test
