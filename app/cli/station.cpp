#include "app/cli/station.h"
#include "app/cli/clitext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/cli/clihost.h"
#include "app/cli/cliregistry.h"
#include "app/cli/clisignals.h"
#include "app/cli/holderqueue.h"
#include "app/cli/insertionwatch.h"
#include "app/cli/inventoryoption.h"
#include "app/cli/pinfolder.h"
#include "app/cli/pinsources.h"
#include "app/cli/requestoptions.h"
#include "app/cli/revokeoptions.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "inventory/holdercsv.h"
#include "operations/cardobjects.h"
#include "operations/inventoryrecorder.h"
#include "operations/personalization.h"
#include "operations/secretbytes.h"
#include "operations/signcommand.h"
#include "os/identity.h"
#include "os/readerlock.h"
#include "os/safesave.h"
#include "os/secretmemory.h"
#include "profiles/passwddb.h"
#include "token/cardbinding.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

constexpr int kCardInfoWaitMs = 2000;
// How long a station's claim on a holder lasts beyond its sign command's limit: a station
// that dies holds its holder no longer.
constexpr int kClaimLeaseSeconds = 900;

QString stepName(int progress)
{
    switch (progress) {
    case 10:
        return CCliText::tr("started");
    case 20:
        return CCliText::tr("policy written");
    case 80:
        return CCliText::tr("token initialized");
    case 85:
        return CCliText::tr("admin logged in");
    case 95:
        return CCliText::tr("PINs set");
    case 100:
        return CCliText::tr("finished");
    default:
        return CCliText::tr("waiting");
    }
}

// The manifest keeps the outcome's own word; the person watching reads it in their language.
QString shownOutcome(const QString& outcome)
{
    if (outcome == QLatin1String("personalized"))
        return CCliText::tr("personalized");
    if (outcome == QLatin1String("renewed"))
        return CCliText::tr("renewed");
    if (outcome == QLatin1String("skipped"))
        return CCliText::tr("skipped");
    if (outcome == QLatin1String("failed"))
        return CCliText::tr("failed");
    return outcome;
}

// A card left alone because its reader's lock could not be used.
CCardRecord unlockedRecord(const std::string& reader, const std::shared_ptr<CCard>& card,
                           const std::string& profile, const CReaderLock& lock)
{
    CCardRecord record;
    record.time = QDateTime::currentDateTimeUtc();
    record.operation = QStringLiteral("format");
    record.reader = QString::fromStdString(reader);
    record.serial = cardSerial(card.get()).trimmed();
    record.profile = QString::fromStdString(profile);
    record.outcome = QStringLiteral("failed");
    record.message = readerLockError(lock);
    return record;
}


QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether name in the folder dirFd is a request (PEM) for key; read without following a
// link or waiting on anything but a regular file.
bool requestIn(int dirFd, const QString& name, EVP_PKEY* key)
{
    const int fd = ::openat(dirFd, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    QByteArray pem;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64 * 1024) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0 && pem.size() <= 64 * 1024)
                pem.append(buffer, int(got));
    }
    ::close(fd);
    QByteArray der;
    EVP_PKEY* found = nullptr;
    const bool read = CSignCommand::readRequest(pem, der, &found);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> holder(found, EVP_PKEY_free);
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    return read && EVP_PKEY_eq(found, key) == 1;
#else
    return read && EVP_PKEY_cmp(found, key) == 1;
#endif
}

// Writes data to name in the folder dirFd, a new file 0600, never over an existing one nor
// through a link. False with *error (the reason) and *failure (its errno).
bool writeNewIn(int dirFd, const QString& name, const QByteArray& data, QString* error,
                int* failure)
{
    if (NkFiles::writeNewFile(dirFd, QFile::encodeName(name).constData(), data.constData(),
                              size_t(data.size()), 0600))
        return true;
    *failure = errno;
    *error = errnoText(errno);
    return false;
}

// Writes a block to a file of its own in the folder dirFd and takes it away again, so that
// a full disk or an exhausted quota shows now. False with *error (the reason).
bool probeFolder(int dirFd, QString* error)
{
    // An unnamed file leaves nothing behind; where the file system has none, a named one
    // that is removed at once.
    const std::string name = ".nordkey-format-probe-" + std::to_string(::getpid());
    bool named = false;
    int fd = ::openat(dirFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        named = fd >= 0;
    }
    if (fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    const std::string block(4096, '\n');
    const bool ok = NkFiles::writeAll(fd, block.data(), block.size()) && ::fdatasync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (named)
        ::unlinkat(dirFd, name.c_str(), 0);
    if (!ok)
        *error = errnoText(saved);
    return ok;
}

}  // namespace

CStation::CStation(Options options, passwdDB& store)
    : mOptions(std::move(options)), mStore(store), mTerminal(isatty(STDOUT_FILENO))
{
}

CStation::~CStation() = default;

bool CStation::holderRequestsOk()
{
    const bool named = CCardObjects::subjectNamesHolder(mOptions.subject) ||
                       (mOptions.request && mOptions.request->namesHolder());
    if (!mOptions.key || !named)
        return true;
    bool ok = true;
    for (const QString& id : mOptions.holderIds) {
        CCardObjects::CSubjectValues values;
        values.serial = values.label = values.reader = QStringLiteral("x");
        CHolder holder;
        values.hasHolder = holderOf(id, &holder);
        values.holder = requestHolderOf(holder);
        QString subject, why;
        CRequestExtensions extensions;
        if (!CCardObjects::expandSubject(mOptions.subject, values, subject, &why) ||
            (mOptions.request &&
             !mOptions.request->extensionsFor(&values.holder, extensions, &why))) {
            CTerminal::error(CCliText::tr("The holder %1 of %2: %3")
                                 .arg(id, mOptions.holdersFile, why));
            ok = false;
        }
    }
    return ok;
}

bool CStation::holderOf(const QString& holderId, CHolder* holder)
{
    if (holderId.isEmpty())
        return false;
    const auto known = mHolderRecords.find(holderId);
    if (known == mHolderRecords.end())
        return false;
    *holder = known->second;
    return true;
}

void CStation::showProgress(const std::string& reader, const QString& text)
{
    // Without a terminal only the finished cards' lines are shown.
    if (!mTerminal)
        return;
    std::lock_guard<std::mutex> guard(mOutput);
    auto found = mLive.find(reader);
    if (found == mLive.end())
        found = mLive.emplace(reader, LiveLine{QString(), mClock.elapsed()}).first;
    found->second.text = text;
    redraw();
}

void CStation::printAbove(const std::string& ended, const std::function<void()>& print)
{
    // Cards in several readers report at once: one line at a time.
    std::lock_guard<std::mutex> guard(mOutput);
    if (!mTerminal) {
        print();
        return;
    }
    // The finished card's lines go above the live display, which is then drawn anew.
    if (mDrawn > 0)
        std::fprintf(stdout, "\033[%dA", mDrawn);
    std::fprintf(stdout, "\r\033[J");
    std::fflush(stdout);
    mDrawn = 0;
    mLive.erase(ended);
    print();
    redraw();
}

void CStation::tick()
{
    std::lock_guard<std::mutex> guard(mOutput);
    if (mTerminal && !mLive.empty())
        redraw();
}

void CStation::redraw()
{
    // One line per card in progress (reader, serial, step, time so far), then the totals
    // and the rate since the start.
    const qint64 now = mClock.elapsed();
    QByteArray bytes;
    if (mDrawn > 0)
        bytes += "\033[" + QByteArray::number(mDrawn) + "A";
    bytes += "\r\033[J";
    int lines = 0;
    for (const auto& live : mLive) {
        bytes += (live.second.text +
                  QStringLiteral("  %1 s").arg((now - live.second.since) / 1000.0, 0, 'f', 1))
                     .toLocal8Bit() +
                 "\n";
        ++lines;
    }
    const int done = mPersonalized + mRenewed + mSkipped + mFailed;
    const double minutes = now / 60000.0;
    bytes += CCliText::tr("%1 personalized, %2 skipped, %3 failed; %4 cards per minute")
                 .arg(mPersonalized.load())
                 .arg(mSkipped.load())
                 .arg(mFailed.load())
                 .arg(minutes > 0 ? done / minutes : 0.0, 0, 'f', 1)
                 .toLocal8Bit() +
             "\n";
    ++lines;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    mDrawn = lines;
}

CCardRecord CStation::issue(const std::string& reader, const std::shared_ptr<CCard>& card,
                            int number, QStringList& notes, bool* storeDown)
{
    const QString readerName = QString::fromStdString(reader);
    CCliRegistry::waitForCardInfo(card.get(), kCardInfoWaitMs);
    // The whole issue of the card, its key step too, stays on the token it came in as.
    CCardBinding binding(*card, reader);
    CCardBinding::CScope bound(binding);
    // Read again under the reader's lock: another process may have personalized the card
    // since its information was read.
    const CCardState state = CCardState::readFrom(card.get());
    const bool personalized = state.personalized;
    // Initialized without a user PIN: an earlier personalization stopped half-way. Such a
    // card is wiped like a personalized one, but it is not an issued card.
    const bool incomplete = state.incomplete;
    const QString serial = cardSerial(card.get());
    const QString shownSerial = serial.trimmed();
    auto line = [&](const QString& state) {
        return QStringLiteral("#%1  %2  %3  %4").arg(number).arg(readerName, shownSerial, state);
    };
    auto cardRecord = [&](const QString& outcome, const QString& message) {
        CCardRecord record;
        record.time = QDateTime::currentDateTimeUtc();
        record.operation = QStringLiteral("format");
        record.reader = readerName;
        record.serial = shownSerial;
        {
            CBaseLocker guard(card->lock());
            record.card =
                QString::fromLatin1(card->mName.data(), int(card->mName.size())).trimmed();
        }
        record.profile = QString::fromStdString(mOptions.profile.name);
        // What the station read at its start: no second read of a file that may have changed.
        record.profileSha256 = mOptions.profile.sha256;
        record.outcome = outcome;
        record.message = message;
        return record;
    };
    // The card's issue in the inventory: the station's, with the key step finishing it.
    CIssueTo to;
    to.station = mOptions.stationName;
    // Its certificate, from a sign command or a CA, finishes it; without either, its request.
    const bool certified =
        !mOptions.signCommand.isEmpty() || (mOptions.request && mOptions.request->enrols());
    if (mOptions.key)
        to.completedBy = certified ? QStringLiteral("import-cert") : QStringLiteral("csr");
    // A card of an earlier run whose key step did not finish is finished now, not skipped
    // or wiped, when its user PIN is at hand.
    const bool unfinished = mOptions.key && personalized && !incomplete && !keyStepDone(card);
    if (binding.lost())
        return cardRecord(QStringLiteral("failed"),
                          COperation::replacedText(binding.serial(), false, QString()));
    if (unfinished) {
        QString why;
        QByteArray userPin;
        const bool fileThere = mOptions.pins && mOptions.pins->exists(serial);
        if (fileThere && !mOptions.pins->readUserPin(serial, userPin, &why))
            return cardRecord(QStringLiteral("failed"), why);
        if (!fileThere)
            userPin = storedUserPin(mOptions.profile.sha256);
        QString inventoryDown;
        if (!userPin.isEmpty() && mOptions.inventory &&
            !mOptions.inventory->ready(serial, nullptr, &inventoryDown)) {
            explicit_bzero(userPin.data(), size_t(userPin.size()));
            *storeDown = true;
            return cardRecord(QStringLiteral("failed"), inventoryDown);
        }
        if (!userPin.isEmpty()) {
            showProgress(reader, line(CCliText::tr("key pair")));
            CCardRecord record = cardRecord(QStringLiteral("personalized"),
                                            CCliText::tr("The card was personalized before; its "
                                                         "key step is done now."));
            QElapsedTimer clock;
            clock.start();
            // Finished for the holder its personalization was issued to, if any.
            CCardDetail known;
            if (mOptions.inventory && mOptions.inventory->store() &&
                mOptions.inventory->store()->show(shownSerial, &known, nullptr) &&
                known.card.state == QLatin1String("incomplete"))
                to.holderId = known.card.holderId;
            issueKey(reader, card, userPin, true,
                     fileThere
                         ? mOptions.pins->path() + QLatin1Char('/') + CPinFolder::fileName(serial)
                         : QString(),
                     to, record, notes);
            explicit_bzero(userPin.data(), size_t(userPin.size()));
            NkSecretMemory::wipeUnusedStack();
            record.ms = clock.elapsed();
            record.time = QDateTime::currentDateTimeUtc();
            return record;
        }
        if (!mOptions.wipe) {
            const QString file = CPinFolder::fileName(serial);
            return cardRecord(
                QStringLiteral("skipped"),
                mOptions.pins
                    ? CCliText::tr("already personalized, without its key pair: its PIN file %1 "
                                   "is not in %2. Put it there to finish the card, or issue "
                                   "the card again with --wipe.")
                          .arg(file, mOptions.pins->path())
                    : CCliText::tr("already personalized, without its key pair: give --pins "
                                   "with the folder that holds its PIN file %1 to finish the "
                                   "card, or issue the card again with --wipe.")
                          .arg(file));
        }
        // --wipe, and no PIN file of the card: issued again as any personalized card.
    }

    if (personalized && !incomplete && mOptions.renew)
        return renewCard(
            reader, card, cardRecord(QStringLiteral("skipped"), QString()),
            [&] { showProgress(reader, line(CCliText::tr("renewing"))); }, notes, storeDown);
    if (personalized && !mOptions.wipe)
        return cardRecord(QStringLiteral("skipped"),
                          incomplete ? CCliText::tr("incomplete: wipe and issue again")
                                     : CCliText::tr("already personalized"));
    QString refusal;
    if (mOptions.pins && mOptions.profile.generatesPins() &&
        !makeRoomForPinFile(
            *mOptions.pins, serial, card.get(), mOptions.inventoryGiven,
            [&notes](const QString& text) { notes << text; }, &refusal)) {
        CCardRecord record = cardRecord(QStringLiteral("failed"), refusal);
        record.card.clear();
        record.profileSha256.clear();
        return record;
    }

    // The next holder of the file, claimed for this card until its record ends the claim.
    CHolderClaim claim;
    if (mHolders) {
        CInventoryError failure;
        // The last card of --count takes no claim ahead for a card that will not come.
        const bool more = mOptions.count == 0 || number < mOptions.count;
        switch (mHolders->take(
            &claim, &failure, [this] { return mStop || CCliSignals::requested(); }, more)) {
        case CHolderQueue::ETake::Claimed:
            break;
        case CHolderQueue::ETake::AllIssued:
            return cardRecord(QStringLiteral("skipped"),
                              CCliText::tr("left as it is: every holder of %1 holds an active "
                                           "card")
                                  .arg(mOptions.holdersFile));
        case CHolderQueue::ETake::Stopped:
            return cardRecord(QStringLiteral("skipped"),
                              CCliText::tr("left as it is: the station was stopped while every "
                                           "other holder of %1 was being issued a card")
                                  .arg(mOptions.holdersFile));
        case CHolderQueue::ETake::Failed:
            *storeDown = true;
            return cardRecord(QStringLiteral("failed"), failure.message);
        }
        to.holderId = claim.holderId;
        to.claimId = claim.claimId;
    }
    struct GiveBack {
        CHolderQueue* holders;
        const CHolderClaim& claim;
        bool issued = false;
        // A card that was not issued gives its holder back to the next one.
        ~GiveBack()
        {
            if (holders && !issued)
                holders->giveBack(claim);
        }
    } giveBack{mHolders.get(), claim};

    CCliHost::Options options;
    options.pins = mOptions.pins;
    options.serial = serial;
    options.cardLabel = cardLabel(card.get());
    // The wipe question is answered by --wipe; any other (an admin card) is No.
    const QString wipeText = wipeQuestion();
    options.answer = [wipeText](const QString& question) { return question == wipeText; };
    options.keepUserPin = mOptions.key;
    options.pinSources = mOptions.pinSources;
    CCliHost host(options);
    host.onProgress = [&](int value) { showProgress(reader, line(stepName(value))); };
    showProgress(reader, line(stepName(0)));

    // A personalized card is wiped with admin rights, which may ask the person at the
    // terminal: one such card at a time, while blank cards go on in the other readers.
    std::unique_lock<std::mutex> asking(mAsking, std::defer_lock);
    bool waited = false;
    if (personalized && !asking.try_lock()) {
        asking.lock();
        waited = true;
    }
    CAdminLibrary adminLib;
    COperationContext context{card, reader, &host, &adminLib, mOptions.inventory, &to};
    // What was just read holds for the personalization's first look, unless the card
    // waited its turn meanwhile (and may have been swapped for another).
    if (!waited)
        context.stateJustRead = state;
    CPersonalization operation(context, mStore, mOptions.profile.name);
    COperationResult result;
    CCardRecord record = runAudited(operation, context, &result);
    // Below here the card's PINs were made and handed to the card.
    NkSecretMemory::wipeUnusedStack();
    if (record.outcome != QLatin1String("personalized")) {
        record.outcome = QStringLiteral("failed");
        if (record.message.isEmpty())
            record.message = host.messages().isEmpty() ? CCliText::tr("not personalized")
                                                       : host.messages().last();
    }
    if (result.outcome != EOutcome::Succeeded)
        voidPinFile(host, mOptions.pins, host.options().serial);
    const bool personalizedNow = record.outcome == QLatin1String("personalized");
    bool keyDone = !mOptions.key;
    if (mOptions.key && personalizedNow) {
        showProgress(reader, line(CCliText::tr("key pair")));
        QElapsedTimer clock;
        clock.start();
        QByteArray userPin = host.takeUserPin();
        if (userPin.isEmpty())
            userPin = storedUserPin(record.profileSha256);
        keyDone = issueKey(reader, card, userPin, false, QString(), to, record, notes);
        explicit_bzero(userPin.data(), size_t(userPin.size()));
        NkSecretMemory::wipeUnusedStack();
        // The card's line covers the whole card: key pair and certificate too.
        record.ms += clock.elapsed();
        record.time = QDateTime::currentDateTimeUtc();
    }
    // The holder stays claimed by a card issued to it, and by one the inventory could not
    // record, until its lease ends.
    giveBack.issued = personalizedNow && (keyDone || record.inventoryMissing);
    // The card's other messages (a result code, a warning about the audit log) go under
    // its line.
    QStringList others = host.messages();
    const int outcomeMessage = others.lastIndexOf(record.message);
    if (outcomeMessage >= 0)
        others.removeAt(outcomeMessage);
    notes += others;
    return record;
}

bool CStation::keyStepDone(const std::shared_ptr<CCard>& card)
{
    // Certificates are public objects: no log-in, and so no try of a PIN, tells it.
    CCardObjects objects(card->mSlotId);
    objects.bindTo(card.get());
    std::vector<CCardObject> found;
    if (objects.open(false) != CKR_OK || objects.list(found) != CKR_OK)
        return true;  // the card cannot tell: taken as it always was
    for (const CCardObject& object : found)
        if (object.kind == CCardObject::Certificate)
            return true;
    return false;
}

QByteArray CStation::storedUserPin(const QString& profileSha256)
{
    // A stored user PIN never passes through the host: it is read again from the profile,
    // and used only when those are the bytes the personalization read, so that a profile
    // changed in between costs the card no wrong try.
    KORPASSWDINFO r{};
    std::string sha256;
    QByteArray pin;
    bool loaded = false;
    try {
        loaded = mStore.readProfile(mOptions.profile.name, r, &sha256);
    } catch (...) {
        loaded = false;
    }
    if (loaded && QString::fromStdString(sha256) == profileSha256 && userPinFromProfile(r)) {
        CSecretBytes stored;
        storedPin(r.userPin, sizeof(r.userPin), r.userPinLen, stored);
        pin = QByteArray(reinterpret_cast<const char*>(stored.data()), int(stored.size()));
    }
    explicit_bzero(&r, sizeof(r));
    return pin;
}

CStation::CStepNotes::~CStepNotes()
{
    if (!objects.auditWarning().isEmpty())
        notes << objects.auditWarning();
    // The card's line says so too when a step of it is missing from the inventory.
    record.inventoryMissing = record.inventoryMissing || objects.inventoryMissed();
}

bool CStation::issueKey(const std::string& reader, const std::shared_ptr<CCard>& card,
                        QByteArray& userPin, bool finishing, const QString& pinFile,
                        const CIssueTo& to, CCardRecord& record, QStringList& notes)
{
    const QString readerName = QString::fromStdString(reader);
    QString keyId;
    CCardObjects objects(card->mSlotId);
    // The card the station personalized, and no other put in meanwhile.
    objects.bindTo(card.get());
    const auto fail = [&](const QString& why) {
        if (objects.cardLost()) {
            // The card keeps its PINs and its PIN file: it is a personalized card, and the
            // next run finishes it.
            record.outcome = QStringLiteral("personalized");
            record.message =
                keyId.isEmpty()
                    ? CCliText::tr("The card was removed or replaced during its key step: it is "
                                   "personalized, without its key pair. Put it in again to "
                                   "finish it.")
                    : CCliText::tr("The card was removed or replaced during its key step: it is "
                                   "personalized, and its key pair %1 has no certificate yet. "
                                   "Put it in again to finish it.")
                          .arg(keyId);
            mUnfinished = true;
            return false;
        }
        record.outcome = QStringLiteral("failed");
        // The card keeps its PINs and what was made on it; the line says which key stays.
        record.message = keyId.isEmpty()
                             ? why
                             : CCliText::tr("%1 The key pair %2 stays on the card.").arg(why, keyId);
        return false;
    };
    if (userPin.isEmpty())
        return fail(CCliText::tr("The card got no user PIN: no key pair can be made."));
    // The label as the personalization's last read of the card found it.
    const QString label = cardLabel(card.get()).trimmed();
    objects.setAudit(readerName, record.serial, record.card);
    objects.setInventory(mOptions.inventory, &to);
    const CStepNotes warning{objects, notes, record};
    if (objects.open(true) != CKR_OK)
        return fail(QCoreApplication::translate("MainWindow",
                                                "Error occurred while connecting to the card"));
    const CK_RV rv = objects.login(&userPin);
    // Not kept a moment longer than the log-in needs it: the sign command may run for a while.
    explicit_bzero(userPin.data(), size_t(userPin.size()));
    userPin.clear();
    NkSecretMemory::wipeUnusedStack();
    if (rv != CKR_OK && finishing && !objects.cardLost()) {
        // Said with what to do: the PIN at hand is not the card's.
        const QString reason = QStringLiteral("0x%1").arg(qulonglong(rv), 0, 16);
        return fail(pinFile.isEmpty()
                        ? CCliText::tr("The user PIN the profile stores does not open the card "
                                       "(%1): issue the card again with --wipe.")
                              .arg(reason)
                        : CCliText::tr("The user PIN of %1 does not open the card (%2): put the "
                                       "card's own PIN file there to finish it, or move that "
                                       "file away and issue the card again with --wipe.")
                              .arg(pinFile, reason));
    }
    if (rv != CKR_OK)
        return fail(CCardObjects::loginRefusal(rv));
    QString why;
    if (mOptions.request && mOptions.request->enrolsOverScep() && !objects.decrypts(&why))
        return fail(why);
    CCardKeyPair pair;
    if (finishing) {
        // The key pair the last run made, when it got that far: its request and
        // certificate are what is missing.
        std::vector<CCardObject> found;
        if (objects.list(found) != CKR_OK)
            return fail(CCliText::tr("The card's keys cannot be listed."));
        for (const CCardObject& key : found)
            if (key.kind == CCardObject::PrivateKey && !key.id.isEmpty() && pair.id.isEmpty()) {
                pair.id = key.id;
                pair.keyType = key.keyType;
            }
    }
    if (pair.id.isEmpty() && !objects.generate(mOptions.keyType, label, pair, &why))
        return fail(why);
    keyId = QString::fromLatin1(pair.id.toHex());
    record.keyFields.insert("keyId", keyId);
    record.keyFields.insert("keyType", pair.keyType);
    CHolder holder;
    const bool hasHolder = holderOf(to.holderId, &holder);
    CCardObjects::CSubjectValues values;
    values.serial = record.serial;
    values.label = label;
    values.reader = readerName;
    values.hasHolder = hasHolder;
    values.holder = requestHolderOf(holder);
    QString subject;
    QByteArray pem;
    CRequestOptions* const request = mOptions.request;
    CRequestExtensions extensions;
    if (!CCardObjects::expandSubject(mOptions.subject, values, subject, &why) ||
        (request &&
         !request->extensionsFor(hasHolder ? &values.holder : nullptr, extensions, &why)) ||
        !objects.makeRequest(pair.id, subject, pem, &why,
                             extensions.isEmpty() ? nullptr : &extensions,
                             request ? request->challenge() : nullptr))
        return fail(why);
    QByteArray der;
    EVP_PKEY* requestKey = nullptr;
    const bool readable = CSignCommand::readRequest(pem, der, &requestKey);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> keyHolder(requestKey, EVP_PKEY_free);
    if (!readable)
        return fail(CCliText::tr("The card's request cannot be read."));
    record.keyFields.insert(
        "csrSha256",
        QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex()));
    if (mOptions.csrDirFd >= 0) {
        // Named as the card's PIN file is, with its own ending.
        QString name = CPinFolder::fileName(record.serial);
        if (name.endsWith(QLatin1String(".pin")))
            name.chop(4);
        if (name.isEmpty())
            return fail(CCliText::tr("The card has no serial number to name its request by."));
        name += QStringLiteral(".csr");
        // A card finished now may have its request from the last run: kept when it is for
        // the same key.
        const bool requestKept = finishing && requestIn(mOptions.csrDirFd, name, requestKey);
        int failure = 0;
        if (!requestKept && !writeNewIn(mOptions.csrDirFd, name, pem, &why, &failure)) {
            // A folder that takes no request (full, read-only, gone) takes none from the next
            // card either: the station stops, as for its manifest. A request of that name
            // there already is this card's concern alone.
            if (failure != EEXIST && !mRequestsRefused.exchange(true))
                notes << CCliText::tr("The station stops: no card is issued without its request "
                                      "in %1.")
                             .arg(mOptions.csrDir);
            return fail(CCliText::tr("The request %1/%2 cannot be written: %3")
                            .arg(mOptions.csrDir, name, why));
        }
    }
    CCardObject written;
    const auto certificateWritten = [&]() {
        record.keyFields.insert("certSerial", written.serial);
        record.keyFields.insert("certSha256", QString::fromLatin1(written.sha256));
        record.keyFields.insert("certNotAfter", written.notAfter.toUTC().toString(Qt::ISODate));
        return true;
    };
    if (request && request->enrols()) {
        QString note;
        const bool enrolled = request->enrol(objects, pair.id, pem, written, &why, &note);
        if (!note.isEmpty())
            notes << note;
        return enrolled ? certificateWritten() : fail(why);
    }
    if (mOptions.signCommand.isEmpty())
        return true;
    std::vector<std::string> environment = {
        "NK_SERIAL=" + record.serial.toStdString(),
        "NK_READER=" + reader,
        "NK_PROFILE=" + mOptions.profile.name,
    };
    if (hasHolder)
        for (const auto& variable : {std::make_pair("NK_HOLDER_ID=", &holder.id),
                                     std::make_pair("NK_HOLDER_NAME=", &holder.name),
                                     std::make_pair("NK_HOLDER_EMAIL=", &holder.email),
                                     std::make_pair("NK_HOLDER_UPN=", &holder.upn)})
            environment.push_back(variable.first + variable.second->toLocal8Bit().toStdString());
    QByteArray certificate;
    if (!CSignCommand::run(mOptions.signCommand, pem, environment, mOptions.signTimeoutMs,
                           certificate, &why))
        return fail(why);
    CCardObject issued;
    if (!CSignCommand::certificateFor(certificate, requestKey, issued, &why))
        return fail(why);
    if (!objects.importCertificate(issued.der, false, written, &why))
        return fail(why);
    return certificateWritten();
}

int CStation::run()
{
    CCliRegistry& registry = cliRegistry();
    if (!registry.moduleLoaded())
        return CTerminal::Failed;
    CInsertionWatch::Policy policy;
    policy.standardOnly = CPkcs11::GetInstance() && CPkcs11::GetInstance()->StandardOnly();
    policy.includeFreeSlots = mOptions.includeFreeSlots;
    CInsertionWatch watch(registry.readers(), policy);
    QString manifestError;
    bool manifestFailed = false;
    bool inventoryStopped = false;
    // Said before the first card, once; the station goes on without the log.
    const QString auditWarning = CAuditTrail::check();
    if (!auditWarning.isEmpty())
        CTerminal::error(auditWarning);
    if (mOptions.inventory && (!mOptions.holderIds.isEmpty() || mOptions.key)) {
        // The holders as the inventory has them, for the subjects and the sign command.
        CInventory* const store = mOptions.inventory->store();
        std::vector<CHolder> all;
        CInventoryError error;
        if (!store || !store->holders(&all, &error)) {
            CTerminal::error(store ? error.message : mOptions.inventory->shown());
            return CTerminal::Failed;
        }
        int issuedAlready = 0;
        for (const CHolder& holder : all) {
            mHolderRecords[holder.id] = holder;
            issuedAlready +=
                mOptions.holderIds.contains(holder.id) && !holder.activeSerial.isEmpty();
        }
        // A holder whose values the request names but lacks would cost a card its key step:
        // said now, before any card.
        if (!holderRequestsOk())
            return CTerminal::Usage;
        if (!mOptions.holderIds.isEmpty() && issuedAlready == mOptions.holderIds.size()) {
            CTerminal::out(
                CCliText::tr("Every holder of %1 holds an active card: no card is issued.")
                    .arg(mOptions.holdersFile));
            return CTerminal::Done;
        }
        if (!mOptions.holderIds.isEmpty()) {
            mClaimStore = CInventory::open(mOptions.inventory->location(), &error);
            if (!mClaimStore) {
                CTerminal::error(error.message);
                return CTerminal::Failed;
            }
            // A claim outlasts the card's work however slow its sign command.
            const int lease = kClaimLeaseSeconds + mOptions.signTimeoutMs / 1000;
            mHolders.reset(
                new CHolderQueue(*mClaimStore, mOptions.holderIds, mOptions.stationName, lease));
            mHolders->cardEnded();  // the first card's holder, taken ahead
        }
    }

    CTerminal::out(
        CCliText::tr("Station: profile %1; waiting for cards (Ctrl-C stops after the cards in "
                     "progress).")
            .arg(QString::fromStdString(mOptions.profile.name)));
    for (const std::string& reader : watch.freeSlotsLeft())
        CTerminal::note(CCliText::tr("%1 is a free slot with a blank token: it is issued with "
                                     "--include-free-slots.")
                            .arg(CCliRegistry::shownName(reader)));
    const auto stopping = [this] { return mStop || CCliSignals::requested(); };
    mClock.start();

    // Every reader works on its own card at the same time, each card on a thread of its
    // own; this thread starts them and writes their lines as they finish.
    struct Finished {
        std::string reader;
        bool started = false;  // false: pulled out or stopped before its reader was free
        int number = 0;
        CCardRecord record;
        QStringList notes;
        bool storeDown = false;  // the inventory's store failed before the card was touched
    };
    std::mutex finishedMutex;
    std::deque<Finished> finished;            // guarded by finishedMutex
    std::map<std::string, std::thread> busy;  // one card at a time per reader
    std::map<std::string, std::deque<CInsertionWatch::Insertion>> queued;  // insertion order
    int reserved = 0;  // cards begun or waiting for their reader's lock: --count counts them
    std::atomic<int> numbers{0};
    const auto mayStart = [&] {
        return !stopping() && !manifestFailed && !mRequestsRefused && !inventoryStopped &&
               !(mHolders && mHolders->allIssued()) &&
               (mOptions.count == 0 || reserved < mOptions.count);
    };

    const auto start = [&](const CInsertionWatch::Insertion& insertion) {
        ++reserved;
        busy[insertion.reader] = std::thread([&, insertion] {
            Finished done;
            done.reader = insertion.reader;
            // A card another process works on is taken once that process is done with it;
            // pulled out or stopped meanwhile, it was never started here.
            CReaderLock readerLock(insertion.reader);
            bool said = false;
            const auto giveUp = [&] {
                // Asked first when the reader is found busy: the wait is said once.
                if (!said)
                    printAbove(insertion.reader, [&] {
                        CTerminal::note(CCliText::tr("Waiting for the reader %1: another "
                                                     "process is working on its card.")
                                            .arg(CCliRegistry::shownName(insertion.reader)));
                    });
                said = true;
                return stopping() || registry.card(insertion.reader) != insertion.card;
            };
            if (readerLock.lock(giveUp) || !readerLock.error().empty()) {
                done.started = true;
                done.number = ++numbers;
                done.record = readerLock.locked()
                                  ? issue(insertion.reader, insertion.card, done.number, done.notes,
                                          &done.storeDown)
                                  : unlockedRecord(insertion.reader, insertion.card,
                                                   mOptions.profile.name, readerLock);
                if (policy.standardOnly) {
                    // A blank token got its serial just now; wherever the module moves it,
                    // it is this card (and no token put in after it).
                    {
                        CCardBinding binding(*insertion.card, insertion.reader);
                        CCardBinding::CScope bound(binding);
                        CBaseLocker guard(insertion.card->lock());
                        insertion.card->SetBasicCardInfo();
                    }
                    const QString serial = cardSerial(insertion.card.get()).trimmed();
                    if (done.record.serial.isEmpty())
                        done.record.serial = serial;
                    watch.remember(serial.toStdString());
                }
            }
            {
                std::lock_guard<std::mutex> guard(finishedMutex);
                finished.push_back(std::move(done));
            }
            watch.wake();
        });
    };

    const auto report = [&](const Finished& done) {
        const CCardRecord& record = done.record;
        if (record.outcome == QLatin1String("personalized"))
            ++mPersonalized;
        else if (record.outcome == QLatin1String("renewed"))
            ++mRenewed;
        else if (record.outcome == QLatin1String("skipped"))
            ++mSkipped;
        else
            ++mFailed;
        // One writer: the lines of cards that finish together do not interleave.
        const bool lineFailed =
            !mOptions.manifest.empty() &&
            !appendPrivateLine(mOptions.manifest, jsonLine(cardRecordFields(record)),
                               &manifestError);
        const QString shownSerial = record.serial;
        // One line per card, also for a message of several lines.
        const QString message =
            QString(record.message).replace(QLatin1Char('\n'), QLatin1Char(' '));
        const bool firstFailure = lineFailed && !manifestFailed;
        // The store failed, before the card or for its record: no further card.
        const bool inventoryFailed = done.storeDown || record.inventoryMissing;
        const bool firstInventoryFailure = inventoryFailed && !inventoryStopped;
        printAbove(done.reader, [&] {
            if (mOptions.renew)
                CTerminal::out(
                    CCliText::tr("#%1  %2  %3  %4: %5   [%6 personalized, %7 "
                                 "renewed, %8 skipped, %9 failed]")
                        .arg(done.number)
                        .arg(record.reader, shownSerial, shownOutcome(record.outcome), message)
                        .arg(mPersonalized.load())
                        .arg(mRenewed.load())
                        .arg(mSkipped.load())
                        .arg(mFailed.load()));
            else
                CTerminal::out(
                    CCliText::tr("#%1  %2  %3  %4: %5   [%6 personalized, %7 skipped, %8 failed]")
                        .arg(done.number)
                        .arg(record.reader, shownSerial, shownOutcome(record.outcome), message)
                        .arg(mPersonalized.load())
                        .arg(mSkipped.load())
                        .arg(mFailed.load()));
            for (const QString& note : done.notes)
                CTerminal::plain(QStringLiteral("    ") + note);
            if (firstInventoryFailure)
                CTerminal::error(CCliText::tr("The station stops: no card is issued without its "
                                              "record in the inventory %1.")
                                     .arg(mOptions.inventory->shown()));
            if (!lineFailed)
                return;
            // Under the card's line, which is final now; no further card without its record.
            CTerminal::error(CCliText::tr("The manifest %1 could not be written: %2")
                                 .arg(QString::fromStdString(mOptions.manifest), manifestError));
            if (firstFailure)
                CTerminal::error(CCliText::tr("The station stops: no card is issued without its "
                                              "line in the manifest."));
        });
        if (lineFailed)
            manifestFailed = true;
        if (inventoryFailed)
            inventoryStopped = true;
        if (mHolders)
            mHolders->cardEnded();
        if (onCardDone)
            onCardDone(record);
    };

    for (;;) {
        std::deque<Finished> now;
        {
            std::lock_guard<std::mutex> guard(finishedMutex);
            now.swap(finished);
        }
        for (const Finished& done : now) {
            busy[done.reader].join();
            busy.erase(done.reader);
            if (done.started)
                report(done);
            else
                --reserved;
        }
        // Each free reader takes its next card; one pulled out before its turn was never
        // started: nothing happened to it.
        for (auto& reader : queued)
            while (!reader.second.empty() && !busy.count(reader.first) && mayStart()) {
                const CInsertionWatch::Insertion insertion = reader.second.front();
                reader.second.pop_front();
                if (registry.card(insertion.reader) == insertion.card)
                    start(insertion);
            }
        // Stopped, or --count cards begun: the cards in progress finish, no other starts.
        if (!mayStart() && busy.empty())
            break;
        // A module that stops listing its readers shows no card: said, not waited out.
        registry.reportListingTrouble();
        CInsertionWatch::Insertion insertion;
        QElapsedTimer waiting;
        waiting.start();
        const bool idle = busy.empty();
        const bool arrived = watch.next(insertion, 100);
        if (idle)
            mWaitedNs += waiting.nsecsElapsed();
        else
            tick();
        const bool chosen =
            mOptions.readers.empty() || std::find(mOptions.readers.begin(), mOptions.readers.end(),
                                                  insertion.reader) != mOptions.readers.end();
        if (arrived && chosen)
            queued[insertion.reader].push_back(insertion);
    }
    if (mHolders && mHolders->allIssued() && !stopping())
        CTerminal::out(CCliText::tr("Every holder of %1 holds an active card: the station ends.")
                           .arg(mOptions.holdersFile));
    return mFailed > 0 || manifestFailed || inventoryStopped || mUnfinished ? CTerminal::Failed
                                                                            : CTerminal::Done;
}

namespace {

// The holders of --holders in file order, added to the inventory when it lacks them (the
// ones it has stay as they are); the exit status, with the reason printed.
int takeHolders(const QString& path, CInventory& store, CStation::Options& options)
{
    QFile file(path);
    std::vector<CHolder> listed;
    QString why;
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        why = QFileInfo(path).exists() && !QFileInfo(path).isFile() ? CCliText::tr("not a file")
                                                                    : file.errorString();
    else if (NkCsv::holders(file.readAll(), &listed, &why) && listed.empty())
        why = CCliText::tr("it names no holder");
    if (!why.isEmpty()) {
        CTerminal::error(CCliText::tr("The holders file %1 cannot be read: %2").arg(path, why));
        return CTerminal::Usage;
    }
    std::vector<CHolder> known;
    CInventoryError error;
    if (!store.holders(&known, &error)) {
        CTerminal::error(error.message);
        return CTerminal::Failed;
    }
    QSet<QString> ids;
    for (const CHolder& holder : known)
        ids.insert(holder.id);
    std::vector<CHolder> missing;
    for (const CHolder& holder : listed) {
        options.holderIds << holder.id;
        if (!ids.contains(holder.id))
            missing.push_back(holder);
    }
    int added = 0;
    if (!missing.empty() && !store.importHolders(missing, &added, nullptr, &error)) {
        CTerminal::error(error.message);
        return CTerminal::Failed;
    }
    if (added > 0)
        CTerminal::out(CCliText::tr("%1 holders of %2 added to the inventory %3.")
                           .arg(added)
                           .arg(path, store.shown()));
    options.holdersFile = path;
    return CTerminal::Done;
}

}  // namespace

int runStation(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Wait for cards and personalize each card put into any reader, in the order of "
        "insertion. Personalized cards are skipped unless --wipe."));
    const QCommandLineOption manifestOption(
        "manifest", CCliText::tr("Append one JSON line per card to FILE."), "FILE");
    const QCommandLineOption countOption("count", CCliText::tr("End after N cards."), "N");
    const QCommandLineOption wipeOption(
        "wipe",
        CCliText::tr("Wipe and personalize personalized cards too, with admin rights per card."));
    const QCommandLineOption readerOption(
        "reader",
        CCliText::tr("Only the reader NAME, as readers prints it (repeatable: several readers)."),
        "NAME");
    const QCommandLineOption keyOption(
        "key",
        CCliText::tr("Generate a key pair of TYPE (rsa2048, rsa3072, rsa4096, ec-p256 or "
                     "ec-p384) on each card once personalized, with a certificate request."),
        "TYPE");
    const QCommandLineOption subjectOption(
        "subject",
        CCliText::tr("The request's subject with --key; {serial}, {label} and {reader} stand for "
                     "the card's, {holder.id}, {holder.name}, {holder.email} and {holder.upn} for "
                     "its holder's (with --holders)."),
        "TEMPLATE");
    const QCommandLineOption csrDirOption(
        "csr-dir", CCliText::tr("Write each request to DIR/SERIAL.csr (a folder of yours only)."),
        "DIR");
    const QCommandLineOption signOption(
        "sign-command",
        CCliText::tr("Run CMD through /bin/sh with each request (PEM) on its input and NK_SERIAL, "
                     "NK_READER, NK_PROFILE set (with --holders also NK_HOLDER_ID, NK_HOLDER_NAME, "
                     "NK_HOLDER_EMAIL, NK_HOLDER_UPN); the certificate it prints goes onto the "
                     "card."),
        "CMD");
    const QCommandLineOption freeSlotsOption(
        "include-free-slots",
        CCliText::tr("Issue the blank tokens of a software token's free slots too: those there "
                     "at the start and those the module adds."));
    const QCommandLineOption signTimeoutOption(
        "sign-timeout", CCliText::tr("Seconds the sign command may take (default 60)."), "S");
    const QCommandLineOption holdersOption(
        "holders",
        CCliText::tr("Issue each card to the next holder of FILE.csv (in the file's order) who "
                     "holds no active card, and end once every one holds one; holders the "
                     "inventory lacks are added to it first."),
        "FILE.csv");
    const QCommandLineOption renewOption(
        "renew", CCliText::tr("Renew the certificate of a personalized card of the inventory that "
                              "expires within --days-before days, with a new key pair, through "
                              "--sign-command or --enroll, instead of skipping the card; any other "
                              "personalized card is left as it is."));
    const QCommandLineOption daysBeforeOption(
        "days-before",
        CCliText::tr("With --renew: renew a certificate that expires within N days."), "N");
    parser.addOptions({profileOption(), pinsOption(), manifestOption, countOption, wipeOption,
                       readerOption, keyOption, subjectOption, csrDirOption, signOption,
                       signTimeoutOption, freeSlotsOption, holdersOption, NkCli::inventoryOption(),
                       renewOption, daysBeforeOption});
    parser.addOptions(CRequestOptions::requestOptions() + CRequestOptions::enrolOptions());
    parser.addOptions(CPinSources::options(CPinSources::ERole::So));
    // The certificates of an active card wiped with --wipe are revoked.
    parser.addOptions(CRevokeOptions::options(false));
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status, 0, {QStringLiteral("reader")}))
        return status;
    CPinSources pinSources;
    if ((status = pinSources.read(parser)) != CTerminal::Done)
        return status;
    CRevokeOptions revocation;
    if (!revocation.read(parser, false))
        return CTerminal::Usage;
    if (parser.value(profileOption()).isEmpty()) {
        CTerminal::error(CCliText::tr("Missing option: --profile FILE.ppf"));
        return CTerminal::Usage;
    }
    int count = 0;
    if (parser.isSet(countOption)) {
        bool ok = false;
        count = parser.value(countOption).toInt(&ok);
        if (!ok || count < 1) {
            CTerminal::error(CCliText::tr("--count needs a number of cards, 1 or more."));
            return CTerminal::Usage;
        }
    }

    CStation::Options options;
    const bool keyGiven = parser.isSet(keyOption);
    // A renewal certifies through the sign command or the CA alone.
    const bool renewing = parser.isSet(renewOption);
    if (!keyGiven &&
        (parser.isSet(subjectOption) || parser.isSet(csrDirOption) ||
         (!renewing && (parser.isSet(signOption) || parser.isSet(signTimeoutOption))))) {
        CTerminal::error(CCliText::tr(
            "--subject, --csr-dir, --sign-command and --sign-timeout go with --key."));
        return CTerminal::Usage;
    }
    // Read before the profile, the PIN folder or any card: a list that does not parse or a
    // secret file others may read ends the run here.
    CRequestOptions request;
    if (!request.read(parser))
        return CTerminal::Usage;
    if (!keyGiven && (request.shapesRequest() || (request.enrols() && !renewing))) {
        CTerminal::error(CCliText::tr("--san, --eku, --key-usage, --challenge-password-file and "
                                      "--enroll go with --key."));
        return CTerminal::Usage;
    }
    if (request.enrols() && (parser.isSet(signOption) || parser.isSet(signTimeoutOption))) {
        CTerminal::error(CCliText::tr("--enroll and --sign-command are two ways to the "
                                      "certificate: give one."));
        return CTerminal::Usage;
    }
    options.request = &request;
    if (renewing) {
        bool ok = false;
        options.renew = true;
        options.renewDaysBefore = parser.value(daysBeforeOption).toInt(&ok);
        if (!ok || options.renewDaysBefore < 0 || options.renewDaysBefore > 36500) {
            CTerminal::error(parser.isSet(daysBeforeOption)
                                 ? CCliText::tr("--days-before needs a number of days, 0 or more.")
                                 : CCliText::tr("Missing option: --days-before N"));
            return CTerminal::Usage;
        }
        if (!parser.isSet(signOption) && !request.enrols()) {
            CTerminal::error(
                CCliText::tr("--renew needs the CA: give --sign-command or --enroll."));
            return CTerminal::Usage;
        }
        if (parser.isSet(wipeOption)) {
            CTerminal::error(CCliText::tr("--renew and --wipe are two ways with a personalized "
                                          "card: give one."));
            return CTerminal::Usage;
        }
    } else if (parser.isSet(daysBeforeOption)) {
        CTerminal::error(CCliText::tr("--days-before goes with --renew."));
        return CTerminal::Usage;
    }
    if (keyGiven || renewing) {
        if (parser.isSet(signTimeoutOption)) {
            bool ok = false;
            const double seconds = parser.value(signTimeoutOption).toDouble(&ok);
            if (!ok || !(seconds > 0) || seconds > 86400) {
                CTerminal::error(CCliText::tr("--sign-timeout needs a number of seconds above 0."));
                return CTerminal::Usage;
            }
            options.signTimeoutMs = std::max(1, int(seconds * 1000));
        }
        options.signCommand = parser.value(signOption);
        if (parser.isSet(signOption) && options.signCommand.trimmed().isEmpty()) {
            CTerminal::error(CCliText::tr("--sign-command needs a command."));
            return CTerminal::Usage;
        }
    }
    if (keyGiven) {
        options.key = true;
        if (!parseCardKeyType(parser.value(keyOption), options.keyType)) {
            CTerminal::error(CCliText::tr("Unknown key type %1: rsa2048, rsa3072, rsa4096, "
                                          "ec-p256 or ec-p384.")
                                 .arg(parser.value(keyOption)));
            return CTerminal::Usage;
        }
        if (!parser.isSet(subjectOption)) {
            CTerminal::error(CCliText::tr("Missing option: --subject TEMPLATE"));
            return CTerminal::Usage;
        }
        if (!request.suitsKeyType(options.keyType))
            return CTerminal::Usage;
        options.subject = parser.value(subjectOption);
        QString why;
        if (!CCardObjects::checkSubjectTemplate(options.subject, &why)) {
            CTerminal::error(why);
            return CTerminal::Usage;
        }
        if (CCardObjects::subjectNamesHolder(options.subject) && !parser.isSet(holdersOption)) {
            CTerminal::error(CCliText::tr("--subject names the holder: give the holders with "
                                          "--holders."));
            return CTerminal::Usage;
        }
        if (request.namesHolder() && !parser.isSet(holdersOption)) {
            CTerminal::error(CCliText::tr("--san names the holder: give the holders with "
                                          "--holders."));
            return CTerminal::Usage;
        }
    }
    // Held open for the run: the requests go into this folder, wherever its name leads later.
    struct Folder {
        int fd = -1;
        QByteArray made;    // made by this run: taken away again, if still empty, when
        bool used = false;  // the run never starts
        ~Folder()
        {
            if (fd >= 0)
                ::close(fd);
            if (!made.isEmpty() && !used)
                ::rmdir(made.constData());
        }
    } csrDir;
    if (parser.isSet(csrDirOption)) {
        options.csrDir = parser.value(csrDirOption);
        const QByteArray native = CPinFolder::nativeFolderPath(options.csrDir);
        QString why;
        const bool made = ::mkdir(native.constData(), 0700) == 0;
        if (made)
            csrDir.made = native;
        if (!made && errno != EEXIST)
            why = errnoText(errno);
        else if ((csrDir.fd = ::open(native.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
            const int saved = errno;
            // With O_DIRECTORY a link is refused as "not a folder": said for what it is.
            struct stat st;
            why = saved == ELOOP || (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))
                      ? CCliText::tr("a symbolic link; give the folder itself")
                      : errnoText(saved);
        } else {
            struct stat st;
            if (::fstat(csrDir.fd, &st) != 0 || st.st_uid != geteuid())
                why = CCliText::tr("it belongs to another user; it must be yours");
            else if ((st.st_mode & 077) != 0)
                why = CCliText::tr("others may enter it (mode %1); it must be closed to them "
                                   "(mode 0700)")
                          .arg(QString::number(st.st_mode & 0777, 8).rightJustified(4, '0'));
            else
                // Written to now, as the manifest is, so that a full disk shows before any
                // card.
                probeFolder(csrDir.fd, &why);
        }
        if (!why.isEmpty()) {
            CTerminal::error(
                CCliText::tr("The request folder %1 cannot be used: %2").arg(options.csrDir, why));
            return CTerminal::Usage;
        }
        options.csrDirFd = csrDir.fd;
    }

    passwdDB store;
    CPinFolder pins;
    QString error;
    if (!resolveProfile(parser.value(profileOption()), store, options.profile, &error) ||
        !openPinFolder(options.profile, parser.value(pinsOption()), pins, &error)) {
        CTerminal::error(error);
        return CTerminal::Usage;
    }
    if (options.profile.typesPins()) {
        CTerminal::error(
            CCliText::tr("The profile %1 asks for PINs typed per card: a station cannot use it.")
                .arg(QString::fromStdString(options.profile.name)));
        return CTerminal::Usage;
    }
    if (parser.isSet(manifestOption)) {
        options.manifest = QFile::encodeName(parser.value(manifestOption)).toStdString();
        // Written to now, so that no card is issued without its record.
        if (!checkPrivateFile(options.manifest, true, &error)) {
            CTerminal::error(CCliText::tr("The manifest %1 could not be written: %2")
                                 .arg(parser.value(manifestOption), error));
            return CTerminal::Usage;
        }
    }
    // The readers named, as the module names them: by the name readers prints.
    for (const QString& name : parser.values(readerOption)) {
        std::vector<std::string> found;
        for (const CCliRegistry::Entry& entry : cliRegistry().snapshot())
            if (entry.reader == name.toStdString() ||
                CCliRegistry::shownName(entry.reader).toLocal8Bit() == name.toLocal8Bit())
                found.push_back(entry.reader);
        if (found.size() != 1) {
            CTerminal::error(found.empty()
                                 ? CCliText::tr("No such reader: %1").arg(name)
                                 : CCliText::tr("The name %1 fits several readers.").arg(name));
            return CTerminal::NoCard;
        }
        options.readers.push_back(found.front());
    }
    options.pins = pins.isOpen() ? &pins : nullptr;
    options.pinSources = &pinSources;
    options.inventoryGiven = parser.value(QStringLiteral("inventory"));
    options.count = count;
    options.wipe = parser.isSet(wipeOption);
    options.includeFreeSlots = parser.isSet(freeSlotsOption);

    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    options.inventory = inventory.get();
    inventory->setRevoker(revocation.revoker());
    options.stationName = parser.isSet(manifestOption)
                              ? QFileInfo(parser.value(manifestOption)).fileName()
                              : QString::fromLocal8Bit(NkIdentity::hostName().c_str());
    if (parser.isSet(holdersOption) &&
        (status = takeHolders(parser.value(holdersOption), *inventory->store(), options)) !=
            CTerminal::Done)
        return status;

    CStation station(options, store);
    csrDir.used = true;
    // From here on a signal ends the run after the cards in progress.
    CCliSignals::hold();
    return station.run();
}
