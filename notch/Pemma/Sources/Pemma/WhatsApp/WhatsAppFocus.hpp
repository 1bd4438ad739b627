#pragma once
// The desktop's do-not-disturb, read on a thread of its own: the
// notification server's "Inhibited" property, else dunst's "paused", else
// GNOME's "show-banners" setting (false: do not disturb). The value is kept
// fresh by their change signals (and looked at again every few seconds, for
// a server that does not signal), so a read never waits.

#include <functional>
#include <memory>

namespace pemma {

class MainQueue;

class WhatsAppFocus {
 public:
  explicit WhatsAppFocus(MainQueue& queue);
  ~WhatsAppFocus();
  WhatsAppFocus(const WhatsAppFocus&) = delete;
  WhatsAppFocus& operator=(const WhatsAppFocus&) = delete;

  /// Looks again which source answers; `answer` gets whether one did, on
  /// the main queue.
  void ask(std::function<void(bool readable)> answer);
  /// Do-not-disturb is on now (false while nothing answers).
  bool on() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemma
