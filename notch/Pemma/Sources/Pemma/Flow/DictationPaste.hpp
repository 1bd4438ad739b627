#pragma once
// Pasting dictated text into the program in front, the X11 way: the
// CLIPBOARD is snapshotted (every target but TARGETS, MULTIPLE, TIMESTAMP,
// SAVE_TARGETS and INCR transfers; at most 16 MiB each and 64 MiB in all),
// then owned by an unmapped window of our own serving the text (UTF8_STRING,
// STRING, text/plain;charset=utf-8) with the transient and concealed markers
// and "x-kde-passwordManagerHint" "secret"; XTest types Ctrl+V (Ctrl+Shift+V
// in terminals) with held modifiers lifted around it; 0.7 s later the old
// clipboard is served again, unless the user copied something meanwhile.
// `serve` hands out any targets, one too large for a single property in
// pieces (INCR). Run `paste` off the main thread: it waits.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pemma {

struct ClipboardItem {
  std::string target;  ///< the target's atom name
  std::string type;    ///< the property type it came with
  std::string bytes;
  bool operator==(const ClipboardItem&) const = default;
};

struct ClipboardSnapshot {
  std::vector<ClipboardItem> items;
  std::vector<std::string> dropped;  ///< targets left out (too large, INCR, no answer)
};

inline constexpr std::size_t CLIPBOARD_ITEM_LIMIT = 16u << 20;
inline constexpr std::size_t CLIPBOARD_TOTAL_LIMIT = 64u << 20;
/// How much of the CLIPBOARD a snapshot keeps: each target, and all of them.
struct ClipboardLimits {
  std::size_t item = CLIPBOARD_ITEM_LIMIT;
  std::size_t total = CLIPBOARD_TOTAL_LIMIT;
};
inline constexpr std::chrono::milliseconds RESTORE_AFTER{700};

/// The WM_CLASS instances that paste with Ctrl+Shift+V.
bool pastesWithShift(std::string_view wmClass);

class DictationClipboard {
 public:
  /// Its own connection and window, served on a thread of its own.
  DictationClipboard();
  ~DictationClipboard();
  DictationClipboard(const DictationClipboard&) = delete;
  DictationClipboard& operator=(const DictationClipboard&) = delete;

  bool available() const;
  /// What the CLIPBOARD holds now (waits up to 300 ms per answer), within
  /// `limits`; the targets beyond them are left out.
  ClipboardSnapshot snapshot(ClipboardLimits limits = {});
  /// Pastes `text` with a synthetic Ctrl+V (Ctrl+Shift+V when `shift`) and
  /// restores the snapshot after 0.7 s unless someone else took the
  /// clipboard. Without `restore` the text stays on the clipboard (the
  /// focus took no text). False when the clipboard could not be owned.
  bool paste(const std::string& text, bool shift, bool restore = true);
  /// XTEST is there to type the paste.
  bool canType() const;
  /// Serves `items` as the CLIPBOARD (empty: gives it up).
  bool serve(std::vector<ClipboardItem> items);
  /// Types Ctrl+V (Ctrl+Shift+V when `shift`) into the active window with
  /// XTest, held modifiers lifted around it; false without XTest.
  bool typePaste(bool shift);
  /// How many times another program took the clipboard from us.
  unsigned long takenAway() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemma
