// korsim-askpass PROMPT: prints the typed PIN as its first line of output;
// exit status 1 when cancelled. Without a display it asks on the controlling terminal.
#include <QApplication>
#include <cstdio>
#include <string>

#include "lab/askpass/caskpassdialog.h"
#include "lab/askpass/ttyprompt.h"

namespace {

// The PIN goes only to the pipe of the module that asked for it.
bool give(const char* pin, size_t size)
{
    return std::fwrite(pin, 1, size, stdout) == size && std::fputc('\n', stdout) != EOF &&
           std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!haveDisplay()) {
        // QApplication would end the process for want of a display.
        const std::string prompt = argc > 1 ? argv[1] : "Enter the PIN of the card";
        std::string pin;
        switch (askOnTerminal(prompt, pin)) {
        case ETtyAnswer::Pin: {
            const bool ok = give(pin.data(), pin.size());
            explicit_bzero(&pin[0], pin.size());
            return ok ? 0 : 1;
        }
        case ETtyAnswer::Cancelled:
            return 1;
        case ETtyAnswer::NoTerminal:
            std::fprintf(stderr, "korsim-askpass: no display and no terminal to ask on\n");
            return 1;
        }
        return 1;
    }
    QApplication app(argc, argv);
    const QString prompt =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QObject::tr("Enter the PIN of the card");
    CAskpassDialog dialog(prompt);
    if (dialog.exec() != QDialog::Accepted)
        return 1;
    QByteArray pin = dialog.takePin();
    const bool ok = give(pin.constData(), size_t(pin.size()));
    pin.fill('\0');
    return ok ? 0 : 1;
}
