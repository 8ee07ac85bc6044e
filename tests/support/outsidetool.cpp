/*
 * Runs outside programs to their end and collects their output, in an environment that repeats the
 * sanitizer runtimes mapped into this process. That environment is worked out anew at each run
 * from /proc/self/maps, and equals the process's own when no runtime is mapped.
 */
#include "tests/support/outsidetool.h"

#include <algorithm>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

QProcessEnvironment outsideToolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return env;
    // Matches a path at the end of a maps line, such as one ending in /libasan.so.8 or
    // /libubsan.so.1.
    static const QRegularExpression runtime(QStringLiteral("(/\\S*/lib[a-z]*san\\.so[.0-9]*)$"));
    QStringList preload;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const auto m = runtime.match(QString::fromLocal8Bit(line.trimmed()));
        // A library is mapped in several pieces, each with its own line, so repeats are skipped.
        if (m.hasMatch() && !preload.contains(m.captured(1)))
            preload << m.captured(1);
    }
    if (preload.isEmpty())
        return env;
    // AddressSanitizer insists on coming first.
    std::stable_partition(preload.begin(), preload.end(),
                          [](const QString& p) { return p.contains(QLatin1String("/libasan")); });
    // Replaces an LD_PRELOAD inherited from the environment.
    env.insert(QStringLiteral("LD_PRELOAD"), preload.join(QLatin1Char(':')));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

bool haveOutsideTool(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

int runOutsideTool(const QString& program, const QStringList& args, QByteArray* out,
                   const QByteArray& input)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(outsideToolEnvironment());
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.write(input);
    // Gives the program an end of input; one that reads until then would otherwise run into the
    // timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAll();
    // A crash gives -1 too, but by now *out holds what the program printed.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
