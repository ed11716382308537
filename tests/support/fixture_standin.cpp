#include "platform/test_controls.h"
#include "support/store_test.h"

void TestPlatform_Begin()
{
    ASSERT_TRUE(PlatformTest_Reset()) << "key handles left open before the test";
}

void TestPlatform_CheckClean()
{
    EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u) << "key handles left open";
    EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u) << "heap blocks not released";
}
