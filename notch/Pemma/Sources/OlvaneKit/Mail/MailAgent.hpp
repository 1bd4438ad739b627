#pragma once
// What the island chat adds to a request while it works on mail: the mail
// block after the user's text (the accounts and the newest inbox messages,
// numbered, read on the mail worker), and the instruction the model gets
// with it. The numbering is kept so the plan in the answer can be mapped
// back to the messages.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MailMessage.hpp"

namespace pemma {
class MailController;
}

namespace pemma::MailAgent {

/// Told to the model beside the usual instructions while mail mode is on.
extern const std::string_view MAIL_INSTRUCTION;

/// The block when no account is set up (or mail cannot be read at all).
extern const std::string_view NO_ACCOUNT_BLOCK;

inline constexpr int PER_INBOX = 20;
inline constexpr std::size_t LISTED = 40, WITH_TEXT = 8, MENTIONED = 3;
inline constexpr std::size_t SHORT_TEXT = 300, LONG_TEXT = 3000;

/// What the latest decorated request listed (main thread).
struct Context {
  std::vector<std::pair<std::string, std::string>> accounts;  ///< name, address
  std::map<int, MailMessage> numbered;
};
Context& context();

/// The request with its mail block appended, given to `done` on the main
/// queue. Without a controller or a mail account the block says so at once.
void decorate(MailController* controller, const std::string& request, std::function<void(std::string)> done);

}  // namespace pemma::MailAgent
