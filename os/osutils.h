// Operating-system primitives and small conversion helpers. Misuse and failing
// system calls are reported by throwing the empty exception classes below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <string>

class COsUtils {
public:
    class GeneralError {};
    class MutexBad {};
    // A wait for a semaphore that ran out of time (a kind of MutexBad).
    class MutexTimeout : public MutexBad {};
    class ArgumentsBad {};
    class BufferTooSmall {};

    static constexpr const char* PATH_SEPARATOR = "/";

    // Process-shared semaphores keyed by "/tmp/Sem" + name (blanks become "_"), for this
    // user alone (0600). GeneralError when the key file or the semaphore cannot be used
    // safely: a key file that is a link or not a regular file, a semaphore that another
    // user made or may change.
    static int SemaphoreCreate(const char* name, bool& created);
    // timeout 0: do not wait (a taken semaphore throws MutexBad); anything else: wait at
    // most kSemaphoreWaitSeconds, then throw MutexTimeout.
    static void SemaphoreLock(int semId, unsigned long timeout);
    static constexpr unsigned kSemaphoreWaitSeconds = 5;
    static void SemaphoreUnlock(int semId);
    // Counters in the caller's memory, serialised across processes by one semaphore.
    static long FetchAndIncrement(long* value);
    static long FetchAndDecrement(long* value);
    // Both of the above; delta 0 reads the counter under the same semaphore.
    static long FetchAndAdd(long* value, long delta);
    static void MutexClose(pthread_mutex_t& mutex);
    // The key file of a semaphore name.
    static std::string SemaphoreKeyPath(const char* name);

    // Text conversions in the current locale; they never fail.
    static std::wstring AsciiToUnicode(const std::string& text, bool* flag = nullptr);
    static std::string UnicodeToAscii(const std::wstring& wide, bool flag = false);

    static bool IsFileExist(const std::wstring& path);
    static bool IsFileExist(const std::string& path);
    static bool GetFileSize(const std::wstring& path, uint64_t& modificationTime, uint32_t& size);
    // Directory of the loaded image that holds this code, with its trailing "/".
    static std::wstring GetLoadedLibDirectory(const std::wstring& moduleName);
    // length = the value's length (0 when unset); bytes copied only when they fit, no NUL.
    static void getenv(size_t& length, char* buffer, size_t capacity, const char* name);
    static void CreateDir(const std::string& path);

    // Bounded copies: BufferTooSmall before anything is written.
    static void* memcpy(void* destination, size_t capacity, const void* source, size_t length);
    static void strcpy(char* destination, size_t capacity, const char* source);
    static void strncpy(char* destination, size_t capacity, const char* source, size_t count);
    static void fopen(FILE*& file, const std::wstring& path, const std::wstring& mode);

    static void GetCertsPath(char* buffer, size_t& length);
    static bool DateHasElapsed(const char* year, const char* month, const char* day, int days);
    static bool DateHasElapsed(const char* year, const char* month, const char* day,
                               const char* hour, const char* minute, int minutes);
    static void GenerateRandom(unsigned char* buffer, size_t length, bool flag);
};

class CUtils {
public:
    // One byte as exactly two lower-case hexadecimal digits, high half first.
    static void HexToBuffer(unsigned char byte, char out[2]);
    // Two hexadecimal digits (either case) to one byte, high half first.
    static void BufferToHex(const char in[2], unsigned char& out);
    // Bytes as hexadecimal text, two lower-case digits each.
    static std::string BytesToHexText(const std::string& bytes);
    // Hexadecimal text back to bytes, two digits a byte: a lone last digit is dropped and
    // a character that is no digit counts as 0.
    static std::string HexTextToBytes(const std::string& text);
};
