// Not a test by itself: a small window whose timer slot leaks (with --leak) or not, run
// by tst_leaksreported under LeakSanitizer with the suite's suppressions.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstring>

namespace {

// Reachable from nowhere once the slot returns.
void* volatile sink = nullptr;

__attribute__((noinline)) void leakInOurSlot()
{
    sink = new char[4096];
    std::memset(sink, 1, 4096);
    sink = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool leak = argc > 1 && std::strcmp(argv[1], "--leak") == 0;
    QLabel label(QStringLiteral("Nordkey Format"));  // fonts, as every window loads them
    label.show();
    QTimer::singleShot(10, &app, [&] {
        if (leak)
            leakInOurSlot();
        app.quit();
    });
    return app.exec();
}
