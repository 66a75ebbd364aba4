// Preferences of the Compile Options page: the engine's compile options.
#ifndef MXRUN_PREFS_OPTIONS_H
#define MXRUN_PREFS_OPTIONS_H

#include "prefs/pref.h"

namespace pref {

// Gives the fallback of each compile option as a separate boolean, so every option has its own
// key. Most stand alone, but the trace flags at the end form one choice.
inline constexpr BoolPref OptUserLib{"OptUserLib", true};
inline constexpr BoolPref OptMoxelLib{"OptMoxelLib", true};
inline constexpr BoolPref OptAutoLoad{"OptAutoLoad", true};
inline constexpr BoolPref OptAutoDelete{"OptAutoDelete", true};
inline constexpr BoolPref OptTranslate{"OptTranslate", false};
// Falls back to true although OptTranslate falls back to false; the two are stored independently.
inline constexpr BoolPref OptTranslateTrack{"OptTranslateTrack", true};
inline constexpr BoolPref OptLineDebug{"OptLineDebug", true};
inline constexpr BoolPref OptDeclareWarn{"OptDeclareWarn", false};
// Of the four trace flags only this one falls back to true, so an empty store means no tracing.
inline constexpr BoolPref OptTraceOff{"OptTraceOff", true};
inline constexpr BoolPref OptTraceFile{"OptTraceFile", false};
inline constexpr BoolPref OptTraceLine{"OptTraceLine", false};
inline constexpr BoolPref OptTraceSymbol{"OptTraceSymbol", false};

}  // namespace pref

#endif
