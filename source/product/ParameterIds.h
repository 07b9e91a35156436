#pragma once

/** The nine parameter IDs. Hosts store automation and sessions under these strings (and
    numbers derived from them), so they never change; every other file refers to them here. */
namespace ParameterIds
{
inline constexpr const char* driveKnob = "driveKnob";
inline constexpr const char* distruktSlider = "distruktSlider";
inline constexpr const char* intrimKnob = "intrimKnob";
inline constexpr const char* outtrimKnob = "outtrimKnob";
inline constexpr const char* drymixKnob = "drymixKnob";
inline constexpr const char* lpKnob = "lpKnob";
inline constexpr const char* hpKnob = "hpKnob";
inline constexpr const char* overDriveButton = "overDriveButton";
inline constexpr const char* AGButton = "AGButton";
} // namespace ParameterIds

/** The state tree's type and the two preset properties it carries next to the parameters. The type
    reads like the product's name but is part of the saved format: sessions and presets carry it,
    so it stays even if the product were renamed. */
namespace StateIds
{
inline constexpr const char* stateType = "KT9W";
inline constexpr const char* currentPreset = "Current_Selected_Preset";
inline constexpr const char* presetModified = "Preset_Has_Been_Modified";
inline constexpr const char* parameterType = "PARAM";
inline constexpr const char* parameterId = "id";
inline constexpr const char* parameterValue = "value";
} // namespace StateIds
