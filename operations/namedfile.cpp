/*
 * Reads a bounded piece of a named file through a descriptor that was checked when it was opened,
 * so check and read concern the same file. Each failure leaves data empty and a reason in *why.
 */
#include "operations/namedfile.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "os/boundedread.h"

bool readNamedFile(const QString& path, qint64 limit, QByteArray& data, QString* why)
{
    data.clear();
    bool notRegular = false;
    const int fd = NkFiles::openRegularFile(QFile::encodeName(path).toStdString(), &notRegular);
    if (fd < 0) {
        *why = notRegular ? QCoreApplication::translate("CNamedFile", "it is not a regular file")
                          : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Unbuffered: no copy of a PIN stays in the device's buffer.
    QFile file;
    // From here the QFile owns the descriptor and closes it on every return.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *why = file.errorString();
        ::close(fd);
        return false;
    }
    data = file.read(limit);
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        // Part of a PIN may have arrived before the error; clear() alone would release the memory
        // without overwriting it.
        explicit_bzero(data.data(), size_t(data.size()));
        data.clear();
        return false;
    }
    return true;
}
