// The reader registry as the command line uses it: started as the window starts it,
// waited for until it holds every reader the module lists, read under its lock.
#pragma once
#include <QString>
#include <memory>

#include "token/pkcs11.h"
#include <string>
#include <vector>

class CCard;
class CSmartCardReaders;

class CCliRegistry {
public:
    // Loads the module and starts the listener; waits (at most as long as the window
    // does) until every listed slot is registered and the cards' information is read.
    CCliRegistry();
    // Stops the listener.
    ~CCliRegistry();

    struct Entry {
        std::string reader;
        std::shared_ptr<CCard> card;  // null without a card
    };
    // Every registered reader in name order, with its card.
    std::vector<Entry> snapshot() const;
    std::shared_ptr<CCard> card(const std::string& name) const;

    // A reader's name as the command line prints it (bytes that are not UTF-8 as
    // replacement characters).
    static QString shownName(const std::string& name);

    // Waits up to timeoutMs for the card's information thread to have read it; true
    // when it is read.
    static bool waitForCardInfo(CCard* card, int timeoutMs);

    CSmartCardReaders* readers() const { return mReaders; }
    // False when the card module could not be loaded or could not list its readers (the
    // message is shown).
    bool moduleLoaded() const { return mModuleLoaded; }
    // For a caller that waits for cards: says once on standard error when the listener's slot
    // listing has failed for as long as the start waits, and again after it worked between.
    void reportListingTrouble();

private:
    static void reportListingFailure(CK_RV rv);

    CSmartCardReaders* mReaders = nullptr;
    bool mModuleLoaded = false;
    bool mListingReported = false;  // the caller's thread only
};
