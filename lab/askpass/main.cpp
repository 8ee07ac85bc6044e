// korsim-askpass PROMPT: prints the typed PIN as its first line of output;
// exit status 1 when cancelled.
#include <QApplication>
#include <cstdio>

#include "lab/askpass/caskpassdialog.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString prompt =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QObject::tr("Enter the PIN of the card");
    CAskpassDialog dialog(prompt);
    if (dialog.exec() != QDialog::Accepted)
        return 1;
    QByteArray pin = dialog.takePin();
    // The PIN goes only to the pipe of the module that asked for it.
    const bool ok =
        std::fwrite(pin.constData(), 1, size_t(pin.size()), stdout) == size_t(pin.size()) &&
        std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    pin.fill('\0');
    return ok ? 0 : 1;
}
