// The Keys and Certificates dialog driven by keys alone, through the real loader and the
// card lab: a key pair generated, listed with its private half after the module's own PIN
// prompt, and deleted after the question; a request saved, a certificate from a test CA
// imported (an expired one after its question) and exported, through the file dialogs.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/keysdialog.h"
#include "app/operationrunner.h"
#include "app/renewdialog.h"
#include "operations/cardobjects.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"

namespace {
const QString kReader = "Window Keys Reader";

// The card as the registry would hand it over: its slot and its information read.
std::shared_ptr<CCard> cardIn(const QString& reader)
{
    korlab::Lab now = CLabFixture::instance().lab();
    const korlab::Reader* r = now.findReader(reader.toStdString());
    if (!r)
        return nullptr;
    auto card = std::make_shared<CCard>(static_cast<unsigned long>(r->slotId));
    CBaseLocker guard(card->lock());
    card->SetBasicCardInfo();
    return card;
}
// What takes the keys in window, once it is the active window again (after a dialog).
QWidget* focused(QWidget* window)
{
    QApplication::setActiveWindow(window);
    QWidget* w = QApplication::focusWidget();
    return w && w->window() == window ? w : window;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Types path into the file dialog where it opens with the focus (the file name) and
// presses Return; the focus is recorded in *where.
void typeFileName(QDialog* d, const QString& path, QString* where)
{
    QWidget* edit = focused(d);
    *where = edit->objectName();
    QTest::keyClicks(edit, path);
    QTest::keyClick(edit, Qt::Key_Return);
}
}  // namespace

class TestKeysDialog : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString caKey, caCert, otherCaCert;
    const QByteArray kUser = "Kz1234";  // letters no hexadecimal field holds
    std::unique_ptr<CKeysDialog> dialog;
    std::unique_ptr<DialogDriver> driver;
    int runs = 0, finished = 0;  // card steps started and ended
    QByteArray keyId;

    // A card with a key pair made through the core, and the dialog on it, listing it.
    bool openOnKeyPair()
    {
        auto& lab = CLabFixture::instance();
        lab.reset();
        lab.plug(kReader);
        lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", kUser,
                             "--serial", "NKL0042"});
        lab.askpassAnswer(kUser);
        if (!CPkcs11::GetInstance())
            return false;
        const std::shared_ptr<CCard> card = cardIn(kReader);
        if (!card)
            return false;
        {
            CCardObjects objects(card->mSlotId);
            CCardKeyPair pair;
            if (objects.open(true) != CKR_OK || objects.login(&kUser) != CKR_OK ||
                !objects.generate(ECardKeyType::EcP256, "Login", pair, nullptr))
                return false;
            keyId = pair.id;
        }
        driver.reset(new DialogDriver);
        dialog.reset(new CKeysDialog(card, kReader.toStdString(),
                                     [this](QWidget* window, const std::function<void()>& work) {
                                         ++runs;
                                         CGuiThreadQueue queue;
                                         QString error;
                                         const bool ran = runOnReaderOffGuiThread(
                                             window, queue, kReader.toStdString(), work, &error);
                                         ++finished;
                                         return ran;
                                     }));
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        if (!QTest::qWaitForWindowActive(dialog.get()))
            return false;
        dialog->refresh();
        runs = finished = 0;
        return dialog->objects().size() == 1;  // the public half, before a log-in
    }
    int objectsOnCard() const
    {
        const auto c = CLabFixture::instance().card(kReader);
        return c ? int(c->objects.size()) : -1;
    }
    // A certificate from the test CA for the request, valid for days (a negative number: it
    // has expired); its path.
    QString sign(const QString& csr, const QString& name, const QString& days,
                 const QStringList& extra = {})
    {
        const QString cert = tmp.filePath(name);
        QByteArray out;
        return runOutsideTool("openssl",
                              QStringList{"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey",
                                          caKey, "-CAcreateserial", "-days", days, "-out", cert} +
                                  extra,
                              &out) == 0
                   ? cert
                   : QString();
    }
    // A request for the key pair through the core, signed by the test CA; the path.
    QString certificateFor(const QString& name, const QString& days, const QStringList& extra = {},
                           const QString& subject = "/CN=Made for the test")
    {
        CCardObjects objects(cardIn(kReader)->mSlotId);
        QByteArray pem;
        if (objects.open(true) != CKR_OK || objects.login(&kUser) != CKR_OK ||
            !objects.makeRequest(keyId, subject, pem, nullptr))
            return QString();
        QFile csr(tmp.filePath(name + ".csr"));
        if (!csr.open(QIODevice::WriteOnly) || csr.write(pem) != pem.size())
            return QString();
        csr.close();
        return sign(csr.fileName(), name, days, extra);
    }

    // The certificate file written to the card through the core, as the command line does.
    bool importThroughCore(const QString& cert)
    {
        CCardObjects objects(cardIn(kReader)->mSlotId);
        CCardObject written;
        return objects.open(true) == CKR_OK && objects.login(&kUser) == CKR_OK &&
               objects.importCertificate(readAll(cert), false, written, nullptr);
    }

private slots:
    void initTestCase()
    {
        CLabFixture::instance();
        QVERIFY(tmp.isValid());
        if (haveOutsideTool("openssl")) {
            caKey = tmp.filePath("ca.key");
            caCert = tmp.filePath("ca.pem");
            QVERIFY(makeTestCa(caKey, caCert, "Test CA"));
            otherCaCert = tmp.filePath("ca2.pem");
            QVERIFY(makeTestCa(tmp.filePath("ca2.key"), otherCaCert, "Other CA"));
        }
    }
    void cleanup()
    {
        driver.reset();
        dialog.reset();
    }

    void generateAndDeleteByKeys()
    {
        auto& lab = CLabFixture::instance();
        lab.reset();
        lab.plug(kReader);
        lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"});
        lab.askpassAnswer("1234");
        QVERIFY(CPkcs11::GetInstance());
        const std::shared_ptr<CCard> card = cardIn(kReader);
        QVERIFY(card);

        int runs = 0;
        CKeysDialog dialog(
            card, kReader.toStdString(), [&](QWidget* window, const std::function<void()>& work) {
                ++runs;
                CGuiThreadQueue queue;
                QString error;
                return runOnReaderOffGuiThread(window, queue, kReader.toStdString(), work, &error);
            });
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.refresh();
        auto* table = dialog.findChild<QTableWidget*>("m_objects");
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(!dialog.findChild<QWidget*>("m_delete")->isEnabled());

        // Alt+G, the key type chosen with the arrow keys, the label typed.
        DialogDriver driver;
        QString offered;
        driver.onDialog("keyTypeDialog", [&](QDialog* d) {
            auto* combo = d->findChild<QComboBox*>();
            for (int i = 0; i < combo->count(); ++i)
                offered += combo->itemText(i) + ' ';
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(d, Qt::Key_Return);
        });
        driver.onDialog("keyLabelDialog", [](QDialog* d) {
            QTest::keyClicks(d->findChild<QLineEdit*>(), "Login");
            QTest::keyClick(d, Qt::Key_Return);
        });
        QTest::keyClick(focused(&dialog), Qt::Key_G, Qt::AltModifier);
        // A mnemonic clicks its button a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, 20000);
        // In words, as the table names keys.
        QCOMPARE(offered, QString("RSA 2048 RSA 3072 RSA 4096 EC P-256 EC P-384 "));
        QCOMPARE(driver.unexpected(), QStringList());
        QCOMPARE(table->rowCount(), 2);  // listed after the log-in: both halves
        QCOMPARE(table->item(0, 1)->text(), QString("EC P-256"));
        QCOMPARE(table->item(0, 2)->text(), QString("Login"));
        QCOMPARE(lab.card(kReader)->objects.size(), size_t(2));
        QVERIFY(!lab.askpassPrompts().isEmpty());  // the module asked for the PIN
        QVERIFY(dialog.findChild<QWidget*>("m_delete")->isEnabled());
        QVERIFY(!dialog.findChild<QWidget*>("m_export")->isEnabled());  // no certificate yet

        // Alt+D, the question answered No, then Yes, by keys.
        driver.onMessageBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
        QTest::keyClick(focused(&dialog), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(driver.messages().size(), 1, 10000);
        QCOMPARE(lab.card(kReader)->objects.size(), size_t(2));
        driver.onMessageBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Y); });
        QTest::keyClick(focused(&dialog), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 0, 20000);
        QCOMPARE(lab.card(kReader)->objects.size(), size_t(0));
        QVERIFY(runs >= 4);  // every card step went through the worker runner
        QCOMPARE(driver.pending(), 0);
    }

    // Alt+R saves the request, Alt+I imports the CA's certificate for it, Alt+X exports it.
    void requestImportExportByKeys()
    {
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        QVERIFY(openOnKeyPair());
        const QString csr = tmp.filePath("window.csr"), out = tmp.filePath("exported.pem");
        QString focus;
        driver->onDialog("subjectDialog", [](QDialog* d) {
            QTest::keyClick(d, Qt::Key_Return);  // the offered /CN={serial}
        });
        driver->onDialog("requestFile", [&](QDialog* d) { typeFileName(d, csr, &focus); });
        QTest::keyClick(focused(dialog.get()), Qt::Key_R, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(csr), 20000);
        QCOMPARE(focus, QString("fileNameEdit"));
        QCOMPARE(driver->unexpected(), QStringList());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(csr).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QByteArray text;
        QCOMPARE(runOutsideTool("openssl", {"req", "-verify", "-noout", "-in", csr}, &text), 0);
        QCOMPARE(runOutsideTool("openssl", {"req", "-noout", "-subject", "-in", csr}, &text), 0);
        QVERIFY2(text.contains("CN = NKL0042"), text);

        const QString cert = sign(csr, "window.crt", "30");
        QVERIFY(!cert.isEmpty());
        driver->onDialog("importFile", [&](QDialog* d) { typeFileName(d, cert, &focus); });
        const int before = finished;
        QTest::keyClick(focused(dialog.get()), Qt::Key_I, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(finished, before + 1, 20000);
        QCOMPARE(driver->unexpected(), QStringList());
        QCOMPARE(objectsOnCard(), 3);
        QCOMPARE(int(dialog->objects().size()),
                 3);  // listed after the log-in: the private half too
        QVERIFY(dialog->findChild<QWidget*>("m_export")->isEnabled());

        driver->onDialog("exportFile", [&](QDialog* d) { typeFileName(d, out, &focus); });
        QTest::keyClick(focused(dialog.get()), Qt::Key_X, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 20000);
        QCOMPARE(readAll(out), readAll(cert));
        QCOMPARE(driver->unexpected(), QStringList());
        QCOMPARE(driver->pending(), 0);
    }

    // Create request by keys: the names, usages and hidden challenge typed field after field;
    // a name that does not parse is refused in the dialog, which stays open on it, and the
    // card is asked for nothing until the values pass. The request carries them all.
    void requestWithExtensionsByKeys()
    {
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        QVERIFY(openOnKeyPair());
        const QString csr = tmp.filePath("extended.csr");
        QString focus, refusedFocus, echo;
        int runsWhileOpen = -1;
        // Tab from the subject through the fields, in reading order.
        const auto typeFields = [&](QDialog* d, const QString& san) {
            QWidget* w = focused(d);
            QCOMPARE(w->objectName(), QString("m_subject"));
            for (const QString& text :
                 {san, QString("clientAuth,smartcardLogon"),
                  QString("digitalSignature,keyEncipherment"), QString("Kq7-window-challenge")}) {
                QTest::keyClick(w, Qt::Key_Tab);
                w = focused(d);
                QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(w, text);
            }
            echo = QString::number(int(qobject_cast<QLineEdit*>(w)->echoMode()));
            // Pressed once the driver is free again: a refusal opens its message box.
            QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Return); });
        };
        driver->onDialog("subjectDialog", [&](QDialog* d) { typeFields(d, "email:nobody"); });
        driver->onMessageBox(QMessageBox::Ok);
        driver->onDialog("subjectDialog", [&](QDialog* d) {
            refusedFocus = focused(d)->objectName();
            runsWhileOpen = runs;
            QTest::keyClick(focused(d), Qt::Key_Home);
            QTest::keyClicks(focused(d), "email:ann@example.org,upn:ann@corp.example,");
            QTest::keyClick(focused(d), Qt::Key_End);
            QTest::keyClick(focused(d), Qt::Key_Backspace);
            QTest::keyClicks(focused(d), "y@corp.example");
            QTest::keyClick(focused(d), Qt::Key_Return);
        });
        driver->onDialog("requestFile", [&](QDialog* d) { typeFileName(d, csr, &focus); });
        QTest::keyClick(focused(dialog.get()), Qt::Key_R, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(csr), 20000);
        QCOMPARE(driver->unexpected(), QStringList());
        QCOMPARE(driver->pending(), 0);
        QCOMPARE(driver->messages().size(), 1);
        QVERIFY2(driver->messages().constFirst().contains("\"email:nobody\" is not a valid email"),
                 qPrintable(driver->messages().constFirst()));
        QCOMPARE(refusedFocus, QString("m_san"));
        QCOMPARE(runsWhileOpen, 0);
        QCOMPARE(echo, QString::number(int(QLineEdit::Password)));

        QByteArray text;
        QCOMPARE(
            runOutsideTool("openssl", {"req", "-text", "-noout", "-verify", "-in", csr}, &text), 0);
        QVERIFY2(text.contains("verify OK"), text);
        QVERIFY2(text.contains("email:ann@example.org, othername: UPN::ann@corp.example, "
                               "email:nobody@corp.example"),
                 text);
        QVERIFY2(text.contains("TLS Web Client Authentication, Microsoft Smartcard Login"), text);
        QVERIFY2(text.contains("Digital Signature, Key Encipherment"), text);
        QVERIFY2(text.contains("Kq7-window-challenge"), text);
        QVERIFY2(text.contains("CN = NKL0042"), text);
    }

    // Alt+N on a key pair with a certificate: the sign command typed, the module's PIN prompt
    // answered; the new key pair's certificate from the CA keeps the old one's names, and the
    // old key pair and certificate are gone from the card and the table.
    void renewByKeys()
    {
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        QVERIFY(openOnKeyPair());
        const QString cert = certificateFor("old.crt", "30", {"-copy_extensions", "copy"},
                                            "/CN=Renewed in the window/O=Nordkey Lab");
        QVERIFY(!cert.isEmpty());
        QVERIFY(importThroughCore(cert));
        dialog->refresh();
        QVERIFY(dialog->findChild<QWidget*>("m_renew")->isEnabled());
        const QString command =
            QString("openssl x509 -req -CA '%1' -CAkey '%2' -days 60 -set_serial 0x0a0b0c0d")
                .arg(caCert, caKey);
        QString focus;
        driver->onDialog("renewDialog", [&](QDialog* d) {
            QWidget* w = focused(d);
            focus = w->objectName();
            QTest::keyClicks(w, command);
            QTest::keyClick(w, Qt::Key_Return);
        });
        driver->onMessageBox(QMessageBox::Ok);
        QTest::keyClick(focused(dialog.get()), Qt::Key_N, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(driver->messages().size(), 1, 30000);
        QCOMPARE(driver->unexpected(), QStringList());
        QCOMPARE(focus, QString("m_signCommand"));
        QVERIFY2(driver->messages().constFirst().contains("is renewed as certificate 0A0B0C0D"),
                 qPrintable(driver->messages().constFirst()));
        QVERIFY(!CLabFixture::instance().askpassPrompts().isEmpty());
        // Both halves of the new key pair and its certificate, listed after the log-in.
        QCOMPARE(objectsOnCard(), 3);
        QCOMPARE(int(dialog->objects().size()), 3);
        for (const CCardObject& o : dialog->objects()) {
            QVERIFY(o.id != keyId);
            if (o.kind == CCardObject::Certificate)
                QCOMPARE(o.subject, QString("O=Nordkey Lab,CN=Renewed in the window"));
        }
        QCOMPARE(driver->pending(), 0);
    }

    // The renewal dialog refuses what leads to no certificate, before any card step, and
    // stays open on the field to mend.
    void renewDialogRefuses_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("field");
        QTest::newRow("neither") << ""
                                 << ""
                                 << ""
                                 << "Give a sign command or a SCEP CA"
                                 << "m_signCommand";
        QTest::newRow("both") << "ca-sign"
                              << "scep://127.0.0.1:8080/scep"
                              << ""
                              << "Give a sign command or a SCEP CA"
                              << "m_enrollUrl";
        QTest::newRow("https") << ""
                               << "https://ca.example/scep"
                               << ""
                               << "https"
                               << "m_enrollUrl";
        QTest::newRow("CMP") << ""
                             << "cmp://127.0.0.1:8080/pkix"
                             << ""
                             << "Only a SCEP CA is reached from here"
                             << "m_enrollUrl";
        QTest::newRow("short fingerprint") << ""
                                           << "scep://127.0.0.1:8080/scep"
                                           << "E4:69:0B"
                                           << "64 hexadecimal digits"
                                           << "m_caFingerprint";
        QTest::newRow("fingerprint without CA") << "ca-sign"
                                                << "" << QString(64, 'a') << "give the CA too"
                                                << "m_caFingerprint";
    }
    void renewDialogRefuses()
    {
        QFETCH(QString, command);
        QFETCH(QString, url);
        QFETCH(QString, fingerprint);
        QFETCH(QString, message);
        QFETCH(QString, field);
        CRenewDialog ask;
        ask.findChild<QLineEdit*>("m_signCommand")->setText(command);
        ask.findChild<QLineEdit*>("m_enrollUrl")->setText(url);
        ask.findChild<QLineEdit*>("m_caFingerprint")->setText(fingerprint);
        ask.show();
        DialogDriver refusal;
        refusal.onMessageBox(QMessageBox::Ok);
        ask.accept();
        QCOMPARE(refusal.messages().size(), 1);
        QVERIFY2(refusal.messages().constFirst().contains(message),
                 qPrintable(refusal.messages().constFirst()));
        QVERIFY(ask.isVisible());
        QCOMPARE(ask.result(), int(QDialog::Rejected));
        QCOMPARE(ask.focusWidget() ? ask.focusWidget()->objectName() : QString(), field);
    }

    // The title names the card; the columns are as wide as what they hold and all but the id
    // are in sight; the subject reads in its own order; every cell tells the id.
    void columnsTitleAndSubject()
    {
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        QVERIFY(openOnKeyPair());
        const QString cert =
            certificateFor("ordered.crt", "30", {}, "/CN=Made for the test/O=Nordkey Lab/OU=Help");
        QVERIFY(!cert.isEmpty());
        QVERIFY(importThroughCore(cert));
        dialog->refresh();
        const QString label = CLabFixture::instance().label(kReader);
        QCOMPARE(dialog->windowTitle(), label.isEmpty()
                                            ? QString("Keys and Certificates: NKL0042")
                                            : "Keys and Certificates: " + label + " (NKL0042)");

        auto* table = dialog->findChild<QTableWidget*>("m_objects");
        QStringList headers;
        for (int c = 0; c < table->columnCount(); ++c)
            headers << table->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"Object", "Key", "Label", "Subject", "Valid until", "ID"}));
        int certificateRow = -1;
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text() == "Certificate")
                certificateRow = row;
        QVERIFY(certificateRow >= 0);
        QCOMPARE(table->item(certificateRow, 3)->text(),
                 QString("CN=Made for the test,O=Nordkey Lab,OU=Help"));
        QCOMPARE(table->item(certificateRow, 1)->text(), QString("EC P-256"));

        const QFontMetrics metrics(table->font());
        const int viewport = table->viewport()->width();
        // All but the id in sight, unless the dialog has grown as wide as the screen allows.
        const int most = std::max(900, dialog->screen()->availableGeometry().width());
        for (int c = 0; c + 1 < table->columnCount(); ++c) {
            const int right =
                table->horizontalHeader()->sectionViewportPosition(c) + table->columnWidth(c);
            QVERIFY2(right <= viewport || dialog->width() == most,
                     qPrintable(QString("%1 ends at %2 of %3, the dialog %4 wide")
                                    .arg(headers.at(c))
                                    .arg(right)
                                    .arg(viewport)
                                    .arg(dialog->width())));
            for (int row = 0; row < table->rowCount(); ++row) {
                const QString text = table->item(row, c)->text();
                QVERIFY2(metrics.horizontalAdvance(text) < table->columnWidth(c),
                         qPrintable(QString("\"%1\" cut in %2").arg(text, headers.at(c))));
            }
        }
        for (int row = 0; row < table->rowCount(); ++row) {
            const QString id = QString::fromLatin1(keyId.toHex());
            QCOMPARE(table->item(row, 5)->text(), id);
            for (int c = 0; c < table->columnCount(); ++c)
                QCOMPARE(table->item(row, c)->toolTip(), "ID " + id);
        }
    }

    void importQuestions_data()
    {
        QTest::addColumn<QString>("certificate");  // "mine" for the key pair's, else "ca"
        QTest::addColumn<QString>("days");
        QTest::addColumn<int>("answer");       // the key pressed on the question; 0: none asked
        QTest::addColumn<QString>("refusal");  // the warning shown, empty for none
        QTest::addColumn<bool>("written");
        QTest::newRow("valid: no question") << "mine"
                                            << "30" << 0 << QString() << true;
        QTest::newRow("expired, Escape") << "mine"
                                         << "-1" << int(Qt::Key_Escape) << QString() << false;
        QTest::newRow("expired, Return: No is the default")
            << "mine"
            << "-1" << int(Qt::Key_Return) << QString() << false;
        QTest::newRow("expired, Y") << "mine"
                                    << "-1" << int(Qt::Key_Y) << QString() << true;
        QTest::newRow("another key's: a plain refusal")
            << "ca"
            << "30" << 0 << "matches no key pair" << false;
    }
    void importQuestions()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, days);
        QFETCH(int, answer);
        QFETCH(QString, refusal);
        QFETCH(bool, written);
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        QVERIFY(openOnKeyPair());
        const QString cert = certificate == "mine" ? certificateFor("mine.crt", days) : caCert;
        QVERIFY(!cert.isEmpty());
        CCardObject parsed;
        QVERIFY(CCardObjects::parseCertificate(readAll(cert), parsed));
        QString focus, question;
        bool noByDefault = false;
        driver->onDialog("importFile", [&](QDialog* d) { typeFileName(d, cert, &focus); });
        if (answer)
            driver->onMessageBox([&](QMessageBox* box) {
                question = box->objectName() + ": " + box->text();
                noByDefault = box->standardButton(box->defaultButton()) == QMessageBox::No;
                QTest::keyClick(box, Qt::Key(answer));
            });
        if (!refusal.isEmpty())
            driver->onMessageBox(QMessageBox::Ok);
        const int before = objectsOnCard(),
                  prompts = CLabFixture::instance().askpassPrompts().size();
        QTest::keyClick(focused(dialog.get()), Qt::Key_I, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(driver->pending(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 20000);
        QCOMPARE(runs, 1);
        QCOMPARE(driver->unexpected(), QStringList());
        QCOMPARE(noByDefault, bool(answer));
        if (answer)
            QCOMPARE(question, "importAnywayQuestion: The certificate expired on " +
                                   parsed.notAfter.toUTC().toString(Qt::ISODate) +
                                   ". Import it anyway?");
        if (refusal.isEmpty()) {
            QCOMPARE(driver->messages().size(), answer ? 1 : 0);
        } else {
            QCOMPARE(driver->messages().size(), 1);
            QVERIFY2(driver->messages().constFirst().contains(refusal),
                     qPrintable(driver->messages().constFirst()));
        }
        QCOMPARE(objectsOnCard(), before + (written ? 1 : 0));
        // One log-in for the step, the question and the forced write included.
        QCOMPARE(CLabFixture::instance().askpassPrompts().size(), prompts + 1);
        bool listed = false;
        for (const CCardObject& o : dialog->objects())
            listed = listed || (o.kind == CCardObject::Certificate && o.der == parsed.der);
        QCOMPARE(listed, written);
    }

    void importNotRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("device") << "device";
    }
    // A FIFO or a device chosen to import is refused at once, before the card is asked:
    // opening it must not wait for a writer on the GUI thread.
    void importNotRegularFile()
    {
        QFETCH(QString, kind);
        QVERIFY(openOnKeyPair());
        QString path = "/dev/zero";
        if (kind == "fifo") {
            path = tmp.filePath("import.fifo");
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        // Should the window open it and wait, a writer comes after the bound: the test then
        // ends, and fails on the time.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const QByteArray native = QFile::encodeName(path);
            for (int tenth = 0; !done; ++tenth) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (kind != "fifo" || tenth < 200)
                    continue;
                const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        QString focus;
        driver->onDialog("importFile", [&](QDialog* d) { typeFileName(d, path, &focus); });
        driver->onMessageBox(QMessageBox::Ok);
        const int prompts = CLabFixture::instance().askpassPrompts().size();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(focused(dialog.get()), Qt::Key_I, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(driver->pending(), 0, 40000);
        const qint64 took = clock.elapsed();
        done = true;
        writer.join();
        QVERIFY2(took < 15000, qPrintable(QString("the window waited %1 ms").arg(took)));
        QCOMPARE(driver->messages(),
                 QStringList{path + " cannot be read: it is not a regular file"});
        QCOMPARE(runs, 0);  // no card step
        QCOMPARE(CLabFixture::instance().askpassPrompts().size(), prompts);
    }

    // The file is read as every caller reads certificates, and checked before the user's PIN
    // is asked for: a malformed or too large one is refused without a log-in; of several
    // certificates the one for the card's key is written.
    void importFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");  // a piece of the warning, empty when written
        QTest::addColumn<bool>("asked");       // the user PIN was asked for
        QTest::newRow("no certificate") << "garbage"
                                        << "not an X.509 certificate" << false;
        QTest::newRow("DER with bytes after it") << "trailing"
                                                 << "followed by 6 bytes" << false;
        QTest::newRow("notAfter no time") << "badtime"
                                          << "(notAfter) is not a valid time" << false;
        QTest::newRow("over 1 MiB") << "large"
                                    << "larger than 1 MiB" << false;
        QTest::newRow("DER holding -----BEGIN") << "der-begin"
                                                << "" << true;
        QTest::newRow("chain, the CA's first") << "chain"
                                               << "" << true;
        QTest::newRow("two, neither the card's")
            << "two-cas"
            << "None of the 2 certificates in the file matches" << true;
    }
    void importFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QFETCH(bool, asked);
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        QVERIFY(openOnKeyPair());
        QByteArray data, written;  // the file, the certificate it should put on the card
        if (kind == "garbage") {
            data = "hello, not a certificate\n";
        } else if (kind == "der-begin") {
            const QString ext = tmp.filePath("marked.ext");
            QFile f(ext);
            QVERIFY(f.open(QIODevice::WriteOnly) &&
                    f.write("nsComment = -----BEGIN CERTIFICATE-----\n") > 0);
            f.close();
            const QString cert =
                certificateFor("marked.der", "30", {"-extfile", ext, "-outform", "DER"});
            QVERIFY(!cert.isEmpty());
            data = written = readAll(cert);
            QVERIFY(data.contains("-----BEGIN"));
        } else {
            const QString cert = certificateFor("files.crt", "30");
            QVERIFY(!cert.isEmpty());
            const QByteArray mine = readAll(cert), ca = readAll(caCert);
            written = derFromPem(mine);
            if (kind == "trailing")
                data = written + QByteArray("\0\0junk", 6);
            else if (kind == "badtime")
                data = pemFromDer(withBadNotAfter(written));
            else if (kind == "large")
                data = paddedTo(mine, 1024 * 1024 + 1);
            else if (kind == "chain")
                data = ca + mine;
            else if (kind == "two-cas")
                data = ca + readAll(otherCaCert);
        }
        QVERIFY(!data.isEmpty());
        const QString path = tmp.filePath("import-" + kind);
        QFile::remove(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        file.close();
        QString focus;
        driver->onDialog("importFile", [&](QDialog* d) { typeFileName(d, path, &focus); });
        if (!refusal.isEmpty())
            driver->onMessageBox(QMessageBox::Ok);
        const int before = objectsOnCard(),
                  prompts = CLabFixture::instance().askpassPrompts().size();
        QTest::keyClick(focused(dialog.get()), Qt::Key_I, Qt::AltModifier);
        if (asked)
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(driver->pending(), 0, 20000);
        QCOMPARE(driver->unexpected(), QStringList());
        QCOMPARE(runs, asked ? 1 : 0);
        QCOMPARE(CLabFixture::instance().askpassPrompts().size(), prompts + (asked ? 1 : 0));
        if (refusal.isEmpty()) {
            QCOMPARE(driver->messages(), QStringList());
        } else {
            QCOMPARE(driver->messages().size(), 1);
            QVERIFY2(driver->messages().constFirst().contains(refusal),
                     qPrintable(driver->messages().constFirst()));
        }
        QCOMPARE(objectsOnCard(), before + (refusal.isEmpty() ? 1 : 0));
        bool listed = false;
        for (const CCardObject& o : dialog->objects())
            listed = listed || (o.kind == CCardObject::Certificate && o.der == written);
        QCOMPARE(listed, refusal.isEmpty());
    }

    void existingFilesKept_data()
    {
        QTest::addColumn<QString>("step");  // "request" or "export"
        QTest::addColumn<bool>("link");     // a dangling link in place of a file
        QTest::newRow("request over a file") << "request" << false;
        QTest::newRow("request through a dangling link") << "request" << true;
        QTest::newRow("export over a file") << "export" << false;
    }
    void existingFilesKept()
    {
        QFETCH(QString, step);
        QFETCH(bool, link);
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        QVERIFY(openOnKeyPair());
        if (step == "export") {
            const QString cert = certificateFor("kept.crt", "30");
            QVERIFY(!cert.isEmpty());
            QVERIFY(importThroughCore(cert));
            dialog->refresh();
            QVERIFY(dialog->findChild<QWidget*>("m_export")->isEnabled());
        }
        const QString path = tmp.filePath(QString("existing-%1-%2").arg(step).arg(link));
        const QString target = path + ".target";
        QFile::remove(path);
        QFile::remove(target);
        if (link) {
            QVERIFY(QFile::link(target, path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("kept\n") == 5);
        }
        QString focus;
        if (step == "request")
            driver->onDialog("subjectDialog",
                             [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); });
        driver->onDialog(step == "request" ? "requestFile" : "exportFile",
                         [&](QDialog* d) { typeFileName(d, path, &focus); });
        driver->onMessageBox(QMessageBox::Ok);
        const int before = runs;
        QTest::keyClick(focused(dialog.get()), step == "request" ? Qt::Key_R : Qt::Key_X,
                        Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(driver->pending(), 0, 20000);
        QCOMPARE(driver->messages(),
                 QStringList{path + " exists already: it is never overwritten."});
        QCOMPARE(runs, before);  // refused before the card was asked
        if (link) {
            QVERIFY(QFileInfo(path).isSymLink());
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QCOMPARE(readAll(path), QByteArray("kept\n"));
        }
    }
};

int main(int argc, char** argv)
{
    // A screen as wide as a desktop's, where the dialog may grow to hold its columns: the
    // offscreen one is 800 pixels wide unless configured (Qt 6; Qt 5's takes no configuration).
    QTemporaryDir screens;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.isValid()) {
        QFile config(screens.filePath("screens.json"));
        if (config.open(QIODevice::WriteOnly) &&
            config.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920,
                           "height": 1080, "dpi": 96, "dpr": 1}]})") > 0) {
            config.close();
            qputenv("QT_QPA_PLATFORM",
                    "offscreen:configfile=" + QFile::encodeName(config.fileName()));
        }
    }
    QApplication app(argc, argv);
    TestKeysDialog test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keysdialog.moc"
