/*
 * Builds a throwaway lab root in a temporary folder, points the process environment at it, and
 * then drives it from two sides. Changes go through the korsim program in a child process, while
 * card state is read straight from the lab's files. The constructor lays out folders, link and
 * prompt script first, then sets the environment, and resets last because korsim inherits that
 * environment. The prompt script is steered through three files in one folder: answer, hold and
 * prompts.
 */
#include "tests/support/labfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <cstdlib>

#include "lab/korlab/korcrypto.h"

namespace {
// The folder shared by the prompt script and the askpass methods; both sides must agree on the
// file names in it.
QString ask(const QString& tmp) { return tmp + "/askpass"; }
}  // namespace

CLabFixture& CLabFixture::instance()
{
    static CLabFixture* f = new CLabFixture;  // lives as long as the loaded module
    return *f;
}

CLabFixture::CLabFixture()
{
    const QString t = mTmp.path();
    QDir().mkpath(t + "/root/usr/lib/x64-velmora");
    QDir().mkpath(t + "/root/lib");
    QDir().mkpath(t + "/root/usr/bin");
    QDir().mkpath(t + "/root/etc/Velmora/ppf");
    QDir().mkpath(ask(t));
    // The link needs its parent folder, so this comes after the mkpath calls.
    QFile::link(builtModule(), modulePath());

    // The prompt reads its answer at every run, so tests steer it without restarts.
    const QString script = ask(t) + "/korsim-askpass";
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    // Each run appends its first argument to prompts, sleeps in 50 ms steps while hold exists, and
    // only then looks for answer. Checking answer after the wait is what lets a held prompt give a
    // value set during the hold. QString::arg fills in %1 and leaves printf's %s alone.
    f.write(QString("#!/bin/sh\n"
                    "d='%1'\n"
                    "printf '%s\\n' \"$1\" >> \"$d/prompts\"\n"
                    "while [ -e \"$d/hold\" ]; do sleep 0.05; done\n"
                    "[ -f \"$d/answer\" ] || exit 1\n"
                    "exec cat \"$d/answer\"\n")
                .arg(ask(t))
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Set before reset(), whose korsim child gets its lab folder from the inherited environment.
    qputenv("NORDKEY_ROOT", root().toUtf8());
    qputenv("KORSIM_DIR", labDir().toUtf8());
    qputenv("KORSIM_ASKPASS", script.toUtf8());
    reset();
}

void CLabFixture::reset()
{
    korsim({"reset"});
    askpassCancel();
    QFile::remove(ask(mTmp.path()) + "/prompts");
    setAdminLibInstalled(false);
    setPinToolInstalled(false);
}

QString CLabFixture::root() const { return mTmp.path() + "/root"; }
QString CLabFixture::labDir() const { return mTmp.path() + "/korsim"; }
QString CLabFixture::modulePath() const { return root() + "/usr/lib/x64-velmora/libKORP11.so"; }
QString CLabFixture::adminLibPath() const { return root() + "/lib/korAdmin.dll"; }
QString CLabFixture::pinToolPath() const { return root() + "/usr/bin/NordkeyPINTool"; }

// QFile::link does not replace an existing name, so the old link goes first. Removing a link that
// is not there fails harmlessly, which is why the result of an uninstall is judged by whether the
// path still exists.
bool CLabFixture::install(const QString& target, const QString& link, bool installed) const
{
    QFile::remove(link);
    return installed ? QFile::link(target, link) : !QFileInfo::exists(link);
}

bool CLabFixture::setAdminLibInstalled(bool installed)
{
    return install(builtAdminLib(), adminLibPath(), installed);
}

bool CLabFixture::setPinToolInstalled(bool installed)
{
    return install(builtPinTool(), pinToolPath(), installed);
}

// Returns -1 for a child that did not start, crashed or took over 60 s, and then leaves out and
// err untouched. A child still running at that point is killed by QProcess's destructor.
int CLabFixture::korsim(const QStringList& args, QString* out, QString* err) const
{
    QProcess p;
    p.start(builtKorsim(), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

bool CLabFixture::plug(const QString& reader) const { return korsim({"plug", reader}) == 0; }
bool CLabFixture::unplug(const QString& reader) const { return korsim({"unplug", reader}) == 0; }
bool CLabFixture::remove(const QString& reader) const { return korsim({"remove", reader}) == 0; }

QString CLabFixture::insert(const QString& reader, const QStringList& options) const
{
    QString out;
    if (korsim(QStringList{"insert", reader} + options, &out) != 0)
        return QString();
    return out.trimmed();
}

QString CLabFixture::swap(const QString& reader, const QStringList& options) const
{
    QString out;
    if (korsim(QStringList{"swap", reader} + options, &out) != 0)
        return QString();
    return out.trimmed();
}

// The code is sent as bare hexadecimal digits, so rv 256 becomes "--rv 100". An rv of 0 or a
// negative times drops its option and leaves the choice to korsim, while times 0 is passed on as
// 0.
bool CLabFixture::fail(const QString& reader, const QString& call, unsigned long rv,
                       int times) const
{
    QStringList args{"fail", reader, call};
    if (rv)
        args << "--rv" << QString::number(rv, 16);
    if (times >= 0)
        args << "--times" << QString::number(times);
    return korsim(args) == 0;
}

bool CLabFixture::clearFault(const QString& reader, const QString& call) const
{
    return korsim({"fail", reader, call, "--clear"}) == 0;
}

bool CLabFixture::latency(const QString& reader, int ms) const
{
    return korsim({"latency", reader, QString::number(ms)}) == 0;
}

// Loaded afresh at each call, so a caller sees what korsim or the module has stored since the last
// one. The result is a snapshot: changing it does not change the lab.
korlab::Lab CLabFixture::lab() const
{
    korlab::Lab l;
    korlab::Store(labDir().toStdString()).load(l, nullptr);
    return l;
}

std::optional<korlab::Card> CLabFixture::card(const QString& reader) const
{
    korlab::Lab l = lab();
    korlab::Reader* r = l.findReader(reader.toStdString());
    korlab::Card* c = r ? l.cardIn(*r) : nullptr;
    if (!c)
        return std::nullopt;
    // Returned by value, since the lab it was found in is local and ends here.
    return *c;
}

QByteArray CLabFixture::block(const QString& reader) const
{
    const auto c = card(reader);
    if (!c || !c->hasBlock)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(c->block.data()), int(c->block.size()));
}

QString CLabFixture::label(const QString& reader) const
{
    const auto c = card(reader);
    return c ? QString::fromStdString(c->label) : QString();
}

// Works on a freshly loaded copy that is not stored back, so the card's retry counters stay as
// they are. The user PIN is compared the same way for both kinds of card; adminKind matters only
// for the SO side.
bool CLabFixture::verifyPin(const QString& reader, bool user, const QByteArray& pin) const
{
    korlab::Lab l = lab();
    korlab::Reader* r = l.findReader(reader.toStdString());
    korlab::Card* c = r ? l.cardIn(*r) : nullptr;
    if (!c)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(pin.constData());
    if (user)
        return korlab::verifyPin(c->userPin, p, size_t(pin.size()));
    if (c->adminKind == korlab::AdminKind::SoPin)
        return korlab::verifyPin(c->soPin, p, size_t(pin.size()));
    korlab::Bytes given;
    const korlab::Bytes key = korlab::adminKeyOf(l, *c);
    // The typed digits are decoded before comparing, so "0A1B" stands for the two bytes 0A 1B.
    // Without the check for an empty key, empty input could match a card that has no key.
    return korlab::fromHex(pin.toStdString(), given) && !key.empty() && given == key;
}

QByteArray CLabFixture::response(const QString& reader, const QByteArray& challenge) const
{
    korlab::Lab l = lab();
    korlab::Reader* r = l.findReader(reader.toStdString());
    korlab::Card* c = r ? l.cardIn(*r) : nullptr;
    uint8_t out[8];
    // The length is checked first because cardResponse gets a bare pointer and no size.
    if (!c || challenge.size() != 8 ||
        !korlab::cardResponse(l, *c, reinterpret_cast<const uint8_t*>(challenge.constData()), out))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(out), 8);
}

void CLabFixture::askpassAnswer(const QByteArray& pin)
{
    // The answer is written under another name and renamed into place, so a prompt running at this
    // moment reads either the old answer or the whole new one, not half a file.
    const QString path = ask(mTmp.path()) + "/answer";
    QFile f(path + ".new");
    f.open(QIODevice::WriteOnly);
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(pin + "\n");
    f.close();
    ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData());
    // Removed last: a waiting prompt goes on as soon as hold is gone, and must then find the new
    // answer.
    QFile::remove(ask(mTmp.path()) + "/hold");
}

void CLabFixture::askpassCancel()
{
    // The answer goes before the hold, or a waiting prompt could wake up and still give the old
    // PIN.
    QFile::remove(ask(mTmp.path()) + "/answer");
    QFile::remove(ask(mTmp.path()) + "/hold");
}

void CLabFixture::askpassHold()
{
    // Only the file's existence counts, so it stays empty. An earlier answer is left in place.
    QFile hold(ask(mTmp.path()) + "/hold");
    hold.open(QIODevice::WriteOnly);
}

QStringList CLabFixture::askpassPrompts() const
{
    QFile f(ask(mTmp.path()) + "/prompts");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // One prompt per line; skipping empty parts drops the piece after the last line end, so
    // "A\nB\n" gives A and B.
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The NK_LAB_ macros must expand to string literals, as QStringLiteral takes nothing else.
QString CLabFixture::builtKorsim() { return QStringLiteral(NK_LAB_KORSIM); }
QString CLabFixture::builtModule() { return QStringLiteral(NK_LAB_MODULE); }
QString CLabFixture::builtAdminLib() { return QStringLiteral(NK_LAB_ADMINLIB); }
QString CLabFixture::builtPinTool() { return QStringLiteral(NK_LAB_PINTOOL); }
QString CLabFixture::builtAskpass() { return QStringLiteral(NK_LAB_ASKPASS); }
