#include "MailAgent.hpp"

namespace pemma::MailAgent {

const std::string_view MAIL_INSTRUCTION =
    "The user's request may end with a <mail> block: the user's mail accounts and their recent inbox messages, "
    "each under a number [n]. To act on that mail (flag, mark read, move to junk, move, reply, send, merge or save "
    "attachments), answer with one or two sentences and exactly one fenced block opened by ```olvane-mail that "
    "holds the plan as JSON and refers to messages by their numbers. Nothing runs until the user starts the plan. "
    "When the block says Mail is closed, tell the user so.";

std::string decorate(const std::string& request) {
  // Apple Mail never runs on this system, so there is no inbox to list.
  return request + "\n\n<mail>Mail is closed: ask the user to open the Mail app, then to ask again.</mail>";
}

}  // namespace pemma::MailAgent
