#include "token/libraryfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace NkLibraryFile {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows at most

// Calls lookup with a buffer grown until the entry fits; its result, 0 when found or absent.
template <typename Lookup> int withBuffer(Lookup lookup)
{
    std::vector<char> buffer(1024);
    int rc;
    while ((rc = lookup(buffer)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return rc;
}

// The name of a user or group (field of its entry, as lookup finds it by id), else its number.
template <typename Entry, typename Id, typename Lookup>
std::string nameOf(Id id, Lookup lookup, char* Entry::*field)
{
    std::string name = std::to_string(id);
    withBuffer([&](std::vector<char>& buffer) {
        Entry entry;
        Entry* found = nullptr;
        const int rc = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (rc == 0 && found)
            name = found->*field;
        return rc;
    });
    return name;
}

std::string userName(uid_t uid) { return nameOf(uid, getpwuid_r, &passwd::pw_name); }
std::string groupName(gid_t gid) { return nameOf(gid, getgrgid_r, &group::gr_name); }

// Whether the group has a member other than root and self: named in the group's entry, or
// a user whose primary group it is. A group that cannot be looked up counts as having one.
bool groupHasOthers(gid_t gid, uid_t self)
{
    std::vector<std::string> members;
    bool known = true;
    withBuffer([&](std::vector<char>& buffer) {
        group entry;
        group* found = nullptr;
        const int rc = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        known = rc == 0;
        members.clear();
        for (char** member = found ? found->gr_mem : nullptr; member && *member; ++member)
            members.emplace_back(*member);
        return rc;
    });
    if (!known)
        return true;
    for (const std::string& member : members) {
        bool ours = false;
        const int rc = withBuffer([&](std::vector<char>& buffer) {
            passwd entry;
            passwd* found = nullptr;
            const int r = getpwnam_r(member.c_str(), &entry, buffer.data(), buffer.size(), &found);
            ours = r == 0 && found && (found->pw_uid == 0 || found->pw_uid == self);
            return r;
        });
        if (rc != 0 || !ours)
            return true;
    }
    bool others = false;
    std::vector<char> buffer(4096);
    setpwent();
    for (;;) {
        passwd entry;
        passwd* found = nullptr;
        const int rc = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found)
            break;
        if (found->pw_gid == gid && found->pw_uid != 0 && found->pw_uid != self) {
            others = true;
            break;
        }
    }
    endpwent();
    return others;
}

// The entries of a POSIX access control list (the kernel's xattr form, little-endian).
struct CAclEntry {
    unsigned tag;
    unsigned perm;
    unsigned long id;
};
constexpr unsigned kAclUser = 0x02;
constexpr unsigned kAclGroupObj = 0x04;
constexpr unsigned kAclGroup = 0x08;
constexpr unsigned kAclMask = 0x10;
constexpr unsigned kAclWrite = 0x02;

// False when the entry has no access control list beyond its mode.
bool readAcl(const std::string& path, std::vector<CAclEntry>& entries)
{
    unsigned char buffer[4096];
    const ssize_t n = lgetxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    if (n < 4)
        return false;
    auto number = [&](size_t at, int bytes) {
        unsigned long value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | buffer[at + size_t(i)];
        return value;
    };
    for (size_t at = 4; at + 8 <= size_t(n); at += 8)
        entries.push_back(
            {unsigned(number(at, 2)), unsigned(number(at + 2, 2)), number(at + 4, 4)});
    return true;
}

// Who besides root and self can change the entry at path (not a symbolic link).
CUnsafe::EWho judge(const std::string& path, const struct stat& st, uid_t self, std::string* holder)
{
    if (st.st_uid != 0 && st.st_uid != self) {
        *holder = userName(st.st_uid);
        return CUnsafe::EWho::OtherOwner;
    }
    // Others may add to a folder with the sticky bit, but replace nothing that is not theirs:
    // the entries on the way are judged for themselves.
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        return CUnsafe::EWho::Nobody;
    if (st.st_mode & S_IWOTH)
        return CUnsafe::EWho::Everyone;
    std::vector<CAclEntry> acl;
    if (!readAcl(path, acl)) {
        if ((st.st_mode & S_IWGRP) && groupHasOthers(st.st_gid, self)) {
            *holder = groupName(st.st_gid);
            return CUnsafe::EWho::Group;
        }
        return CUnsafe::EWho::Nobody;
    }
    // With a list the mode's group bits are its mask; the owning group has an entry of its own.
    unsigned mask = 0x7;
    for (const CAclEntry& entry : acl)
        if (entry.tag == kAclMask)
            mask = entry.perm;
    for (const CAclEntry& entry : acl) {
        if (!(entry.perm & mask & kAclWrite))
            continue;
        if (entry.tag == kAclGroupObj && groupHasOthers(st.st_gid, self)) {
            *holder = groupName(st.st_gid);
            return CUnsafe::EWho::Group;
        }
        if ((entry.tag == kAclUser && entry.id != 0 && entry.id != self) ||
            (entry.tag == kAclGroup && groupHasOthers(gid_t(entry.id), self)))
            return CUnsafe::EWho::AccessList;
    }
    return CUnsafe::EWho::Nobody;
}

// A folder of the way in which others may create or replace entries of their own.
bool othersMayAdd(const std::string& path, const struct stat& st, uid_t self)
{
    if (!(st.st_mode & S_ISVTX))
        return false;  // judged: nobody else writes it
    if (st.st_mode & S_IWOTH)
        return true;
    std::vector<CAclEntry> acl;
    if (readAcl(path, acl))
        return true;  // taken as open: the sticky bit keeps what is not theirs
    return (st.st_mode & S_IWGRP) && groupHasOthers(st.st_gid, self);
}

std::deque<std::string> components(const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.emplace_back(path, start, end - start);
        start = end + 1;
    }
    return parts;
}

struct CWalk {
    bool safe = true;
    bool missing = false;          // the path leads to no file
    bool othersMayCreate = false;  // missing, in a folder where others may add it
    std::string file;              // absolute, without links
    CUnsafe unsafe;
};

CWalk walk(const std::string& path)
{
    CWalk result;
    const uid_t self = geteuid();
    auto refuse = [&](CUnsafe::EWho who, const std::string& where, std::string holder = {},
                      std::string detail = {}) {
        result.safe = false;
        result.unsafe = CUnsafe{who, where, std::move(holder), std::move(detail)};
        return result;
    };

    std::string start = path;
    if (start.empty() || start[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return refuse(CUnsafe::EWho::Unchecked, path, {}, std::strerror(errno));
        start = std::string(cwd) + "/" + start;
    }
    std::deque<std::string> rest = components(start);
    // The folders from the root to the current one, each with whether others may add to it.
    struct Folder {
        std::string path;
        bool open;
    };
    std::vector<Folder> chain;
    auto enterRoot = [&]() -> bool {
        struct stat st;
        if (lstat("/", &st) != 0) {
            refuse(CUnsafe::EWho::Unchecked, "/", {}, std::strerror(errno));
            return false;
        }
        std::string holder;
        const CUnsafe::EWho who = judge("/", st, self, &holder);
        if (who != CUnsafe::EWho::Nobody) {
            refuse(who, "/", holder);
            return false;
        }
        chain.assign(1, Folder{"/", othersMayAdd("/", st, self)});
        return true;
    };
    if (!enterRoot())
        return result;
    auto here = [&]() -> const Folder& { return chain.back(); };
    auto join = [&](const std::string& name) {
        return here().path == "/" ? "/" + name : here().path + "/" + name;
    };

    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (chain.size() > 1)
                chain.pop_back();
            continue;
        }
        const std::string next = join(name);
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return refuse(CUnsafe::EWho::Unchecked, next, {}, std::strerror(errno));
            result.missing = true;
            result.othersMayCreate = here().open;
            result.file = next;
            for (const std::string& part : rest)
                result.file += "/" + part;
            return result;
        }
        if (S_ISLNK(st.st_mode)) {
            // A link cannot be changed, only replaced, and only by someone who may write its
            // folder: in a folder open to others, by its owner alone.
            if (here().open && st.st_uid != 0 && st.st_uid != self)
                return refuse(CUnsafe::EWho::OtherOwner, next, userName(st.st_uid));
            if (++links > kMaxLinks)
                return refuse(CUnsafe::EWho::Unchecked, path, {}, std::strerror(ELOOP));
            std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            const ssize_t n = readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || size_t(n) >= target.size())
                return refuse(CUnsafe::EWho::Unchecked, next, {},
                              std::strerror(n < 0 ? errno : ENAMETOOLONG));
            const std::string to(target.data(), size_t(n));
            std::deque<std::string> parts = components(to);
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (!to.empty() && to[0] == '/' && !enterRoot())
                return result;
            continue;
        }
        std::string holder;
        const CUnsafe::EWho who = judge(next, st, self, &holder);
        if (who != CUnsafe::EWho::Nobody)
            return refuse(who, next, holder);
        if (!rest.empty() && !S_ISDIR(st.st_mode)) {
            // Not a folder: the load fails on it, as it would have.
            result.missing = true;
            result.file = next;
            for (const std::string& part : rest)
                result.file += "/" + part;
            return result;
        }
        chain.push_back(Folder{next, S_ISDIR(st.st_mode) && othersMayAdd(next, st, self)});
    }
    result.file = here().path;
    return result;
}

}  // namespace

bool Check(const std::string& path, std::string* file, CUnsafe* unsafe, bool* missing)
{
    const CWalk walked = walk(path);
    *file = walked.file;
    *unsafe = walked.unsafe;
    *missing = walked.missing;
    return walked.safe;
}

void* Open(const std::string& path, CUnsafe* unsafe, std::string* error)
{
    *unsafe = CUnsafe();
    const CWalk walked = walk(path);
    if (!walked.safe) {
        *unsafe = walked.unsafe;
        return nullptr;
    }
    if (walked.missing && walked.othersMayCreate) {
        // Someone else could put it there before dlopen looks: not looked for at all.
        *error = walked.file + ": " + std::strerror(ENOENT);
        return nullptr;
    }
    // An absolute path: dlopen takes it as it is, without searching.
    void* handle = dlopen(walked.file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        *error = why ? why : walked.file;
    }
    return handle;
}

QString Describe(const CUnsafe& unsafe)
{
    const QString path = QFile::decodeName(unsafe.path.c_str());
    const QString holder = QString::fromLocal8Bit(unsafe.holder.c_str());
    switch (unsafe.who) {
    case CUnsafe::EWho::Nobody:
        break;
    case CUnsafe::EWho::OtherOwner:
        return QCoreApplication::translate("MainWindow", "%1 belongs to another user (%2)")
            .arg(path, holder);
    case CUnsafe::EWho::Group:
        return QCoreApplication::translate("MainWindow",
                                           "%1 can be written by the members of the group %2")
            .arg(path, holder);
    case CUnsafe::EWho::Everyone:
        return QCoreApplication::translate("MainWindow", "%1 can be written by every user")
            .arg(path);
    case CUnsafe::EWho::AccessList:
        return QCoreApplication::translate(
                   "MainWindow", "%1 can be written by other users through its access control list")
            .arg(path);
    case CUnsafe::EWho::Unchecked:
        return QCoreApplication::translate("MainWindow", "%1 cannot be checked: %2")
            .arg(path, QString::fromLocal8Bit(unsafe.detail.c_str()));
    }
    return QString();
}

}  // namespace NkLibraryFile
