// Whether this build runs under a sanitizer: its allocator takes the place of glibc's
// (and of the tool's cleared free), and its runtime must come first in every process.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
