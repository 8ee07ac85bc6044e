#include "lab/callcount/callcounts.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <vector>

namespace NkCallCounts {

namespace {

const char* const kNames[] = {
#define NK_CALLCOUNT_NAME(name) #name,
    NK_CK_FUNCTIONS(NK_CALLCOUNT_NAME) NK_CALLCOUNT_VENDOR(NK_CALLCOUNT_NAME)
#undef NK_CALLCOUNT_NAME
};
static_assert(sizeof kNames / sizeof kNames[0] == kCallKinds, "one name for each call");

// Not a card's work: what the listener polls with, and what loading the module makes.
const std::set<std::string> kNotCardCalls = {
    "C_GetSlotList", "C_GetSlotInfo", "C_WaitForSlotEvent", "C_GetFunctionList",
    "C_Initialize",  "C_Finalize",    "C_GetInfo"};

}  // namespace

const char* name(int call) { return call >= 0 && call < kCallKinds ? kNames[call] : ""; }

bool read(const std::string& path, std::map<std::string, unsigned long long>& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> bytes(kFileSize);
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    if (n != ssize_t(kFileSize) || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    for (int i = 0; i < kCallKinds; ++i) {
        uint64_t count = 0;
        std::memcpy(&count, bytes.data() + sizeof kMagic + i * sizeof count, sizeof count);
        if (count)
            out[kNames[i]] = count;
    }
    return true;
}

bool reset(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    std::vector<char> bytes(kFileSize, 0);
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

unsigned long long cardCalls(const std::map<std::string, unsigned long long>& counts)
{
    unsigned long long n = 0;
    for (const auto& entry : counts)
        if (!kNotCardCalls.count(entry.first))
            n += entry.second;
    return n;
}

unsigned long long sum(const std::map<std::string, unsigned long long>& counts,
                       const std::string& prefix)
{
    unsigned long long n = 0;
    for (const auto& entry : counts)
        if (entry.first.compare(0, prefix.size(), prefix) == 0)
            n += entry.second;
    return n;
}

std::string cardCallText(const std::map<std::string, unsigned long long>& counts)
{
    std::vector<std::pair<std::string, unsigned long long>> calls;
    for (const auto& entry : counts)
        if (!kNotCardCalls.count(entry.first))
            calls.push_back(entry);
    std::stable_sort(calls.begin(), calls.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (const auto& call : calls)
        text += (text.empty() ? "" : ", ") + call.first + " " + std::to_string(call.second);
    return text;
}

}  // namespace NkCallCounts
