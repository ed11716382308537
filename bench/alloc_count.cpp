#include "bench/alloc_count.h"

#include <stddef.h>
#include <stdlib.h>

#include <new>

// The C library's allocator under its own names, so that the wrappers below
// stay one allocator with it: memory from either may be freed by either.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

namespace {

// Zero-initialised and in the executable's static TLS block: reachable from
// inside malloc on every thread without allocating.
thread_local uint64_t t_news = 0;
thread_local uint64_t t_mallocs = 0;

void* NewBlock(size_t size)
{
    ++t_news;
    void* block = malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* NewAlignedBlock(size_t size, std::align_val_t alignment)
{
    ++t_news;
    ++t_mallocs;
    const size_t align = static_cast<size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t rounded = (size + align - 1) / align * align;
    void* block = aligned_alloc(align, rounded != 0 ? rounded : align);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

AllocCounts ThreadAllocCounts(void)
{
    AllocCounts counts = {t_news, t_mallocs};
    return counts;
}

extern "C" void* malloc(size_t size) noexcept
{
    ++t_mallocs;
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) noexcept
{
    ++t_mallocs;
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) noexcept
{
    ++t_mallocs;
    return __libc_realloc(block, size);
}

extern "C" void free(void* block) noexcept
{
    __libc_free(block);
}

void* operator new(size_t size)
{
    return NewBlock(size);
}

void* operator new[](size_t size)
{
    return NewBlock(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return NewAlignedBlock(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return NewAlignedBlock(size, alignment);
}

void operator delete(void* block) noexcept
{
    free(block);
}

void operator delete[](void* block) noexcept
{
    free(block);
}

void operator delete(void* block, size_t) noexcept
{
    free(block);
}

void operator delete[](void* block, size_t) noexcept
{
    free(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    free(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    free(block);
}

void operator delete(void* block, size_t, std::align_val_t) noexcept
{
    free(block);
}

void operator delete[](void* block, size_t, std::align_val_t) noexcept
{
    free(block);
}
