// A second process on the lab module: initializes it, says "ready", and for each
// line on stdin reports the slot events it is told of ("events 3 3" or "events").
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/lab/labmodule.h"

int main()
{
    LabModule m;
    const char* root = std::getenv("NORDKEY_ROOT");
    if (!root || !m.load(QByteArray(root) + "/usr/lib/x64-velmora/libKORP11.so")) {
        std::printf("load failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string out = "events";
        CK_SLOT_ID s = 0;
        while (m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr) == CKR_OK)
            out += " " + std::to_string(s);
        std::printf("%s\n", out.c_str());
        std::fflush(stdout);
    }
    return 0;
}
