/*
 * Applies a partial change to a settings record in memory by walking a section's table and its
 * patch table side by side. Nothing is validated or stored here.
 */
#include "config/settings_patch.h"

#include <tuple>
#include <utility>

namespace tv::config {
namespace {

// The patch tables list the same members in the same order as the settings tables, so members pair by index.
template <class Section, class Patch>
void apply_section(Section& section, const std::optional<Patch>& patch) {
  if (!patch) return;
  const auto section_fields = json_record(json::RecordTag<Section>{}).fields;
  const auto patch_fields = json_record(json::RecordTag<Patch>{}).fields;
  // Only the count is checked. Two members of one type listed in a different order would still
  // compile, and each value would land in the other's field.
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(section_fields)>> ==
                std::tuple_size_v<std::remove_cvref_t<decltype(patch_fields)>>);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       const auto& given = (*patch).*(std::get<I>(patch_fields).member);
       // This tests presence, not value: a given false, 0 or empty list overwrites the stored one.
       if (given) section.*(std::get<I>(section_fields).member) = *given;
     }()),
     ...);
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(patch_fields)>>>{});
}

}  // namespace

Result<SettingsPatch> read_settings_patch(const nlohmann::json& value) { return json::read_as<SettingsPatch>(value); }

void apply_settings_patch(UserSettings& settings, const SettingsPatch& patch) {
  apply_section(settings.general, patch.general);
  apply_section(settings.proxy, patch.proxy);
  apply_section(settings.tun, patch.tun);
  apply_section(settings.ui, patch.ui);
}

}  // namespace tv::config
