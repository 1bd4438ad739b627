#pragma once
// The mail composer: one recipient, a subject, a short text and the dropped
// file, sent through Resend when its key and sender are stored, else through
// Apple Mail (absent here, which the status line says). A send shows
// "Sending…" and takes no second press; success goes to the note screen and
// closes the island two seconds later.

#include <OlvaneKit/Mail/MailSend.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;
class Bus;
class MainQueue;

/// Posts a Resend request over HTTPS and waits (off the main thread): true
/// when Resend took the message. `caFile` adds certificate authorities
/// (tests); the key travels only in the request's header, never logged.
/// A raised `cancel` lets the transfer go (false).
bool postToResend(const ResendRequest& request, const std::string& caFile = {},
                  const std::atomic<bool>* cancel = nullptr);

/// The composer's `resend`: the post on a thread `queue` keeps, `done` on
/// `queue` (false at once when no thread starts).
std::function<void(const ResendRequest&, std::function<void(bool)>)> resendThroughHttps(MainQueue& queue,
                                                                                        std::string caFile = {});

struct MailScreen {
  std::string to;
  std::string subject;
  std::string bodyText;
  std::string statusMsg;
  bool isSending = false;
  bool inView = false;
  /// The voice assistant's draft, until it is sent or cancelled.
  std::optional<VoiceMailDraft> voiceDraft;
  /// The draft the form was last filled from.
  std::optional<VoiceMailDraft> filledFrom;
};

struct MailServices {
  /// A stored secret ("resend-api-key", "resend-from"); an empty one counts.
  std::function<std::optional<std::string>(const std::string& account)> secret;
  /// Runs the Apple Mail script; the error text on a failure.
  std::function<std::optional<std::string>(const std::string& script)> runScript = runMailScript;
  /// Sends through the user's own mail account in place of the script (to,
  /// subject, body, attachment); `done` gets the "Mail error: …" text on a
  /// failure, on the main thread. Unset: the script runs.
  std::function<void(const std::string& to, const std::string& subject, const std::string& body,
                     const std::optional<std::string>& attachment, std::function<void(std::optional<std::string>)> done)>
      accountSend;
  /// Sends a Resend request; `done(accepted)` on the main thread.
  std::function<void(const ResendRequest&, std::function<void(bool)> done)> resend;
  /// The Resend host (none: the program's setting, see `resendHost`).
  std::function<std::string()> resendHost;
  /// Runs `fn` `seconds` from now on the main thread.
  std::function<void(double seconds, std::function<void()> fn)> after;
};

/// On showing, and when a new voice draft arrives: the draft fills the form
/// (its empty subject takes the dropped file's name) and clears the status
/// line; without one, an empty subject takes the dropped file's name.
void fillMailForm(MailScreen& screen, const AppState& state);

/// The subject sent: the field, else the dropped file's name, else "File".
std::string mailSubject(const MailScreen& screen, const AppState& state);

/// The Send action: a voice draft always goes through Apple Mail.
void sendMail(MailScreen& screen, AppState& state, Bus& bus, MailServices& services);

/// Cancel: back to the dropped file's choices; with a voice draft, the
/// draft and the file are dropped and the island closes.
void cancelMail(MailScreen& screen, AppState& state, Bus& bus);

std::optional<ScreenEvent> drawMail(ImDrawList* dl, ImVec2 a, ImVec2 b, MailScreen& screen, AppState& state, Bus& bus,
                                    MailServices& services);

}  // namespace pemma
