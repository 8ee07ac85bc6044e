// Reading and writing a 78-line profile, and the slowest PIN generation (200
// rejected candidates). Run: bench_profiles; the figures are printed per operation.
#include <QString>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "profiles/passwddb.h"
#include "profiles/pingenerator.h"
#include "profiles/ppfformat.h"

namespace {

KORPASSWDINFO signatureProfile()
{
    KORPASSWDINFO r = newProfileRecord();
    r.useSig = 1;
    std::memcpy(r.cardLabel, "Office                          ", 32);
    std::memcpy(r.userPin, "12345678", 8);
    r.userPinLen = 8;
    std::memcpy(r.unPin, "87654321", 8);
    r.unPinLen = 8;
    r.maxCharsSig = r.maxCharsSig2 = 10;
    r.validFor = 1800;
    return r;
}

void BM_ReadProfile78(benchmark::State& state)
{
    passwdDB store;
    store.writeProfile("bench.ppf", signatureProfile());
    KORPASSWDINFO r;
    for (auto _ : state) {
        if (!store.readProfile("bench.ppf", r))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadProfile78)->Unit(benchmark::kMicrosecond);

void BM_WriteProfile78(benchmark::State& state)
{
    passwdDB store;
    const KORPASSWDINFO r = signatureProfile();
    for (auto _ : state) {
        if (!store.writeProfile("bench.ppf", r))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteProfile78)->Unit(benchmark::kMicrosecond);

// The same two without the file system, to show what the format itself costs.
void BM_ParseProfile78InMemory(benchmark::State& state)
{
    const std::string text = formatProfile(signatureProfile());
    KORPASSWDINFO r;
    for (auto _ : state) {
        std::istringstream in(text);
        r = KORPASSWDINFO{};
        benchmark::DoNotOptimize(parseProfile(in, r));
    }
}
BENCHMARK(BM_ParseProfile78InMemory)->Unit(benchmark::kMicrosecond);

void BM_FormatProfile78InMemory(benchmark::State& state)
{
    const KORPASSWDINFO r = signatureProfile();
    for (auto _ : state)
        benchmark::DoNotOptimize(formatProfile(r));
}
BENCHMARK(BM_FormatProfile78InMemory)->Unit(benchmark::kMicrosecond);

// 16 digits under a repetition limit of 1: every candidate passes the length and
// class rules and is rejected by the repetition rule, 200 times.
void BM_GenerateWorst200Rejected(benchmark::State& state)
{
    KORPASSWDINFO r = newProfileRecord();
    r.minNum = 16;
    r.repUser = 1;
    for (auto _ : state) {
        QString pin, message;
        if (generateProfilePin(r, 1, pin, &message))
            state.SkipWithError("a candidate passed");
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_GenerateWorst200Rejected)->Unit(benchmark::kMillisecond);

void BM_GenerateTypical(benchmark::State& state)
{
    KORPASSWDINFO r = newProfileRecord();
    r.minUpper = r.minNum = r.minNon = 1;
    for (auto _ : state) {
        QString pin;
        benchmark::DoNotOptimize(generateProfilePin(r, 1, pin, nullptr));
    }
}
BENCHMARK(BM_GenerateTypical)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // A root of its own, under $TMPDIR, so that the profile directory is writable.
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/nk-bench-profiles-XXXXXX";
    if (!mkdtemp(root.data()))
        return 1;
    setenv("NORDKEY_ROOT", root.c_str(), 1);
    for (const char* sub : {"/etc", "/etc/Velmora", "/etc/Velmora/ppf"})
        mkdir((root + sub).c_str(), 0755);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const std::string dir = root + "/etc/Velmora/ppf";
    std::remove((dir + "/bench.ppf").c_str());
    for (const char* sub : {"/etc/Velmora/ppf", "/etc/Velmora", "/etc", ""})
        rmdir((root + sub).c_str());
    return 0;
}
