/*
 * Follows a reply in the Claude desktop app after the user has left it, and calls back once the
 * reply is done. A front change away from the app starts one asynchronous check; if a reply is
 * being written, one-shot timers repeat the check each second until it ends, the user returns, the
 * process is gone or the tick limit is reached. The timer pointer doubles as the mark of the
 * current watch, and callbacks hold a weak pointer so that they do nothing after the watcher is
 * destroyed. The first check starts only after start() and with the setting on.
 */
#include "ClaudeDesktopChat.hpp"

#include <platform/text.hpp>

#include "../Shared/AppLog.hpp"
#include "../Shared/Defaults.hpp"

namespace pemma {

namespace ClaudeDesktopChat {

const std::set<std::string>& stopLabels() {
  static const std::set<std::string> labels{
      "stop response",        "stop generating",       "arrêter la réponse",   "arrêter la génération",
      "detener respuesta",    "detener la respuesta",  "parar resposta",       "parar a resposta",
      "interromper resposta", "antwort stoppen",       "antwort anhalten",     "interrompi risposta",
      "interrompi la risposta", "hentikan respons",    "hentikan tanggapan",   "応答を停止",
      "回答を停止",           "응답 중지",             "停止响应",             "停止回答",
      "停止回應"};
  return labels;
}

bool isStopLabel(const std::vector<std::optional<std::string>>& texts) {
  for (const auto& text : texts) {
    if (!text) continue;
    const std::string label = platform::text::lower(platform::text::trim(*text));
    if (label.empty()) continue;
    if (stopLabels().contains(label)) return true;
    // Catches wordings the set lacks, such as "stop responding".
    if (label.find("stop") != std::string::npos && label.find("respon") != std::string::npos) return true;
  }
  return false;
}

bool watchEnabled(const Defaults& defaults) { return defaults.boolValue("claudeDesktopChatWatch").value_or(false); }

void setWatchEnabled(Defaults& defaults, bool on) { defaults.setBool("claudeDesktopChatWatch", on); }

}  // namespace ClaudeDesktopChat

ClaudeDesktopChatWatcher::ClaudeDesktopChatWatcher(Defaults& defaults, MainQueue& queue, ClaudeDesktopAccess access,
                                                   std::function<void()> replyFinished)
    : defaults_(defaults), queue_(queue), access_(std::move(access)), replyFinished_(std::move(replyFinished)) {}

ClaudeDesktopChatWatcher::~ClaudeDesktopChatWatcher() {
  *alive_ = false;
  stopTimer();
}

bool ClaudeDesktopChatWatcher::enabled() const { return ClaudeDesktopChat::watchEnabled(defaults_); }

void ClaudeDesktopChatWatcher::setEnabled(bool on) {
  ClaudeDesktopChat::setWatchEnabled(defaults_, on);
  if (!on) stopTimer();
  noteWatching();
}

void ClaudeDesktopChatWatcher::start() {
  started_ = true;
  noteWatching();
}

void ClaudeDesktopChatWatcher::noteWatching() {
  // Said once a run: the watch stays idle until a window of that class is
  // left mid-reply, which on most desktops never happens.
  if (noted_ || !started_ || !enabled()) return;
  noted_ = true;
  // Reached only once started and enabled, so either start() or a later setEnabled(true) can be
  // the call that logs it.
  appendAppLog("lk.log", std::string("[ClaudeDesktop] the watch is on; it waits for the Claude desktop app (windows of class \"") +
                             WINDOW_CLASS + "\") and stays idle while none is left mid-reply");
}

bool ClaudeDesktopChatWatcher::isClaude(const std::optional<RunningApp>& app) {
  return app && platform::text::lower(app->appId) == WINDOW_CLASS;
}

void ClaudeDesktopChatWatcher::frontChanged(const std::optional<RunningApp>& before, const std::optional<RunningApp>& now) {
  if (!started_ || before == now) return;
  if (isClaude(now)) {
    // Clearing this also stops a first check still in flight from starting a watch when its answer
    // arrives.
    left_ = false;
    stopTimer();  // the user is back in the app: no alert
    return;
  }
  // Without a process id there is nothing to check, so such a departure is ignored.
  if (isClaude(before) && before->pid) {
    left_ = true;
    claudeLeft(*before->pid);
  }
}

void ClaudeDesktopChatWatcher::claudeLeft(int pid) {
  // A running watch or an unanswered first check blocks a second one, so quick switching back and
  // forth cannot start two timer chains.
  if (!enabled() || timer_ || asking_ || !access_.trusted || !access_.trusted() || !access_.isWriting) return;
  asking_ = true;
  std::weak_ptr<bool> alive = alive_;
  access_.isWriting(pid, [this, alive, pid](bool writing) {
    if (alive.expired()) return;
    asking_ = false;
    // Back in the app, or switched off, while the check ran: nothing to watch.
    if (!writing || timer_ || !enabled() || !left_) return;
    polls_ = 0;
    appendAppLog("lk.log", "[ClaudeDesktop] reply in progress, watching");
    schedule(pid);
  });
}

void ClaudeDesktopChatWatcher::schedule(int pid) {
  std::weak_ptr<bool> alive = alive_;
  // The step runs once; answered() schedules the next one only after a check has come back, so
  // slow checks never overlap within a watch.
  timer_ = queue_.after(1.0, [this, alive, pid] {
    if (alive.expired()) return;
    poll(pid);
  });
}

void ClaudeDesktopChatWatcher::poll(int pid) {
  ++polls_;
  // The count rises first, so tick 1800 ends the watch without another check. None of these
  // endings calls replyFinished_, since the reply was not seen to finish.
  if (!enabled() || polls_ >= MAX_POLLS || !access_.running || !access_.running(pid)) {
    stopTimer();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // The fired step stays in timer_ during the check, so watching() remains true. The copy keeps
  // the step alive, so a later step cannot reuse its address and pass for this one.
  const auto tick = timer_;
  access_.isWriting(pid, [this, alive, pid, tick](bool writing) {
    // A watch ended (or another began) while this tick's check ran.
    if (alive.expired() || timer_ != tick) return;
    answered(pid, writing);
  });
}

void ClaudeDesktopChatWatcher::answered(int pid, bool writing) {
  if (writing) {
    schedule(pid);
    return;
  }
  // The timer is cleared before the callback, which therefore already sees watching() as false.
  stopTimer();
  appendAppLog("lk.log", "[ClaudeDesktop] reply finished");
  if (replyFinished_) replyFinished_();
}

void ClaudeDesktopChatWatcher::stopTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

}  // namespace pemma
