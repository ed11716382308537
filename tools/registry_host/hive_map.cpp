// A reader's hive, mapped instead of copied: a reader parses the file once
// and keeps none of it, so reading it into a buffer of its own only zeroes
// and copies pages (a fifth of the read floor at 5,000 sessions). Writers
// keep their copy, which the save splices from.
//
// A mapped file that someone cuts short (our writers never do: they replace
// the hive whole) faults a read past its new end with SIGBUS. The handler
// puts zero pages over the whole mapping and lets the reader run on to its
// end; the reading is then void, and the caller reads the file again.
#include "tools/registry_host/hive.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>

namespace registry_host {

namespace {

std::atomic<char*> g_mapped{nullptr};
size_t g_mappedLength = 0;
volatile sig_atomic_t g_cutShort = 0;
struct sigaction g_previousAction;

void OnBusError(int, siginfo_t* info, void*)
{
    char* const base = g_mapped.load();
    char* const at = static_cast<char*>(info->si_addr);
    if (base != nullptr && at >= base && at < base + g_mappedLength &&
        mmap(base, g_mappedLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
        g_cutShort = 1;
        return;
    }
    // A fault of anything else: the access is retried under the action there was.
    sigaction(SIGBUS, &g_previousAction, nullptr);
}

// The mapping and the handler, for the time of one reading.
class Mapped {
public:
    Mapped(int fd, size_t length) : length_(length)
    {
        void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (base == MAP_FAILED) {
            return;
        }
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        g_mappedLength = length;
        g_cutShort = 0;
        g_mapped.store(static_cast<char*>(base));
        if (sigaction(SIGBUS, &action, &g_previousAction) != 0) {
            g_mapped.store(nullptr);
            munmap(base, length);
            return;
        }
        base_ = static_cast<char*>(base);
    }
    ~Mapped()
    {
        if (base_ != nullptr) {
            sigaction(SIGBUS, &g_previousAction, nullptr);
            g_mapped.store(nullptr);
            munmap(base_, length_);
        }
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    const char* Base() const { return base_; }

private:
    char* base_ = nullptr;
    size_t length_;
};

}  // namespace

bool ReadMapped(int fd, const std::function<void(std::string_view)>& read)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        return false;
    }
    const Mapped mapped(fd, static_cast<size_t>(info.st_size));
    if (mapped.Base() == nullptr) {
        return false;
    }
    try {
        read(std::string_view(mapped.Base(), static_cast<size_t>(info.st_size)));
    } catch (...) {
        // What a reading of zeros gave up on is as void as what it gave.
        if (g_cutShort) {
            return false;
        }
        throw;
    }
    return !g_cutShort;
}

}  // namespace registry_host
