#include "operations/cardtext.h"

#include <QCoreApplication>

#include "token/ccard.h"

// The texts are the window's, spelled out here so that the translation tools find them.
QStringList cardInfoTexts(const CCard* card)
{
    QStringList rows;
    if (!card || !card->mInfoValid) {
        rows << (card ? QCoreApplication::translate("MainWindow", "Unknown card")
                      : QCoreApplication::translate("MainWindow", "No card is inserted"));
        while (rows.size() < 8)
            rows << QString();
        return rows;
    }
    const QString bytes = QCoreApplication::translate("MainWindow", " Bytes");
    // A module other than the maker's may not say how much memory its token has.
    auto memory = [&bytes](const std::string& figure) {
        return figure.empty() ? QCoreApplication::translate("MainWindow", "unknown")
                              : cardText(figure) + bytes;
    };
    rows << cardText(card->mName) << cardText(card->mLabel)
         << (card->mPersonalized
                 ? QCoreApplication::translate("MainWindow", "Personalized")
                 : QCoreApplication::translate("MainWindow", "Card is not personalized"))
         << cardText(card->mOsVersion) << cardText(card->mSerialNumber)
         << memory(card->mTotalMemory) << memory(card->mFreeMemory)
         << (card->mBiometrics ? QCoreApplication::translate("MainWindow", "Yes")
                               : QCoreApplication::translate("MainWindow", "No"));
    return rows;
}
