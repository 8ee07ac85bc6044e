/*
 * Reads a whole regular file, up to limit bytes, and puts a refusal into words for the user; on
 * failure data stays empty, and why is written only then.
 */
#include "app/namedfile.h"

#include <QCoreApplication>
#include <QFile>
#include <cstring>
#include <string>

#include "os/boundedread.h"

bool readNamedFile(const QString& path, qint64 limit, QByteArray& data, QString* why)
{
    data.clear();
    std::string bytes;
    int error = 0;
    const NkFiles::EReadRefusal refusal = NkFiles::readRegularFile(
        QFile::encodeName(path).toStdString(), bytes, size_t(limit), &error);
    switch (refusal) {
    case NkFiles::EReadRefusal::None:
        data = QByteArray(bytes.data(), int(bytes.size()));
        // A freed buffer keeps its bytes, so this copy is wiped first; data is then the caller's
        // to look after.
        explicit_bzero(&bytes[0], bytes.size());
        return true;
    case NkFiles::EReadRefusal::NotRegular:
        *why = QCoreApplication::translate("CNamedFile", "it is not a regular file");
        return false;
    case NkFiles::EReadRefusal::TooLarge:
        *why =
            QCoreApplication::translate("CNamedFile", "it is larger than %1 KiB").arg(limit / 1024);
        return false;
    case NkFiles::EReadRefusal::Unreadable:
        break;
    }
    *why = QString::fromLocal8Bit(std::strerror(error));
    return false;
}
