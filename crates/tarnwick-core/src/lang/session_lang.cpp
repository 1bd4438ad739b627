#include <tarnwick_core/lang/session_lang.hpp>

#include <tarnwick_core/lang/agent_text.hpp>

// The session layer's text helpers are the agent layer's, under the names its
// callers use.
namespace tarnwick_core::session_lang {

std::string quoted(std::string_view text) { return agent_text::debug_quoted(text); }

bool has_control_char(std::string_view text) { return agent_text::has_control(text); }

}  // namespace tarnwick_core::session_lang
