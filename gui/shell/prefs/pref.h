// The kinds of preference: each preference is one typed constant, its key
// below "Preferences/" and its value when the store lacks the key.
#ifndef MXRUN_PREFS_PREF_H
#define MXRUN_PREFS_PREF_H

namespace pref {

struct BoolPref {  // a check box or radio button
    const char *key;
    bool fallback;
};
struct NumberPref {  // a line edit holding a number; stored as its text
    const char *key;
    int fallback;
};
struct IntPref {  // an int member of the dialog (the cell size)
    const char *key;
    int fallback;
};
struct TextPref {  // a line edit holding text
    const char *key;
    const char *fallback;
};
struct ColorPref {  // a colour button; stored as "#rrggbb"
    const char *key;
    const char *fallback;
};

}  // namespace pref

#endif
