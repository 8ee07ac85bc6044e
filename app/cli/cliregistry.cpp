#include "app/cli/cliregistry.h"

#include "app/cli/terminal.h"
#include "app/modulehint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <set>

#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// The window's own waits: 4 s for the listener, 2 s for each card's information.
constexpr int kRegistryWaitMs = 4000;
constexpr int kCardInfoWaitMs = 2000;

// Waits, up to timeoutMs in all, until done() holds: looked at once, then again after each
// change the registry reports (its listener's and the cards' information threads'). True
// when it holds.
template <typename Done> bool waitUntil(CSmartCardReaders* readers, int timeoutMs, const Done& done)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The count before the look: a change made after the look ends the wait at once.
        const unsigned long long seen = readers->changes();
        if (done())
            return true;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        readers->waitForChange(seen, int(left));
    }
}

// The names of the slotIds the module lists now.
std::set<std::string> listedReaders()
{
    std::set<std::string> names;
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return names;
    CK_SLOT_ID slotIds[16];
    CK_ULONG count = 16;
    if (p11->mFunctionList->C_GetSlotList(CK_FALSE, slotIds, &count) != CKR_OK)
        return names;
    for (CK_ULONG i = 0; i < count && i < 16; ++i)
        names.insert(CPkcs11::getReaderName(slotIds[i]));
    return names;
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

    const std::set<std::string> wanted = listedReaders();
    waitUntil(mReaders, kRegistryWaitMs, [&] {
        CBaseLocker guard(mReaders->lock());
        for (const std::string& name : wanted)
            if (!mReaders->mReaderMap.count(name))
                return false;
        return true;
    });
    for (const Entry& entry : snapshot())
        if (entry.card)
            waitForCardInfo(entry.card.get(), kCardInfoWaitMs);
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
    return waitUntil(CSmartCardReaders::GetInstance(), timeoutMs, [card] {
        // The information thread holds the card's lock while it reads.
        CBaseLocker guard(card->lock());
        return card->mInfoValid;
    });
}
