// Personalizing a blank card under a profile that stores both PINs (no dialogs),
// with the lab's latency at 20 ms per call: the time from the click to the success
// box being shown against the sum of the Cryptoki calls the operation itself makes
// (on its worker thread; the listener's and the window's own calls are not its).
// Prints both, the first run (which loads what the operation needs once) apart from
// the later ones.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/mainwindow.h"
#include "bench/support/cardcalltimer.h"
#include "tests/support/storedpinprofile.h"
#include "bench/support/waitfor.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

struct MainWindowProbe {
    static Ui::MainWindow* ui(MainWindow* w) { return w->ui; }
    static void format(MainWindow* w) { w->on_m_format_clicked(); }
    static std::shared_ptr<CCard> card(MainWindow* w) { return w->currentCard(); }
};

namespace {

const char* const kReader = "Bench Reader";

// What tells the operation's calls, up to the success box, from the others'.
std::thread::id sGuiThread;
pthread_t sListener;
QElapsedTimer sWall;
// NK_BENCH_TRACE=1 prints every timed call, to find where the rest of the time goes.
const bool sTrace = qEnvironmentVariableIsSet("NK_BENCH_TRACE");
qint64 sBoxSeenNs = 0;

// A call of the operation: on neither the GUI thread (the window's tick) nor the
// listener, made while the click is being handled and before the box shows.
bool operationCall()
{
    return std::this_thread::get_id() != sGuiThread && !pthread_equal(pthread_self(), sListener) &&
           sWall.isValid() && sBoxSeenNs == 0;
}

void traceCall(long long ns)
{
    if (sTrace && sWall.isValid())
        std::fprintf(stderr, "  call ends at %7.2f ms, took %6.2f ms\n", sWall.nsecsElapsed() / 1e6,
                     ns / 1e6);
}

KORPASSWDINFO benchProfile()
{
    KORPASSWDINFO r = storedPinProfile("Bench");
    r.mustChange = 1;
    return r;
}

class CBoxCloser : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                if (sWall.isValid() && sBoxSeenNs == 0)
                    sBoxSeenNs = sWall.nsecsElapsed();
                QMetaObject::invokeMethod(box, "done", Qt::QueuedConnection,
                                          Q_ARG(int, QMessageBox::Ok));
            }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    sGuiThread = std::this_thread::get_id();
    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    if (!lab.plug(kReader) || lab.insert(kReader).isEmpty() ||
        !CCardCallTimer::install(operationCall, traceCall)) {
        std::fprintf(stderr, "the card lab could not be set up\n");
        return 1;
    }
    passwdDB store;
    store.writeProfile("bench.ppf", benchProfile());

    MainWindow window;
    Ui::MainWindow* ui = MainWindowProbe::ui(&window);
    ui->m_comboBox->clear();
    ui->m_comboBox->addItem("bench.ppf");
    window.show();

    // Closes the success box the moment it shows.
    CBoxCloser closer;
    app.installEventFilter(&closer);

    sListener = CSmartCardReaders::GetInstance()->mThread;
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;
    std::printf("personalizing a blank card, lab latency 20 ms per call, %d runs\n", runs);
    std::vector<double> overheads;
    for (int run = 0; run < runs; ++run) {
        lab.latency(kReader, 0);
        // Out and in, each seen by the listener, so the window gets a fresh card.
        lab.remove(kReader);
        if (!waitFor([&] { return MainWindowProbe::card(&window) == nullptr; }, 10000)) {
            std::fprintf(stderr, "the window did not see the card go\n");
            return 1;
        }
        lab.insert(kReader);
        if (!waitFor(
                [&] {
                    auto c = MainWindowProbe::card(&window);
                    if (!c)
                        return false;
                    CBaseLocker lock(c->lock());
                    return c->mInfoValid;
                },
                10000)) {
            std::fprintf(stderr, "the window did not see the new card\n");
            return 1;
        }
        lab.latency(kReader, 20);
        CCardCallTimer::reset();
        sBoxSeenNs = 0;
        sWall.start();
        MainWindowProbe::format(&window);
        sWall.invalidate();
        const double shownMs = sBoxSeenNs / 1e6;
        const double callMs = CCardCallTimer::ns() / 1e6;
        const double overhead = callMs > 0 ? (shownMs / callMs - 1) * 100 : 0;
        overheads.push_back(overhead);
        const bool ok = sBoxSeenNs > 0 && lab.card(kReader) && lab.card(kReader)->personalized;
        std::printf("run %d: click to success box %.1f ms, sum of its %d Cryptoki calls %.1f ms, "
                    "%.2f%% longer%s\n",
                    run + 1, shownMs, CCardCallTimer::calls(), callMs, overhead,
                    ok ? "" : " (FAILED)");
    }
    double later = 0, laterWorst = 0;
    for (size_t i = 1; i < overheads.size(); ++i) {
        later += overheads[i];
        laterWorst = std::max(laterWorst, overheads[i]);
    }
    later /= double(overheads.size() - 1);
    std::printf("first run: %.2f%% longer than its Cryptoki calls\n", overheads[0]);
    std::printf("later runs: %.2f%% longer on average, %.2f%% at worst (goal: at most 5%%)\n",
                later, laterWorst);
    std::fflush(stdout);
    // The listener thread is still running: leave as the tool does.
    ::_exit(0);
}
