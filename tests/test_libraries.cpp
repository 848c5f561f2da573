// What the core brings into a process: the command line and these tests start
// without loading any part of Qt.
#include <gtest/gtest.h>

#include "core/os_error.h"
#include "support/loaded_libraries.h"

using lockwren::testing::loaded_library_starting;

TEST(CoreLibraries, LoadNoQt) {
    // Something from the core runs, so that its libraries are surely in.
    EXPECT_FALSE(lockwren::core::quote_path("caf\xC3\xA9").empty());
    EXPECT_EQ(loaded_library_starting("libQt"), "");
    EXPECT_NE(loaded_library_starting("libicuuc"), "");
}
