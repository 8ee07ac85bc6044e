#include "app/cli/cliregistry.h"

#include "app/cli/clitext.h"
#include "app/cli/terminal.h"
#include "token/moduleproblem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <set>

#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// The window's own waits: 4 s for the listener, 2 s for each card's information.
constexpr int kRegistryWaitMs = 4000;
constexpr int kCardInfoWaitMs = 2000;

constexpr int kListingRetryMs = 10;

// Waits, up to timeoutMs in all, until done(retry) holds: looked at once, then again after
// each change the registry reports (its listener's and the cards' information threads'), or
// after kListingRetryMs when the look set retry. True when it holds.
template <typename Done> bool waitUntil(CSmartCardReaders* readers, int timeoutMs, const Done& done)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The count before the look: a change made after the look ends the wait at once.
        const unsigned long long seen = readers->changes();
        bool retry = false;
        if (done(retry))
            return true;
        qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        if (retry)
            left = std::min<qint64>(left, kListingRetryMs);
        readers->waitForChange(seen, int(left));
    }
}

// The names of the slots the module lists now; false with the module's answer in *rv when
// it lists none.
bool listedReaders(std::set<std::string>& names, CK_RV* rv)
{
    names.clear();
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return false;
    std::vector<CK_SLOT_ID> slotIds;
    *rv = CSmartCardReaders::ListSlots(p11->mFunctionList, p11->StandardOnly(), slotIds);
    if (*rv != CKR_OK)
        return false;
    for (const CK_SLOT_ID slot : slotIds)
        names.insert(CPkcs11::getReaderName(slot));
    return true;
}

}  // namespace

CCliRegistry::CCliRegistry()
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    mReaders = CSmartCardReaders::GetInstance();
    mReaders->Init();
    if (!p11 || !p11->mFunctionList) {
        // No readers then; say why rather than list nothing.
        // The window's line on standard error: the text and the file tried.
        CTerminal::error(moduleProblemLine());
        return;
    }
    mModuleLoaded = true;

    // Every slot the module lists, registered; a listing that keeps failing is said, not
    // taken for a module without readers.
    std::set<std::string> wanted;
    bool listed = false;
    CK_RV rv = CKR_OK;
    waitUntil(mReaders, kRegistryWaitMs, [&](bool& retry) {
        if (!listed)
            listed = listedReaders(wanted, &rv);
        // The listener reports no failed listing: the module is asked again after a while.
        retry = !listed;
        if (!listed)
            return false;
        CBaseLocker guard(mReaders->lock());
        for (const std::string& name : wanted)
            if (!mReaders->mReaderMap.count(name))
                return false;
        return true;
    });
    if (!listed) {
        reportListingFailure(rv);
        mModuleLoaded = false;
        return;
    }
    for (const Entry& entry : snapshot())
        if (entry.card)
            waitForCardInfo(entry.card.get(), kCardInfoWaitMs);
}

void CCliRegistry::reportListingFailure(CK_RV rv)
{
    CTerminal::error(
        CCliText::tr("The card module cannot list its readers: C_GetSlotList answers 0x%1.")
            .arg(QString::number(qulonglong(rv), 16).toUpper()));
}

void CCliRegistry::reportListingTrouble()
{
    long long failingMs = 0;
    const CK_RV rv = mReaders ? mReaders->listingFailure(&failingMs) : CKR_OK;
    if (rv == CKR_OK) {
        mListingReported = false;
        return;
    }
    if (mListingReported || failingMs < kRegistryWaitMs)
        return;
    mListingReported = true;
    reportListingFailure(rv);
}

CCliRegistry::~CCliRegistry()
{
    if (mReaders)
        mReaders->mRunning = false;
}

std::vector<CCliRegistry::Entry> CCliRegistry::snapshot() const
{
    std::vector<Entry> entries;
    CBaseLocker guard(mReaders->lock());
    for (const auto& reader : mReaders->mReaderMap)
        entries.push_back(Entry{reader.first, reader.second->GetCard()});
    return entries;
}

std::shared_ptr<CCard> CCliRegistry::card(const std::string& name) const
{
    CBaseLocker guard(mReaders->lock());
    auto found = mReaders->mReaderMap.find(name);
    return found == mReaders->mReaderMap.end() ? nullptr : found->second->GetCard();
}

QString CCliRegistry::shownName(const std::string& name) { return QString::fromStdString(name); }

bool CCliRegistry::waitForCardInfo(CCard* card, int timeoutMs)
{
    return waitUntil(CSmartCardReaders::GetInstance(), timeoutMs, [card](bool&) {
        // The information thread holds the card's lock while it reads, and says it is done
        // just after: whoever asks InfoRead() next (the station's watch) sees it done.
        CBaseLocker guard(card->lock());
        return card->mInfoValid && (!card->mThreadStarted || card->InfoRead());
    });
}
