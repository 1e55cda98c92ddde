// Runner of the Windows test program: GoogleTest's, with a closing line
// "windows: N passed, N failed" that scripts and CI read.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (!GTEST_FLAG_GET(list_tests)) {
        const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
        std::printf("windows: %d passed, %d failed\n", unit.successful_test_count(),
                    unit.failed_test_count());
    }
    return status;
}
