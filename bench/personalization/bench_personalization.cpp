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
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/mainwindow.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

struct MainWindowProbe {
    static Ui::MainWindow* ui(MainWindow* w) { return w->ui; }
    static void format(MainWindow* w) { w->on_m_format_clicked(); }
    static std::shared_ptr<CCard> card(MainWindow* w) { return w->currentCard(); }
};

namespace {

const char* const kReader = "Bench Reader";

// Time spent in Cryptoki calls made by the operation, up to the success box.
std::thread::id sGuiThread;
pthread_t sListener;
std::atomic<long long> sCallNs{0};
std::atomic<int> sCalls{0};
QElapsedTimer sWall;
// NK_BENCH_TRACE=1 prints every timed call, to find where the rest of the time goes.
const bool sTrace = qEnvironmentVariableIsSet("NK_BENCH_TRACE");
qint64 sBoxSeenNs = 0;
CK_FUNCTION_LIST sOriginal;
CK_FUNCTION_LIST sTimed;
CK_C_Control sControl;
CK_C_Control2 sControl2;
CK_C_InitPIN2 sInitPIN2;

// A call of the operation: on neither the GUI thread (the window's tick) nor the
// listener, made while the click is being handled and before the box shows.
bool operationCall()
{
    return std::this_thread::get_id() != sGuiThread && !pthread_equal(pthread_self(), sListener) &&
           sWall.isValid() && sBoxSeenNs == 0;
}

template <typename F> CK_RV timed(F call)
{
    if (!operationCall())
        return call();
    const auto start = std::chrono::steady_clock::now();
    const CK_RV rv = call();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    sCallNs += ns;
    if (sTrace && sWall.isValid())
        std::fprintf(stderr, "  call ends at %7.2f ms, took %6.2f ms\n", sWall.nsecsElapsed() / 1e6,
                     ns / 1e6);
    ++sCalls;
    return rv;
}

extern "C" {
CK_RV tOpenSession(CK_SLOT_ID s, CK_FLAGS f, CK_VOID_PTR a, CK_NOTIFY n, CK_SESSION_HANDLE_PTR h)
{
    return timed([&] { return sOriginal.C_OpenSession(s, f, a, n, h); });
}
CK_RV tCloseSession(CK_SESSION_HANDLE h)
{
    return timed([&] { return sOriginal.C_CloseSession(h); });
}
CK_RV tLogin(CK_SESSION_HANDLE h, CK_USER_TYPE u, CK_UTF8CHAR_PTR p, CK_ULONG l)
{
    return timed([&] { return sOriginal.C_Login(h, u, p, l); });
}
CK_RV tLogout(CK_SESSION_HANDLE h)
{
    return timed([&] { return sOriginal.C_Logout(h); });
}
CK_RV tInitToken(CK_SLOT_ID s, CK_UTF8CHAR_PTR p, CK_ULONG l, CK_UTF8CHAR_PTR label)
{
    return timed([&] { return sOriginal.C_InitToken(s, p, l, label); });
}
CK_RV tSetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR o, CK_ULONG ol, CK_UTF8CHAR_PTR n, CK_ULONG nl)
{
    return timed([&] { return sOriginal.C_SetPIN(h, o, ol, n, nl); });
}
CK_RV tGetTokenInfo(CK_SLOT_ID s, CK_TOKEN_INFO_PTR i)
{
    return timed([&] { return sOriginal.C_GetTokenInfo(s, i); });
}
CK_RV tControl(CK_SLOT_ID s, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR l)
{
    return timed([&] { return sControl(s, c, d, l); });
}
CK_RV tControl2(const char* r, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR l)
{
    return timed([&] { return sControl2(r, c, d, l); });
}
CK_RV tInitPIN2(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR p, CK_ULONG l, CK_ULONG f)
{
    return timed([&] { return sInitPIN2(h, p, l, f); });
}
}

// Installed before the window starts the listener, so no other thread sees the swap.
bool installTimers()
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return false;
    sOriginal = *p11->mFunctionList;
    sTimed = sOriginal;
    sTimed.C_OpenSession = tOpenSession;
    sTimed.C_CloseSession = tCloseSession;
    sTimed.C_Login = tLogin;
    sTimed.C_Logout = tLogout;
    sTimed.C_InitToken = tInitToken;
    sTimed.C_SetPIN = tSetPIN;
    sTimed.C_GetTokenInfo = tGetTokenInfo;
    p11->mFunctionList = &sTimed;
    sControl = p11->mControl;
    sControl2 = p11->mControl2;
    sInitPIN2 = p11->mInitPIN2;
    p11->mControl = tControl;
    p11->mControl2 = tControl2;
    p11->mInitPIN2 = tInitPIN2;
    return true;
}

KORPASSWDINFO benchProfile()
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Bench", 5);
    r.useUserPin = 1;
    std::memcpy(r.userPin, "Abcd1234", 8);
    r.userPinLen = 8;
    r.useUnPin = 1;
    std::memcpy(r.unPin, "Wxyz9876", 8);
    r.unPinLen = 8;
    r.wipe = 1;
    r.pinType = 1;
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

bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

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
    if (!lab.plug(kReader) || lab.insert(kReader).isEmpty() || !installTimers()) {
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
        sCallNs = 0;
        sCalls = 0;
        sBoxSeenNs = 0;
        sWall.start();
        MainWindowProbe::format(&window);
        sWall.invalidate();
        const double shownMs = sBoxSeenNs / 1e6;
        const double callMs = sCallNs / 1e6;
        const double overhead = callMs > 0 ? (shownMs / callMs - 1) * 100 : 0;
        overheads.push_back(overhead);
        const bool ok = sBoxSeenNs > 0 && lab.card(kReader) && lab.card(kReader)->personalized;
        std::printf("run %d: click to success box %.1f ms, sum of its %d Cryptoki calls %.1f ms, "
                    "%.2f%% longer%s\n",
                    run + 1, shownMs, int(sCalls), callMs, overhead, ok ? "" : " (FAILED)");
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
