// File, Inventory... and Card, Card Record... over a sample SQLite inventory: the filters
// give the cards `inventory list` gives, the CSV export writes the subcommand's bytes and
// replaces a file only after its question, a card's record reads as the store holds it and
// an unknown card says so, a store that cannot be opened is named (never with its password),
// the GUI thread stays free while a store does not answer, and the real window offers both
// dialogs for the card in the selected reader.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/cardrecorddialog.h"
#include "app/inventorydialog.h"
#include "app/mainwindow.h"
#include "app/windowhost.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/listenerstop.h"
#include "tests/support/sampleinventory.h"
#include "tests/support/silentserver.h"
#include "token/csmartcardreaders.h"

namespace {

constexpr int kReadMs = 20000;  // a read of a local SQLite store, on a loaded machine

// The sample's serial of card n.
QString serialOf(int n) { return QStringLiteral("NKDEMO%1").arg(n, 10, 10, QLatin1Char('0')); }

QStringList serials(const QList<int>& numbers)
{
    QStringList out;
    for (int n : numbers)
        out << serialOf(n);
    return out;
}

// Column c of the table, top to bottom.
QStringList column(const QTableWidget* table, int c)
{
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return out;
}

template <class Dialog> bool readDone(const Dialog& dialog)
{
    return QTest::qWaitFor([&] { return !dialog.reading(); }, kReadMs);
}

QString text(const QWidget* parent, const char* name)
{
    const auto* label = parent->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Types path into the file dialog's name field and presses Return, as a user does. A dialog
// still open 10 seconds later is closed, so that the test fails instead of waiting.
void typeFileName(QDialog* files, const QString& path)
{
    QTimer::singleShot(10000, files, [files] {
        qWarning("the file dialog was still open 10 s after its file name was typed");
        files->reject();
    });
    auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY2(edit, "the file dialog has no file name field");
    QApplication::setActiveWindow(files);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, path);
    // The field's completion list would take the Return.
    if (edit->completer() && edit->completer()->popup()->isVisible())
        edit->completer()->popup()->hide();
    QTest::keyClick(edit, Qt::Key_Return);
}

QAction* entry(QWidget* window, const char* menu, const QString& text)
{
    for (QAction* action : window->findChild<QMenu*>(QLatin1String(menu))->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

}  // namespace

class TestInventoryDialogs : public QObject {
    Q_OBJECT
    QTemporaryDir mDir;
    CInventoryLocation mSample;  // the sample as of the test's start
    CInventoryLocation mFixed;   // the sample as of kFixedNow: its times are known
    const QDateTime kFixedNow = QDateTime(QDate(2031, 1, 15), QTime(9, 30), Qt::UTC);

private slots:
    void initTestCase();
    void filters_data();
    void filters();
    void tableShowsTheStore();
    void exportCsv();
    void exportAsksBeforeReplacing_data();
    void exportAsksBeforeReplacing();
    void cardRecord_data();
    void cardRecord();
    void expiredCertificate();
    void unknownCard();
    void storeCannotBeOpened_data();
    void storeCannotBeOpened();
    void storeThatDoesNotAnswer();
    void throughTheWindow();
};

void TestInventoryDialogs::initTestCase()
{
    // The lab before anything loads the module (the window, in the last case).
    CLabFixture::instance();
    QVERIFY(mDir.isValid());
    QString why;
    const QString sample = mDir.filePath("sample.sqlite");
    QVERIFY2(SampleInventory::make(sample, &why), qPrintable(why));
    mSample = SampleInventory::locationOf(sample);
    const QString fixed = mDir.filePath("fixed.sqlite");
    CInventoryError error;
    std::unique_ptr<CInventory> store =
        CInventory::open(SampleInventory::locationOf(fixed), &error);
    QVERIFY2(store, qPrintable(error.message));
    QVERIFY2(SampleInventory::fill(*store, kFixedNow, &why), qPrintable(why));
    mFixed = SampleInventory::locationOf(fixed);
}

void TestInventoryDialogs::filters_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("days");  // -1: not ticked
    QTest::addColumn<QList<int>>("cards");
    QTest::newRow("all") << ""
                         << "" << -1 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("active") << "active"
                            << "" << -1 << QList<int>{1, 2, 4, 5};
    QTest::newRow("suspended") << "suspended"
                               << "" << -1 << QList<int>{6};
    QTest::newRow("lost") << "lost"
                          << "" << -1 << QList<int>{3};
    QTest::newRow("retired") << "retired"
                             << "" << -1 << QList<int>{8};
    QTest::newRow("blank") << "blank"
                           << "" << -1 << QList<int>{7};
    QTest::newRow("incomplete") << "incomplete"
                                << "" << -1 << QList<int>{9};
    QTest::newRow("holder") << ""
                            << "h1003" << -1 << QList<int>{3, 4};
    QTest::newRow("holder and state") << "active"
                                      << "h1004" << -1 << QList<int>{5};
    QTest::newRow("holder without a card") << ""
                                           << "h1005" << -1 << QList<int>{};
    QTest::newRow("unknown holder") << ""
                                    << "nobody" << -1 << QList<int>{};
    // A certificate, or a temporary card's end, due within the days, or past.
    QTest::newRow("expiring within 30 days") << ""
                                             << "" << 30 << QList<int>{1, 5, 8};
    QTest::newRow("expired") << ""
                             << "" << 0 << QList<int>{8};
    QTest::newRow("expiring within 364 days") << ""
                                              << "" << 364 << QList<int>{1, 2, 3, 5, 6, 8};
    QTest::newRow("active, expiring within 100 days") << "active"
                                                      << "" << 100 << QList<int>{1, 5};
    QTest::newRow("everything at once") << "lost"
                                        << "h1003" << 90 << QList<int>{3};
}

void TestInventoryDialogs::filters()
{
    QFETCH(QString, state);
    QFETCH(QString, holder);
    QFETCH(int, days);
    QFETCH(QList<int>, cards);
    DialogDriver driver;
    CInventoryDialog dialog(mSample);
    dialog.show();
    QVERIFY(readDone(dialog));
    auto* stateBox = dialog.findChild<QComboBox*>("m_state");
    const int index = stateBox->findData(state);
    QVERIFY2(index >= 0, qPrintable(state));
    stateBox->setCurrentIndex(index);
    QTest::keyClicks(dialog.findChild<QLineEdit*>("m_holder"), holder);
    if (days >= 0) {
        dialog.findChild<QCheckBox*>("m_expiring")->setChecked(true);
        dialog.findChild<QSpinBox*>("m_days")->setValue(days);
    }
    QVERIFY(readDone(dialog));
    QCOMPARE(column(dialog.findChild<QTableWidget*>("m_cards"), 0), serials(cards));
    QCOMPARE(text(&dialog, "m_status"), QStringLiteral("Cards: %1").arg(cards.size()));
    QCOMPARE(driver.messages(), QStringList());
}

void TestInventoryDialogs::tableShowsTheStore()
{
    CInventoryDialog dialog(mFixed);
    dialog.show();
    QVERIFY(readDone(dialog));
    QCOMPARE(text(&dialog, "m_store"), "Inventory: " + mFixed.path);
    auto* table = dialog.findChild<QTableWidget*>("m_cards");
    QCOMPARE(table->rowCount(), 9);
    const auto row = [table](int r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->item(r, c)->text();
        return cells;
    };
    QCOMPARE(row(0), (QStringList{serialOf(1), "active", "h1001", "Anna Berg",
                                  "2031-02-04T09:30:00Z", ""}));
    QCOMPARE(row(4), (QStringList{serialOf(5), "active", "h1004", "Peter Nyström", "",
                                  "2031-01-22T09:30:00Z"}));
    QCOMPARE(row(6), (QStringList{serialOf(7), "blank", "", "", "", ""}));
    // Every column as wide as its widest entry, and all of them in sight, or the dialog as
    // wide as the screen lets it be.
    int widths = 0;
    for (int c = 0; c < table->columnCount(); ++c) {
        QVERIFY2(table->columnWidth(c) >= table->horizontalHeader()->sectionSizeHint(c),
                 qPrintable(table->horizontalHeaderItem(c)->text()));
        widths += table->columnWidth(c);
    }
    const int screenWidth = dialog.screen()->availableGeometry().width();
    QVERIFY2(widths <= table->viewport()->width() || dialog.width() >= screenWidth,
             qPrintable(QStringLiteral("columns %1 wide, the table shows %2, the dialog is %3 "
                                       "wide on a screen of %4")
                            .arg(widths)
                            .arg(table->viewport()->width())
                            .arg(dialog.width())
                            .arg(screenWidth)));
}

void TestInventoryDialogs::exportCsv()
{
    CInventoryDialog dialog(mFixed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(readDone(dialog));
    auto* stateBox = dialog.findChild<QComboBox*>("m_state");
    stateBox->setCurrentIndex(stateBox->findData("active"));
    QVERIFY(readDone(dialog));

    const QString path = mDir.filePath("active.csv");
    DialogDriver driver;
    driver.onDialog("exportFile", [&](QDialog* files) { typeFileName(files, path); });
    QTest::keyClick(&dialog, Qt::Key_E, Qt::AltModifier);  // "&Export CSV..."
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 10000);
    QCOMPARE(driver.unexpected(), QStringList());
    const QByteArray expected =
        "serial,state,holderId,holderName,notAfter,temporary,expires\r\n"
        "NKDEMO0000000001,active,h1001,Anna Berg,2031-02-04T09:30:00.000Z,false,\r\n"
        "NKDEMO0000000002,active,h1002,Jonas Keller,2031-08-03T09:30:00.000Z,false,\r\n"
        "NKDEMO0000000004,active,h1003,Marie Lund,2032-01-15T09:30:00.000Z,false,\r\n"
        "NKDEMO0000000005,active,h1004,Peter Nyström,,true,2031-01-22T09:30:00.000Z\r\n";
    QCOMPARE(readAll(path), expected);
    QCOMPARE(text(&dialog, "m_status"), QStringLiteral("4 cards written to %1.").arg(path));

    // The subcommand prints the same bytes.
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");
    cli.setProcessEnvironment(environment);
    cli.start(NK_CLI_BINARY,
              {"inventory", "list", "--inventory", mFixed.url, "--state", "active", "--csv"});
    QVERIFY2(cli.waitForFinished(60000), "nordkey-format inventory list did not end in 60 s");
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.readAllStandardOutput(), expected);
}

void TestInventoryDialogs::exportAsksBeforeReplacing_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("No") << int(QMessageBox::No) << false;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
}

void TestInventoryDialogs::exportAsksBeforeReplacing()
{
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    const QString path = mDir.filePath(QStringLiteral("kept-%1.csv").arg(answer));
    QVERIFY(writeFile(path, "kept\n"));
    CInventoryDialog dialog(mFixed);
    dialog.show();
    QVERIFY(readDone(dialog));
    auto* stateBox = dialog.findChild<QComboBox*>("m_state");
    stateBox->setCurrentIndex(stateBox->findData("lost"));
    QVERIFY(readDone(dialog));
    DialogDriver driver;
    driver.onDialog("exportFile", [&](QDialog* files) { typeFileName(files, path); });
    driver.onMessageBox(QMessageBox::StandardButton(answer));
    dialog.findChild<QPushButton*>("m_export")->click();
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 10000);
    QCOMPARE(driver.messages(), QStringList{path + " exists already. Replace it?"});
    QCOMPARE(readAll(path),
             replaced ? QByteArray("serial,state,holderId,holderName,notAfter,temporary,expires\r\n"
                                   "NKDEMO0000000003,lost,h1003,Marie Lund,"
                                   "2031-04-15T09:30:00.000Z,false,\r\n")
                      : QByteArray("kept\n"));
}

void TestInventoryDialogs::cardRecord_data()
{
    QTest::addColumn<int>("card");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QStringList>("certificates");  // subject and valid until
    QTest::addColumn<QStringList>("events");        // operation, outcome, move, reason
    QTest::newRow("lost")
        << 3 << "lost"
        << "h1003, Marie Lund, marie.lund@example.org, marie.lund@corp.example.org"
        << QStringList{"CN=Marie Lund,O=Nordkey Lab 2031-04-15T09:30:00Z"}
        << QStringList{"format personalized active ", "label done  ",
                       "mark done active to lost Reported lost by its holder"};
    QTest::newRow("temporary")
        << 5 << "active, temporary until 2031-01-22T09:30:00Z"
        << "h1004, Peter Nyström, peter.nystrom@example.org, peter.nystrom@corp.example.org"
        << QStringList{} << QStringList{"format personalized active "};
    QTest::newRow("wiped") << 7 << "blank"
                           << "none" << QStringList{}
                           << QStringList{"format personalized active ",
                                          "wipe done active to blank "};
    QTest::newRow("retired") << 8 << "retired"
                             << "h1002, Jonas Keller, jonas.keller@example.org, "
                                "jonas.keller@corp.example.org"
                             << QStringList{"CN=Jonas Keller,O=Nordkey Lab "
                                            "2031-01-05T09:30:00Z"}
                             << QStringList{"format personalized active ",
                                            "mark done active to retired Replaced by a card with a "
                                            "longer key"};
}

void TestInventoryDialogs::cardRecord()
{
    QFETCH(int, card);
    QFETCH(QString, state);
    QFETCH(QString, holder);
    QFETCH(QStringList, certificates);
    QFETCH(QStringList, events);
    DialogDriver driver;
    CCardRecordDialog dialog(mFixed, serialOf(card));
    dialog.show();
    QVERIFY(readDone(dialog));
    QVERIFY(dialog.known());
    QCOMPARE(dialog.windowTitle(), "Card Record: " + serialOf(card));
    QCOMPARE(text(&dialog, "m_store"), "Inventory: " + mFixed.path);
    QVERIFY(!dialog.findChild<QLabel*>("m_status")->isVisible());
    QCOMPARE(text(&dialog, "m_serial"), serialOf(card));
    QCOMPARE(text(&dialog, "m_state"), state);
    QCOMPARE(text(&dialog, "m_holder"), holder);
    QVERIFY2(text(&dialog, "m_issued").endsWith(" by admin on helpdesk-01"),
             qPrintable(text(&dialog, "m_issued")));
    auto* certificateTable = dialog.findChild<QTableWidget*>("m_certificates");
    QStringList shownCertificates;
    for (int row = 0; row < certificateTable->rowCount(); ++row)
        shownCertificates << certificateTable->item(row, 1)->text() + " " +
                                 certificateTable->item(row, 4)->text();
    QCOMPARE(shownCertificates, certificates);
    QCOMPARE(dialog.findChild<QTableWidget*>("m_keyPairs")->rowCount(), certificates.size());
    auto* eventTable = dialog.findChild<QTableWidget*>("m_events");
    QStringList shownEvents;
    for (int row = 0; row < eventTable->rowCount(); ++row)
        shownEvents << QStringList{eventTable->item(row, 1)->text(),
                                   eventTable->item(row, 2)->text(),
                                   eventTable->item(row, 3)->text(),
                                   eventTable->item(row, 4)->text()}
                           .join(' ');
    QCOMPARE(shownEvents, events);
    // Oldest first.
    const QStringList times = column(eventTable, 0);
    QStringList sorted = times;
    sorted.sort();
    QCOMPARE(times, sorted);
    QCOMPARE(driver.messages(), QStringList());
}

void TestInventoryDialogs::expiredCertificate()
{
    // By the real clock: the retired card's certificate ended ten days ago, the first card's
    // ends in twenty.
    for (int card : {8, 1}) {
        CCardRecordDialog dialog(mSample, serialOf(card));
        dialog.show();
        QVERIFY(readDone(dialog));
        const QString end = dialog.findChild<QTableWidget*>("m_certificates")->item(0, 4)->text();
        QCOMPARE(end.endsWith(" (expired)"), card == 8);
    }
}

void TestInventoryDialogs::unknownCard()
{
    DialogDriver driver;
    CCardRecordDialog dialog(mSample, "NKDEMO0000000042");
    dialog.show();
    QVERIFY(readDone(dialog));
    QVERIFY(!dialog.known());
    QCOMPARE(text(&dialog, "m_status"),
             QStringLiteral("The inventory %1 holds no card NKDEMO0000000042.").arg(mSample.path));
    for (const char* part : {"m_card", "m_certificates", "m_keyPairs", "m_events"})
        QVERIFY2(!dialog.findChild<QWidget*>(part)->isVisible(), part);
    // The dialog says so itself: no message box.
    QCOMPARE(driver.messages(), QStringList());
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestInventoryDialogs::storeCannotBeOpened_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    const QString junk = mDir.filePath("junk.sqlite");
    QVERIFY(writeFile(junk, QByteArray(4096, 'x')));
    const QString missing = mDir.filePath("no/such/folder/inventory.sqlite");
    const QString refused = "postgresql://nordkey:s3cretPW@127.0.0.1:1/inventory";
    for (const char* dialog : {"inventory", "card record"}) {
        const QString d = QString::fromLatin1(dialog);
        QTest::newRow(qPrintable(d + ", not an inventory")) << d << "sqlite://" + junk << junk;
        QTest::newRow(qPrintable(d + ", no such folder")) << d << "sqlite://" + missing << missing;
        QTest::newRow(qPrintable(d + ", PostgreSQL refused"))
            << d << refused << "postgresql://nordkey@127.0.0.1:1/inventory";
        QTest::newRow(qPrintable(d + ", password in the query"))
            << d << "postgresql://127.0.0.1:1/inventory?user=nordkey&password=s3cretPW"
            << "postgresql://127.0.0.1:1/inventory?user=nordkey";
        QTest::newRow(qPrintable(d + ", no URL known")) << d << "mysql://db/inventory"
                                                        << "mysql://db/inventory";
    }
}

void TestInventoryDialogs::storeCannotBeOpened()
{
    QFETCH(QString, dialog);
    QFETCH(QString, url);
    QFETCH(QString, shown);
    const CInventoryLocation location =
        CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Settings);
    DialogDriver driver;
    std::unique_ptr<QDialog> window;
    if (dialog == "inventory")
        window.reset(new CInventoryDialog(location));
    else
        window.reset(new CCardRecordDialog(location, serialOf(3)));
    window->show();
    QCOMPARE(text(window.get(), "m_store"), "Inventory: " + shown);
    QTRY_COMPARE_WITH_TIMEOUT(driver.messages().size(), 1, kReadMs);
    const QString message = driver.messages().constFirst();
    QVERIFY2(
        message.startsWith(QStringLiteral("The inventory %1 could not be opened: ").arg(shown)),
        qPrintable(message));
    QVERIFY(!message.contains("s3cretPW"));
    QCOMPARE(text(window.get(), "m_status"), message);
    if (auto* inventory = qobject_cast<CInventoryDialog*>(window.get())) {
        QCOMPARE(inventory->findChild<QTableWidget*>("m_cards")->rowCount(), 0);
        QVERIFY(!inventory->findChild<QPushButton*>("m_export")->isEnabled());
        // Another filter tries again; the failure stays on the status line, without a
        // second box.
        auto* stateBox = inventory->findChild<QComboBox*>("m_state");
        stateBox->setCurrentIndex(stateBox->findData("lost"));
        QVERIFY(readDone(*inventory));
        QCOMPARE(text(window.get(), "m_status"), message);
        QCOMPARE(driver.messages().size(), 1);
    }
}

void TestInventoryDialogs::storeThatDoesNotAnswer()
{
    // A server that takes the connection and never answers: libpq gives up after the
    // URL's connect_timeout, seconds during which the window must keep painting.
    SilentServer silent;
    QVERIFY(silent.port > 0);
    const QString url = QStringLiteral("postgresql://nordkey@127.0.0.1:%1/inventory?"
                                       "connect_timeout=3")
                            .arg(silent.port);
    const CInventoryLocation location =
        CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Settings);
    DialogDriver driver;
    QElapsedTimer clock;
    clock.start();
    auto dialog = std::make_unique<CInventoryDialog>(location);
    dialog->show();
    // Another filter while the first read waits: asked for, not waited for.
    auto* stateBox = dialog->findChild<QComboBox*>("m_state");
    stateBox->setCurrentIndex(stateBox->findData("active"));
    const qint64 opened = clock.elapsed();
    QVERIFY2(opened < 1000,
             qPrintable(QStringLiteral("opening the dialog took %1 ms").arg(opened)));
    qint64 last = clock.elapsed(), longestGap = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start(10);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->reading(); }, 60000));
    const qint64 took = clock.elapsed();
    beat.stop();
    // The read did wait for the server: what was measured is the GUI thread during it.
    QVERIFY2(took >= 2000, qPrintable(QString::number(took)));
    QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("the GUI thread stood still for %1 ms "
                                                          "while the store was read")
                                               .arg(longestGap)));
    QTRY_COMPARE_WITH_TIMEOUT(driver.messages().size(), 1, 10000);
    QVERIFY2(driver.messages().constFirst().contains(location.shown()),
             qPrintable(driver.messages().constFirst()));

    // Closed while a read waits: the dialog goes at once, the read ends on its own.
    auto closing = std::make_unique<CCardRecordDialog>(location, serialOf(3));
    closing->show();
    QTest::qWait(200);
    QVERIFY(closing->reading());
    clock.restart();
    closing.reset();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void TestInventoryDialogs::throughTheWindow()
{
    const QString reader = "Record Reader";
    auto& lab = CLabFixture::instance();
    lab.reset();
    QVERIFY(lab.plug(reader));
    const QStringList personalized{"--personalized", "--so-pin", "12345678", "--user-pin", "1234"};
    QVERIFY(!lab.insert(reader, personalized + QStringList{"--serial", serialOf(3)}).isEmpty());
    qputenv("NORDKEY_INVENTORY", mSample.url.toUtf8());
    auto window = std::make_unique<MainWindow>();
    window->show();
    QAction* record = entry(window.get(), "menu_Card", "Card Record...");
    QAction* inventory = entry(window.get(), "menu_File", "Inventory...");
    QVERIFY(record && inventory);
    QTRY_VERIFY_WITH_TIMEOUT(record->isEnabled(), 10000);

    DialogDriver driver;
    QString seen;
    const auto readRecord = [&seen](QDialog* d) {
        auto* dialog = qobject_cast<CCardRecordDialog*>(d);
        QVERIFY(dialog && readDone(*dialog));
        seen = dialog->known() ? text(dialog, "m_serial") + " " + text(dialog, "m_state")
                               : text(dialog, "m_status");
        QTest::keyClick(dialog, Qt::Key_Escape);
    };
    driver.onDialog("cardRecordDialog", readRecord);
    record->trigger();
    QCOMPARE(seen, serialOf(3) + " lost");

    // A card the inventory does not know.
    QVERIFY(lab.remove(reader));
    QVERIFY(
        !lab.insert(reader, personalized + QStringList{"--serial", "NKDEMO0000000042"}).isEmpty());
    auto* table = window->findChild<QTableWidget*>("tableWidget");
    QTRY_VERIFY_WITH_TIMEOUT(
        table->item(4, 1) && table->item(4, 1)->text().trimmed() == "NKDEMO0000000042", 10000);
    QVERIFY(record->isEnabled());
    driver.onDialog("cardRecordDialog", readRecord);
    record->trigger();
    QCOMPARE(seen,
             QStringLiteral("The inventory %1 holds no card NKDEMO0000000042.").arg(mSample.path));

    // A card just personalized: the operation puts its serial number into the table, and
    // Card Record follows it before the card is read again.
    CWindowHost(*window, reader.toStdString()).setCardCell(4, serialOf(4) + QStringLiteral("    "));
    QCOMPARE(table->item(4, 1)->text().trimmed(), serialOf(4));
    driver.onDialog("cardRecordDialog", readRecord);
    record->trigger();
    QCOMPARE(seen, serialOf(4) + " active");

    // No card: nothing to look up.
    QVERIFY(lab.remove(reader));
    QTRY_VERIFY_WITH_TIMEOUT(!record->isEnabled(), 10000);

    // File, Inventory... reads the store the environment names.
    int rows = -1;
    QString store;
    driver.onDialog("inventoryDialog", [&](QDialog* d) {
        auto* dialog = qobject_cast<CInventoryDialog*>(d);
        QVERIFY(dialog && readDone(*dialog));
        rows = dialog->findChild<QTableWidget*>("m_cards")->rowCount();
        store = text(dialog, "m_store");
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    inventory->trigger();
    QCOMPARE(rows, 9);
    QCOMPARE(store, "Inventory: " + mSample.path);
    QCOMPARE(driver.unexpected(), QStringList());

    stopListener();
    window.reset();
    qunsetenv("NORDKEY_INVENTORY");
}

QTEST_MAIN(TestInventoryDialogs)
#include "tst_inventorydialogs.moc"
