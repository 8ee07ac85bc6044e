// Reads from a machine-wide file holding 200 values (every catalogue value and one
// more), beside the cost of parsing that same file with pugixml alone.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <unistd.h>

#include "config/ckordbmanager.h"
#include "config/ckorfiledb.h"

namespace {

std::string gFile;

void writeDatabase()
{
    char dir[] = "/tmp/nkbenchcfg.XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    gFile = std::string(dir) + "/NordkeyClientDB.xml";
    CKorDbManager::InitMap();
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<Nordkey>\n";
    int values = 0;
    for (const auto& entry : *CKorDbManager::sKeysAttr) {
        if (entry.first == KOR_KEY_DSSynchOption2 || entry.first == KOR_KEY_DSVerificationPolicy2)
            continue;  // stored under the names of 4 and 5
        text += "\t<" + entry.second.name + ">" + std::to_string(entry.first) + "</" +
                entry.second.name + ">\n";
        ++values;
    }
    for (; values < 200; ++values)
        text += "\t<extra" + std::to_string(values) + ">1</extra" + std::to_string(values) + ">\n";
    text += "</Nordkey>\n";
    FILE* file = std::fopen(gFile.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    setenv("KOR_DATABASE_PATH", gFile.c_str(), 1);
}

void BM_PugixmlParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_file(gFile.c_str()));
    }
}
BENCHMARK(BM_PugixmlParseOnly)->Unit(benchmark::kMicrosecond);

// A database object of its own: the first read loads and parses the whole file.
void BM_FirstNumericRead(benchmark::State& state)
{
    for (auto _ : state) {
        CKorFileDb db(L"");
        uint64_t value = 0;
        db.korDbGetKeyValueAsNum(true, "", 0, "readOnlyProfiles", value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_FirstNumericRead)->Unit(benchmark::kMicrosecond);

void BM_CachedNumericReadFileDb(benchmark::State& state)
{
    CKorFileDb db(L"");
    uint64_t value = 0;
    db.korDbGetKeyValueAsNum(true, "", 0, "readOnlyProfiles", value);
    for (auto _ : state) {
        db.korDbGetKeyValueAsNum(true, "", 0, "readOnlyProfiles", value);
        benchmark::DoNotOptimize(value);
    }
    if (value != KOR_KEY_readOnlyProfiles)
        state.SkipWithError("wrong value read");
}
BENCHMARK(BM_CachedNumericReadFileDb)->Unit(benchmark::kMicrosecond);

// The manager's read, machine-wide, and for the user with the machine-wide fallback
// (the main window's read of readOnlyProfiles).
void BM_CachedNumericReadManager(benchmark::State& state)
{
    const bool isGlobal = state.range(0) != 0;
    CKorDbManager manager(KOR_REG_DEFAULT, L"");
    uint64_t value = manager.korReadDWORDKey(isGlobal, KOR_KEY_readOnlyProfiles, "");
    for (auto _ : state) {
        value = manager.korReadDWORDKey(isGlobal, KOR_KEY_readOnlyProfiles, "");
        benchmark::DoNotOptimize(value);
    }
    if (value != KOR_KEY_readOnlyProfiles)
        state.SkipWithError("wrong value read");
}
BENCHMARK(BM_CachedNumericReadManager)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("global")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    writeDatabase();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(gFile.c_str());
    rmdir(gFile.substr(0, gFile.rfind('/')).c_str());
    return 0;
}
