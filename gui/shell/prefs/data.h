// Preferences of the Data page (the symbol editor's views).
#ifndef MXRUN_PREFS_DATA_H
#define MXRUN_PREFS_DATA_H

#include "prefs/pref.h"

namespace pref {

// Holds the fallbacks for how the symbol editor shows values: a precision of 6, cells 100 wide and
// 30 high, and one number format out of four.
inline constexpr NumberPref MtxPrecision{"MtxPrecision", 6};
inline constexpr IntPref MtxCellHeight{"MtxCellHeight", 30};
inline constexpr IntPref MtxCellWidth{"MtxCellWidth", 100};
// Of the four format flags only this one falls back to true; keep it that way when changing the
// default.
inline constexpr BoolPref MtxDecFormat{"MtxDecFormat", true};
inline constexpr BoolPref MtxSciFormat{"MtxSciFormat", false};
inline constexpr BoolPref MtxHexFormat{"MtxHexFormat", false};
inline constexpr BoolPref MtxChrFormat{"MtxChrFormat", false};
inline constexpr BoolPref MtxFitToWidth{"MtxFitToWidth", false};

}  // namespace pref

#endif
