/*
 * Turns the enum values of the agent and provider code into labels, limits and full error
 * messages. Builders start from a default error and fill in the fields that their kind needs;
 * `text` later picks the message row by kind and inserts those fields. The language is looked up
 * when the text is asked for, so a stored error follows a later change of language. The tables are
 * indexed by enum value without a bounds check, so their order and length must follow the enums.
 */
#include <tarnwick_core/provider/agent_error.hpp>

#include <fmt/format.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::provider {

namespace {
// Indexed by `ProviderSetting`, in step with `SETTING_MAX`: BedrockRegion is 1, which gives
// "bedrock.region" and 40.
constexpr std::array<std::string_view, 4> SETTING_LABELS = {"bedrock.profile", "bedrock.region", "vertex.project",
                                                            "vertex.region"};
// If the array is enlarged without a value for the new entry, that limit is 0, and `check_text`
// then refuses every text for the setting.
constexpr std::array<std::size_t, 4> SETTING_MAX = {64, 40, 64, 40};
constexpr std::array<std::string_view, 3> DISPLAY_NAMES = {"OpenRouter", "Amazon Bedrock", "Google Vertex AI"};
}  // namespace

std::string_view setting_label(ProviderSetting s) { return SETTING_LABELS[static_cast<size_t>(s)]; }
std::size_t setting_max(ProviderSetting s) { return SETTING_MAX[static_cast<size_t>(s)]; }
std::string_view display_name(Provider p) { return DISPLAY_NAMES[static_cast<size_t>(p)]; }

}  // namespace tarnwick_core::provider

namespace tarnwick_core::agent {

namespace {

// Used unchanged in both languages; the position must match the enum value of `Agent`.
constexpr std::array<std::string_view, 9> AGENT_LABELS = {"Claude Code", "Codex",    "terminal",
                                                          "Cursor",      "Gemini",   "OpenCode",
                                                          "Grok",        "Antigravity", "personalizado"};
// The position must match the enum value of `Effort`.
constexpr std::array<std::string_view, 5> EFFORT_WORDS = {"low", "medium", "high", "xhigh", "max"};

// Both strings of a row need the same placeholders in the same order, because `text` passes the
// same arguments whichever language is chosen.
struct Texts {
  std::string_view en, es;
};

// One row per kind, in declared order.
constexpr std::array<Texts, 23> TEXTS = {{
    {"session has no agent_session_id: no context to resume",
     "la sesión no tiene agent_session_id: no hay contexto que reanudar"},
    {"agent_session_id is not a valid UUID: {}", "agent_session_id no es un UUID válido: {}"},
    {"a terminal has no conversation to resume", "una terminal no tiene conversación que reanudar"},
    {"this agent cannot fork a conversation", "este agente no puede bifurcar una conversación"},
    {"cursor-agent create-chat failed: {}", "falló cursor-agent create-chat: {}"},
    {"cursor-agent create-chat returned no ID within {} s", "cursor-agent create-chat no devolvió un ID en {} s"},
    {"cursor-agent create-chat did not print a UUID: {}", "cursor-agent create-chat no imprimió un UUID: {}"},
    {"opencode session list failed: {}", "falló opencode session list: {}"},
    {"opencode session list did not return valid JSON: {}", "opencode session list no devolvió un JSON válido: {}"},
    {"the Antigravity conversation list is not valid JSON: {}",
     "la lista de conversaciones de Antigravity no es un JSON válido: {}"},
    {"a terminal cannot review a plan", "una terminal no puede revisar un plan"},
    {"This agent no longer exists in Settings", "Este agente ya no existe en Ajustes"},
    {"the model name is not valid: {}", "el nombre del modelo no es válido: {}"},
    {"{} does not take a model", "{} no acepta un modelo"},
    {"{} does not take the reasoning effort {}", "{} no acepta el razonamiento {}"},
    {"{} does not work with {}", "{} no funciona con {}"},
    {"Providers: {} is missing in Settings", "Proveedores: falta {} en Ajustes"},
    {"Providers: {} is not valid. Use letters, digits, '.', '_' and '-'.",
     "Proveedores: {} no es válido. Usa letras, dígitos, '.', '_' y '-'."},
    {"The OpenRouter key is missing: save it in Settings → Providers",
     "Falta la clave de OpenRouter: guárdala en Ajustes → Proveedores"},
    {"the computer control variable name is not valid: {}",
     "el nombre de la variable del control del computador no es válido: {}"},
    {"{} cannot review with a chosen model", "{} no puede revisar con un modelo elegido"},
    {"could not take the checkpoint before the agent: {}", "no se pudo crear el checkpoint antes del agente: {}"},
    {"could not read {}: {}", "no se pudo leer {}: {}"},
}};

}  // namespace

// Expects a declared enum value; a number cast from elsewhere could read past the table.
std::string_view agent_label(Agent a) { return AGENT_LABELS[static_cast<size_t>(a)]; }
std::string_view effort_word(Effort e) { return EFFORT_WORDS[static_cast<size_t>(e)]; }

// For the kinds whose message shows `detail`. The kind is not checked, and a text given to a kind
// without a placeholder is stored but not shown.
AgentError AgentError::with_text(AgentErrorKind k, std::string text) {
  AgentError e = of(k);
  e.detail = std::move(text);
  return e;
}

// `source` goes into `detail`, and the message shows the path first, then the source.
AgentError AgentError::io(std::string path, std::string source) {
  AgentError e = of(AgentErrorKind::Io);
  e.path = std::move(path);
  e.detail = std::move(source);
  return e;
}

// Only agent, provider and kind are set. The rest keep their defaults, which matters because
// equality compares all fields, used by the kind or not.
AgentError AgentError::unsupported_provider(Agent a, provider::Provider p) {
  AgentError e = of(AgentErrorKind::ProviderUnsupported);
  e.agent = a;
  e.provider = p;
  return e;
}

// Serves both the missing and the invalid setting; `k` decides which message appears.
AgentError AgentError::for_setting(AgentErrorKind k, provider::ProviderSetting s) {
  AgentError e = of(k);
  e.setting = s;
  return e;
}

// For ProviderNotConfigured with BedrockRegion, row 16 is chosen and label 1 inserted: "Providers:
// bedrock.region is missing in Settings".
std::string AgentError::text() const {
  const auto& t = TEXTS[static_cast<size_t>(kind)];
  // The format is picked at run time, so the compiler cannot check it against the arguments; fmt
  // throws when a placeholder has no argument.
  auto form = fmt::runtime(platform::lang::tr(t.en, t.es));
  using K = AgentErrorKind;
  switch (kind) {
    case K::InvalidAgentSessionId:
    case K::CreateChatOutput:
    case K::InvalidModel:
    // These four kinds pass the text through `debug_quoted` before it is inserted; the group below
    // inserts it as it is.
    case K::InvalidEnvName: return fmt::format(form, agent_text::debug_quoted(detail));
    case K::CreateChatFailed:
    case K::OpenCodeList:
    case K::OpenCodeListJson:
    case K::AntigravityJson:
    case K::StartSnapshot: return fmt::format(form, detail);
    case K::CreateChatTimedOut: return fmt::format(form, seconds);
    case K::ModelUnsupported:
    case K::ReviewerModelUnsupported: return fmt::format(form, agent_label(agent));
    // The order of arguments follows the placeholders: agent first, then effort, as in "Codex does
    // not take the reasoning effort low".
    case K::EffortUnsupported: return fmt::format(form, agent_label(agent), effort_word(effort));
    case K::ProviderUnsupported: return fmt::format(form, agent_label(agent), provider::display_name(provider));
    case K::ProviderNotConfigured:
    case K::ProviderSettingInvalid: return fmt::format(form, provider::setting_label(setting));
    case K::Io: return fmt::format(form, path, detail);
    // Covers the kinds whose rows have no placeholder, returned without formatting. A new kind
    // with a placeholder needs its own case above, or the user would see a literal "{}".
    default: return std::string(platform::lang::tr(t.en, t.es));
  }
}

}  // namespace tarnwick_core::agent
