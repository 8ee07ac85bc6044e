// The conversion, file and copy helpers of COsUtils and CUtils (the semaphore
// primitives live in semaphores.cpp).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/osutils.h"

namespace {

// An address inside this program's own image, for the dynamic loader to place.
const char kSelfMarker = 0;

wchar_t substituteByte(char byte)
{
    const int b = static_cast<signed char>(byte);
    int c = ((b - 32) % 94) + 32;
    c &= 0xFF;
    if (c == '\\')  // never the key-path separator
        c = '[';
    if (c == 0)  // never a terminator
        c = 1;
    return static_cast<wchar_t>(c);
}

}  // namespace

std::wstring COsUtils::AsciiToUnicode(const std::string& text, bool* /*flag*/)
{
    std::wstring wide;
    wide.reserve(text.size());
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        wchar_t wc = 0;
        const size_t r = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (r == 0 || r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
            state = std::mbstate_t{};
            wide += substituteByte(text[i]);
            ++i;
        } else {
            wide += wc;
            i += r;
        }
    }
    return wide;
}

std::string COsUtils::UnicodeToAscii(const std::wstring& wide, bool /*flag*/)
{
    // ASCII is itself in every locale this runs in; paths convert on every file test.
    bool ascii = true;
    for (wchar_t wc : wide)
        ascii = ascii && wc > 0 && wc < 0x80;
    if (ascii)
        return std::string(wide.begin(), wide.end());
    std::string narrow;
    narrow.reserve(wide.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t wc : wide) {
        const size_t r = std::wcrtomb(buffer, wc, &state);
        if (r == static_cast<size_t>(-1)) {
            // Not representable in this locale: every character cut to its low 8 bits.
            narrow.clear();
            for (wchar_t c : wide)
                narrow += static_cast<char>(c & 0xFF);
            return narrow;
        }
        narrow.append(buffer, r);
    }
    return narrow;
}

bool COsUtils::IsFileExist(const std::wstring& path) { return IsFileExist(UnicodeToAscii(path)); }

bool COsUtils::IsFileExist(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool COsUtils::GetFileSize(const std::wstring& path, uint64_t& modificationTime, uint32_t& size)
{
    const std::string narrow = UnicodeToAscii(path);
    const int fd =
        ::open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO never blocks
    if (fd < 0)
        return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok)
        return false;
    modificationTime = static_cast<uint64_t>(st.st_mtime);
    size = static_cast<uint32_t>(st.st_size);
    return true;
}

std::wstring COsUtils::GetLoadedLibDirectory(const std::wstring& /*moduleName*/)
{
    Dl_info info{};
    if (::dladdr(&kSelfMarker, &info) == 0 || !info.dli_fname)
        return std::wstring();
    std::string file(info.dli_fname);
    const size_t slash = file.rfind('/');
    // A bare name carries no directory: the caller's file name then stands alone,
    // relative to the working directory.
    if (slash == std::string::npos)
        return std::wstring();
    return AsciiToUnicode(file.substr(0, slash + 1));
}

void COsUtils::getenv(size_t& length, char* buffer, size_t capacity, const char* name)
{
    const char* value = ::getenv(name);
    if (!value) {
        length = 0;
        return;
    }
    length = std::strlen(value);
    if (capacity >= length)
        COsUtils::memcpy(buffer, capacity, value, length);
}

void COsUtils::CreateDir(const std::string& path)
{
    // Owner-writable only: the configuration files are written here by their owner.
    if (::mkdir(path.c_str(), 0755) == 0)
        return;
    if (errno == EEXIST) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
    }
    throw GeneralError();
}

void* COsUtils::memcpy(void* destination, size_t capacity, const void* source, size_t length)
{
    if (capacity < length)
        throw BufferTooSmall();
    if (length)
        std::memcpy(destination, source, length);
    return destination;
}

void COsUtils::strcpy(char* destination, size_t capacity, const char* source)
{
    const size_t length = std::strlen(source);
    if (capacity < length + 1)
        throw BufferTooSmall();
    std::memcpy(destination, source, length + 1);
}

void COsUtils::strncpy(char* destination, size_t capacity, const char* source, size_t count)
{
    if (count == SIZE_MAX || capacity < count + 1)
        throw BufferTooSmall();
    std::strncpy(destination, source, count);
}

void COsUtils::fopen(FILE*& file, const std::wstring& path, const std::wstring& mode)
{
    file = ::fopen(UnicodeToAscii(path).c_str(), UnicodeToAscii(mode).c_str());
}

void COsUtils::GetCertsPath(char* buffer, size_t& length)
{
    // length comes in as the capacity of buffer and goes out as the path's length.
    const size_t capacity = length;
    length = 0;
    const char* home = ::getenv("HOME");
    if (!home || std::strlen(home) > 260)
        return;
    const std::string kor = std::string(home) + "/.kor";
    const std::string certs = kor + "/Certs";
    try {
        CreateDir(kor);
        CreateDir(certs);
    } catch (const GeneralError&) {
    }
    strcpy(buffer, capacity, certs.c_str());
    length = certs.size();
}

namespace {

bool digitsToInt(const char* text, int count, int& out)
{
    if (!text)
        return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool elapsed(std::tm moment)
{
    moment.tm_isdst = -1;
    const std::time_t when = std::mktime(&moment);
    return when != static_cast<std::time_t>(-1) && when <= std::time(nullptr);
}

}  // namespace

bool COsUtils::DateHasElapsed(const char* year, const char* month, const char* day, int days)
{
    int y, m, d;
    if (!digitsToInt(year, 4, y) || !digitsToInt(month, 2, m) || !digitsToInt(day, 2, d))
        return false;
    std::tm moment{};
    moment.tm_year = y - 1900;
    moment.tm_mon = m - 1;
    moment.tm_mday = d + days;
    return elapsed(moment);
}

bool COsUtils::DateHasElapsed(const char* year, const char* month, const char* day,
                              const char* hour, const char* minute, int minutes)
{
    int y, mo, d, h, mi;
    if (!digitsToInt(year, 4, y) || !digitsToInt(month, 2, mo) || !digitsToInt(day, 2, d) ||
        !digitsToInt(hour, 2, h) || !digitsToInt(minute, 2, mi))
        return false;
    std::tm moment{};
    moment.tm_year = y - 1900;
    moment.tm_mon = mo - 1;
    moment.tm_mday = d;
    moment.tm_hour = h;
    moment.tm_min = mi + minutes;
    return elapsed(moment);
}

void COsUtils::GenerateRandom(unsigned char* buffer, size_t length, bool /*flag*/)
{
    if (!buffer || length == 0)
        throw ArgumentsBad();
    size_t filled = 0;
    while (filled < length) {
        unsigned char chunk[64];
        const ssize_t got = ::getrandom(chunk, sizeof chunk, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw GeneralError();
        }
        for (ssize_t i = 0; i < got && filled < length; ++i)
            if (chunk[i] != 0)  // the bytes must all be non-zero
                buffer[filled++] = chunk[i];
    }
}

void CUtils::HexToBuffer(unsigned char byte, char out[2])
{
    static const char digits[] = "0123456789abcdef";
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0F];
}

namespace {

unsigned char nibble(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 0;  // not a digit: counts as zero
}

}  // namespace

void CUtils::BufferToHex(const char in[2], unsigned char& out)
{
    out = static_cast<unsigned char>((nibble(in[0]) << 4) | nibble(in[1]));
}

std::string CUtils::BytesToHexText(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        char digits[2];
        HexToBuffer(byte, digits);
        text.append(digits, 2);
    }
    return text;
}

std::string CUtils::HexTextToBytes(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned char byte = 0;
        BufferToHex(text.data() + i, byte);
        bytes += static_cast<char>(byte);
    }
    return bytes;
}
