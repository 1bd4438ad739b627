#pragma once
// What a tap or key on an island screen asks for. The screens only report
// it; the island routes it (the hook server's answers, opening things,
// closing the island).

#include <optional>
#include <string>

namespace pemma {

struct ScreenEvent {
  enum class Kind {
    approvalDecision,  ///< `text`: "allow", "deny", "always", "ask", "plan_change", "plan_auto", "plan_default"
    questionAnswers,   ///< `text`: the answers object as compact JSON
    questionInTerminal,
    openTerminal,
    openClaude,
    openN8n,  ///< `text`: the address
    collapse,
    askClaude,
    openDiff,  ///< `text`: the diff id
    closeDiff,
    openInEditor,  ///< `text`: the file's path
    openLink,      ///< `text`: a web address from a chat answer
    openTarget,    ///< the overview's open button: what the focused pill stands for
  };
  Kind kind = Kind::collapse;
  std::string text;
  std::optional<std::string> id;  ///< the request or question it answers
  bool operator==(const ScreenEvent&) const = default;
};

}  // namespace pemma
