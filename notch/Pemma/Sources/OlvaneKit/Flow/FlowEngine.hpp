#pragma once
// Which recogniser a dictation listens with; stored under "flowEngine" by its
// raw value.

#include <string_view>

namespace pemma {

enum class FlowEngine { parakeet, apple };

inline std::string_view rawValue(FlowEngine engine) { return engine == FlowEngine::apple ? "apple" : "parakeet"; }
/// "apple" gives apple; any other text gives parakeet.
inline FlowEngine flowEngineFromRaw(std::string_view raw) { return raw == "apple" ? FlowEngine::apple : FlowEngine::parakeet; }

}  // namespace pemma
