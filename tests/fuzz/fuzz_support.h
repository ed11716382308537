// Pieces shared by the store's fuzz harnesses: the input read as a stream of
// choices, a check that stops the run with a message, and the registry's
// exact contents at a key, read around the store.
#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/test_controls.h"
#include "session_store/session_info.h"

typedef std::vector<BYTE> Bytes;
typedef std::basic_string<WCHAR> WString;

// Stops the run: libFuzzer keeps the input that did it.
[[noreturn]] void FuzzFail(const char* what, int line);
#define FUZZ_CHECK(condition)                    \
    do {                                         \
        if (!(condition)) {                      \
            FuzzFail(#condition, __LINE__);      \
        }                                        \
    } while (0)

// Reads choices from the input; past its end every choice is 0.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t Word()
    {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = word << 8 | Byte();
        }
        return word;
    }
    // 0 to count - 1.
    uint32_t Choice(uint32_t count) { return count <= 1 ? 0 : Byte() % count; }
    bool Bool() { return (Byte() & 1) != 0; }
    Bytes Take(size_t count)
    {
        Bytes bytes;
        while (count-- > 0 && pos_ < size_) {
            bytes.push_back(data_[pos_++]);
        }
        return bytes;
    }
    template <typename T, size_t N>
    const T& Pick(const T (&options)[N])
    {
        return options[Choice(N)];
    }
    bool AtEnd() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The keys the harnesses write and the store reads (below HKEY_LOCAL_MACHINE).
#define FUZZ_SESSION_ROOT TEXT("Software\\Velmora\\Orn\\Session")
#define FUZZ_OTHER_DEFAULTS_ROOT TEXT("Software\\Velmora\\Other")

// Writes one raw value, creating the key; the registry's result.
LSTATUS FuzzPutValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const Bytes& bytes);

// A value as stored, read with the registry functions directly.
struct StoredValue {
    bool present = false;
    DWORD type = 0;
    Bytes bytes;
};
StoredValue ReadStoredValue(LPCWSTR keyPath, LPCWSTR valueName);

// No key handle open, no heap block live.
void CheckPlatformIdle();

// A result of GetSettingString or GetSettingStringAlloc that claims success
// is consistent with what the registry held: a value from a key starts with
// that key's bytes, a session value is no marker, a suppressed one is.
// data/cbData: what the caller got (NULL for a size query or no buffer).
void CheckStringAgainstStore(DWORD source, const StoredValue& primary,
                             const StoredValue& defaults, const BYTE* data, DWORD cbData);

#endif  // TESTS_FUZZ_FUZZ_SUPPORT_H
