// Programs from outside the build (pkcs11-tool, openssl) run by tests. In a sanitized
// build the lab module they load needs the sanitizer runtimes first in their library
// list; they get the ones this process runs with, and their own leaks are not ours.
//
//   QByteArray out;
//   QCOMPARE(runOutsideTool("pkcs11-tool", {"--module", path, "-O"}, &out), 0);
#pragma once
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The environment for an outside program: this process's, plus LD_PRELOAD of the
// sanitizer runtimes when this process has them loaded.
QProcessEnvironment outsideToolEnvironment();

// Whether the program is on PATH.
bool haveOutsideTool(const QString& name);

// Runs program with args, input on its standard input; stdout and stderr merged into *out.
// Its exit status, -1 when it could not start, crashed or ran longer than two minutes.
int runOutsideTool(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                   const QByteArray& input = QByteArray());
