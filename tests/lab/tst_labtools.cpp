// The lab's two small programs: the PIN tool window and the PIN prompt.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "lab/askpass/caskpassdialog.h"
#include "lab/pintool/cpintooldialog.h"
#include "tests/support/labfixture.h"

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
};

QTEST_MAIN(TestLabTools)
#include "tst_labtools.moc"
