#include <tarnwick_core/metrics/metrics.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick_core::metrics {

std::string MetricsError::text() const {
  using platform::lang::tr;
  switch (kind) {
    case MetricsErrorKind::NotFound:
      return fmt::format(fmt::runtime(tr("{} does not exist", "{} no existe")), path.string());
    case MetricsErrorKind::Io:
      return fmt::format(fmt::runtime(tr("could not read {}: {}", "no se pudo leer {}: {}")), path.string(), message);
    case MetricsErrorKind::CommandFailed:
    case MetricsErrorKind::Parse: return message;
  }
  return message;
}

std::expected<std::string, MetricsError> read_text(const std::filesystem::path& path) {
  auto text = agent_state::read_file(path);
  if (text) return std::move(*text);
  if (text.error().kind == agent_state::IoKind::NotFound) return std::unexpected(MetricsError{MetricsErrorKind::NotFound, path, {}});
  // The reader's message is "<path>: <reason>"; the path is kept apart.
  std::string reason = text.error().message;
  if (const std::string prefix = path.string() + ": "; reason.starts_with(prefix)) reason.erase(0, prefix.size());
  return std::unexpected(MetricsError{MetricsErrorKind::Io, path, std::move(reason)});
}

}  // namespace tarnwick_core::metrics
