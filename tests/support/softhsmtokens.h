// SoftHSMv2 with a token folder of the caller's own (dir/tokens, configured in
// dir/softhsm2.conf and named by SOFTHSM2_CONF): one free slot and nothing else, and no
// token of the machine's or of another test seen.
#pragma once
#include <QDir>
#include <QFile>
#include <QString>

// False when the folder or the configuration could not be written.
inline bool useOwnSoftHsmTokens(const QString& dir)
{
    if (!QDir().mkpath(dir + "/tokens"))
        return false;
    QFile conf(dir + "/softhsm2.conf");
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write("directories.tokendir = " + QFile::encodeName(dir) +
               "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
    conf.close();
    qputenv("SOFTHSM2_CONF", QFile::encodeName(conf.fileName()));
    return conf.error() == QFileDevice::NoError;
}
