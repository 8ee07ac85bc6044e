// A second process on the lab module: initializes it, says "ready", and for each
// line on stdin reports the slot events it is told of ("events 3 3" or "events").
//   lab_p11probe login   a user log-in with a null PIN on the first card, as the tool
//                        makes it: libp11-kit loaded first, so that its C_GetFunctionList
//                        is the process's; prints "login RV" (hexadecimal).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/lab/labmodule.h"

namespace {

int login(LabModule& m)
{
    for (CK_SLOT_ID s : m.slotList(true)) {
        CK_SESSION_HANDLE h = 0;
        if (m.f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK)
            continue;
        const CK_RV rv = m.f->C_Login(h, CKU_USER, nullptr, 0);
        std::printf("login %lx\n", static_cast<unsigned long>(rv));
        m.f->C_CloseSession(h);
        return 0;
    }
    std::printf("no card\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool loginMode = argc > 1 && std::strcmp(argv[1], "login") == 0;
    if (loginMode && !dlopen("libp11-kit.so.0", RTLD_NOW | RTLD_GLOBAL)) {
        std::printf("p11-kit missing\n");
        return 1;
    }
    LabModule m;
    const char* root = std::getenv("NORDKEY_ROOT");
    if (!root || !m.load(QByteArray(root) + "/usr/lib/x64-velmora/libKORP11.so")) {
        std::printf("load failed\n");
        return 1;
    }
    if (loginMode)
        return login(m);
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
