// The holders of a station's --holders file, handed to its cards in file order: each card
// goes to the next holder who holds no active card and to whom no other station is issuing
// one, claimed in the inventory, which decides between stations. The next card's claim is
// taken while the current card is personalized, so that a card does not wait for the
// store before its work begins.
//
//   CHolderQueue holders(store, ids, "desk-1", 900);
//   CHolderClaim claim;
//   switch (holders.take(&claim, &error, stopping)) { ... }   // on a card's thread
//   ... personalize, record with claim.claimId (which ends the claim) ...
//   holders.giveBack(claim);      // only when the card was not issued
//   holders.cardEnded();          // after each card
#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "inventory/inventory.h"

class CHolderQueue {
public:
    // store outlives this object; a claim lasts leaseSeconds unless its card ends it.
    CHolderQueue(CInventory& store, const QStringList& holderIds, const QString& station,
                 int leaseSeconds);
    // The claim taken ahead, if any, is given back.
    ~CHolderQueue();
    CHolderQueue(const CHolderQueue&) = delete;
    CHolderQueue& operator=(const CHolderQueue&) = delete;

    enum class ETake { Claimed, AllIssued, Failed, Stopped };
    // A holder for the next card: the claim taken ahead, else one taken now; with more, the
    // claim of the card after it is taken ahead then. While every holder without an active
    // card is claimed by a card in progress (here or at another station), it waits until
    // one is free again, all are issued, or stopping() says so. Failed: the store failed
    // (*error).
    ETake take(CHolderClaim* claim, CInventoryError* error, const std::function<bool()>& stopping,
               bool more = true);
    // The card was not issued: its claim is given up, and so is the one taken ahead, so
    // that the next card goes to the first holder of the file again.
    void giveBack(const CHolderClaim& claim);
    // A card ended: the next claim is taken ahead, and whether every holder of the file
    // holds an active card now is learnt.
    void cardEnded();
    // What the last look at the store found: every holder of the file holds an active card.
    bool allIssued() const;

private:
    void fetchAhead();  // the worker thread
    CInventory::EClaim claimNow(CHolderClaim* claim, CInventoryError* error);

    CInventory& mStore;
    const QStringList mHolderIds;
    const QString mStation;
    const int mLeaseSeconds;

    mutable std::mutex mMutex;  // guards the members below
    std::condition_variable mChanged;
    bool mQuit = false;
    bool mWanted = false;    // a claim is to be taken ahead
    bool mFetching = false;  // the worker is asking the store
    bool mHasSpare = false;
    CHolderClaim mSpare;  // the claim taken ahead
    QElapsedTimer mSpareAge;
    bool mAllIssued = false;
    std::thread mWorker;
};
