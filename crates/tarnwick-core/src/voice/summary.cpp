/*
 * Covers both ends of a spoken summary: prompt builds the text sent to the agent, and
 * clean_summary trims what comes back. An empty result from clean_summary is the case that
 * SummaryError puts into words.
 */
#include <tarnwick_core/voice/summary.hpp>

#include <platform/lang.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::voice::summary {

using platform::lang::tr;

std::string SummaryError::text() const {
  return std::string(tr("The agent returned an empty summary.", "El agente devolvió un resumen vacío."));
}

std::optional<std::string> clean_summary(std::string_view text) {
  const std::string_view kept = agent_text::trim(text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

// Instruction and marker are chosen by the same language setting. The reply goes last and
// unescaped, so whatever follows the first marker line is the reply: for "Done" the prompt ends in
// "--- REPLY ---", a line feed and "Done".
std::string prompt(std::string_view reply) {
  const std::string_view instruction = tr(
      "Summarize the reply of a coding agent in 2 or 3 short sentences to be read aloud. Use plain text only: no "
      "Markdown, no code, no lists, and no file paths unless they are essential. Write in English. Output only the "
      "summary.",
      "Resume la respuesta de un agente de programación en 2 o 3 frases cortas para leerla en voz alta. Usa solo "
      "texto plano: sin Markdown, sin código, sin listas y sin rutas de archivos salvo que sean esenciales. Escribe "
      "en español. Devuelve solo el resumen.");
  const std::string_view marker = tr("--- REPLY ---", "--- RESPUESTA ---");
  std::string out(instruction);
  out += "\n\n";
  out += marker;
  out += "\n";
  out += reply;
  return out;
}

}  // namespace tarnwick_core::voice::summary
