/*
 * Gives the program's title and version as two separate literals to change together.
 */
#pragma once

namespace hw {

inline constexpr const char* kProgramTitle = "Hostwarden V3.03";
inline constexpr const char* kProgramVersion = "3.03";

}  // namespace hw
