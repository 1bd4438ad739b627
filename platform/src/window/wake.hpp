#pragma once
// The one way to wake the frame loop: the program installs its wake-up once
// (glfwPostEmptyEvent while GLFW runs) and every worker, service and widget
// that needs another frame calls `request` from any thread.

#include <optional>
#include <utility>

namespace platform::window::wake {

/// What wakes the frame loop; must be callable from any thread.
using WakeFn = void (*)();

/// Installs `wake` (null: nothing is woken, e.g. before GLFW starts and after
/// it ends).
void set(WakeFn wake);

/// Asks the frame loop for another frame soon (any thread); nothing when no
/// wake-up is installed.
void request();

/// Sends a worker's reply on `replies`. Only a reply that differs from the
/// last one sent there (`last_sent`) wakes the frame loop: an unchanged one
/// waits in the channel for the frame that comes anyway (the one at which
/// the worker's next request falls due), so an idle window draws once per
/// cadence rather than once for the request and again for its answer.
template <typename Channel, typename Reply>
void send_reply(Channel& replies, Reply reply, std::optional<Reply>& last_sent) {
  const bool changed = !last_sent || !(*last_sent == reply);
  if (changed) last_sent = reply;
  replies.send(std::move(reply));
  if (changed) request();
}

}  // namespace platform::window::wake
