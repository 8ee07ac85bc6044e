// A look inside the reader tests' window: the registry's view of its readers, and the lab.
#pragma once
#include <QIcon>
#include <QImage>
#include <functional>
#include <memory>
#include <string>

#include "lab/korlab/korstate.h"
#include "tests/support/labfixture.h"
#include "tests/support/listenerstop.h"
#include "tests/support/windowprobe.h"
#include "token/ccard.h"
#include "token/csmartcardreaders.h"

namespace probe {

inline const char* const kCard = ":/new/prefix1/resources//card.png";
inline const char* const kUnknown = ":/new/prefix1/resources//cardunknown.png";
inline const char* const kNoCard = ":/new/prefix1/resources//cardno.png";

// Does the icon show the image in every mode? Qt would tint a selected icon otherwise.
inline bool iconShows(const QIcon& icon, const char* path)
{
    const QImage expected =
        QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (icon.isNull() || expected.isNull())
        return false;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Selected, QIcon::Active, QIcon::Disabled})
        if (icon.pixmap(64, 64, mode)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32_Premultiplied) != expected)
            return false;
    return true;
}

// The registry's count for a reader (-1 when not registered), read under its lock.
inline long registryEvents(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    return found == r->mReaderMap.end() ? -1 : found->second->mEventCount;
}

inline bool registered(const std::string& name) { return registryEvents(name) >= 0; }

// The registry's registration number and card of a reader (0 and null when absent).
inline unsigned long long registryRegistration(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    return found == r->mReaderMap.end() ? 0 : found->second->mRegistration;
}
inline std::shared_ptr<CCard> registryCard(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    return found == r->mReaderMap.end() ? nullptr : found->second->GetCard();
}

// The registry's card of a reader has been read by its thread.
inline bool cardRead(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    if (found == r->mReaderMap.end())
        return false;
    std::shared_ptr<CCard> card = found->second->GetCard();
    if (!card)
        return false;
    CBaseLocker cardGuard(card->lock());
    return card->mName.size() > 0 || card->mSerialNumber.size() > 0;
}

// Is the listener in its pause after a removal (holding the registry lock)?
inline bool listenerPausing()
{
    CBaseLockable* lock = CSmartCardReaders::GetInstance()->lock();
    if (!lock->TryLock())
        return true;
    lock->Free();
    return false;
}

inline bool updateLab(const std::function<bool(korlab::Lab&)>& change)
{
    std::string err;
    return korlab::Store(CLabFixture::instance().labDir().toStdString()).update(change, &err);
}

inline QString padded(const QString& text, int width)
{
    return text + QString(width - text.size(), QLatin1Char(' '));
}

}  // namespace probe
