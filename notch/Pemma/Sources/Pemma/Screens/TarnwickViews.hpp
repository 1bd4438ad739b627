#pragma once
// Tarnwick's projects and sessions on the island while Pemma runs beside it:
// the sessions list (a header per project with its open and new-session
// buttons, a row per session that brings it forward in Tarnwick), the home
// card that holds it, and the chat picker under the prompt that shows the
// last send's status and the session the prompt goes to, with its list to
// choose another. Face and mark pictures load once per file, off the
// interface thread, and stay.

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Pills/OfficePreview.hpp>
#include <Pemma/Tarnwick/TarnwickBridge.hpp>

struct ImDrawList;

namespace pemma {

class TarnwickChat;

/// The loaded pictures by file. A file is read on a worker the first time it
/// is asked for (nothing is shown until its bytes are back) and uploaded on
/// the interface thread; one that loaded is never read again, one that
/// failed is asked for again a second later.
class TarnwickPictures {
 public:
  /// Reads a picture's bytes, on a worker thread.
  using Reader = std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path&)>;
  /// Decodes the bytes and uploads them, on the interface thread.
  using Upload = std::function<std::optional<ImTextureID>(const std::vector<std::uint8_t>&)>;
  /// The PNG decoded and uploaded as a texture.
  static std::optional<ImTextureID> uploadTexture(const std::vector<std::uint8_t>& png);
  explicit TarnwickPictures(MainQueue& queue = MainQueue::main(), Reader read = readPictureFile,
                            Upload upload = uploadTexture);
  ~TarnwickPictures() { *alive_ = false; }
  TarnwickPictures(const TarnwickPictures&) = delete;
  TarnwickPictures& operator=(const TarnwickPictures&) = delete;
  static TarnwickPictures& shared();
  std::optional<ImTextureID> image(const std::filesystem::path& file);
  /// Readings are under way.
  bool reading() const { return !pending_.empty(); }

 private:
  MainQueue& queue_;
  Reader read_;
  Upload upload_;
  std::map<std::filesystem::path, ImTextureID> cache_;
  std::set<std::filesystem::path> pending_;
  std::map<std::filesystem::path, double> failedAt_;  ///< by the queue's clock
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// What the views need of the link: the feed folder (none: no mark
/// pictures), the request writer and the bringing forward of Tarnwick.
struct TarnwickLinkUi {
  std::optional<std::filesystem::path> feedFolder;
  std::function<bool(const link::PemmaRequest&)> write;
  std::function<void()> activate = [] {};
  TarnwickPictures* pictures = nullptr;
  /// The program's: TARNWICK_PEMMA_FEED, the inbox, the shared pictures.
  static TarnwickLinkUi program();
};

/// What a frame of the views laid out where, for the pointer (and tests).
struct TarnwickHit {
  enum Kind { session, openProject, newSession, picker, choice } kind;
  std::string id;
  ImVec2 a, b;
  ImVec2 centre() const { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
};

/// The text of `key` (the English text) in the language in force; a key
/// with no text shows as it stands.
std::string_view tarnwickText(std::string_view key);
/// "Sent to <name>" in the language in force.
std::string sentToText(std::string_view name);

/// The colour of a session's state text: amber for "needs_you", else `normal`.
std::string_view stateTextColor(link::Mark mark, std::string_view normal);

/// The sessions list in [a, b]: "No sessions" when no project has one, then
/// every project's header and its session rows, scrolling when long.
std::vector<TarnwickHit> drawTarnwickSessions(ImDrawList* dl, ImVec2 a, ImVec2 b,
                                              const std::vector<link::FeedProject>& projects,
                                              const TarnwickLinkUi& ui);

/// The sessions card from `a`: 322 wide, 98 high, the list inset to leave
/// the mascot its place on the left.
std::vector<TarnwickHit> drawTarnwickCard(ImDrawList* dl, ImVec2 a, const std::vector<link::FeedProject>& projects,
                                          const TarnwickLinkUi& ui);

/// The home card from `a` (98 high): the sessions list on a card 322 wide
/// (room for the mascot on its left), and the office card beside it up to
/// `right` (empty until the office picture is drawn here).
std::vector<TarnwickHit> drawTarnwickHome(ImDrawList* dl, ImVec2 a, float right,
                                          const std::vector<link::FeedProject>& projects, const TarnwickLinkUi& ui);

/// The picker's list springs open (response 0.3 s), rising this many points
/// into place as it fades in.
inline constexpr float LIST_SPRING_RESPONSE = 0.3f;
inline constexpr float LIST_RISE = 8;

/// The chat picker's own state: whether its list is open.
struct TarnwickChatPicker {
  bool open = false;
  bool moving = false;  ///< the list's spring is under way (the island keeps drawing)
};

/// The picker with its trailing end at `right`, `height` high from `top`:
/// the last send's status, then the target (a button that opens the list of
/// sessions above it, at most up to `ceiling`), or "No sessions".
std::vector<TarnwickHit> drawTarnwickChatPicker(ImDrawList* dl, float right, float top, float height, float ceiling,
                                                TarnwickChatPicker& picker, TarnwickChat& chat,
                                                const std::vector<link::FeedProject>& projects,
                                                const TarnwickLinkUi& ui);

}  // namespace pemma
