// The process-wide loader of the maker's Cryptoki module.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "token/libraryfile.h"
#include "token/pkcs11.h"
#include "token/vendorfunctions.h"

class CPkcs11 {
public:
    // The loaded singleton, or null when the module could not be loaded (final for the process).
    static CPkcs11* GetInstance();
    int LoadPkcsLibrary();
    int Init() { return LoadPkcsLibrary(); }
    // The slot's description without trailing blanks; empty on any failure.
    static std::string getReaderName(const unsigned long& slotId);
    // The same into name, whose room is kept: a caller that asks again and again (the
    // listener) allocates nothing.
    static void getReaderName(const unsigned long& slotId, std::string& name);
    void DeInit();
    void UnLoad();

    static std::string mPath;

    // The module file to load instead of the maker's module at its fixed path; for the
    // process, before the first GetInstance. Empty: the maker's module.
    static void ChooseModule(const std::string& file);
    static const std::string& ChosenModule() { return sChosen; }
    // Points the process at another module file (empty: the maker's module): the loaded one
    // is finalized and forgotten, and the next GetInstance loads the new one. Its library
    // stays mapped, so that no function pointer taken from it dangles. Only while nothing
    // calls the module: the registry's listener stopped, no operation running.
    static void Repoint(const std::string& file);
    // Why the module could not be used, for one line to the user; empty once it loaded.
    static std::string LoadError();
    // The module file was there but is not used: others can change it, or its function list
    // lacks a function the tool calls (LoadError says which).
    static bool LoadRefused();
    // The module lacks the maker's functions: only standard Cryptoki calls are made.
    bool StandardOnly() const { return mStandardOnly; }
    // The same, once a module has loaded, without waiting for a load under way (for the
    // GUI thread); false before.
    static bool LoadedStandardOnly() { return sLoadedStandardOnly.load(); }

    CK_FUNCTION_LIST_PTR mFunctionList = nullptr;
    CK_C_Control mControl = nullptr;
    CK_C_Control2 mControl2 = nullptr;
    CK_C_GetSupportedCards mGetSupportedCards = nullptr;
    CK_C_InitPIN2 mInitPIN2 = nullptr;
    CK_C_DeleteMF mDeleteMF = nullptr;
    void* mHandle = nullptr;  // dlopen's, of the one file named; null until loaded
    bool mInitialized = false;
    // The module cannot lock on its own (it refused CKF_OS_LOCKING_OK): the pointers above
    // are wrappers that make one call into it at a time.
    bool mSerialized = false;

private:
    CPkcs11();
    ~CPkcs11();
    CPkcs11(const CPkcs11&) = delete;
    CPkcs11& operator=(const CPkcs11&) = delete;

    void discard();  // forgets the singleton so that a later GetInstance loads afresh

    bool mLoadAttempted = false;
    bool mLoadFailed = false;
    bool mStandardOnly = false;

    // Why the load failed. Guarded by sCreateMutex.
    struct CProblem {
        enum class EKind { None, Load, NoSuchName, Unsafe, MissingFunctions };
        EKind kind = EKind::None;
        std::string detail;  // Load: the loader's words; MissingFunctions: the names
        NkLibraryFile::CUnsafe unsafe;
    };

    static std::string sChosen;
    static CProblem sProblem;
    static std::atomic<bool> sLoadedStandardOnly;

    static CPkcs11* mInstance;
    static std::mutex sCreateMutex;  // serialises the first creation
};
