// Preferences of the Debug page.
#ifndef MXRUN_PREFS_DEBUG_H
#define MXRUN_PREFS_DEBUG_H

#include "prefs/pref.h"

namespace pref {

// Factory Defaults gives DbgColorCurrentLineFactory, not the value of an
// absent key.
inline constexpr ColorPref DbgColorCurrentLine{"DbgColorCurrentLine", "#ffff00"};
inline constexpr const char *DbgColorCurrentLineFactory = "#e6e6e6";

}  // namespace pref

#endif
