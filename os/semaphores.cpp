// The SysV semaphore primitives of COsUtils.
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "os/osutils.h"

namespace {

// Makes sure the key file exists without following a link planted in its place and
// without truncating anything that is already there.
void ensureKeyFile(const std::string& path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        if (errno != ENOENT)
            break;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        if (errno != EEXIST)  // another process may have created it meanwhile
            break;
    }
    throw COsUtils::GeneralError();
}

int semop1(int semId, short delta, short flags)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = static_cast<short>(SEM_UNDO | flags);
    int rc;
    do {
        rc = ::semop(semId, &op, 1);
    } while (rc != 0 && errno == EINTR);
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
    const std::string path = SemaphoreKeyPath(name);
    ensureKeyFile(path);
    const key_t key = ::ftok(path.c_str(), 1);
    if (key == -1)
        throw GeneralError();
    int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        if (::semctl(id, 0, SETVAL, 1) != 0)
            throw GeneralError();
        return id;
    }
    id = ::semget(key, 1, 0);
    if (id < 0)
        throw GeneralError();
    created = false;
    return id;
}

void COsUtils::SemaphoreLock(int semId, unsigned long timeout)
{
    if (semop1(semId, -1, timeout == 0 ? IPC_NOWAIT : 0) != 0)
        throw MutexBad();
}

void COsUtils::SemaphoreUnlock(int semId)
{
    if (semop1(semId, 1, 0) != 0)
        throw MutexBad();
}

long COsUtils::FetchAndAdd(long* value, long delta)
{
    static int semId = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        bool created = false;
        semId = SemaphoreCreate("FetchAndIncSem", created);
    });
    SemaphoreLock(semId, 0xFFFFFFFF);
    *value += delta;
    const long result = *value;
    SemaphoreUnlock(semId);
    return result;
}

long COsUtils::FetchAndIncrement(long* value) { return FetchAndAdd(value, 1); }

long COsUtils::FetchAndDecrement(long* value) { return FetchAndAdd(value, -1); }

void COsUtils::MutexClose(pthread_mutex_t& mutex)
{
    if (pthread_mutex_destroy(&mutex) != 0)
        throw GeneralError();
}
