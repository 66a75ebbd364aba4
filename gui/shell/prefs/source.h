// Preferences of the Source page.
#ifndef MXRUN_PREFS_SOURCE_H
#define MXRUN_PREFS_SOURCE_H

#include "prefs/pref.h"

namespace pref {

// Describes the source editor's behaviour and its palette as typed constants. Numbers and booleans
// come first, then the colours, whose fallbacks are text and not colour objects, which lets them
// stay compile-time constants.
inline constexpr NumberPref SrcTabSize{"SrcTabSize", 4};
inline constexpr BoolPref SrcAutoIndent{"SrcAutoIndent", true};
inline constexpr BoolPref SrcLineNumbers{"SrcLineNumbers", true};
inline constexpr BoolPref SrcLineHighlight{"SrcLineHighlight", true};
// Four flags for one choice: only SrcAutocompleteAll falls back to true, so a new default needs
// two edits.
inline constexpr BoolPref SrcAutocompleteNone{"SrcAutocompleteNone", false};
inline constexpr BoolPref SrcAutocompleteCurrent{"SrcAutocompleteCurrent", false};
inline constexpr BoolPref SrcAutocompleteMxLib{"SrcAutocompleteMxLib", false};
inline constexpr BoolPref SrcAutocompleteAll{"SrcAutocompleteAll", true};
// The same grey as DbgColorCurrentLineFactory, but held as a separate literal, so changing one
// leaves the other as it is.
inline constexpr ColorPref SrcColorCurrentLine{"SrcColorCurrentLine", "#e6e6e6"};
inline constexpr ColorPref SrcColorForeground{"SrcColorForeground", "#808080"};
inline constexpr ColorPref SrcColorBackground{"SrcColorBackground", "#ffffff"};
inline constexpr ColorPref SrcColorKeywords{"SrcColorKeywords", "#0000ff"};
inline constexpr ColorPref SrcColorComments{"SrcColorComments", "#007f00"};
inline constexpr ColorPref SrcColorNumbers{"SrcColorNumbers", "#00007f"};
inline constexpr ColorPref SrcColorOperator{"SrcColorOperator", "#000000"};
inline constexpr ColorPref SrcColorStrings{"SrcColorStrings", "#7f007f"};
inline constexpr ColorPref SrcColorPreProcessor{"SrcColorPreProcessor", "#7f7f00"};
inline constexpr ColorPref SrcColorIdentifier{"SrcColorIdentifier", "#3a3935"};
// Every colour fallback is written as # and six hex digits, the form in which the store keeps
// colours.
inline constexpr ColorPref SrcColorSelBackground{"SrcColorSelBackground", "#c0c0c0"};

}  // namespace pref

#endif
