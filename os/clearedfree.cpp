// Freed heap is cleared before glibc takes it back. Qt's strings, the dialogs' line
// edits, stdio and the Cryptoki module all free buffers that held a PIN or a key
// without clearing them; glibc's M_PERTURB would not help, as it leaves the small
// blocks that go to the per-thread cache (every PIN's size) untouched. These
// definitions take the place of glibc's free and realloc for the whole process
// (glibc's own calls included).
//
// Only blocks that glibc's own allocator handed out are cleared, and only while it is
// the process's allocator: a preloaded one (jemalloc, glibc's malloc debugging,
// libmemusage) lays its blocks out as it likes, so that neither malloc_usable_size nor
// __libc_free may be used on them. Its blocks go to its own free and realloc unchanged.
//
// Linked into the tool and its memory test only, and left out under the sanitizers,
// which bring allocators of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NK_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define NK_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifndef NK_SANITIZER_ALLOCATOR
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <string.h>

extern "C" {

// glibc's allocator under its exported internal names.
void* __libc_malloc(size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

}  // extern "C"

namespace {

using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, size_t);

enum EAllocator : int { Unknown, Glibc, Preloaded };

std::atomic<int> sAllocator{Unknown};
// The definitions these replace: glibc's, or the preloaded allocator's.
std::atomic<FreeFunction> sNextFree{nullptr};
std::atomic<ReallocFunction> sNextRealloc{nullptr};
// Set while this thread looks the allocator up: the loader's calls may free.
__thread bool tLookingUp = false;

// glibc's first symbol version on x86-64, which its allocator's names carry.
const char kGlibcBase[] = "GLIBC_2.2.5";

const void* objectOf(const void* address)
{
    Dl_info info;
    return address && dladdr(address, &info) ? info.dli_fbase : nullptr;
}

template <typename Function> const void* objectOf(Function* function)
{
    return objectOf(reinterpret_cast<const void*>(function));
}

// The definition of name after this executable, whose own free and realloc are these:
// the one in the allocator's object when there is one. Both the plain and the versioned
// name are looked up, as a preloaded allocator may define either kind (jemalloc plain
// names, glibc's malloc debugging versioned ones that a plain look-up passes by).
void* nextDefinition(const char* name, const void* allocator, const void* libc)
{
    void* const found[] = {dlsym(RTLD_NEXT, name), dlvsym(RTLD_NEXT, name, kGlibcBase)};
    for (void* function : found)
        if (function && objectOf(function) == allocator)
            return function;
    for (void* function : found)
        if (function && objectOf(function) != libc)
            return function;
    return found[0] ? found[0] : found[1];
}

// Which allocator serves the process: glibc's when every entry point that hands out,
// sizes or takes back a block, as the process calls it, is libc's own. The addresses
// of the functions this executable does not define are those its calls are bound to.
int lookUpAllocator()
{
    tLookingUp = true;
    const void* const libc = objectOf(dlsym(RTLD_NEXT, "__libc_free"));
    const void* const allocator = objectOf(&malloc);
    void* const nextFree = nextDefinition("free", allocator, libc);
    void* const nextRealloc = nextDefinition("realloc", allocator, libc);
    const void* const entries[] = {allocator,
                                   objectOf(&calloc),
                                   objectOf(&memalign),
                                   objectOf(&aligned_alloc),
                                   objectOf(&posix_memalign),
                                   objectOf(&valloc),
                                   objectOf(&pvalloc),
                                   objectOf(&malloc_usable_size),
                                   objectOf(nextFree),
                                   objectOf(nextRealloc)};
    bool glibc = libc != nullptr;
    for (const void* object : entries)
        glibc = glibc && object == libc;
    tLookingUp = false;
    // Another allocator whose free or realloc cannot be found: asked again next time.
    if (!glibc && (!nextFree || !nextRealloc))
        return Unknown;
    sNextFree.store(reinterpret_cast<FreeFunction>(nextFree), std::memory_order_relaxed);
    sNextRealloc.store(reinterpret_cast<ReallocFunction>(nextRealloc), std::memory_order_relaxed);
    const int found = glibc ? Glibc : Preloaded;
    sAllocator.store(found, std::memory_order_release);
    return found;
}

// Unknown while this very thread is looking it up, or when it could not be found.
int allocator()
{
    const int known = sAllocator.load(std::memory_order_acquire);
    if (known != Unknown || tLookingUp)
        return known;
    return lookUpAllocator();
}

void clearAndFree(void* block)
{
    explicit_bzero(block, malloc_usable_size(block));
    __libc_free(block);
}

}  // namespace

extern "C" {

void free(void* block)
{
    if (!block)
        return;
    switch (allocator()) {
    case Glibc:
        clearAndFree(block);
        return;
    case Preloaded:
        sNextFree.load(std::memory_order_relaxed)(block);
        return;
    default:
        // No free known to take it (freed during the look-up): the block is left as it is.
        return;
    }
}

// glibc's realloc would free a moved block uncleared: a block that grows is copied
// here; one that shrinks loses its tail cleared and stays where it is.
void* realloc(void* block, size_t size)
{
    const int in = allocator();
    if (in == Preloaded)
        return sNextRealloc.load(std::memory_order_relaxed)(block, size);
    if (in != Glibc) {
        // Whose block it is is not known yet: only a new one can be made.
        if (!block)
            return malloc(size);
        errno = ENOMEM;
        return nullptr;
    }
    if (!block)
        return __libc_malloc(size);
    if (size == 0) {
        clearAndFree(block);
        return nullptr;
    }
    const size_t usable = malloc_usable_size(block);
    if (size <= usable) {
        explicit_bzero(static_cast<char*>(block) + size, usable - size);
        return __libc_realloc(block, size);
    }
    void* moved = __libc_malloc(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, usable);
    clearAndFree(block);
    return moved;
}

void* reallocarray(void* block, size_t count, size_t size)
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

}  // extern "C"
#endif
