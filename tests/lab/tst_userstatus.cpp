// The user status the lab reports (control code 3, byte 0: the verification kind), seen
// through the real window's Change Label: the retries report after a wrong or a locked
// user PIN follows the kind, and a PIN card says PIN whether its block gives 0 or 1.
#include <QDialog>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QtTest>
#include <functional>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "lab/korlab/korblock.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/windowprobe.h"
#include "tests/support/windowsettled.h"
#include "ui_mainwindow.h"

namespace {
const QString kReader = QStringLiteral("Status Reader");
}

class TestUserStatus : public QObject {
    Q_OBJECT

    MainWindow* mWindow = nullptr;
    MainWindowProbe mProbe{nullptr};
    int mSerial = 0;

    CLabFixture& lab() { return CLabFixture::instance(); }

    // Changes the card in the reader as the lab keeps it.
    bool editCard(const std::function<void(korlab::Card&)>& fn)
    {
        std::string err;
        return korlab::Store().update(
            [&](korlab::Lab& l) {
                korlab::Reader* r = l.findReader(kReader.toStdString());
                korlab::Card* c = r ? l.cardIn(*r) : nullptr;
                if (!c)
                    return false;
                fn(*c);
                return true;
            },
            &err);
    }

private slots:
    void initTestCase()
    {
        lab();
        QVERIFY(lab().plug(kReader));
        mWindow = new MainWindow;
        mWindow->show();
        mProbe.w = mWindow;
    }

    void cleanupTestCase() { delete mWindow; }
    void cleanup() { lab().askpassCancel(); }

    void retriesReport_data()
    {
        QTest::addColumn<bool>("biometric");  // a card with --biometrics
        QTest::addColumn<int>("type");        // the block's verification type (byte 4)
        QTest::addColumn<bool>("locked");     // no attempt left before the log-in
        QTest::addColumn<QString>("message");

        const QString retries = "Verification failure. Number of retries : 9";
        QTest::newRow("PIN card, type 0, wrong PIN") << false << 0 << false << retries;
        QTest::newRow("PIN card, type 0, locked") << false << 0 << true << "the PIN is blocked.";
        QTest::newRow("PIN card, type 1, wrong PIN") << false << 1 << false << retries;
        QTest::newRow("PIN card, type 1, locked") << false << 1 << true << "the PIN is blocked.";
        QTest::newRow("biometric card, type 3, wrong PIN")
            << true << 3 << false << "Verification failure.\nNumber of retries for Biometric: 9";
        QTest::newRow("biometric card, type 3, locked")
            << true << 3 << true << "the Biometric PIN is blocked.";
        QTest::newRow("biometric card, type 5, wrong PIN")
            << true << 5 << false
            << "Verification failure.\nNumber of retries for Biometric: 9\nNumber of retries for "
               "PIN: 9";
        QTest::newRow("biometric card, type 5, locked")
            << true << 5 << true << "the PIN is blocked.";
    }

    void retriesReport()
    {
        QFETCH(bool, biometric);
        QFETCH(int, type);
        QFETCH(bool, locked);
        QFETCH(QString, message);

        const QString serial = QStringLiteral("ST%1").arg(++mSerial);
        if (lab().card(kReader))
            QVERIFY(lab().remove(kReader));
        QStringList options{"--personalized", "--so-pin", "12345678", "--user-pin",
                            "1234",           "--serial", serial};
        if (biometric)
            options << "--biometrics";
        QVERIFY(!lab().insert(kReader, options).isEmpty());
        QVERIFY(editCard([&](korlab::Card& c) {
            c.block[korlab::BlockAt::PinType] = uint8_t(type);
            if (locked)
                c.userRetries = 0;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(mProbe.cell(4).startsWith(serial), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mProbe.settled(kReader.toStdString()), 10000);
        mProbe.clickReader(0);
        QVERIFY(mProbe.card());

        lab().askpassAnswer("9999");
        DialogDriver driver;
        driver.onDialog("setLabel", [](QDialog* d) {
            DialogDriver::setText(d, "lineEdit", "New label");
            DialogDriver::click(d, "m_ok");
        });
        driver.onMessageBox();
        mProbe.changeLabel();
        QCOMPARE(driver.messages(), QStringList{message});
        QVERIFY(lab().label(kReader) != "New label");
    }
};

QTEST_MAIN(TestUserStatus)
#include "tst_userstatus.moc"
