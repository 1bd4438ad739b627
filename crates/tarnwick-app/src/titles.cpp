/*
 * Picks a session's shown name; an automatic name with no known title falls back to the stored
 * one.
 */
#include <tarnwick_app/titles.hpp>

namespace tarnwick::titles {

std::string display_name(const tarnwick_core::model::Session& session, const Titles& titles) {
  if (session.name_auto) {
    if (auto found = titles.find(session.id); found != titles.end()) return found->second;
  }
  return session.name;
}

}  // namespace tarnwick::titles
