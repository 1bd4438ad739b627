/*
 * Pins the messages that text() builds from an error's kind and the fields that kind uses. Errors
 * come from named constructors, or from of() with the fields set by hand afterwards. The wording
 * follows the current language, which the second test switches through a guard.
 */
#include <gtest/gtest.h>

#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/lang/lang.hpp>

namespace agent = tarnwick_core::agent;
using agent::AgentError;
using agent::AgentErrorKind;
using tarnwick_core::model::Agent;

TEST(AgentError, Texts) {
  EXPECT_EQ(AgentError::invalid_id("abc").text(), "agent_session_id is not a valid UUID: \"abc\"");
  AgentError t = AgentError::of(AgentErrorKind::CreateChatTimedOut);
  // The limit is part of the message, so 20 here becomes "within 20 s".
  t.seconds = 20;
  EXPECT_EQ(t.text(), "cursor-agent create-chat returned no ID within 20 s");
  EXPECT_EQ(AgentError::unsupported_provider(Agent::Cursor, tarnwick_core::provider::Provider::OpenRouter).text(),
            "Cursor does not work with OpenRouter");
  EXPECT_EQ(AgentError::unsupported_provider(Agent::Custom, tarnwick_core::provider::Provider::Bedrock).text(),
            "personalizado does not work with Amazon Bedrock");
  EXPECT_EQ(AgentError::io("/x", "Permission denied").text(), "could not read /x: Permission denied");
  // The program's output is quoted with its newline escaped, so the message stays on one line.
  EXPECT_EQ(AgentError::with_text(AgentErrorKind::CreateChatOutput, "ok\n").text(),
            "cursor-agent create-chat did not print a UUID: \"ok\\n\"");
  // This message needs both the agent and the effort filled in.
  AgentError e = AgentError::of(AgentErrorKind::EffortUnsupported);
  e.agent = Agent::Gemini;
  e.effort = tarnwick_core::model::Effort::High;
  EXPECT_EQ(e.text(), "Gemini does not take the reasoning effort high");
  EXPECT_EQ(AgentError::of(AgentErrorKind::ProviderKeyMissing).text(),
            "The OpenRouter key is missing: save it in Settings → Providers");
}

TEST(AgentError, SpanishTexts) {
  // The override lasts as long as this object, so it has to outlive the checks.
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(AgentError::invalid_id("abc").text(), "agent_session_id no es un UUID válido: \"abc\"");
  EXPECT_EQ(AgentError::unsupported_provider(Agent::Custom, tarnwick_core::provider::Provider::Vertex).text(),
            "personalizado no funciona con Google Vertex AI");
}
