// Station mode: personalizes card after card as they are put into any reader, every
// reader's card at the same time and each reader's cards in the order of insertion, with
// one line per card as it finishes.
#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>

#include "app/cli/cardjob.h"
#include "operations/audit.h"

class CPinFolder;
class passwdDB;

class CStation {
public:
    struct Options {
        CCliProfile profile;
        CPinFolder* pins = nullptr;  // when the profile generates PINs
        std::string manifest;        // empty: none
        int count = 0;               // stop after this many cards; 0: until stopped
        bool wipe = false;           // personalize personalized cards too (after admin rights)
    };
    CStation(Options options, passwdDB& store);

    // Runs until count cards are done, stop() is called or a card's manifest line cannot
    // be written (the cards then in progress finish, none is started); the exit status (1
    // when a card failed or the manifest could not be written, else 0).
    int run();
    // Ends the run after the cards in progress (safe from a signal handler).
    void stop() { mStop = true; }

    // Called after each card with what happened to it, on run()'s thread (benchmarks).
    std::function<void(const CCardRecord&)> onCardDone;

    int personalized() const { return mPersonalized; }
    int skipped() const { return mSkipped; }
    int failed() const { return mFailed; }
    // Time spent with no card in progress, waiting for the next one to be put in, in
    // nanoseconds.
    qint64 waitedNs() const { return mWaitedNs; }

private:
    // One card: skipped, or personalized through the core; the record for the manifest.
    // On the card's own thread; its messages besides its outcome's go to notes.
    CCardRecord issue(const std::string& reader, const std::shared_ptr<CCard>& card, int number,
                      QStringList& notes);
    void liveLine(const QString& text, bool final);

    Options mOptions;
    passwdDB& mStore;
    std::atomic<bool> mStop{false};
    int mPersonalized = 0;
    int mSkipped = 0;
    int mFailed = 0;
    bool mTerminal = false;
    qint64 mWaitedNs = 0;
    std::mutex mOutput;  // one line at a time on the terminal
    std::mutex mAsking;  // held by the card that may ask the person at the terminal
};
