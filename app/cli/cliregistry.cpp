#include "app/cli/cliregistry.h"

#include "app/cli/terminal.h"
#include "app/modulehint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <set>

#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// The window's own waits: 4 s for the listener, 2 s for each card's information.
constexpr int kRegistryWaitMs = 4000;
constexpr int kCardInfoWaitMs = 2000;
constexpr int kPollMs = 10;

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
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kRegistryWaitMs) {
        bool all = true;
        {
            CBaseLocker guard(mReaders->lock());
            for (const std::string& name : wanted)
                all = all && mReaders->mReaderMap.count(name);
        }
        if (all)
            break;
        QThread::msleep(kPollMs);
    }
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
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        {
            // The information thread holds the card's lock while it reads.
            CBaseLocker guard(card->lock());
            if (card->mInfoValid)
                return true;
        }
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(kPollMs);
    }
}
