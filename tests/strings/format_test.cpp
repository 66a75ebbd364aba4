#include "tests/strings/strings_fixture.h"
