#include "tests/operators/relops_fixture.h"
