#include "tests/ascor/support.h"
