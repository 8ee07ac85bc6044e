#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <dlfcn.h>

#include "app/cli/commandline.h"
#include "app/cli/entry.h"
#include "app/windowentry.h"
#include "i18n/translations.h"
#include "os/secretmemory.h"
#include "token/cpkcs11.h"

namespace {

// The window library at its one place beside the program (bin/../lib/nordkey-format, and the
// same relative place in the build tree): never searched for, so that no other folder can
// put a library in its stead.
QString windowLibrary()
{
    const QFileInfo program(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return QDir::cleanPath(program.absolutePath() + QStringLiteral("/" NK_WINDOW_LIBRARY));
}

int windowMissing(int argc, char** argv, const char* why)
{
    QCoreApplication app(argc, argv);
    installTranslations(app);
    const QString line =
        QCoreApplication::translate("NkWindowLoader",
                                    "The window cannot open: its library cannot be loaded: %1")
            .arg(QString::fromLocal8Bit(why));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before any PIN or key is read, on the command line as in the window.
    NkSecretMemory::protectProcess();
    // A subcommand runs without a display and ends the process.
    if (NkCli::isSubcommand(argc, argv))
        NkCli::runSubcommand(argc, argv);
    // --help and --version are answered without a display.
    if (const std::optional<int> answered = NkCli::handleCommandLine(argc, argv))
        return *answered;
    const QString library = windowLibrary();
    // Kept loaded to the process's end: the window's objects live until then.
    void* handle = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return windowMissing(argc, argv, ::dlerror());
    const auto windowMain = reinterpret_cast<NkWindowMain>(::dlsym(handle, kNkWindowMainSymbol));
    if (!windowMain)
        return windowMissing(argc, argv, ::dlerror());
    return windowMain(argc, argv, CPkcs11::ChosenModule().c_str());
}
