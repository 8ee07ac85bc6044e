#include "operations/secretbytes.h"

#include <QByteArray>
#include <string.h>

void CSecretBytes::assign(const char* data, size_t length)
{
    clear();
    mBytes.assign(data, length);
}

void CSecretBytes::assign(const QString& text)
{
    QByteArray latin = text.toLatin1();
    assign(latin.constData(), size_t(latin.size()));
    if (!latin.isEmpty())
        explicit_bzero(latin.data(), size_t(latin.size()));
}

void CSecretBytes::clear()
{
    if (!mBytes.empty())
        explicit_bzero(&mBytes[0], mBytes.size());
    mBytes.clear();
}

void wipeText(QString& text)
{
    if (!text.isEmpty())
        text.fill(QChar(u'\0'));
    text.clear();
}
