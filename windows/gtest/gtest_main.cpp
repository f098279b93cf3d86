// The main of every GoogleTest program of the Windows builds: the usual run,
// then the closing line that run-in-wine.sh demands ("N passed, M failed"),
// since Wine can end with status 0 without having run the program at all.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A test list is read by CTest's test discovery: nothing may follow it.
    if (!GTEST_FLAG_GET(list_tests)) {
        const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
        std::printf("%d passed, %d failed\n", unit.successful_test_count(), unit.failed_test_count());
    }
    return status;
}
