/*
 * Ties the provider settings to the JSON layer: each settings struct gets a compile-time table
 * that pairs its JSON keys with its members, and the read and write functions at the end hand the
 * work to the record and enum helpers. The provider itself is stored by its name in PROVIDER_NAMES
 * rather than by number.
 */
#include <tarnwick_core/provider/settings.hpp>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using provider::BedrockSettings;
using provider::ProviderSettings;
using provider::VertexSettings;

// The specialisations have to stand ahead of the read_record and write_record calls below, because
// a template must be specialised before a use that would instantiate it.
template <>
struct record<BedrockSettings> {
  static constexpr std::string_view name = "BedrockSettings";
  static constexpr auto fields = std::tuple{
      field{"profile", member<&BedrockSettings::profile>, Need::Defaulted},
      field{"region", member<&BedrockSettings::region>, Need::Defaulted},
  };
};

template <>
struct record<VertexSettings> {
  static constexpr std::string_view name = "VertexSettings";
  static constexpr auto fields = std::tuple{
      field{"project", member<&VertexSettings::project>, Need::Defaulted},
      field{"region", member<&VertexSettings::region>, Need::Defaulted},
  };
};

template <>
struct record<ProviderSettings> {
  static constexpr std::string_view name = "ProviderSettings";
  static constexpr auto fields = std::tuple{
      field{"bedrock", member<&ProviderSettings::bedrock>, Need::Defaulted},
      field{"vertex", member<&ProviderSettings::vertex>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::provider {

// The enumerator's value is the index, so PROVIDER_NAMES must keep the order of the enum: Vertex
// is 2 and picks the third name. The index is not range checked, so p must be a declared
// enumerator.
auto provider_name(Provider p) -> std::string_view { return PROVIDER_NAMES[std::size_t(p)]; }

void write_provider(json::Writer& w, Provider p) { json::write_enum(w, PROVIDER_NAMES, p); }
auto read_provider(json::Reader& r) -> Provider {
  return json::read_enum<Provider>(r, PROVIDER_NAMES, "enum Provider");
}

void write_provider_settings(json::Writer& w, const ProviderSettings& s) { json::write_record(w, s); }
auto read_provider_settings(json::Reader& r) -> ProviderSettings { return json::read_record<ProviderSettings>(r); }

}  // namespace tarnwick_core::provider
