#pragma once
// The feedback window: kind, message, optional reply address and, when the
// user ticks the box, the last part of the application log shown exactly as
// it is sent. The log read and the send run as jobs of their own; the frame
// only polls them.

#include <expected>
#include <functional>
#include <string>
#include <variant>

#include <platform/window/task.hpp>
#include <tarnwick_app/feedback/feedback_send.hpp>
#include <tarnwick_core/feedback/feedback.hpp>

namespace tarnwick::feedback_dialog {

using tarnwick_core::feedback::FeedbackDraft;
using tarnwick_core::feedback::SystemInfo;
using feedback_send::Outcome;

template <class T>
using Task = platform::window::task::Task<T>;

/// Where the log excerpt stands.
struct LogNotRead {};
struct LogReading {
  Task<std::expected<std::string, std::string>> job;
};
struct LogRead {
  std::string excerpt;
};
struct LogFailed {
  std::string error;
};
using LogState = std::variant<LogNotRead, LogReading, LogRead, LogFailed>;

/// Where sending stands.
struct SendIdle {};
struct Sending {
  Task<Outcome> job;
};
struct SendFinished {
  Outcome outcome;  ///< never Sent
};
struct SendSent {};
using SendState = std::variant<SendIdle, Sending, SendFinished, SendSent>;

/// What the window's content asked for in a frame.
enum class Action { None, Close, Send };

/// The modal's identity.
inline constexpr const char* MODAL_ID = "##feedback";

/// The running copy's version, its system's version and the architecture.
SystemInfo system_info();

/// The log read job's body: the application log's last 64 KiB from a line
/// start, the home folder shown as "~"; or why it could not be read.
std::expected<std::string, std::string> read_log();

/// The status line of a finished send (not for Sent).
std::string status_text(const Outcome& outcome);

class FeedbackWindow {
 public:
  LogState log;
  FeedbackDraft draft;
  SendState send;
  bool open = false;
  feedback_send::Endpoint endpoint = feedback_send::Endpoint::from_environment();
  /// The log read's body (tests give their own).
  std::function<std::expected<std::string, std::string>()> log_reader = read_log;

  /// The owner's opening: the window shows, the last outcome and excerpt are
  /// dropped, the draft is kept.
  void open_window();
  /// Every frame: polls the jobs, starts the log read when the box is
  /// ticked, draws the modal and acts on what the user did. Nothing while closed.
  void show();
  /// The jobs' results and the log box's read, without drawing.
  void poll();
  /// Draws the modal and returns its action (closing by Escape or the
  /// backdrop comes back as Close).
  Action draw();
  /// Carries out an action: Send when it may, Close unless sending.
  void act(Action action);
  /// Whether Send is enabled now.
  bool can_send() const;
  /// Starts the send job with the serialised payload.
  void start_send(std::string body);

 private:
  void close();
  void empty_draft();
};

}  // namespace tarnwick::feedback_dialog
