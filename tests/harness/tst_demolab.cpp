// The newcomer's path, exactly as ./run and the README set it up: the demo root made by
// scripts/demo-root, the tool started with NORDKEY_ROOT and KORSIM_DIR alone (no
// KORSIM_ASKPASS), and the module's own PIN prompt found where the demo root puts it.
// On a terminal (a pty of its own, no display: the prompt asks there) and in the window
// (the real binary with the window robot; the prompt's own dialog, answered by the robot
// in the prompt's process), the personalized demo card is formatted again, relabelled,
// given a key pair and its user PIN unblocked.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QString kReader = QStringLiteral("Nordkey Reader 2");
// The demo card's SO PIN, then Stored.ppf's SO and user PINs (README, "A first
// personalization").
const QByteArray kDemoSoPin = "12345678";
const QByteArray kStoredSoPin = "47315926";
const QByteArray kStoredUserPin = "52830796";
const QString kLabel = QStringLiteral("Demo card");
constexpr int kCommandMs = 120000;
constexpr int kWindowMs = 300000;

using CAnswers = std::vector<std::pair<QByteArray, QByteArray>>;

struct CTerminalRun {
    int status = -1;  // exit status; -1 when it did not end by itself
    QByteArray out;   // all the terminal showed
};

// Runs the tool on a terminal of its own, which is its controlling terminal, as from a
// shell: each answer (a secret, asked without echo) is typed once its prompt shows, in order.
CTerminalRun onTerminal(const QStringList& arguments, const QProcessEnvironment& environment,
                        const CAnswers& answers)
{
    // Everything the child needs is made before the fork.
    std::vector<QByteArray> argStore{QByteArray(NK_CLI_BINARY)}, envStore;
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    for (const QString& e : environment.toStringList())
        envStore.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    CTerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    size_t next = 0;
    int seenUpTo = 0;  // output already matched against a prompt
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(kCommandMs)) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // the tool ended: its terminal is closed
            run.out.append(buffer, int(n));
        }
        if (next < answers.size()) {
            const int at = int(run.out.indexOf(answers[next].first, seenUpTo));
            // Typed only once the prompt has turned echo off: doing so flushes the input.
            struct termios t;
            const bool quiet = ::tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO);
            if (at >= 0 && quiet) {
                const QByteArray typed = answers[next].second + '\n';
                if (::write(master, typed.constData(), size_t(typed.size())) != typed.size())
                    break;
                seenUpTo = at + int(answers[next].first.size());
                ++next;
            }
        }
    }
    ::close(master);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
        ::usleep(100000);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.out += "\n[still running after " + QByteArray::number(kCommandMs / 1000) + " s]";
        return run;
    }
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace

class TestDemoLab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void onTheTerminal();
    void inTheWindow();
    void sampleProfilesAgain_data();
    void sampleProfilesAgain();

private:
    // scripts/demo-root [--reset] on this demo root; empty when it ended with status 0, else
    // what it printed.
    QByteArray demoRoot(bool reset) const;
    // The environment the README gives: this one, with the demo root and its lab.
    QProcessEnvironment demoEnvironment() const;
    // `korsim` of the demo root, as the README runs it; its exit status.
    int korsim(const QStringList& arguments, QByteArray* out = nullptr) const;
    // The card in the reader, as `korsim show --json` gives it.
    QJsonObject card() const;
    // Every step of the newcomer's path left the card as it should be.
    void checkCard(const QString& where);

    QTemporaryDir mTmp;
    QString mDemo;
};

void TestDemoLab::initTestCase()
{
    QVERIFY(mTmp.isValid());
    mDemo = mTmp.filePath("demo");
}

QByteArray TestDemoLab::demoRoot(bool reset) const
{
    QProcess process;
    process.setWorkingDirectory(QStringLiteral(NK_SOURCE_DIR));
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral(NK_BUILD_DIR), mDemo};
    if (reset)
        arguments.prepend(QStringLiteral("--reset"));
    process.start(QStringLiteral("scripts/demo-root"), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        return "scripts/demo-root did not end within 60 s";
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QByteArray();
    return "scripts/demo-root failed:\n" + process.readAll();
}

void TestDemoLab::init()
{
    // A fresh demo lab, as `./run --reset` makes it.
    const QByteArray failed = demoRoot(true);
    QVERIFY2(failed.isEmpty(), failed.constData());
    QVERIFY(QFile::exists(mDemo + "/etc/Velmora/ppf/Stored.ppf"));
    const QJsonObject blank = card();
    QCOMPARE(blank.value("label").toString(), QString("Office card"));
}

QProcessEnvironment TestDemoLab::demoEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("KORSIM_ASKPASS");
    environment.insert("NORDKEY_ROOT", mDemo);
    environment.insert("KORSIM_DIR", mDemo + "/korsim");
    return environment;
}

int TestDemoLab::korsim(const QStringList& arguments, QByteArray* out) const
{
    QProcess process;
    process.setProcessEnvironment(demoEnvironment());
    process.start(mDemo + "/usr/bin/korsim", arguments);
    if (!process.waitForFinished(60000))
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QJsonObject TestDemoLab::card() const
{
    QByteArray out;
    if (korsim({"show", kReader, "--json"}, &out) != 0)
        return QJsonObject();
    const QJsonArray readers = QJsonDocument::fromJson(out).object().value("readers").toArray();
    return readers.isEmpty() ? QJsonObject() : readers.at(0).toObject().value("card").toObject();
}

void TestDemoLab::checkCard(const QString& where)
{
    const QJsonObject now = card();
    QVERIFY2(now.value("personalized").toBool(), qPrintable(where));
    QCOMPARE(now.value("label").toString(), kLabel);
    // The key pair: its public and its private half.
    QCOMPARE(now.value("objects").toArray().size(), 2);
    // Unblocked: the profile's user PIN opens the card, with every try left.
    QCOMPARE(now.value("userRetries").toInt(), now.value("userMax").toInt());
    QCOMPARE(korsim({"verify", kReader, "user", QString::fromLatin1(kStoredUserPin)}), 0);
    QCOMPARE(korsim({"verify", kReader, "so", QString::fromLatin1(kStoredSoPin)}), 0);
}

void TestDemoLab::onTheTerminal()
{
    // A bare terminal: no display, so the module's prompt asks on it, without echo.
    QProcessEnvironment environment = demoEnvironment();
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(display);
    QVERIFY(!environment.contains("KORSIM_ASKPASS"));

    const struct {
        QStringList arguments;
        CAnswers answers;
        QByteArray said;
    } steps[] = {
        {{"format", "--reader", kReader, "--profile", "Stored.ppf", "--yes"},
         {{"Enter the SO PIN of the card labeled \"Office card\" in \"Nordkey Reader 2\": ",
           kDemoSoPin}},
         "Card was successfully personalized."},
        {{"label", "--reader", kReader, "--label", kLabel},
         {{"Enter the user PIN of the card labeled \"Kiosk\" in \"Nordkey Reader 2\": ",
           kStoredUserPin}},
         "The card's label is now Demo card."},
        {{"keygen", "--reader", kReader, "--key", "ec-p256", "--label", "Login"},
         {{"User PIN: ", kStoredUserPin}},
         "(EC P-256) generated on the card."},
        {{"unblock", "--reader", kReader, "--profile", "Stored.ppf", "--yes"},
         {{"Enter the SO PIN of the card labeled \"Demo card\" in \"Nordkey Reader 2\": ",
           kStoredSoPin}},
         "The user PIN was unblocked and set."},
    };
    for (const auto& step : steps) {
        if (step.arguments.first() == QLatin1String("unblock"))
            QCOMPARE(korsim({"lock", kReader, "user"}), 0);  // as the README's helpdesk case
        const CTerminalRun run = onTerminal(step.arguments, environment, step.answers);
        const QByteArray what = step.arguments.join(' ').toLocal8Bit() + ":\n" + run.out;
        QVERIFY2(run.status == 0, what.constData());
        QVERIFY2(run.out.contains(step.said), what.constData());
        // Typed without echo.
        for (const auto& answer : step.answers)
            QVERIFY2(!run.out.contains(answer.second), what.constData());
    }
    checkCard("on the terminal");
}

void TestDemoLab::inTheWindow()
{
    const QString notes = mTmp.filePath("window.notes");
    const QString script = mTmp.filePath("window.script");
    const QString answers = mTmp.filePath("askpass.answers");
    QFile::remove(notes);
    QFile::remove(notes + ".locked");
    const QStringList steps{
        "reader\t" + kReader,
        "cell\t4\tNKDEMO0000000002",
        "profile\tStored.ppf",
        "press\tm_format",
        "box\tAre you sure that you want to wipe the card?\tYes",
        "box\tCard was successfully personalized.\tOk",
        "cell\t1\tKiosk",
        "action\tChange Label",
        "dialog\tsetLabel",
        "text\tlineEdit\t" + kLabel,
        "press\tm_ok",
        "cell\t1\t" + kLabel,
        "action\tKeys and Certificates...",
        "dialog\tkeysDialog",
        "press\tm_generate",
        "dialog\tkeyTypeDialog",
        "text\tvalue\tec-p256",
        "accept",
        "dialog\tkeyLabelDialog",
        "text\tvalue\tLogin",
        "accept",
        "dialog\tkeysDialog",
        "rows\tm_objects\t2",
        "press\tm_close",
        "hold\tlocked",
        "action\tUnblock User PIN...",
        "box\tSet a new user PIN for this card?\tYes",
        "box\tThe user PIN was unblocked and set.\tOk",
        "quit",
    };
    // The module's prompt, by what it asks: the demo card's SO PIN, then Stored.ppf's.
    const QStringList prompts{
        "SO PIN of the card labeled \"Office card\"\t" + QString::fromLatin1(kDemoSoPin),
        "SO PIN\t" + QString::fromLatin1(kStoredSoPin),
        "user PIN\t" + QString::fromLatin1(kStoredUserPin),
    };
    for (const auto& file : {std::make_pair(script, steps), std::make_pair(answers, prompts)}) {
        QFile out(file.first);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second.join('\n').toUtf8() + '\n');
    }

    QProcessEnvironment environment = demoEnvironment();
    QVERIFY(!environment.contains("KORSIM_ASKPASS"));
    // The display the window and the prompt's own dialog open on.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LD_PRELOAD", QStringLiteral(NK_WINDOW_ROBOT));
    environment.insert("NK_ROBOT_SCRIPT", script);
    environment.insert("NK_ROBOT_ASKPASS", answers);
    environment.insert("NK_ROBOT_LOG", notes);
    // An ASan build: the preloaded robot comes before the sanitizer's runtime.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                           QStringLiteral(":verify_asan_link_order=0"));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral(NK_CLI_BINARY), QStringList());
    QVERIFY(window.waitForStarted(30000));

    const auto notesNow = [&notes] {
        QFile file(notes);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    QStringList seen;
    bool held = false;
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(kWindowMs) && window.state() == QProcess::Running) {
        window.waitForFinished(100);
        seen = notesNow();
        if (!held && seen.contains("hold locked")) {
            // The user forgot the PIN: locked as wrong tries would lock it.
            QCOMPARE(korsim({"lock", kReader, "user"}), 0);
            QFile flag(notes + ".locked");
            QVERIFY(flag.open(QIODevice::WriteOnly));
            held = true;
        }
        if (seen.filter(QRegularExpression("^failed ")).size())
            break;
    }
    if (window.state() == QProcess::Running) {
        window.kill();
        window.waitForFinished(30000);
    }
    seen = notesNow();
    const QString log = seen.join('\n');
    // Whole, as a failure's message is cut short.
    if (!seen.contains("finished"))
        qInfo("the window's steps:\n%s", qPrintable(log));
    QVERIFY2(seen.contains("finished"), qPrintable(seen.value(seen.size() - 1)));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    // The module's own prompt asked four times, in its own window: the SO PIN for the
    // format, the user PIN for the label and the key pair, the SO PIN for the unblock.
    const QStringList asked = seen.filter(QRegularExpression("^askpass "));
    QCOMPARE(asked.size(), 4);
    QVERIFY2(asked.filter("unanswered").isEmpty(), qPrintable(asked.join('\n')));
    const QStringList wanted{
        "SO PIN of the card labeled \"Office card\"", "user PIN of the card labeled \"Kiosk\"",
        "user PIN of the card labeled \"Demo card\"", "SO PIN of the card labeled \"Demo card\""};
    for (int i = 0; i < wanted.size(); ++i)
        QVERIFY2(asked.at(i).contains(wanted.at(i)), qPrintable(asked.at(i)));
    checkCard("in the window");
}

void TestDemoLab::sampleProfilesAgain_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("changedComesBack");
    // A plain run copies only the missing ones: a profile the user changed is his.
    QTest::newRow("kept") << false << false;
    QTest::newRow("reset") << true << true;
}

void TestDemoLab::sampleProfilesAgain()
{
    QFETCH(bool, reset);
    QFETCH(bool, changedComesBack);
    const QString samples = QStringLiteral(NK_SOURCE_DIR "/lab/demo/ppf/");
    const QString profiles = mDemo + "/etc/Velmora/ppf/";
    auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray office = bytes(samples + "Office.ppf");
    QVERIFY(!office.isEmpty());
    QCOMPARE(bytes(profiles + "Office.ppf"), office);
    {
        QFile changed(profiles + "Office.ppf");
        QVERIFY(changed.open(QIODevice::Append));
        QVERIFY(changed.write("LABEL : Changed\n") > 0);
    }
    QVERIFY(QFile::remove(profiles + "Stored.ppf"));
    // The default profile, as the window keeps the one used last.
    {
        QFile defaults(profiles + "KorDefInit.ini");
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        QVERIFY(defaults.write("Office.ppf\n") > 0);
    }

    const QByteArray failed = demoRoot(reset);
    QVERIFY2(failed.isEmpty(), failed.constData());
    QCOMPARE(bytes(profiles + "Stored.ppf"), bytes(samples + "Stored.ppf"));
    QCOMPARE(bytes(profiles + "Office.ppf") == office, changedComesBack);
    QCOMPARE(QFile::exists(profiles + "KorDefInit.ini"), !reset);
}

QTEST_GUILESS_MAIN(TestDemoLab)
#include "tst_demolab.moc"
