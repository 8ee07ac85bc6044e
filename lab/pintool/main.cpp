// NordkeyPINTool READER: the PIN management program for the card in READER.
#include <QApplication>
#include <cstdio>

#include "lab/pintool/cpintooldialog.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: NordkeyPINTool READER\n");
        return 2;
    }
    CPinToolDialog dialog(QString::fromLocal8Bit(argv[1]));
    dialog.exec();
    return 0;
}
