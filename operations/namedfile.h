// A file the user named (a certificate to import, a PIN file), read before any card or
// reader lock is touched: opened without blocking, so that a FIFO or a device never stalls
// the tool, and read only when it is a regular file.
#pragma once
#include <QByteArray>
#include <QString>

// At most limit bytes of the file into data. False with *why set to the reason, worded to
// follow "%1 cannot be read: "; data, which may hold a PIN, is the caller's to clear.
bool readNamedFile(const QString& path, qint64 limit, QByteArray& data, QString* why);
