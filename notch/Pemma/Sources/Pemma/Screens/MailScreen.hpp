#pragma once
// The mail composer: one recipient, a subject, a short text and the dropped
// file, sent through Resend when its key and sender are stored, else through
// Apple Mail (absent here, which the status line says). A send shows
// "Sending…" and takes no second press; success goes to the note screen and
// closes the island two seconds later.

#include <OlvaneKit/MailSend.hpp>

#include <functional>
#include <optional>
#include <string>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;
class Bus;

struct MailScreen {
  std::string to;
  std::string subject;
  std::string bodyText;
  std::string statusMsg;
  bool isSending = false;
  bool inView = false;
};

struct MailServices {
  /// A stored secret ("resend-api-key", "resend-from"); an empty one counts.
  std::function<std::optional<std::string>(const std::string& account)> secret;
  /// Runs the Apple Mail script; the error text on a failure.
  std::function<std::optional<std::string>(const std::string& script)> runScript = runMailScript;
  /// Sends a Resend request; `done(accepted)` on the main thread.
  std::function<void(const ResendRequest&, std::function<void(bool)> done)> resend;
  std::string resendHost = "api.resend.com";
  /// Runs `fn` `seconds` from now on the main thread.
  std::function<void(double seconds, std::function<void()> fn)> after;
};

/// On showing: an empty subject takes the dropped file's name.
void fillMailForm(MailScreen& screen, const AppState& state);

/// The subject sent: the field, else the dropped file's name, else "File".
std::string mailSubject(const MailScreen& screen, const AppState& state);

/// The Send action.
void sendMail(MailScreen& screen, AppState& state, Bus& bus, MailServices& services);

std::optional<ScreenEvent> drawMail(ImDrawList* dl, ImVec2 a, ImVec2 b, MailScreen& screen, AppState& state, Bus& bus,
                                    MailServices& services);

}  // namespace pemma
