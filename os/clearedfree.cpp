// Freed heap is cleared before glibc takes it back. Qt's strings, the dialogs' line
// edits, stdio and the Cryptoki module all free buffers that held a PIN or a key
// without clearing them; glibc's M_PERTURB would not help, as it leaves the small
// blocks that go to the per-thread cache (every PIN's size) untouched. These
// definitions take the place of glibc's free and realloc for the whole process
// (glibc's own calls included) and hand the block on to glibc's allocator.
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
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <string.h>

extern "C" {

// glibc's allocator under its exported internal names.
void* __libc_malloc(size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void free(void* block)
{
    if (!block)
        return;
    explicit_bzero(block, malloc_usable_size(block));
    __libc_free(block);
}

// glibc's realloc would free a moved block uncleared: a block that grows is copied
// here; one that shrinks loses its tail cleared and stays where it is.
void* realloc(void* block, size_t size)
{
    if (!block)
        return __libc_malloc(size);
    if (size == 0) {
        free(block);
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
    free(block);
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
