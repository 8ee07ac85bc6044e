#include "app/cli/station.h"
#include "app/cli/clitext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/cli/clihost.h"
#include "app/cli/cliregistry.h"
#include "app/cli/clisignals.h"
#include "app/cli/pinfolder.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "operations/personalization.h"
#include "os/readerlock.h"
#include "os/secretmemory.h"
#include "profiles/passwddb.h"
#include "token/ccard.h"
#include "token/csmartcardreaders.h"

namespace {

constexpr int kWatchMs = 1000;  // a look without a change now and then: cheap, and safe
constexpr int kCardInfoWaitMs = 2000;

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

// Watches the registry and queues each newly inserted card in the order it appears.
class CInsertionWatch {
public:
    struct Insertion {
        std::string reader;
        std::shared_ptr<CCard> card;
    };

    explicit CInsertionWatch(CSmartCardReaders* readers) : mReaders(readers)
    {
        // Cards already in a reader were not put in for this run.
        look(false);
        // Woken by the listener's changes: no look of its own between them.
        mThread = std::thread([this] {
            while (!mEnd) {
                const unsigned long long seen = mReaders->changes();
                look(true);
                if (!mEnd)
                    mReaders->waitForChange(seen, kWatchMs);
            }
        });
    }
    ~CInsertionWatch()
    {
        mEnd = true;
        mReaders->notifyChange();
        mThread.join();
    }

    // The next insertion, waiting up to timeoutMs; false when none came, also at once
    // after wake().
    bool next(Insertion& insertion, int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        mArrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [this] { return !mQueue.empty() || mWoken; });
        mWoken = false;
        if (mQueue.empty())
            return false;
        insertion = mQueue.front();
        mQueue.pop_front();
        return true;
    }
    // Ends the current or next wait of next() (a card finished).
    void wake()
    {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mWoken = true;
        }
        mArrived.notify_one();
    }

private:
    void look(bool queue)
    {
        std::vector<Insertion> found;
        {
            CBaseLocker guard(mReaders->lock());
            for (const auto& reader : mReaders->mReaderMap) {
                std::shared_ptr<CCard> card = reader.second->GetCard();
                std::weak_ptr<CCard>& known = mKnown[reader.first];
                if (!card) {
                    known.reset();
                    continue;
                }
                if (known.lock() == card)
                    continue;
                known = card;
                found.push_back(Insertion{reader.first, card});
            }
        }
        if (!queue || found.empty())
            return;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            for (Insertion& insertion : found)
                mQueue.push_back(std::move(insertion));
        }
        mArrived.notify_one();
    }

    CSmartCardReaders* mReaders;
    std::map<std::string, std::weak_ptr<CCard>> mKnown;  // only the watch thread after start
    std::mutex mMutex;
    std::condition_variable mArrived;
    std::deque<Insertion> mQueue;  // guarded by mMutex
    bool mWoken = false;           // guarded by mMutex
    std::atomic<bool> mEnd{false};
    std::thread mThread;
};

}  // namespace

CStation::CStation(Options options, passwdDB& store)
    : mOptions(std::move(options)), mStore(store), mTerminal(isatty(STDOUT_FILENO))
{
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
    const int done = mPersonalized + mSkipped + mFailed;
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
                            int number, QStringList& notes)
{
    const QString readerName = QString::fromStdString(reader);
    CCliRegistry::waitForCardInfo(card.get(), kCardInfoWaitMs);
    bool personalized = false;
    bool incomplete = false;
    {
        // Read again under the reader's lock: another process may have personalized the
        // card since its information was read.
        CBaseLocker guard(card->lock());
        card->SetBasicCardInfo();
        personalized = card->mPersonalized;
        // Initialized without a user PIN: an earlier personalization stopped half-way. Such
        // a card is wiped like a personalized one, but it is not an issued card.
        incomplete = card->mInfoValid && personalized && !card->mUserPinInitialized;
    }
    const QString serial = cardSerial(card.get());
    const QString shownSerial = serial.trimmed();
    auto line = [&](const QString& state) {
        return QStringLiteral("#%1  %2  %3  %4").arg(number).arg(readerName, shownSerial, state);
    };

    if (personalized && !mOptions.wipe) {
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
        record.outcome = QStringLiteral("skipped");
        record.message = incomplete ? CCliText::tr("incomplete: wipe and issue again")
                                    : CCliText::tr("already personalized");
        return record;
    }
    if (mOptions.pins && mOptions.profile.generatesPins() && mOptions.pins->exists(serial)) {
        CCardRecord record;
        record.time = QDateTime::currentDateTimeUtc();
        record.operation = QStringLiteral("format");
        record.reader = readerName;
        record.serial = shownSerial;
        record.profile = QString::fromStdString(mOptions.profile.name);
        record.outcome = QStringLiteral("failed");
        record.message = CCliText::tr("The PIN file %1/%2 exists already: move it away first.")
                             .arg(mOptions.pins->path(), CPinFolder::fileName(serial));
        return record;
    }

    CCliHost::Options options;
    options.pins = mOptions.pins;
    options.serial = serial;
    options.cardLabel = cardLabel(card.get());
    // The wipe question is answered by --wipe; any other (an admin card) is No.
    const QString wipeText = wipeQuestion();
    options.answer = [wipeText](const QString& question) { return question == wipeText; };
    CCliHost host(options);
    host.onProgress = [&](int value) { showProgress(reader, line(stepName(value))); };
    showProgress(reader, line(stepName(0)));

    // A personalized card is wiped with admin rights, which may ask the person at the
    // terminal: one such card at a time, while blank cards go on in the other readers.
    std::unique_lock<std::mutex> asking(mAsking, std::defer_lock);
    if (personalized)
        asking.lock();
    CAdminLibrary adminLib;
    const COperationContext context{card, reader, &host, &adminLib};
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
        voidPinFile(host, mOptions.pins, serial);
    // The card's other messages (a result code, a warning about the audit log) go under
    // its line.
    QStringList others = host.messages();
    const int outcomeMessage = others.lastIndexOf(record.message);
    if (outcomeMessage >= 0)
        others.removeAt(outcomeMessage);
    notes += others;
    return record;
}

int CStation::run()
{
    CCliRegistry& registry = cliRegistry();
    if (!registry.moduleLoaded())
        return CTerminal::Failed;
    CInsertionWatch watch(registry.readers());
    QString manifestError;
    bool manifestFailed = false;
    // Said before the first card, once; the station goes on without the log.
    const QString auditWarning = CAuditTrail::check();
    if (!auditWarning.isEmpty())
        CTerminal::error(auditWarning);

    CTerminal::out(
        CCliText::tr("Station: profile %1; waiting for cards (Ctrl-C stops after the cards in "
                     "progress).")
            .arg(QString::fromStdString(mOptions.profile.name)));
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
    };
    std::mutex finishedMutex;
    std::deque<Finished> finished;            // guarded by finishedMutex
    std::map<std::string, std::thread> busy;  // one card at a time per reader
    std::map<std::string, std::deque<CInsertionWatch::Insertion>> queued;  // insertion order
    int reserved = 0;  // cards begun or waiting for their reader's lock: --count counts them
    std::atomic<int> numbers{0};
    const auto mayStart = [&] {
        return !stopping() && !manifestFailed && (mOptions.count == 0 || reserved < mOptions.count);
    };

    const auto start = [&](const CInsertionWatch::Insertion& insertion) {
        ++reserved;
        busy[insertion.reader] = std::thread([&, insertion] {
            Finished done;
            done.reader = insertion.reader;
            // A card another process works on is taken once that process is done with it;
            // pulled out or stopped meanwhile, it was never started here.
            CReaderLock readerLock(insertion.reader);
            if (readerLock.lock([&] {
                    return stopping() || registry.card(insertion.reader) != insertion.card;
                }) ||
                !readerLock.error().empty()) {
                done.started = true;
                done.number = ++numbers;
                done.record = readerLock.locked()
                                  ? issue(insertion.reader, insertion.card, done.number, done.notes)
                                  : unlockedRecord(insertion.reader, insertion.card,
                                                   mOptions.profile.name, readerLock);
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
        printAbove(done.reader, [&] {
            CTerminal::out(
                CCliText::tr("#%1  %2  %3  %4: %5   [%6 personalized, %7 skipped, %8 failed]")
                    .arg(done.number)
                    .arg(record.reader, shownSerial, shownOutcome(record.outcome), message)
                    .arg(mPersonalized.load())
                    .arg(mSkipped.load())
                    .arg(mFailed.load()));
            for (const QString& note : done.notes)
                CTerminal::error(QStringLiteral("    ") + note);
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
    return mFailed > 0 || manifestFailed ? CTerminal::Failed : CTerminal::Done;
}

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
    parser.addOptions(
        {profileOption(), pinsOption(), manifestOption, countOption, wipeOption, readerOption});
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status, 0, {QStringLiteral("reader")}))
        return status;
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

    passwdDB store;
    CStation::Options options;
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
    options.count = count;
    options.wipe = parser.isSet(wipeOption);

    CStation station(options, store);
    // From here on a signal ends the run after the cards in progress.
    CCliSignals::hold();
    return station.run();
}
