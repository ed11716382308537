// Random stored bytes, types, capacities, forms and defaults through the
// string getters and the list operations, checked against the rules every
// outcome must keep: nothing outside a buffer is touched, a size query is
// enough to read, the allocating getter agrees with the buffer getter, and a
// list holds exactly the strings of its multi-string.
#include <stddef.h>
#include <string.h>

#include <random>

#include "support/store_test.h"
#include "support/string_list_check.h"

namespace {

const DWORD kSession = 7;
const BYTE kGuard = 0xcc;
const size_t kGuardBytes = 16;
const DWORD kListCountBytes = static_cast<DWORD>(offsetof(SettingStringList, strings));

struct Trial {
    Bytes primary;
    DWORD primaryType;
    BOOL hasPrimary;
    Bytes defaults;
    DWORD defaultsType;
    BOOL hasDefaults;
    Bytes builtIn;
    BOOL hasBuiltIn;
    DWORD form;
};

struct BufferRead {
    DWORD result;
    DWORD cbSize;
    DWORD source;
    Bytes bytes;
    BOOL guardIntact;
};

BufferRead ReadIntoBuffer(const Trial& trial, DWORD capacity, BOOL nullBuffer)
{
    Bytes storage(capacity + kGuardBytes, kGuard);
    BufferRead read = {};
    read.cbSize = capacity;
    read.result = GetSettingString(
        KEY_SCOPE_CONNECTION, 0, kSession, TEXT(""), TEST_SESSION_ROOT, NULL, TEXT("Fuzz"),
        trial.hasBuiltIn ? trial.builtIn.data() : NULL, static_cast<DWORD>(trial.builtIn.size()),
        nullBuffer ? NULL : storage.data(), &read.cbSize, &read.source,
        trial.form == STRING_FORM_LIST ? STRING_FORM_MULTI : trial.form);
    read.guardIntact = TRUE;
    for (size_t i = capacity; i < storage.size(); ++i) {
        read.guardIntact = read.guardIntact && storage[i] == kGuard;
    }
    if (read.result == ERROR_SUCCESS && read.cbSize <= capacity) {
        read.bytes.assign(storage.begin(), storage.begin() + read.cbSize);
    }
    return read;
}

// The strings before the first empty one, never reading past cb bytes.
Bytes RandomBytes(std::mt19937& random, size_t maxSize)
{
    Bytes bytes(random() % (maxSize + 1));
    for (BYTE& b : bytes) {
        // Mostly small values, so that NUL units and short strings are common.
        b = static_cast<BYTE>(random() % 3 == 0 ? 0 : random() % 4 == 0 ? random() : 0x61 + random() % 3);
    }
    return bytes;
}

class StringFuzzTest : public StoreTest {};

TEST_F(StringFuzzTest, OutcomesKeepTheirRules)
{
    std::mt19937 random(20261222);
    const DWORD types[] = {REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_BINARY, REG_NONE, REG_DWORD};
    const int trials = 150;
    for (int n = 0; n < trials; ++n) {
        Trial trial = {};
        trial.hasPrimary = random() % 3 != 0;
        trial.primary = RandomBytes(random, 24);
        trial.primaryType = types[random() % 6];
        trial.hasDefaults = random() % 2 != 0;
        trial.defaults = RandomBytes(random, 24);
        trial.defaultsType = types[random() % 6];
        trial.hasBuiltIn = random() % 4 != 0;
        trial.builtIn = RandomBytes(random, 12);
        trial.form = random() % 3;
        SCOPED_TRACE(testing::Message() << "trial " << n);

        DeleteTestTrees();
        if (trial.hasPrimary) {
            ASSERT_EQ(PutValue(TEST_SESSION7_KEY, TEXT("Fuzz"), trial.primaryType,
                               trial.primary.data(), static_cast<DWORD>(trial.primary.size())),
                      ERROR_SUCCESS);
        }
        if (trial.hasDefaults) {
            ASSERT_EQ(PutValue(TEST_DEFAULTS_KEY, TEXT("Fuzz"), trial.defaultsType,
                               trial.defaults.data(), static_cast<DWORD>(trial.defaults.size())),
                      ERROR_SUCCESS);
        }

        // Any capacity: nothing outside the buffer, only 0 or 234.
        DWORD capacity = random() % 40;
        BufferRead any = ReadIntoBuffer(trial, capacity, capacity == 0 && random() % 2 == 0);
        EXPECT_TRUE(any.guardIntact);
        EXPECT_TRUE(any.result == ERROR_SUCCESS || any.result == ERROR_MORE_DATA) << any.result;
        if (any.result == ERROR_SUCCESS && capacity != 0) {
            EXPECT_LE(any.cbSize, capacity);
        }

        // A size query, then reads with the size each answer gives, reach
        // the value within a few retries (a marker larger than the default
        // is itself asked for first; a missing terminator adds one more),
        // except for a plain built-in default that does not fit its own size.
        BufferRead query = ReadIntoBuffer(trial, 0, TRUE);
        ASSERT_EQ(query.result, 0u);
        BufferRead read = ReadIntoBuffer(trial, query.cbSize, FALSE);
        for (int retry = 0; retry < 3 && read.result == ERROR_MORE_DATA &&
                            read.cbSize > static_cast<DWORD>(read.bytes.size() + 0) &&
                            read.source == VALUE_SOURCE_PRIMARY;
             ++retry) {
            read = ReadIntoBuffer(trial, read.cbSize, FALSE);
        }
        EXPECT_TRUE(read.guardIntact);
        EXPECT_EQ(read.source, query.source);
        const BOOL builtInCut = read.source >= VALUE_SOURCE_SUPPRESSED &&
                                read.source != VALUE_SOURCE_DEFAULTS && trial.hasBuiltIn &&
                                trial.form == STRING_FORM_PLAIN;
        if (!builtInCut) {
            EXPECT_EQ(read.result, 0u);
        }
        if (read.result != ERROR_SUCCESS) {
            continue;
        }

        // The allocating getter finds the same value.
        void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(1));
        DWORD cbSize = 0;
        DWORD source = 0xdeadbeef;
        DWORD result = GetSettingStringAlloc(
            KEY_SCOPE_CONNECTION, 0, kSession, TEXT(""), TEST_SESSION_ROOT, NULL, TEXT("Fuzz"),
            trial.hasBuiltIn ? trial.builtIn.data() : NULL,
            static_cast<DWORD>(trial.builtIn.size()), &buffer, &cbSize, &source, trial.form);
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(source, read.source);
        const BOOL builtInList = source != VALUE_SOURCE_PRIMARY &&
                                 source != VALUE_SOURCE_DEFAULTS && trial.form == STRING_FORM_LIST;
        if (!builtInList) {
            EXPECT_EQ(cbSize, read.cbSize);
        }
        if (buffer == NULL) {
            continue;
        }
        if (trial.form == STRING_FORM_LIST) {
            EXPECT_EQ(StringListFault(buffer, read.bytes), "");
        } else if (builtInCut) {
            // A plain default is copied as a string: only its units up to the
            // terminator are defined in the caller's buffer.
            EXPECT_EQ(WString(static_cast<const WCHAR*>(buffer)),
                      WString(reinterpret_cast<const WCHAR*>(read.bytes.data())));
        } else {
            const BYTE* bytes = static_cast<const BYTE*>(buffer);
            EXPECT_EQ(Bytes(bytes, bytes + cbSize), read.bytes);
        }
        EXPECT_EQ(FreeSettingBuffer(buffer), 0u);
    }
}

TEST_F(StringFuzzTest, ListOperationsAgreeOnRandomBytes)
{
    std::mt19937 random(7);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(testing::Message() << "trial " << n);
        Bytes multi = RandomBytes(random, 40);
        DWORD cbHeader = 0;
        DWORD cbList = MeasureSettingStringList(multi.data(), static_cast<DWORD>(multi.size()),
                                                &cbHeader);
        const size_t count = ListedStrings(multi).size();
        EXPECT_EQ(cbHeader, kListCountBytes + count * sizeof(WCHAR*));
        ASSERT_EQ(cbList, cbHeader + multi.size() + 16);
        // A block of exactly the measured size, so a write past it shows.
        std::vector<void*> block((cbList + sizeof(void*) - 1) / sizeof(void*) + 1);
        BYTE* bytes = reinterpret_cast<BYTE*>(block.data());
        memset(bytes, 0, cbList);
        memset(bytes + cbList, kGuard, block.size() * sizeof(void*) - cbList);
        EXPECT_EQ(BuildSettingStringList(multi.data(), static_cast<DWORD>(multi.size()), cbHeader,
                                         reinterpret_cast<SettingStringList*>(bytes)),
                  0u);
        EXPECT_EQ(StringListFault(bytes, multi), "");
        for (size_t i = cbList; i < block.size() * sizeof(void*); ++i) {
            ASSERT_EQ(bytes[i], kGuard);
        }
    }
}

}  // namespace
