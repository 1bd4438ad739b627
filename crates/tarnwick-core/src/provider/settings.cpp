#include <tarnwick_core/provider/settings.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::provider {

namespace {
constexpr std::array<std::string_view, 2> SETTINGS_FIELDS = {"bedrock", "vertex"};
constexpr json::StructSpec SETTINGS_SPEC{"ProviderSettings", SETTINGS_FIELDS, 0, 0};
constexpr std::array<std::string_view, 2> BEDROCK_FIELDS = {"profile", "region"};
constexpr json::StructSpec BEDROCK_SPEC{"BedrockSettings", BEDROCK_FIELDS, 0, 0};
constexpr std::array<std::string_view, 2> VERTEX_FIELDS = {"project", "region"};
constexpr json::StructSpec VERTEX_SPEC{"VertexSettings", VERTEX_FIELDS, 0, 0};

auto read_text(json::Reader& r) -> std::optional<std::string> {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

void write_text(json::Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s); else w.null();
}

void write_pair(json::Writer& w, std::string_view k1, const std::optional<std::string>& v1, std::string_view k2,
                const std::optional<std::string>& v2) {
  w.begin_object();
  w.key(k1);
  write_text(w, v1);
  w.key(k2);
  write_text(w, v2);
  w.end_object();
}
}  // namespace

auto provider_name(Provider p) -> std::string_view { return PROVIDER_NAMES[std::size_t(p)]; }

void write_provider(json::Writer& w, Provider p) { json::write_enum(w, PROVIDER_NAMES, p); }
auto read_provider(json::Reader& r) -> Provider {
  return json::read_enum<Provider>(r, PROVIDER_NAMES, "enum Provider");
}

void write_provider_settings(json::Writer& w, const ProviderSettings& s) {
  w.begin_object();
  w.key("bedrock");
  write_pair(w, "profile", s.bedrock.profile, "region", s.bedrock.region);
  w.key("vertex");
  write_pair(w, "project", s.vertex.project, "region", s.vertex.region);
  w.end_object();
}

auto read_provider_settings(json::Reader& r) -> ProviderSettings {
  ProviderSettings s;
  json::read_struct(r, SETTINGS_SPEC, [&](std::size_t i) {
    if (i == 0) {
      json::read_struct(r, BEDROCK_SPEC, [&](std::size_t j) {
        (j == 0 ? s.bedrock.profile : s.bedrock.region) = read_text(r);
      });
    } else {
      json::read_struct(r, VERTEX_SPEC, [&](std::size_t j) {
        (j == 0 ? s.vertex.project : s.vertex.region) = read_text(r);
      });
    }
  });
  return s;
}

}  // namespace tarnwick_core::provider
