/*
 * Builds and destroys one EntryFixture, failing if either step throws.
 */
#include <gtest/gtest.h>
#include "support/entry_fixture.h"
TEST(Smoke, Builds) { pelvoro::testing::EntryFixture f; SUCCEED(); }
