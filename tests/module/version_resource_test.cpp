// The version resource of tolvane.dll as Windows reads it (the version API,
// as Explorer's properties page and Windows Installer do): the fixed file and
// product versions and the strings of the U.S. English block.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// Reads the version resource of tolvane.dll and compares it with the version and text macros the
// build defines. SetUp loads the whole resource into info_, and both tests query that buffer with
// VerQueryValueW, which hands back pointers into it, so info_ must stay unchanged while they are
// in use. Widen turns the narrow macros into wide strings for the comparison.
std::wstring Widen(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

class VersionResourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeW(L"tolvane.dll", &handle);
        ASSERT_NE(0u, size) << "no version resource, error " << GetLastError();
        info_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(L"tolvane.dll", 0, size, info_.data()));
    }

    std::wstring String(const wchar_t* name)
    {
        // 0409 is U.S. English and 04B0 is code page 1200, Unicode, both in hexadecimal.
        std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info_.data(), path.c_str(), &value, &length) || length == 0) {
            // A visible marker makes a missing string fail its comparison with a readable message.
            return L"<missing>";
        }
        return std::wstring(static_cast<const wchar_t*>(value));
    }

    std::vector<BYTE> info_;
};

TEST_F(VersionResourceTest, FixedVersionsAreTheProjectVersion)
{
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
    // MAKELONG takes the low word first, so version 2.3.4 gives 0x00020003 here and 0x00040000
    // below.
    const DWORD high = MAKELONG(TOLVANE_VERSION_MINOR, TOLVANE_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, TOLVANE_VERSION_PATCH);
    EXPECT_EQ(high, fixed->dwFileVersionMS);
    EXPECT_EQ(low, fixed->dwFileVersionLS);
    EXPECT_EQ(high, fixed->dwProductVersionMS);
    EXPECT_EQ(low, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);
    EXPECT_EQ(static_cast<DWORD>(VOS_NT_WINDOWS32), fixed->dwFileOS);
    // Only the bits set in the mask are meaningful, so flags outside it are ignored.
    EXPECT_EQ(0u, fixed->dwFileFlags & fixed->dwFileFlagsMask);
}

TEST_F(VersionResourceTest, Strings)
{
    // The strings show four parts; the last is the 0 in the low word of the fixed version.
    const std::wstring version = Widen(TOLVANE_VERSION ".0");
    struct Row {
        const wchar_t* name;
        std::wstring expected;
    } rows[] = {
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"FileDescription", Widen(TOLVANE_FILE_DESCRIPTION)},
        {L"ProductName", Widen(TOLVANE_PRODUCT_NAME)},
        {L"OriginalFilename", L"tolvane.dll"},
        {L"InternalName", L"tolvane"},
        {L"CompanyName", Widen(TOLVANE_COMPANY_NAME)},
        {L"LegalCopyright", Widen(TOLVANE_LEGAL_COPYRIGHT)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + wcslen(row.name)));
        EXPECT_EQ(row.expected, String(row.name));
    }
}

}  // namespace
