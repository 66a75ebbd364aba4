#include "moxel_editor.h"
