// Certificate files made from a good certificate, for the tables that check that the import,
// the window and the station read certificates the same way: PEM and DER forms, DER with an
// end of validity that is no time, PEM grown past a size with text before it; and a test CA.
#pragma once
#include <QByteArray>
#include <QString>

#include "tests/support/outsidetool.h"

// A self-signed CA of the test's own (EC P-256, 30 days), its key and certificate written to
// keyPath and certPath in PEM; false when openssl failed.
inline bool makeTestCa(const QString& keyPath, const QString& certPath, const QString& name)
{
    QByteArray out;
    return runOutsideTool("openssl",
                          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-nodes", "-keyout", keyPath, "-subj", "/CN=" + name, "-days", "30",
                           "-out", certPath},
                          &out) == 0;
}

// The content of the first PEM block in text (its DER); empty when there is none.
inline QByteArray derFromPem(const QByteArray& pem)
{
    const int begin = pem.indexOf("-----BEGIN");
    const int body = begin < 0 ? -1 : pem.indexOf('\n', begin);
    const int end = body < 0 ? -1 : pem.indexOf("-----END", body);
    return end < 0 ? QByteArray() : QByteArray::fromBase64(pem.mid(body + 1, end - body - 1));
}

inline QByteArray pemFromDer(const QByteArray& der)
{
    const QByteArray text = der.toBase64();
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    for (int at = 0; at < text.size(); at += 64)
        pem += text.mid(at, 64) + '\n';
    return pem + "-----END CERTIFICATE-----\n";
}

// The lengths of the DER element at pos: its tag and length bytes, and its content; false
// when it does not fit in der.
inline bool derElementAt(const QByteArray& der, int pos, int& header, int& length)
{
    if (pos < 0 || pos + 2 > der.size())
        return false;
    const int first = uchar(der[pos + 1]);
    header = 2;
    length = first;
    if (first >= 0x80) {
        const int bytes = first & 0x7f;
        if (bytes == 0 || bytes > 3 || pos + 2 + bytes > der.size())
            return false;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | uchar(der[pos + 2 + i]);
        header += bytes;
    }
    return pos + header + length <= der.size();
}

// The certificate's DER with month 13 in its end of validity (notAfter), every length kept:
// OpenSSL still parses it, but the time is none. Empty when der is no certificate.
inline QByteArray withBadNotAfter(const QByteArray& der)
{
    int header = 0, length = 0;
    // Certificate, then its tbsCertificate: into each.
    if (!derElementAt(der, 0, header, length))
        return QByteArray();
    int pos = header;
    if (!derElementAt(der, pos, header, length))
        return QByteArray();
    pos += header;
    // Past version ([0], when there), serial, signature algorithm and issuer.
    for (int skipped = 0; skipped < 4; ++skipped) {
        if (skipped == 0 && uchar(der[pos]) != 0xa0)
            continue;
        if (!derElementAt(der, pos, header, length))
            return QByteArray();
        pos += header + length;
    }
    // Into the validity, past notBefore.
    if (!derElementAt(der, pos, header, length))
        return QByteArray();
    pos += header;
    if (!derElementAt(der, pos, header, length))
        return QByteArray();
    pos += header + length;
    if (!derElementAt(der, pos, header, length))
        return QByteArray();
    const uchar tag = uchar(der[pos]);
    // UTCTime YYMMDD..., GeneralizedTime YYYYMMDD...
    const int month = pos + header + (tag == 0x17 ? 2 : tag == 0x18 ? 4 : -1000);
    if (month < 0 || month + 2 > der.size())
        return QByteArray();
    QByteArray out = der;
    out[month] = '1';
    out[month + 1] = '3';
    return out;
}

// The PEM text preceded by lines of explanatory text, so that the file is size bytes long
// (never shorter than the PEM itself).
inline QByteArray paddedTo(const QByteArray& pem, int size)
{
    QByteArray text;
    const QByteArray line = "Explanatory text before the certificate.\n";
    while (text.size() + pem.size() + line.size() <= size)
        text += line;
    if (text.size() + pem.size() < size)
        text += QByteArray(size - pem.size() - text.size() - 1, 'x') + '\n';
    return text + pem;
}
