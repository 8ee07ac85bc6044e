/*
 * Builds the application's dialogs by name, filled with fixed sample data. make() turns a name
 * into a dialog that the caller owns, and names() lists names to loop over. The dialogs that read
 * the sample inventory go through loaded(), which runs an event loop until the reading ends or
 * times out, so make() can block for those. applyWindowLook() is separate and changes the style
 * and font of the whole application.
 */
#include "tests/support/dialogfactory.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

#include "app/cardrecorddialog.h"
#include "app/complexityrules.h"
#include "app/formatparams.h"
#include "app/inventorydialog.h"
#include "app/keysdialog.h"
#include "app/messagebox.h"
#include "app/modifyadmin.h"
#include "app/modulemenu.h"
#include "app/profiles.h"
#include "app/renewdialog.h"
#include "app/requestdialog.h"
#include "app/resp.h"
#include "app/setlabel.h"
#include "app/setpin.h"
#include "operations/unblock.h"
#include "tests/support/sampleinventory.h"
#include "token/ccard.h"

namespace {

// An inventory dialog once it has read the sample store (at most 20 seconds).
template <class Dialog> std::unique_ptr<QDialog> loaded(std::unique_ptr<Dialog> dialog)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!dialog->reading() || clock.elapsed() > 20000)
            loop.quit();
    });
    tick.start(10);
    // Skipped when the reading has already ended; otherwise the 10 ms tick quits the loop at the
    // first check that finds it done or past the limit.
    if (dialog->reading())
        loop.exec();
    // Running out of time only warns: the caller still gets the dialog, in its unfinished state.
    if (dialog->reading())
        qWarning("%s has not read the sample inventory in 20 s", qPrintable(dialog->objectName()));
    return dialog;
}

// Keys and Certificates on a card with a key pair and its certificate, as a listing fills it.
std::unique_ptr<QDialog> keysDialog()
{
    // The callback returns false without running the function handed to it, so that work is not
    // carried out.
    auto dialog =
        std::make_unique<CKeysDialog>(std::make_shared<CCard>(0), "Nordkey Reader 2",
                                      [](QWidget*, const std::function<void()>&) { return false; });
    const QByteArray id = QByteArray::fromHex("3f6a1c0e9d42b7558e21a0c4f9d3b6e17a2c5d08");
    std::vector<CCardObject> objects(3);
    // The order matters: entry 2 must stay the certificate, as the subject and notAfter are set on
    // objects[2] after the loop.
    const CCardObject::Kind kinds[] = {CCardObject::PrivateKey, CCardObject::PublicKey,
                                       CCardObject::Certificate};
    for (size_t i = 0; i < objects.size(); ++i) {
        objects[i].kind = kinds[i];
        objects[i].keyType = QStringLiteral("EC P-256");
        objects[i].id = id;
        objects[i].label = QStringLiteral("Login");
    }
    objects[2].subject = QStringLiteral("CN=NKDEMO0000000002,O=Nordkey Lab,OU=Helpdesk");
    // Given in UTC, so the instant does not depend on the machine's time zone.
    objects[2].notAfter = QDateTime(QDate(2027, 12, 31), QTime(23, 59, 59), Qt::UTC);
    dialog->showCard(QStringLiteral("Office card"), QStringLiteral("NKDEMO0000000002"));
    dialog->showObjects(objects);
    return dialog;
}

}  // namespace

namespace DialogFactory {

QStringList names()
{
    // Each name here needs a branch in make(), which returns null for a name it does not know.
    return {"formatParams", "complexityRules",  "setPin",      "setPinRandom",    "setPinUnblock",
            "resp",         "setLabel",         "modifyAdmin", "profiles",        "keysDialog",
            "keyType",      "subject",          "cardModule",  "unblockQuestion", "inventory",
            "cardRecord",   "cardRecordUnknown", "renew"};
}

std::unique_ptr<QDialog> make(const QString& name, KORPASSWDINFO& record)
{
    if (name == "formatParams")
        return std::make_unique<formatParams>(nullptr, std::string());
    if (name == "complexityRules")
        return std::make_unique<complexityRules>(nullptr, record, QString(), 1, false);
    if (name == "setPin")
        return std::make_unique<setPin>(nullptr, 0, record, false, false);
    // make() takes this name although names() does not list it, so a loop over names() does not
    // build this dialog.
    if (name == "setPinUser")
        return std::make_unique<setPin>(nullptr, 1, record, false, false);
    if (name == "setPinUnblock") {
        // Built with the same arguments as setPinUser; the call to showUserPinOnly() makes the
        // difference.
        auto dialog = std::make_unique<setPin>(nullptr, 1, record, false, false);
        dialog->showUserPinOnly();
        return dialog;
    }
    if (name == "setPinRandom")
        return std::make_unique<setPin>(nullptr, 0, record, true, true);
    if (name == "resp") {
        unsigned char challenge[8] = {0x01, 0x0A, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78};
        unsigned char div[128] = {};
        return std::make_unique<resp>(nullptr, challenge, "Nordkey Reader 2", div, 0,
                                      QStringLiteral("Office card"));
    }
    if (name == "setLabel")
        return std::make_unique<setLabel>(nullptr, QStringLiteral("Office card"));
    if (name == "modifyAdmin") {
        // Zeroed first, so fields not set here are 0. The 1800 seconds are 30 minutes, and
        // snprintf() cuts a label too long for its field and still ends it with a null.
        KOR_CARD_INF info{};
        info.validSeconds = 1800;
        info.expireDays = 90;
        std::snprintf(info.label, sizeof info.label, "Office card");
        return std::make_unique<modifyAdmin>(nullptr, info);
    }
    if (name == "profiles")
        return std::make_unique<profiles>(nullptr);
    if (name == "keysDialog")
        return keysDialog();
    if (name == "keyType")
        return CKeysDialog::keyTypeDialog(nullptr, allCardKeyTypes());
    if (name == "subject")
        return CKeysDialog::subjectDialog(nullptr);
    if (name == "renew")
        return std::make_unique<CRenewDialog>(nullptr);
    if (name == "cardModule") {
        QStringList values;
        return cardModuleDialog(nullptr, &values);
    }
    if (name == "unblockQuestion")
        return questionBox(CUnblock::question());
    if (name == "inventory")
        return loaded(std::make_unique<CInventoryDialog>(SampleInventory::shared()));
    if (name == "cardRecord")
        return loaded(std::make_unique<CCardRecordDialog>(SampleInventory::shared(),
                                                          QStringLiteral("NKDEMO0000000003")));
    if (name == "cardRecordUnknown")
        return loaded(std::make_unique<CCardRecordDialog>(SampleInventory::shared(),
                                                          QStringLiteral("NKDEMO0000000042")));
    return nullptr;
}

void applyWindowLook()
{
    // create() returns null when the style is not available; the current style then stays and only
    // the font changes. setStyle() takes ownership of the style.
    if (QStyle* style = QStyleFactory::create("cleanlooks"))
        QApplication::setStyle(style);
    // The 9 is in points, so the size in pixels follows the screen's resolution.
    QApplication::setFont(QFont("Helvetica", 9));
}

}  // namespace DialogFactory
