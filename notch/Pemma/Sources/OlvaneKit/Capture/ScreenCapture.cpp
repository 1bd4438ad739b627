/*
 * Holds one capture from its arrival until it is pasted, copied, annotated, asked about or
 * dismissed, and parses the zone the selection tool answers. begin fills the fields and opens the
 * island; pasting and copying read the file through bytes and finish in dismiss, which discards
 * the file unless handedOn_ is set. annotate and askClaude set that flag and leave the path in
 * place. Optional services are tested before they are called, while read and discard get
 * file-based defaults in the constructor.
 */
#include "ScreenCapture.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include <platform/lang.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/Bus.hpp"

namespace pemma {

namespace {
constexpr double PASTE_DELAY = 0.25;
using platform::lang::tr;
}

std::optional<CaptureZone> parseCaptureZone(std::string_view answer, int screenW, int screenH) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
  std::vector<long long> n;
  std::size_t at = 0;
  // Reading goes on to a fifth number so that "1 2 3 4 5" is refused by its count and not cut to
  // four. The <= lets a trailing space produce an empty part, which is refused like a double
  // space.
  while (at <= answer.size() && n.size() < 5) {
    const std::size_t space = answer.find(' ', at);
    const std::string_view part = answer.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    long long value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    n.push_back(value);
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  if (n.size() != 4) return std::nullopt;
  const auto [x, y, w, h] = std::tuple(n[0], n[1], n[2], n[3]);
  // The far edges may touch the screen's but not pass them: on a screen 1920 wide, x 1900 with w
  // 20 is accepted and w 21 is not.
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > screenW || y + h > screenH) return std::nullopt;
  return CaptureZone{int(x), int(y), int(w), int(h)};
}

ScreenCapture::ScreenCapture(AppState& state, Bus& bus, Services services)
    : state_(state), bus_(bus), services_(std::move(services)) {
  if (!services_.read)
    services_.read = [](const std::string& path) -> std::optional<std::string> {
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::nullopt;
      std::ostringstream all;
      all << in.rdbuf();
      return all.str();
    };
  if (!services_.discard)
    services_.discard = [](const std::string& path) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    };
}

void ScreenCapture::begin(std::string path, std::optional<RunningApp> target, Instant at, Picture image) {
  // The path is compared because a new capture may reuse the old one's name, and discarding it
  // then would delete the file just written.
  if (url_ && !handedOn_ && *url_ != path) services_.discard(*url_);
  handedOn_ = false;
  url_ = std::move(path);
  target_ = std::move(target);
  capturedAt_ = at;
  image_ = std::move(image);
  // Posted last, so that a handler finds the new capture's fields already set.
  bus_.post(lumkin::hookExpand, IslandView::capture);
}

void ScreenCapture::dismiss() {
  if (url_ && !handedOn_) services_.discard(*url_);
  handedOn_ = false;
  url_.reset();
  target_.reset();
  capturedAt_.reset();
  image_.reset();
  // An island that has moved on to another view is left as it is.
  if (state_.view == IslandView::capture) bus_.post(lumkin::islandCollapse);
}

std::optional<std::string> ScreenCapture::bytes() const {
  if (!url_) return std::nullopt;
  return services_.read(*url_);
}

void ScreenCapture::copy() {
  const auto png = bytes();
  // When the clipboard refuses the picture, the capture stays on its card with its file, so Copy
  // can be tried again.
  if (!png || !services_.putOnClipboard || !services_.putOnClipboard(*png, false)) return;
  if (services_.play) services_.play("pop");
  dismiss();
}

/// The paste of a capture settles before the dictated text follows it.
constexpr double DICTATION_PASTE_WAIT = 0.45;

void ScreenCapture::pasteIntoPrompt() {
  const auto png = bytes();
  if (!png) return;
  bus_.post(lumkin::islandCollapse);
  if (target_ && services_.activate) services_.activate(*target_);
  // The step runs PASTE_DELAY after the raise, to give the target window time to come to the
  // front. It carries its own copies of the bytes and the target, but `this` is a plain pointer,
  // so the object must outlive the timer.
  auto step = [this, png = *png, target = target_] {
    // Asked at the end of the delay, not right after the raise. Without a target or an isActive
    // service this is false and no keys are sent.
    const bool active = target && services_.isActive && services_.isActive(*target);
    const bool put = services_.putOnClipboard && services_.putOnClipboard(png, true);
    // Keys go only to a window confirmed active.
    if (put && active && services_.sendPaste && services_.sendPaste()) {
      if (services_.play) services_.play("send");
    } else if (services_.notice) {
      services_.notice(std::string(tr("Copied", "Copiado")));
    }
    dismiss();
  };
  if (services_.after) services_.after(PASTE_DELAY, step);
  else step();
}

void ScreenCapture::pasteForDictation(std::function<void()> then) {
  const auto png = url_ ? bytes() : std::nullopt;
  if (!png) {
    if (then) then();
    return;
  }
  // No window is raised here: the paste goes to whichever one is in front, where the dictated text
  // is to follow.
  const bool put = services_.putOnClipboard && services_.putOnClipboard(*png, true);
  if (put && services_.sendPaste) services_.sendPaste();
  dismiss();
  // The wait keeps the picture ahead of the text. `then` is moved into the timer; without a timer
  // service it runs at once.
  if (services_.after) services_.after(DICTATION_PASTE_WAIT, std::move(then));
  else if (then) then();
}

void ScreenCapture::annotate() {
  if (!url_ || !services_.annotate) return;
  // Set before the service is called, so that a dismiss or a new begin from then on spares the
  // file the annotation window works on.
  handedOn_ = true;
  services_.annotate(*url_);
  bus_.post(lumkin::islandCollapse);
}

void ScreenCapture::askClaude() {
  if (!url_) return;
  handedOn_ = true;
  PromptContext context;
  context.kind = PromptContext::Kind::file;
  context.name = tr("Capture", "Captura");
  context.fileURL = *url_;
  state_.promptContext = context;
  state_.view = IslandView::prompt;
  // Signalled after both the context and the view are set, so that observers don't see one without
  // the other.
  state_.signalChange();
}

void showCaptureNotice(AppState& state, Bus& bus, std::string text,
                       const std::function<void(double seconds, std::function<void()> fn)>& after) {
  // Each note is told apart from a later one by its serial, so only the
  // newest folds the island.
  static unsigned shown = 0;
  // The text alone can't tell two equal notes apart. With "Copied" shown at 0 s and again at 2 s,
  // the first timer fires at 3 s, finds 1 != 2 and does nothing; the second folds the island at 5
  // s.
  const unsigned mine = ++shown;
  state.noteMessage = text;
  bus.post(lumkin::hookExpand, IslandView::note);
  if (!after) return;
  // state and bus are held by reference and must outlive the timer.
  after(CAPTURE_NOTICE_SECONDS, [&state, &bus, mine, text = std::move(text)] {
    if (mine == shown && state.view == IslandView::note && state.noteMessage == text) bus.post(lumkin::islandCollapse);
  });
}

}  // namespace pemma
