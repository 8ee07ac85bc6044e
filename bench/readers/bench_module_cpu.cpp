// The listener's idle CPU with a standard module's two slots (SoftHSM, one initialized token
// and its free slot) against the lab's two readers through the maker's module, side by side.
// One module per process: the bench runs itself once for each and prints both figures, each
// beside the floor measured in the same seconds (a bare loop with the listener's cadence).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "bench/readers/listenercpu.h"
#include "tests/support/labfixture.h"
#include "tests/support/softhsmtokens.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

const char* const kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Waits for two readers, lets the card information settle, then measures the listener
// thread's CPU share; prints "<share> <cpu> <wall> <floor share>".
int measure(double measureSeconds)
{
    double cpu = 0, wall = 0, floorCpu = 0;
    if (!measureIdleListener(measureSeconds, cpu, wall, floorCpu))
        return 1;
    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    std::printf("%.4f %.4f %.4f %.4f\n", 100.0 * cpu / wall, cpu, wall, 100.0 * floorCpu / wall);
    std::fflush(stdout);

    readers->mRunning = false;
    pthread_join(readers->mThread, nullptr);
    CBaseLocker guard(readers->lock());
    for (auto& entry : readers->mReaderMap)
        delete entry.second;
    readers->mReaderMap.clear();
    return 0;
}

int runLab(double s)
{
    auto& lab = CLabFixture::instance();
    if (!lab.plug("Bench A") || !lab.plug("Bench B") || lab.insert("Bench A").isEmpty()) {
        std::fprintf(stderr, "the lab could not be set up\n");
        return 1;
    }
    return measure(s);
}

int runSoftHsm(double s)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !useOwnSoftHsmTokens(dir.path()))
        return 1;
    // One initialized token: SoftHSM then offers two slots, the token's and a free one.
    QProcess init;
    init.start("softhsm2-util", {"--init-token", "--free", "--label", "bench", "--so-pin",
                                 "12345678", "--pin", "123456"});
    if (!init.waitForFinished(30000) || init.exitCode() != 0) {
        std::fprintf(stderr, "softhsm2-util failed: %s\n", init.readAllStandardError().constData());
        return 1;
    }
    CPkcs11::ChooseModule(kSoftHsm);
    if (!CPkcs11::GetInstance()) {
        std::fprintf(stderr, "SoftHSM did not load: %s\n", CPkcs11::LoadError().c_str());
        return 1;
    }
    return measure(s);
}

bool child(const QString& self, const QString& which, double s, double out[4])
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, {"--one", which, QString::number(s)});
    if (!p.waitForFinished(int(s * 1000) + 60000) || p.exitCode() != 0)
        return false;
    const QList<QByteArray> last = p.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (last.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = last[i].toDouble();
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--one") {
        const double s = args[3].toDouble();
        return args[2] == "lab" ? runLab(s) : runSoftHsm(s);
    }
    const double s = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (!QFileInfo::exists(kSoftHsm)) {
        std::fprintf(stderr, "SoftHSM is not installed (%s)\n", kSoftHsm);
        return 1;
    }
    double lab[4], hsm[4];
    if (!child(app.applicationFilePath(), "lab", s, lab) ||
        !child(app.applicationFilePath(), "softhsm", s, hsm)) {
        std::fprintf(stderr, "a measurement failed\n");
        return 1;
    }
    std::printf("listener CPU while idle, as a share of one core:\n");
    std::printf("  %-42s %6.2f%%  (%.3f s CPU in %.2f s; floor %.2f%%: x%.3f)\n",
                "maker's module, lab, 2 readers, 1 card", lab[0], lab[1], lab[2], lab[3],
                lab[3] > 0 ? lab[0] / lab[3] : 0.0);
    std::printf("  %-42s %6.2f%%  (%.3f s CPU in %.2f s; floor %.2f%%: x%.3f)\n",
                "standard module, SoftHSM, 2 slots", hsm[0], hsm[1], hsm[2], hsm[3],
                hsm[3] > 0 ? hsm[0] / hsm[3] : 0.0);
    std::printf("  ratio standard / maker's: %.2f\n", lab[0] > 0 ? hsm[0] / lab[0] : 0.0);
    return 0;
}
