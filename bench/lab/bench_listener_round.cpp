// One idle listener round against the lab module: C_GetSlotList, C_GetSlotInfo for each
// of four readers, C_WaitForSlotEvent. Prints the time per round.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "lab/korlab/korstate.h"
#include "token/pkcs11.h"

namespace {

CK_FUNCTION_LIST_PTR gList = nullptr;

bool setUpLab()
{
    char dir[] = "/tmp/nk-bench-lab-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    setenv("KORSIM_DIR", dir, 1);
    korlab::Store store(dir);
    std::string err;
    const bool ok = store.update(
        [](korlab::Lab& lab) {
            for (int i = 1; i <= 4; ++i)
                if (!korlab::plugReader(lab, "Bench Reader " + std::to_string(i)).empty())
                    return false;
            return true;
        },
        &err);
    if (!ok)
        return false;
    void* lib = dlopen(NK_LAB_MODULE, RTLD_NOW);
    if (!lib)
        return false;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    return get && get(&gList) == CKR_OK && gList->C_Initialize(nullptr) == CKR_OK;
}

void BM_IdleListenerRound(benchmark::State& state)
{
    CK_SLOT_ID slots[15];
    CK_SLOT_INFO info;
    for (auto _ : state) {
        CK_ULONG count = 15;
        gList->C_GetSlotList(CK_FALSE, slots, &count);
        for (CK_ULONG i = 0; i < count; ++i)
            gList->C_GetSlotInfo(slots[i], &info);
        CK_SLOT_ID event = 0;
        benchmark::DoNotOptimize(gList->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr));
        if (count != 4)
            state.SkipWithError("the lab does not list four readers");
    }
}
BENCHMARK(BM_IdleListenerRound);

}  // namespace

int main(int argc, char** argv)
{
    if (!setUpLab()) {
        std::fprintf(stderr, "bench_listener_round: could not set up the lab\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
