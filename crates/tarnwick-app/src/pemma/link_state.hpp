#pragma once
// What the Workspace keeps of the link to the notch program (Pemma): the
// interface through which the frame feeds it (with a test double; none until
// the link provides one) and whether the window's close stopped it for good.

#include <memory>

namespace tarnwick::app {

class Workspace;

/// The link to the notch program: fed once per frame; stopped by the close
/// request, after which it is never started again.
struct NotchLink {
  virtual ~NotchLink() = default;
  /// Starts, restarts or feeds the notch program and carries out one of its
  /// requests; while `closing`, only feeds a running one.
  virtual void sync(Workspace& ws, bool closing) = 0;
  /// Stops the notch program.
  virtual void stop() = 0;
};

/// The notch link's state.
struct PemmaLink {
  std::unique_ptr<NotchLink> link;  ///< none until the notch link provides it
  bool closing = false;             ///< set by the close request: the notch program stays stopped
};

}  // namespace tarnwick::app
