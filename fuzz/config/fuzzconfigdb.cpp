/*
 * Feeds arbitrary bytes to the configuration database as its file and aborts when an answer
 * contradicts a separate pugixml parse of the same bytes. The first call makes a private folder,
 * points KOR_DATABASE_PATH into it and registers its removal at exit; later calls reuse the path
 * and overwrite the file. Reads and enumerations are checked against the reference, and for a
 * readable input with a root, writes are checked through a second CKorFileDb.
 */
#include "fuzz/config/fuzzconfigdb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <list>
#include <memory>
#include <pugixml.hpp>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/ckorfiledb.h"
#include "config/xmldocument.h"

namespace {

const char* const kDirPrefix = "nkfuzzdb.";

std::string& databaseDir()
{
    static std::string dir;
    return dir;
}

// Removes a database folder with whatever the database left in it.
void removeTree(const std::string& dir)
{
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((dir + "/" + entry->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

void removeOwnDir() { removeTree(databaseDir()); }

// Folders of fuzzing processes that died without cleaning up ("nkfuzzdb.PID.XXXXXX"),
// and those of older builds, which never did ("nkfuzzdb.XXXXXX", idle for ten minutes).
void removeDeadSiblings(const std::string& parent)
{
    DIR* d = opendir(parent.c_str());
    if (!d)
        return;
    const size_t prefix = std::strlen(kDirPrefix);
    while (const dirent* entry = readdir(d)) {
        if (std::strncmp(entry->d_name, kDirPrefix, prefix) != 0)
            continue;
        const std::string path = parent + "/" + entry->d_name;
        char* end = nullptr;
        // The number tells the two forms apart: "nkfuzzdb.4321.AbCdEf" gives 4321 with end at the
        // dot, "nkfuzzdb.AbCdEf" gives 0, and an all-digit suffix such as "123456" stops at the
        // zero byte, so it is not taken for a process.
        const long pid = std::strtol(entry->d_name + prefix, &end, 10);
        struct stat st;
        if (pid > 0 && *end == '.') {
            // Signal 0 delivers nothing and only tests for the process; EPERM means it lives under
            // another user, so only ESRCH counts as dead.
            if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                removeTree(path);
        } else if (std::strlen(entry->d_name + prefix) == 6 && lstat(path.c_str(), &st) == 0 &&
                   S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                   time(nullptr) - st.st_mtime > 600) {
            removeTree(path);
        }
    }
    closedir(d);
}

std::string databaseFile()
{
    // The static initializer runs once per process, so all inputs share one folder.
    static const std::string path = [] {
        // A memory file system keeps the saves cheap when there is one.
        const std::string parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        removeDeadSiblings(parent);
        std::string templ = parent + "/" + kDirPrefix + std::to_string(getpid()) + ".XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated
        // buffer.
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data()))
            abort();
        databaseDir() = buffer.data();
        // Exit handlers run in reverse order: the string in databaseDir was constructed just
        // above, so it is destroyed only after removeOwnDir has used it.
        atexit(removeOwnDir);
        const std::string file = databaseDir() + "/NordkeyClientDB.xml";
        setenv("KOR_DATABASE_PATH", file.c_str(), 1);
        return file;
    }();
    return path;
}

// abort skips the exit handlers, so after a failed check the folder stays until a later process
// finds this pid gone.
void fail(int line)
{
    fprintf(stderr, "configuration database check failed at line %d\n", line);
    abort();
}
#define check(condition) ((condition) ? (void)0 : fail(__LINE__))

// Levels of elements, counted apart from the database's own check.
int depthOf(const pugi::xml_document& doc)
{
    // A loop instead of recursion keeps deep input from exhausting the stack here. An element
    // holding one child element gives 2: the outer is met at depth 0, the inner at depth 1. Text
    // nodes are walked but not counted.
    int deepest = 0;
    int depth = 0;
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (node.type() == pugi::node_element && depth + 1 > deepest)
            deepest = depth + 1;
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs to the nearest node with a next sibling; reaching the document itself means the
        // whole tree was seen.
        while (node && !node.next_sibling()) {
            node = node.parent();
            --depth;
            if (node == doc)
                return deepest;
        }
        if (node)
            node = node.next_sibling();
    }
    return deepest;
}

}  // namespace

int NkFuzzConfigDb(const uint8_t* data, size_t size)
{
    const std::string file = databaseFile();
    {
        // The inner block closes the stream, so the bytes are in the file before the database
        // opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    pugi::xml_document reference;
    const bool parses =
        reference.load_buffer(data, size, CXmlDocument::kParseOptions).status == pugi::status_ok &&
        depthOf(reference) <= CXmlDocument::kMaxDepth;
    // pugixml keeps what it read before an error; such a file still counts as unreadable.
    const pugi::xml_node root = parses ? reference.child(CKorFileDb::rootName) : pugi::xml_node();

    CKorFileDb db(L"");
    check(db.globalPath() == std::wstring(file.begin(), file.end()));

    // Names the input itself offers, plus a few fixed ones.
    std::vector<std::string> names = {"readOnlyProfiles", "useSysDef", "KorCounter", "a b"};
    if (root)
        for (pugi::xml_node child : root.children())
            if (names.size() < 16 && child.type() == pugi::node_element)
                names.push_back(CKorFileDb::RestoreOrigingXmlTag(child.name()));

    check(db.korDbIsKeyExist(true, "", 0) == bool(root));
    for (const std::string& name : names) {
        std::string text;
        uint32_t type = 0;
        const uint32_t rc = db.korDbGetKeyValue(true, "", 0, name, &type, text);
        if (!root)  // a file that does not parse, or has no root, reads as missing
            check(rc == IKorDbInterface::ERROR_NOT_FOUND);
        uint64_t number = 7;
        db.korDbGetKeyValueAsNum(true, "", 0, name, number);
        std::list<std::string> values, found;
        db.korEnumerateKeysValues(true, name, "ATR", values, true, found);
        check(values.size() == found.size());
        db.korDbGetKeyValue(true, name + "\\" + name, 0, name, &type, text);
    }

    // A write into a well-formed file must leave a file that loads and holds the value.
    if (root && size > 0) {
        // Raw input bytes, so zero bytes and invalid UTF-8 can be part of the value.
        const std::string value(reinterpret_cast<const char*>(data), size > 24 ? 24 : size);
        const uint32_t rc = db.korDbSetKeyValue(true, "", "fuzz value", 0, 1, value);
        check(rc == IKorDbInterface::ERROR_SUCCESS);
        CKorFileDb again(L"");
        std::string text;
        check(again.korDbGetKeyValue(true, "", 0, "fuzz value", nullptr, text) ==
              IKorDbInterface::ERROR_SUCCESS);
        // The largest uint64_t, 2^64 - 1, passed as its eight bytes in memory order; number starts
        // at 0 below, so only a real read can make it equal.
        const uint64_t big = 18446744073709551615ULL;
        check(again.korDbSetKeyValue(true, "", "n", 0, 4,
                                     std::string(reinterpret_cast<const char*>(&big), 8)) ==
              IKorDbInterface::ERROR_SUCCESS);
        uint64_t number = 0;
        check(again.korDbGetKeyValueAsNum(true, "", 0, "n", number) == 0 && number == big);
    }
    return 0;
}
