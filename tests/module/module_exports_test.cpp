// The module's export table as the Windows loader sees it: two functions, by
// name and by ordinal, and nothing else.
#include <algorithm>
#include <string>
#include <vector>

#include "support/module_loader.h"
#include "support/store_test.h"

namespace {

// Checks the exports of tolvane.dll from three sides. GetProcAddress must give the same two
// addresses by name and by ordinal, and they must match the pointers LoadModuleExports fills in; a
// run of other names and ordinals must give nothing; and the table is walked in the mapped image
// to count what it holds. The fixture keeps the module loaded from SetUp to TearDown, because the
// addresses and the image are only valid while it is. Function pointers pass through void* so that
// they compare and print alike.
void* Address(HMODULE module, LPCSTR nameOrOrdinal)
{
    return reinterpret_cast<void*>(GetProcAddress(module, nameOrOrdinal));
}

class ModuleExportsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        module_ = LoadLibraryW(L"tolvane.dll");
        ASSERT_NE(nullptr, module_);
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp still leads here, so the handle may be NULL.
        if (module_ != NULL) {
            FreeLibrary(module_);
        }
        StoreTest::TearDown();
    }

    HMODULE module_ = NULL;
};

TEST_F(ModuleExportsTest, ByNameAndByOrdinal)
{
    void* serialNumber = Address(module_, "Tolvane_GetSerialNumber");
    void* serialNumber2 = Address(module_, "Tolvane_GetSerialNumber2");
    ASSERT_NE(nullptr, serialNumber);
    ASSERT_NE(nullptr, serialNumber2);
    EXPECT_NE(serialNumber, serialNumber2);
    EXPECT_EQ(serialNumber, Address(module_, MAKEINTRESOURCEA(2)));
    EXPECT_EQ(serialNumber2, Address(module_, MAKEINTRESOURCEA(1)));

    ModuleExports exports = {};
    ASSERT_TRUE(LoadModuleExports(&exports));
    EXPECT_EQ(serialNumber, reinterpret_cast<void*>(exports.getSerialNumber));
    EXPECT_EQ(serialNumber2, reinterpret_cast<void*>(exports.getSerialNumber2));

    // Called through its ordinal, the second export still only refuses.
    TOLVANE_GET_SERIAL_NUMBER2 byOrdinal = reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER2>(
        reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))));
    ASSERT_NE(nullptr, byOrdinal);
    // A marker value, so that an error code left by an earlier call cannot pass for the one the
    // export must set.
    SetLastError(12345);
    EXPECT_EQ(0u, byOrdinal(7));
    EXPECT_EQ(DWORD(ERROR_NOT_SUPPORTED), GetLastError());
}

TEST_F(ModuleExportsTest, NothingElseResolves)
{
    // Ordinals 1 and 2 are the real exports, so the search starts right after them.
    for (WORD ordinal = 3; ordinal <= 64; ++ordinal) {
        SCOPED_TRACE(testing::Message() << "ordinal " << ordinal);
        EXPECT_EQ(nullptr, Address(module_, MAKEINTRESOURCEA(ordinal)));
    }
    // The names with @ are stdcall decorations: the number is the size of the arguments in bytes,
    // 0 for none and 4 for one DWORD.
    const char* const names[] = {
        "DllMain",
        "GetCallerSessionId",
        "BuildSettingKeyPath",
        "GetSettingDword",
        "GetSettingFlag",
        "RegReadDword",
        "SessionInfo_GetClientHardwareId",
        "_Tolvane_GetSerialNumber@0",
        "Tolvane_GetSerialNumber@0",
        "Tolvane_GetSerialNumber2@4",
        "StringCchCopyW",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, Address(module_, name));
    }
}

// Read from the image itself, so that an export nobody thought to ask for
// shows as well.
TEST_F(ModuleExportsTest, ExportTableHoldsExactlyTheTwo)
{
    // A module handle is the address the image is mapped at, so the relative addresses in its
    // headers become pointers by adding them to base.
    const BYTE* base = reinterpret_cast<const BYTE*>(module_);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(IMAGE_DOS_SIGNATURE, dos->e_magic);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    ASSERT_EQ(DWORD(IMAGE_NT_SIGNATURE), nt->Signature);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(0u, directory.VirtualAddress);
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);

    const DWORD* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    DWORD present = 0;
    // NumberOfFunctions counts slots, and a gap between ordinals is a slot holding 0, so only the
    // filled ones are counted.
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
        if (functions[i] != 0) {
            ++present;
        }
    }
    EXPECT_EQ(2u, present);
    ASSERT_EQ(2u, exports->NumberOfNames);

    const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const WORD* nameOrdinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    std::vector<std::pair<std::string, DWORD>> byName;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // The ordinal table holds indexes into the function table, not ordinals: with a Base of 1,
        // index 1 is ordinal 2.
        byName.emplace_back(reinterpret_cast<const char*>(base + names[i]),
                            exports->Base + nameOrdinals[i]);
    }
    std::sort(byName.begin(), byName.end());
    const std::vector<std::pair<std::string, DWORD>> expected = {
        {"Tolvane_GetSerialNumber", 2}, {"Tolvane_GetSerialNumber2", 1}};
    EXPECT_EQ(expected, byName);
}

}  // namespace
