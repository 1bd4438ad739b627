#pragma once
// The real `pemma` with its hook server: the relay run as an agent runs its
// hook, xdotool for the pointer and keys, the island's light button found
// on the screen.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <OlvaneKit/HookServer/AgentFiles.hpp>

#include "PemmaOnX.hpp"

namespace pemma_test {

struct HookedPemma : PemmaOnX {
  using PemmaOnX::PemmaOnX;
  fs::path folder() const { return home.path() / "data" / "Pemma"; }

  /// Pemma started and its socket listening.
  bool startListening(const std::string& program = PEMMA_EXE) {
    if (!start(program)) return false;
    return waitFor([&] {
      struct stat st {};
      return ::stat((folder() / "lk.sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }, 10s);
  }

  /// The relay as Claude Code runs it: its installed command through sh -c.
  /// `mode` is what the hook command adds (" --ask" for questions).
  platform::process::Output relay(const nlohmann::json& event, const std::string& mode = "") const {
    platform::process::Command command;
    command.argv = {"/bin/sh", "-c", pemma::quotedRelayPath(folder() / "lk-hook") + mode};
    command.stdin_data = event.dump();
    command.cwd = home.path();
    command.timeout = 150s;
    command.env_set = env();
    command.env_set.emplace_back("TERM_PROGRAM", "tarnwick");
    command.env_unset = {"OLVANE_SOCKET", "ITERM_SESSION_ID", "TERM_SESSION_ID", "CLAUDE_CODE_ENTRYPOINT"};
    auto out = platform::process::run(command);
    return out ? *out : platform::process::Output{-1, 0, "", out.error().text()};
  }

  bool xdotool(std::vector<std::string> args) {
    platform::process::Command command{.argv = {"xdotool"}, .env_set = {{"DISPLAY", x.display()}}};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.timeout = 10s;
    auto out = platform::process::run(command);
    return out && out->ok();
  }

  /// The middle of the one light (primary) button on the island; none while
  /// no such button is drawn.
  std::optional<std::pair<int, int>> primaryButton() {
    Box b = shapeExtents(ShapeBounding);
    if (b.w <= 0 || b.h <= 0) return std::nullopt;
    XImage* image = XGetImage(x.x(), DefaultRootWindow(x.x()), b.x, b.y, b.w, b.h, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> found;
    for (int yy = b.h - 1; yy >= 0 && !found; --yy) {
      int run = 0;
      for (int xx = 0; xx < b.w; ++xx) {
        unsigned long p = XGetPixel(image, xx, yy);
        bool light = ((p >> 16) & 255) == 0xF5 && ((p >> 8) & 255) == 0xF6 && (p & 255) == 0xF8;
        run = light ? run + 1 : 0;
        if (run == 24) {
          found = std::make_pair(b.x + xx - 12, b.y + yy - 4);
          break;
        }
      }
    }
    XDestroyImage(image);
    return found;
  }

  bool pointerTaken(int px, int py) {
    Box in = shapeExtents(ShapeInput);
    return px >= in.x && px < in.x + in.w && py >= in.y && py < in.y + in.h;
  }
};

}  // namespace pemma_test
