// The SysV semaphore primitives of COsUtils.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/cbaselockable.h"
#include "os/osutils.h"

namespace {

constexpr int kProjectId = 1;

// Opens the key file, creating it when it does not exist, without following a link
// planted in its place, without blocking on a FIFO and without truncating anything.
// Gives the key that ftok(path, 1) gives, taken from the file opened rather than from
// the path again; -1 when the file cannot be used.
key_t keyOf(const std::string& path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST)
                continue;  // another process made it meanwhile
        }
        if (fd < 0)
            return -1;
        struct stat st;
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular)
            return -1;
        // glibc's ftok: project, device and inode bits.
        return static_cast<key_t>((st.st_ino & 0xffff) | ((st.st_dev & 0xff) << 16) |
                                  ((static_cast<unsigned>(kProjectId) & 0xffu) << 24));
    }
    return -1;
}

// A semaphore that only this user can reach. One of ours that older builds made for
// everyone (0666) is narrowed to 0600; one that another user made is refused.
bool usableSemaphore(int id)
{
    semid_ds ds{};
    if (::semctl(id, 0, IPC_STAT, &ds) != 0)
        return false;
    const uid_t me = ::geteuid();
    if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me || ds.sem_nsems != 1)
        return false;
    if ((ds.sem_perm.mode & 0077) == 0)
        return true;
    ds.sem_perm.mode = 0600;
    return ::semctl(id, 0, IPC_SET, &ds) == 0;
}

int semop1(int semId, short delta, short flags, const timespec* timeout)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = static_cast<short>(SEM_UNDO | flags);
    int rc;
    do {
        rc = timeout ? ::semtimedop(semId, &op, 1, timeout) : ::semop(semId, &op, 1);
    } while (rc != 0 && errno == EINTR);  // a signal restarts the whole wait: still bounded
    return rc;
}

}  // namespace

std::string COsUtils::SemaphoreKeyPath(const char* name)
{
    std::string path = "/tmp/Sem";
    for (const char* p = name; p && *p; ++p)
        path += (*p == ' ') ? '_' : *p;
    return path;
}

int COsUtils::SemaphoreCreate(const char* name, bool& created)
{
    created = true;
    const key_t key = keyOf(SemaphoreKeyPath(name));
    if (key == -1)
        throw GeneralError();
    int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
        if (::semctl(id, 0, SETVAL, 1) != 0)
            throw GeneralError();
        return id;
    }
    id = ::semget(key, 1, 0);
    if (id < 0 || !usableSemaphore(id))
        throw GeneralError();
    created = false;
    return id;
}

void COsUtils::SemaphoreLock(int semId, unsigned long timeout)
{
    if (timeout == 0) {
        if (semop1(semId, -1, IPC_NOWAIT, nullptr) != 0)
            throw MutexBad();
        return;
    }
    const timespec bound{kSemaphoreWaitSeconds, 0};
    if (semop1(semId, -1, 0, &bound) != 0) {
        if (errno == EAGAIN)
            throw MutexTimeout();
        throw MutexBad();
    }
}

void COsUtils::SemaphoreUnlock(int semId)
{
    if (semop1(semId, 1, 0, nullptr) != 0)
        throw MutexBad();
}

long COsUtils::FetchAndAdd(long* value, long delta)
{
    // A named lock: across processes while its semaphore can be used safely, within this
    // process otherwise. Never torn down, as the semaphore outlives every process.
    static CBaseLockable* const lock = [] {
        auto* named = new CBaseLockable();
        named->Init("FetchAndIncSem", 0xFFFFFFFF);
        return named;
    }();
    CBaseLocker locker(lock);
    *value += delta;
    return *value;
}

long COsUtils::FetchAndIncrement(long* value) { return FetchAndAdd(value, 1); }

long COsUtils::FetchAndDecrement(long* value) { return FetchAndAdd(value, -1); }

void COsUtils::MutexClose(pthread_mutex_t& mutex)
{
    if (pthread_mutex_destroy(&mutex) != 0)
        throw GeneralError();
}
