// The GUI thread's longest stall (a 5 ms heartbeat on it) with the lab's latency at
// 20 ms per call: during a card insertion until the table shows the card, and for a
// click 1 s into the listener's pause after a removal. Then the tool's resident memory
// after 2,000 card insertions and removals against its memory after start-up. Through
// the real window, registry, loader and lab module. Prints the figures.
//
//   bench_gui_stall [insertions] [cycles]       (defaults 20 and 2000)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/mainwindow.h"
#include "bench/support/heartbeat.h"
#include "lab/korlab/korstate.h"
#include "tests/support/labfixture.h"
#include "token/csmartcardreaders.h"

namespace {

const std::string kReader = "Bench Reader";
const std::string kGone = "Bench Gone";

QString cell(QTableWidget* table, int row)
{
    QTableWidgetItem* item = table->item(row, 1);
    return item ? item->text() : QString();
}

// Runs the event loop until done() or timeoutMs; false on timeout.
bool spin(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

void idle(int ms)
{
    spin([] { return false; }, ms);
}

// A lab change made on another thread while the GUI thread keeps running its loop, so
// that the heartbeat measures the window and not the bench.
bool labChange(const std::function<bool(korlab::Lab&)>& change)
{
    std::atomic<bool> done{false}, ok{false};
    std::thread worker([&] {
        std::string err;
        ok = korlab::Store(CLabFixture::instance().labDir().toStdString()).update(change, &err);
        done = true;
    });
    spin([&] { return done.load(); }, 10000);
    worker.join();
    return ok;
}

bool setCard(const std::string& reader, const std::string& cardId, bool inserted)
{
    return labChange([&](korlab::Lab& lab) {
        return inserted ? korlab::insertCard(lab, reader, cardId).empty()
                        : korlab::removeCard(lab, reader).empty();
    });
}

bool pausing(CSmartCardReaders* readers)
{
    if (!readers->lock()->TryLock())
        return true;
    readers->lock()->Free();
    return false;
}

long registryEvents(CSmartCardReaders* readers, const std::string& name)
{
    if (!readers->lock()->TryLock())
        return -1;
    auto found = readers->mReaderMap.find(name);
    const long events = found == readers->mReaderMap.end() ? -1 : found->second->mEventCount;
    readers->lock()->Free();
    return events;
}

double rssMb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void report(const char* what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.1f ms, worst %.1f ms, best %.1f ms (%zu runs)\n", what,
                v[v.size() / 2], v.back(), v.front(), v.size());
}

int fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int insertions = argc > 1 ? std::atoi(argv[1]) : 20;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 2000;

    auto& lab = CLabFixture::instance();
    const QString reader = QString::fromStdString(kReader);
    const QString cardId = lab.plug(reader) ? lab.insert(reader, {"--name", "Stall card"}) : "";
    if (cardId.isEmpty() || !lab.remove(reader))
        return fail("the lab could not be set up");
    const std::string id = cardId.toStdString();

    MainWindow window;  // 4 s: the reader holds no card
    window.show();
    auto* table = window.findChild<QTableWidget*>("tableWidget");
    auto* model = qobject_cast<QStandardItemModel*>(
        window.findChild<QAbstractItemView*>("listView")->model());
    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    idle(1000);
    CHeartbeat heartbeat;

    // 1. Insertions at 20 ms per call.
    if (!lab.latency(reader, 20))
        return fail("latency could not be set");
    std::vector<double> stalls, shown;
    for (int i = 0; i < insertions; ++i) {
        idle(100 + 37 * (i % 12));  // any phase of the 450 ms tick
        heartbeat.start();
        QElapsedTimer clock;
        clock.start();
        if (!setCard(kReader, id, true))
            return fail("insert failed");
        if (!spin([&] { return cell(table, 0) == "Stall card"; }, 5000))
            return fail("the card did not show");
        shown.push_back(clock.nsecsElapsed() / 1e6);
        idle(50);
        stalls.push_back(heartbeat.longestStallMs());
        heartbeat.stop();
        if (!setCard(kReader, id, false) ||
            !spin([&] { return cell(table, 0) == "No card is inserted"; }, 5000))
            return fail("the removal did not show");
    }
    report("insertion at 20 ms per call, longest GUI stall", stalls);
    report("insertion at 20 ms per call, lab change -> card in the table", shown);

    // 2. A click 1 s into the pause after a removal, on the reader with the card.
    if (!setCard(kReader, id, true) || !spin([&] { return cell(table, 0) == "Stall card"; }, 5000))
        return fail("the card did not show");
    if (!lab.plug(QString::fromStdString(kGone)) ||
        !spin([&] { return model->rowCount() == 2; }, 5000))
        return fail("the second reader did not show");
    const QModelIndex benchRow = model->index(model->item(0)->toolTip() == reader ? 0 : 1, 0);
    const QModelIndex goneRow = model->index(benchRow.row() == 0 ? 1 : 0, 0);
    QMetaObject::invokeMethod(&window, "on_listView_clicked", Q_ARG(QModelIndex, goneRow));
    if (!lab.unplug(QString::fromStdString(kGone)) || !spin([&] { return pausing(readers); }, 5000))
        return fail("the listener did not pause");
    idle(1000);
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&window, "on_listView_clicked", Q_ARG(QModelIndex, benchRow));
    const double clickMs = clock.nsecsElapsed() / 1e6;
    if (!spin([&] { return cell(table, 0) == "Stall card"; }, 15000))
        return fail("the card did not show after the pause");
    const double filledMs = clock.nsecsElapsed() / 1e6;
    idle(50);
    std::printf("click 1 s into the removal pause: the click took %.1f ms, longest GUI stall "
                "%.1f ms, table filled %.0f ms after the click\n",
                clickMs, heartbeat.longestStallMs(), filledMs);
    heartbeat.stop();
    if (!spin([&] { return model->rowCount() == 1; }, 5000))
        return fail("the second reader did not go");

    // 3. Resident memory over card insertions and removals, no latency; ticks driven
    //    faster than the timer so that the window handles every event.
    if (!lab.latency(reader, 0))
        return fail("latency could not be cleared");
    idle(500);
    const double startRss = rssMb();
    for (int i = 0; i < cycles; ++i) {
        for (bool inserted : {false, true}) {
            const long before = registryEvents(readers, kReader);
            if (!setCard(kReader, id, inserted) ||
                !spin([&] { return registryEvents(readers, kReader) > before; }, 5000))
                return fail("a card event was not counted");
            if (!spin(
                    [&] {
                        QMetaObject::invokeMethod(&window, "ListenToCardAndReaderEvents");
                        return cell(table, 0) ==
                               (inserted ? QString("Stall card") : QString("No card is inserted"));
                    },
                    5000))
                return fail("the window did not follow");
        }
    }
    idle(500);
    const double endRss = rssMb();
    std::printf("resident memory: %.1f MB after start-up, %.1f MB after %d insertions and "
                "removals (%+.1f MB)\n",
                startRss, endRss, cycles, endRss - startRss);

    readers->mRunning = false;
    pthread_join(readers->mThread, nullptr);
    return 0;
}
