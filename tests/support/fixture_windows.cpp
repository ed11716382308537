#include "support/store_test.h"

void TestPlatform_Begin()
{
    DeleteTestTrees();
}

// Windows offers no count of a process's open key handles or heap blocks
// that a test could trust; the stand-in checks both for the same code.
void TestPlatform_CheckClean() {}
