// Preferences of the General and Command pages.
#ifndef MXRUN_PREFS_COMMAND_H
#define MXRUN_PREFS_COMMAND_H

#include "prefs/pref.h"

namespace pref {

// Gives each setting its key, its kind and the value used until something is stored, as constants
// fixed at compile time. The kind, say NumberPref or BoolPref, is part of the type, so code that
// takes one kind cannot be handed another. Two groups of booleans stand for a single choice each.
inline constexpr NumberPref CmdBufferSize{"CmdBufferSize", 20000};
inline constexpr BoolPref CmdTimestampEnabled{"CmdTimestampEnabled", true};
inline constexpr TextPref CmdMoxelHome{"CmdMoxelHome", ""};
inline constexpr BoolPref CmdSwitchPageOnExecute{"CmdSwitchPageOnExecute", false};
inline constexpr BoolPref CmdInputAutocomplete{"CmdInputAutocomplete", true};
// Four separate booleans describe one choice, and their types do not tie them together. Exactly
// one fallback is true, here the left, so moving the default means changing two lines.
inline constexpr BoolPref CmdNavTabPosTop{"CmdNavTabPosTop", false};
inline constexpr BoolPref CmdNavTabPosLeft{"CmdNavTabPosLeft", true};
inline constexpr BoolPref CmdNavTabPosRight{"CmdNavTabPosRight", false};
inline constexpr BoolPref CmdNavTabPosBottom{"CmdNavTabPosBottom", false};
inline constexpr BoolPref CmdSoundWaitForInput{"CmdSoundWaitForInput", false};
inline constexpr BoolPref CmdSoundError{"CmdSoundError", false};
inline constexpr BoolPref CmdSoundEndJob{"CmdSoundEndJob", false};
// One choice again, spread over three flags, with only the first falling back to true.
inline constexpr BoolPref CmdSaveRunNone{"CmdSaveRunNone", true};
inline constexpr BoolPref CmdSaveRunCurrentFile{"CmdSaveRunCurrentFile", false};
inline constexpr BoolPref CmdSaveRunAll{"CmdSaveRunAll", false};

}  // namespace pref

#endif
