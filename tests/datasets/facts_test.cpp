#include "tests/datasets/ds_fixture.h"
