// Shared objects loaded exactly as named, and only when nobody but root and the user running
// the tool can change them: the code of a Cryptoki module or of the admin-card library runs
// with the tool's rights (often root's).
#pragma once
#include <string>

class QString;

namespace NkLibraryFile {

// Why a file cannot be trusted.
struct CUnsafe {
    enum class EWho {
        Nobody,      // the file and the folders leading to it are safe
        OtherOwner,  // owned by a user other than root and the one running the tool
        Group,       // writable by a group with other members
        Everyone,    // writable by every user
        AccessList,  // writable by another user or group through its access control list
        Unchecked,   // could not be looked at (the system's reason in detail)
    };
    EWho who = EWho::Nobody;
    std::string path;    // the file, link or folder that others can change
    std::string holder;  // the owner's or the group's name (its number when it has none)
    std::string detail;  // for Unchecked
};

// The one file that dlopen would load for path (links followed, relative to the working
// folder) when the file and every folder and link on the way to it can be changed only by
// root and the user running the tool; a folder with the sticky bit (as /tmp) lets others
// replace only what they own, so it counts only against entries of theirs. False with
// *unsafe filled otherwise. A path that leads to no file is not refused here: *missing is
// set, and the loader's own error says so.
bool Check(const std::string& path, std::string* file, CUnsafe* unsafe, bool* missing);

// dlopen of the file Check finds, and of nothing else (no folder of the search path, no
// hardware-capability subfolder, no "lib" prefix or suffix added). Null with *unsafe filled
// (who != Nobody) when the file is refused, else with the loader's reason in *error.
void* Open(const std::string& path, CUnsafe* unsafe, std::string* error);

// The reason as one clause for the user: "/x can be written by every user".
QString Describe(const CUnsafe& unsafe);

}  // namespace NkLibraryFile
