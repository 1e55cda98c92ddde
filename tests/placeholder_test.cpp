/*
 * Passes without checking anything, so it shows only that the test program and the fixture header
 * build and run.
 */
#include "support/sim_fixture.h"
TEST(Skeleton, Builds) { SUCCEED(); }
