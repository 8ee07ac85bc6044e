// The lab's two small programs: the PIN tool window and the PIN prompt.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "lab/askpass/caskpassdialog.h"
#include "lab/pintool/cpintooldialog.h"
#include "tests/support/labfixture.h"

namespace {

struct Asked {
    int status = -1;
    QByteArray out;       // what the module's pipe got
    QByteArray terminal;  // what the terminal showed
    bool echoOffWhileAsking = false;
    bool echoBackAfter = false;
};

// Reads fd into text until it holds wanted or a second passes without output.
void readUntil(int fd, QByteArray& text, const QByteArray& wanted)
{
    while (!text.contains(wanted)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        text.append(buf, int(n));
    }
}

// Runs the built korsim-askpass without a display, as the module does (stdin /dev/null,
// stdout a pipe), on a pty of its own (or, without terminal, in a session with none),
// and types input once its prompt shows.
Asked askpassOnTerminal(const QByteArray& input, bool terminal)
{
    Asked asked;
    int out[2];
    if (::pipe(out) != 0)
        return asked;
    const QByteArray program = CLabFixture::builtAskpass().toLocal8Bit();
    int master = -1;
    const pid_t pid = terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
    if (pid == 0) {
        if (!terminal)
            ::setsid();
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        if (!terminal)
            ::dup2(out[1], 2);
        ::execl(program.constData(), program.constData(), "Enter the SO PIN of the card", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return asked;
    }
    if (terminal) {
        readUntil(master, asked.terminal, "Enter the SO PIN of the card: ");
        struct termios t;
        asked.echoOffWhileAsking = ::tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO);
        if (::write(master, input.constData(), size_t(input.size())) != input.size())
            asked.terminal += "(input not written)";
    }
    readUntil(out[0], asked.out, "\n");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    asked.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    readUntil(out[0], asked.out, QByteArray("never shown"));
    ::close(out[0]);
    if (terminal) {
        struct termios t;
        asked.echoBackAfter = ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO);
        readUntil(master, asked.terminal, QByteArray("never shown"));
        ::close(master);
    }
    return asked;
}

}  // namespace

class TestLabTools : public QObject {
    Q_OBJECT
    CLabFixture* lab = nullptr;

    static void type(QDialog& d, const char* field, const QString& text)
    {
        d.findChild<QLineEdit*>(field)->setText(text);
    }

private slots:
    void initTestCase() { lab = &CLabFixture::instance(); }
    void init() { lab->reset(); }

    void pinToolShowsCountersAndChangesPin()
    {
        QVERIFY(lab->plug("Lab Reader 1"));
        QVERIFY(!lab->insert("Lab Reader 1", {"--personalized", "--so-pin", "12345678",
                                              "--user-pin", "1234", "--label", "Mine"})
                     .isEmpty());
        CPinToolDialog d("Lab Reader 1");
        QCOMPARE(d.userRetries(), 10);
        QCOMPARE(d.adminRetries(), 3);
        QCOMPARE(d.findChild<QLabel*>("cardLabel")->text(), QString("Mine"));

        type(d, "oldPin", "9999");
        type(d, "newPin", "5678");
        type(d, "confirmPin", "5678");
        d.findChild<QPushButton*>("change")->click();
        QCOMPARE(d.userRetries(), 9);
        QVERIFY(d.statusText().contains("Wrong PIN"));
        QVERIFY(lab->verifyPin("Lab Reader 1", true, "1234"));

        type(d, "oldPin", "1234");
        type(d, "newPin", "5678");
        type(d, "confirmPin", "5679");
        d.findChild<QPushButton*>("change")->click();
        QVERIFY(d.statusText().contains("differ"));

        type(d, "oldPin", "1234");
        type(d, "newPin", "12");
        type(d, "confirmPin", "12");
        d.findChild<QPushButton*>("change")->click();
        QVERIFY(d.statusText().contains("rules"));

        type(d, "oldPin", "1234");
        type(d, "newPin", "5678");
        type(d, "confirmPin", "5678");
        d.findChild<QPushButton*>("change")->click();
        QCOMPARE(d.statusText(), QString("The PIN was changed."));
        QCOMPARE(d.userRetries(), 10);
        QVERIFY(lab->verifyPin("Lab Reader 1", true, "5678"));
        QVERIFY(d.findChild<QLineEdit*>("oldPin")->text().isEmpty());
    }

    void pinToolWithoutCard()
    {
        QVERIFY(lab->plug("Empty"));
        CPinToolDialog d("Empty");
        QCOMPARE(d.userRetries(), -1);
        QVERIFY(d.statusText().contains("no card"));
    }

    void askpassGivesTypedPin()
    {
        CAskpassDialog d("Enter the user PIN");
        QCOMPARE(d.findChild<QLabel*>("prompt")->text(), QString("Enter the user PIN"));
        auto* pin = d.findChild<QLineEdit*>("pin");
        QCOMPARE(pin->echoMode(), QLineEdit::Password);
        pin->setText("p4ss");
        QCOMPARE(d.takePin(), QByteArray("p4ss"));
        QVERIFY(pin->text().isEmpty());
    }

    // Without a display the prompt asks on the controlling terminal, without echo.
    void askpassOnTerminal_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("typed") << QByteArray("p4ss-1234\n") << 0 << QByteArray("p4ss-1234\n");
        QTest::newRow("empty line") << QByteArray("\n") << 0 << QByteArray("\n");
        QTest::newRow("end of input") << QByteArray("\x04") << 1 << QByteArray();
        QTest::newRow("Ctrl-C") << QByteArray("p4ss\x03") << 1 << QByteArray();
    }

    void askpassOnTerminal()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        const Asked asked = ::askpassOnTerminal(input, true);
        QVERIFY2(asked.terminal.startsWith("Enter the SO PIN of the card: "),
                 asked.terminal.constData());
        QVERIFY(asked.echoOffWhileAsking);
        QCOMPARE(asked.status, status);
        QCOMPARE(asked.out, out);
        QVERIFY2(!asked.terminal.contains("p4ss"), asked.terminal.constData());
        QVERIFY(asked.echoBackAfter);
    }

    void askpassWithoutTerminal()
    {
        const Asked asked = ::askpassOnTerminal(QByteArray(), false);
        QCOMPARE(asked.status, 1);
        QCOMPARE(asked.out, QByteArray("korsim-askpass: no display and no terminal to ask on\n"));
    }
};

QTEST_MAIN(TestLabTools)
#include "tst_labtools.moc"
