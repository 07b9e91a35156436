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

/** All nine, in host index order. */
inline constexpr const char* all[] = { driveKnob, distruktSlider, intrimKnob, outtrimKnob, drymixKnob,
                                       lpKnob, hpKnob, overDriveButton, AGButton };
} // namespace ParameterIds

/** The two preset properties carried by the state tree, next to the parameters. */
namespace StateIds
{
inline constexpr const char* stateType = "KT9W";
inline constexpr const char* currentPreset = "Current_Selected_Preset";
inline constexpr const char* presetModified = "Preset_Has_Been_Modified";
inline constexpr const char* parameterType = "PARAM";
inline constexpr const char* parameterId = "id";
inline constexpr const char* parameterValue = "value";
} // namespace StateIds
