// From `korsim insert` to the card's name in the card table of the current reader,
// through the real window, registry, loader and lab module.
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/mainwindow.h"
#include "tests/support/labfixture.h"
#include "token/csmartcardreaders.h"

namespace {

// An item the table has not created yet reads as an empty string, so callers can poll from the
// start without a null check.
QString nameCell(QTableWidget* table)
{
    QTableWidgetItem* item = table->item(0, 1);
    return item ? item->text() : QString();
}

// Runs the event loop until the table's card name is text; false after timeoutMs.
bool waitForName(QTableWidget* table, const QString& text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The text is tested before the clock, so a name already in place returns true at once, even
    // if it is left over from an earlier step.
    while (nameCell(table) != text) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

// Keeps handling events while it waits, so the window's timers and repaints go on; a plain sleep
// on this thread would hold them up.
void idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
}

void report(const char* what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An even count averages the two middle values: 40 samples give the mean of v[19] and v[20],
    // and the 90th percentile is v[36], the 37th smallest.
    const double median =
        v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    std::printf("%s: median %.0f ms, 90th percentile %.0f ms, worst %.0f ms, best %.0f ms"
                " (%zu insertions)\n",
                what, median, v[v.size() * 9 / 10], v.back(), v.front(), v.size());
}

}  // namespace

int main(int argc, char* argv[])
{
    // Has to come before QApplication, which picks its platform plugin when constructed; a value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int samples = argc > 1 ? std::atoi(argv[1]) : 40;

    auto& lab = CLabFixture::instance();
    const QString reader = "Bench Reader";
    const QString cardName = "Latency card";
    QString cardId;
    if (lab.plug(reader))
        cardId = lab.insert(reader, {"--name", cardName});
    if (cardId.isEmpty() || !lab.remove(reader)) {
        std::fprintf(stderr, "the lab could not be set up\n");
        return 1;
    }

    MainWindow window;  // 4 s: the reader holds no card
    window.show();
    auto* table = window.findChild<QTableWidget*>("tableWidget");
    idle(1000);

    // The fixed seed repeats the same series of waits, 0 to 449 ms, in each run.
    QRandomGenerator random(7);
    std::vector<double> fromCommand, fromReturn;
    for (int i = 0; i < samples; ++i) {
        idle(static_cast<int>(random.bounded(450)));  // any phase of the 450 ms tick
        QElapsedTimer clock;
        clock.start();
        if (lab.insert(reader, {"--card", cardId}).isEmpty()) {
            std::fprintf(stderr, "insert failed\n");
            return 1;
        }
        const double returned = clock.nsecsElapsed() / 1e6;
        if (!waitForName(table, cardName, 5000)) {
            std::fprintf(stderr, "the card name did not show\n");
            return 1;
        }
        // Both figures share one start: if the insert returns at 30 ms and the name shows at 250
        // ms, 250 and 220 are recorded.
        const double shown = clock.nsecsElapsed() / 1e6;
        fromCommand.push_back(shown);
        fromReturn.push_back(shown - returned);
        // The old name must be gone before the next round, or waitForName would match it
        // immediately and record a false time.
        if (!lab.remove(reader) || !waitForName(table, "No card is inserted", 5000)) {
            std::fprintf(stderr, "the removal did not show\n");
            return 1;
        }
    }
    report("korsim insert started -> name in the table", fromCommand);
    report("korsim insert returned -> name in the table", fromReturn);

    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    // The flag is cleared before the join, which blocks until the listener thread ends; window and
    // app are destroyed only after that.
    readers->mRunning = false;
    pthread_join(readers->mThread, nullptr);
    return 0;
}
