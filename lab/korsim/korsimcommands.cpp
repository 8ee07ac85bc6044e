#include "lab/korsim/korsimcommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include "lab/korlab/korblock.h"
#include "lab/korlab/korcrypto.h"
#include "lab/korlab/korobjects.h"
#include "lab/korlab/korstate.h"

namespace korsim {

namespace {

using namespace korlab;

const char* const kUsage =
    "usage: korsim COMMAND ...\n"
    "  plug READER | unplug READER            add / remove a reader (slot order = plugging "
    "order)\n"
    "  insert READER [--card ID] [options]     put a blank card in, or re-insert card ID\n"
    "     --personalized --label T --serial T --name T --firmware MAJ.MIN --os-version "
    "MAJ.MIN\n"
    "     --total-memory N --free-memory N --so-pin PIN | --admin-key HEX --user-pin PIN\n"
    "     --admin-card --biometrics --x931\n"
    "  remove READER                           take the card out (kept by its ID)\n"
    "  swap READER [--card ID] [options]       take the card out and put another in at once\n"
    "  show [READER] [--json]                  readers and card state\n"
    "  response READER CHALLENGE               the 16 hex digits the card accepts\n"
    "  fail READER CALL [--rv HEX] [--times N] | fail READER CALL --clear\n"
    "  latency READER MS [--keygen MS]         every card call on that reader takes MS ms;\n"
    "                                          --keygen: C_GenerateKeyPair takes that long\n"
    "  verify READER user|so PIN               does PIN match (PIN - reads a line from stdin)\n"
    "  lock READER user|so                     lock that PIN as wrong tries would\n"
    "  reset                                   empty the lab\n"
    "The lab lives in $KORSIM_DIR, else $HOME/.korsim.\n";

// Every entry point a fault can be set on.
const std::set<std::string>& callNames()
{
    static const std::set<std::string> names = {"C_Initialize",
                                                "C_Finalize",
                                                "C_GetInfo",
                                                "C_GetFunctionList",
                                                "C_GetSlotList",
                                                "C_GetSlotInfo",
                                                "C_GetTokenInfo",
                                                "C_GetMechanismList",
                                                "C_GetMechanismInfo",
                                                "C_InitToken",
                                                "C_InitPIN",
                                                "C_SetPIN",
                                                "C_OpenSession",
                                                "C_CloseSession",
                                                "C_CloseAllSessions",
                                                "C_GetSessionInfo",
                                                "C_GetOperationState",
                                                "C_SetOperationState",
                                                "C_Login",
                                                "C_Logout",
                                                "C_CreateObject",
                                                "C_CopyObject",
                                                "C_DestroyObject",
                                                "C_GetObjectSize",
                                                "C_GetAttributeValue",
                                                "C_SetAttributeValue",
                                                "C_FindObjectsInit",
                                                "C_FindObjects",
                                                "C_FindObjectsFinal",
                                                "C_EncryptInit",
                                                "C_Encrypt",
                                                "C_EncryptUpdate",
                                                "C_EncryptFinal",
                                                "C_DecryptInit",
                                                "C_Decrypt",
                                                "C_DecryptUpdate",
                                                "C_DecryptFinal",
                                                "C_DigestInit",
                                                "C_Digest",
                                                "C_DigestUpdate",
                                                "C_DigestKey",
                                                "C_DigestFinal",
                                                "C_SignInit",
                                                "C_Sign",
                                                "C_SignUpdate",
                                                "C_SignFinal",
                                                "C_SignRecoverInit",
                                                "C_SignRecover",
                                                "C_VerifyInit",
                                                "C_Verify",
                                                "C_VerifyUpdate",
                                                "C_VerifyFinal",
                                                "C_VerifyRecoverInit",
                                                "C_VerifyRecover",
                                                "C_DigestEncryptUpdate",
                                                "C_DecryptDigestUpdate",
                                                "C_SignEncryptUpdate",
                                                "C_DecryptVerifyUpdate",
                                                "C_GenerateKey",
                                                "C_GenerateKeyPair",
                                                "C_WrapKey",
                                                "C_UnwrapKey",
                                                "C_DeriveKey",
                                                "C_SeedRandom",
                                                "C_GenerateRandom",
                                                "C_GetFunctionStatus",
                                                "C_CancelFunction",
                                                "C_WaitForSlotEvent",
                                                "C_Control",
                                                "C_Control2",
                                                "C_InitPIN2",
                                                "C_DeleteMF",
                                                "C_GetSupportedCards"};
    return names;
}

struct Failure {
    std::string message;
};

[[noreturn]] void bad(const std::string& why) { throw Failure{why}; }

bool parseUnsigned(const std::string& s, uint64_t max, uint64_t& out, int base = 10)
{
    if (s.empty() || s.size() > 20)
        return false;
    for (char ch : s)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(ch))
                         : std::isdigit(static_cast<unsigned char>(ch))))
            return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (errno || *end || v > max)
        return false;
    out = v;
    return true;
}

uint64_t number(const std::string& opt, const std::string& s, uint64_t max)
{
    uint64_t v = 0;
    if (!parseUnsigned(s, max, v))
        bad(opt + " needs a whole number from 0 to " + std::to_string(max) + ", not \"" + s + "\"");
    return v;
}

void version(const std::string& opt, const std::string& s, uint64_t max, uint64_t& a, uint64_t& b)
{
    const size_t dot = s.find('.');
    if (dot == std::string::npos || !parseUnsigned(s.substr(0, dot), max, a) ||
        !parseUnsigned(s.substr(dot + 1), max, b))
        bad(opt + " needs MAJ.MIN with each part from 0 to " + std::to_string(max) + ", not \"" +
            s + "\"");
}

std::string text(const std::string& opt, const std::string& s, size_t max)
{
    if (s.size() > max)
        bad(opt + " takes at most " + std::to_string(max) + " bytes");
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            bad(opt + " must not hold control characters");
    return s;
}

QString utf8(const std::string& s) { return QString::fromStdString(s); }

const char* kindName(AdminKind k)
{
    switch (k) {
    case AdminKind::SoPin:
        return "so-pin";
    case AdminKind::Key:
        return "key";
    case AdminKind::DerivedKey:
        return "derived-key";
    default:
        return "none";
    }
}

std::string rvHex(uint32_t rv)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", rv);
    return buf;
}

QJsonObject cardJson(const Card& c)
{
    QJsonObject o;
    o["id"] = utf8(c.id);
    o["name"] = utf8(c.name);
    o["serial"] = utf8(c.serial);
    o["label"] = utf8(c.label);
    o["firmware"] = QString("%1.%2").arg(int(c.fwMajor)).arg(int(c.fwMinor));
    o["osVersion"] = QString("%1.%2").arg(c.osMajor).arg(c.osMinor);
    o["totalMemory"] = double(c.totalMemory);
    o["freeMemory"] = double(c.freeMemory);
    o["biometrics"] = c.biometrics;
    o["x931"] = c.x931;
    o["adminCard"] = c.adminCard;
    o["personalized"] = c.personalized;
    o["adminKind"] = kindName(c.adminKind);
    o["soPin"] = QJsonObject{{"set", c.soPin.set}, {"length", double(c.soPin.length)}};
    o["adminKeyLength"] = double(c.adminKey.size() / 2);
    o["userPin"] = QJsonObject{
        {"set", c.userPin.set}, {"length", double(c.userPin.length)}, {"flag", c.userPinFlag}};
    o["soRetries"] = double(c.soRetries);
    o["soMax"] = double(c.soMax);
    o["userRetries"] = double(c.userRetries);
    o["userMax"] = double(c.userMax);
    o["mustChange"] = c.mustChange;
    o["validFlag"] = c.validFlag;
    o["divData"] = utf8(toHex(c.divData.data(), c.divData.size()));
    o["challengePending"] = c.challengePending;
    o["adminId"] = utf8(c.adminId);
    QJsonArray objects;
    for (const CardObject& obj : c.objects)
        objects.append(QJsonObject{{"handle", double(obj.handle)},
                                   {"size", double(obj.size())},
                                   {"text", utf8(describeObject(obj))}});
    o["objects"] = objects;
    o["block"] = c.hasBlock ? QJsonValue(utf8(toHex(c.block.data(), c.block.size())))
                            : QJsonValue(QJsonValue::Null);
    return o;
}

std::string retries(int left, int max)
{
    return max > 0 ? std::to_string(left) + "/" + std::to_string(max) + " attempts left"
                   : "unlimited attempts";
}

void cardText(std::ostream& o, const Card& c, const std::string& indent)
{
    auto yn = [](bool v) { return v ? "yes" : "no"; };
    o << indent << "card " << c.id << ": " << (c.personalized ? "personalized" : "blank")
      << ", label \"" << c.label << "\", serial " << c.serial << ", name \"" << c.name << "\"\n";
    o << indent << "  firmware " << int(c.fwMajor) << "." << int(c.fwMinor) << ", OS " << std::hex
      << c.osMajor << "." << c.osMinor << std::dec << ", memory " << c.freeMemory << " free of "
      << c.totalMemory << "\n";
    o << indent << "  admin: ";
    switch (c.adminKind) {
    case AdminKind::SoPin:
        o << "SO PIN (" << c.soPin.length << " characters), ";
        break;
    case AdminKind::Key:
        o << "3DES key (" << c.adminKey.size() / 2 << " bytes), challenge-response, ";
        break;
    case AdminKind::DerivedKey:
        o << "admin-card key (derived), challenge-response, ";
        break;
    default:
        o << "none";
    }
    if (c.adminKind != AdminKind::None)
        o << retries(c.soRetries, c.soMax);
    o << "\n" << indent << "  user PIN: ";
    if (c.userPin.set)
        o << c.userPin.length << " characters, " << retries(c.userRetries, c.userMax)
          << ", must change " << yn(c.mustChange);
    else
        o << "not set";
    o << "\n"
      << indent << "  flags: biometrics " << yn(c.biometrics) << ", X9.31 " << yn(c.x931)
      << ", admin card " << yn(c.adminCard) << ", validity flag " << yn(c.validFlag) << "\n";
    o << indent << "  diversification data " << toHex(c.divData.data(), c.divData.size()) << "\n";
    o << indent << "  parameter block: "
      << (c.hasBlock ? toHex(c.block.data(), c.block.size()) : std::string("none")) << "\n";
    o << indent << "  objects: " << (c.objects.empty() ? "none" : std::to_string(c.objects.size()))
      << "\n";
    for (const CardObject& obj : c.objects)
        o << indent << "    " << obj.handle << ": " << describeObject(obj) << "\n";
}

struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // flag options have ""

    bool has(const std::string& o) const
    {
        for (const auto& kv : options)
            if (kv.first == o)
                return true;
        return false;
    }
    std::string get(const std::string& o) const
    {
        for (const auto& kv : options)
            if (kv.first == o)
                return kv.second;
        return std::string();
    }
};

QString arg(const std::string& bytes)
{
    // One character per byte, so that names and values that are not UTF-8 come back
    // exactly; option names are ASCII either way.
    return QString::fromLatin1(bytes.data(), int(bytes.size()));
}

std::string bytesOf(const QString& s)
{
    const QByteArray b = s.toLatin1();
    return std::string(b.constData(), size_t(b.size()));
}

// The option as it was written ("--label" for "--label=x" and "-label" too).
std::string written(const QStringList& args, const QString& name)
{
    for (const QString& a : args) {
        const QString head = a.section(QLatin1Char('='), 0, 0);
        if (head.startsWith(QLatin1Char('-')) &&
            QString(head).remove(QRegularExpression("^-+")) == name)
            return bytesOf(head);
    }
    return "--" + bytesOf(name);
}

// Options with a value take the next word (or "=value"); unknown options are refused.
Args parseArgs(const std::vector<std::string>& in, size_t from, const std::set<std::string>& valued,
               const std::set<std::string>& flags)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const std::string& o : valued)
        parser.addOption(QCommandLineOption(arg(o.substr(2)), QString(), QStringLiteral("value")));
    for (const std::string& o : flags)
        parser.addOption(QCommandLineOption(arg(o.substr(2))));
    QStringList args{QStringLiteral("korsim")};
    for (size_t i = from; i < in.size(); ++i)
        args << arg(in[i]);
    if (!parser.parse(args)) {
        if (!parser.unknownOptionNames().isEmpty())
            bad("unknown option " + written(args, parser.unknownOptionNames().first()));
        const QString last = args.last();
        if (last.startsWith(QLatin1String("--")) && valued.count(bytesOf(last)))
            bad("option " + bytesOf(last) + " needs a value");
        const int eq = last.indexOf(QLatin1Char('='));
        if (eq > 0 && flags.count(bytesOf(last.left(eq))))
            bad("option " + bytesOf(last.left(eq)) + " takes no value");
        bad(parser.errorText().toStdString());
    }

    Args a;
    for (const QString& p : parser.positionalArguments())
        a.positional.push_back(bytesOf(p));
    std::set<std::string> seen;
    for (const QString& name : parser.optionNames()) {
        const std::string o = "--" + bytesOf(name);
        if (!seen.insert(o).second)
            bad("option " + o + " given twice");
        a.options.emplace_back(o, valued.count(o) ? bytesOf(parser.value(name)) : std::string());
    }
    return a;
}

void wantPositional(const Args& a, size_t n, const std::string& usage)
{
    if (a.positional.size() != n)
        bad("usage: korsim " + usage);
}

class Lab2 {
public:
    Lab2() : mStore(labDir()) {}
    // Runs fn under the lab lock and commits the change; fn throws Failure to refuse.
    // startOver: a state file that does not parse is replaced instead of refused.
    // withKept: fn needs the kept cards too (the others are left as they are).
    void change(const std::function<void(Lab&)>& fn, bool startOver = false, bool withKept = false)
    {
        std::string err;
        std::string refused;
        const bool ok = mStore.update(
            [&](Lab& lab) {
                try {
                    fn(lab);
                    return true;
                } catch (const Failure& f) {
                    refused = f.message;
                    return false;
                }
            },
            &err, nullptr, startOver, withKept);
        if (!refused.empty())
            bad(refused);
        if (!ok)
            bad(err);
    }
    Lab read()
    {
        Lab lab;
        std::string err;
        if (!mStore.load(lab, &err))
            bad(err);
        return lab;
    }

private:
    Store mStore;
};

void check(const std::string& why)
{
    if (!why.empty())
        bad(why);
}

Reader& readerIn(Lab& lab, const std::string& name)
{
    Reader* r = lab.findReader(name);
    if (!r)
        bad("no reader \"" + name + "\" (see korsim show)");
    return *r;
}

Card& cardOf(Lab& lab, const std::string& reader)
{
    Reader& r = readerIn(lab, reader);
    Card* c = lab.cardIn(r);
    if (!c)
        bad("reader \"" + reader + "\" holds no card");
    return *c;
}

// swap: the card in the reader comes out and the other goes in within one commit, as a
// hand quicker than any poll would do it.
int cmdInsert(const std::vector<std::string>& argv, std::ostream& out, bool swap)
{
    const Args a =
        parseArgs(argv, 1,
                  {"--card", "--label", "--serial", "--name", "--firmware", "--os-version",
                   "--total-memory", "--free-memory", "--so-pin", "--admin-key", "--user-pin"},
                  {"--personalized", "--admin-card", "--biometrics", "--x931"});
    wantPositional(
        a, 1, swap ? "swap READER [--card ID] [options]" : "insert READER [--card ID] [options]");
    const std::string reader = a.positional[0];
    const std::string id = a.get("--card");
    if (a.has("--card") && id.empty())
        bad("--card needs a card ID");
    if (id.size() > 64 || id.find_first_of(" \t\r\n") != std::string::npos)
        bad("a card ID has at most 64 characters and no blanks");
    std::string inserted;
    Lab2().change(
        [&](Lab& lab) {
            readerIn(lab, reader);
            if (swap)
                check(removeCard(lab, reader));
            if (!id.empty() && lab.findCard(id)) {
                if (a.options.size() > 1)
                    bad("card " + id + " exists: options apply to a new card only");
                check(insertCard(lab, reader, id));
                inserted = id;
                return;
            }
            Card c;
            check(newCard(lab, id, c));
            if (a.has("--label"))
                c.label = text("--label", a.get("--label"), kLabelSize);
            if (a.has("--serial"))
                c.serial = text("--serial", a.get("--serial"), kSerialSize);
            if (a.has("--name"))
                c.name = text("--name", a.get("--name"), kMaxCardName);
            c.biometrics = a.has("--biometrics");
            c.x931 = a.has("--x931");
            c.adminCard = a.has("--admin-card");
            c.fwMajor = c.biometrics ? 2 : 1;  // the tool reads firmware major 2 as biometrics
            uint64_t x = 0, y = 0;
            if (a.has("--firmware")) {
                version("--firmware", a.get("--firmware"), 255, x, y);
                c.fwMajor = uint8_t(x);
                c.fwMinor = uint8_t(y);
            }
            if (a.has("--os-version")) {
                version("--os-version", a.get("--os-version"), 65535, x, y);
                c.osMajor = uint16_t(x);
                c.osMinor = uint16_t(y);
            }
            if (a.has("--total-memory"))
                c.totalMemory =
                    uint32_t(number("--total-memory", a.get("--total-memory"), 0xFFFFFFFFu));
            if (a.has("--free-memory"))
                c.freeMemory =
                    uint32_t(number("--free-memory", a.get("--free-memory"), 0xFFFFFFFFu));
            if (c.freeMemory > c.totalMemory)
                bad("free memory (" + std::to_string(c.freeMemory) + ") exceeds total memory (" +
                    std::to_string(c.totalMemory) + ")");
            const bool pers = a.has("--personalized");
            if (!pers && (a.has("--so-pin") || a.has("--admin-key") || a.has("--user-pin")))
                bad("--so-pin, --admin-key and --user-pin need --personalized");
            if (a.has("--so-pin") && a.has("--admin-key"))
                bad("give either --so-pin or --admin-key, not both");
            if (pers) {
                if (!a.has("--so-pin") && !a.has("--admin-key"))
                    bad("a personalized card needs --so-pin PIN or --admin-key HEX");
                c.personalized = true;
                c.hasBlock = true;
                c.block = defaultBlock(a.has("--admin-key"));
                if (a.has("--so-pin")) {
                    std::string pin = a.get("--so-pin");
                    if (pin.empty() || pin.size() > 64)
                        bad("an SO PIN has 1 to 64 characters");
                    c.adminKind = AdminKind::SoPin;
                    c.soPin = hashPin(reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
                    cleanse(pin);
                } else {
                    Bytes key;
                    if (!fromHex(a.get("--admin-key"), key) ||
                        (key.size() != 8 && key.size() != 16 && key.size() != 24))
                        bad("--admin-key needs 16, 32 or 48 hexadecimal digits");
                    c.adminKind = AdminKind::Key;
                    c.adminKey = toHex(key);
                    cleanse(key);
                }
                c.soMax = c.soRetries = soAttemptsOf(c.block);
                c.userMax = c.userRetries = userAttemptsOf(c.block);
                if (a.has("--user-pin")) {
                    std::string pin = a.get("--user-pin");
                    const auto* p = reinterpret_cast<const uint8_t*>(pin.data());
                    const std::string broken = userPinRuleBroken(c.block, p, pin.size());
                    if (!broken.empty())
                        bad("the user PIN breaks the card's " + broken +
                            " rule (4 to 16 characters)");
                    c.userPin = hashPin(p, pin.size());
                    cleanse(pin);
                }
            }
            lab.cards.push_back(c);
            check(insertCard(lab, reader, c.id));
            inserted = c.id;
        },
        false, !id.empty());
    out << inserted << "\n";
    return 0;
}

int cmdShow(const std::vector<std::string>& argv, std::ostream& out)
{
    const Args a = parseArgs(argv, 1, {}, {"--json"});
    if (a.positional.size() > 1)
        bad("usage: korsim show [READER] [--json]");
    Lab lab = Lab2().read();
    std::vector<const Reader*> readers;
    if (a.positional.size() == 1)
        readers.push_back(&readerIn(lab, a.positional[0]));
    else
        for (const Reader& r : lab.readers)
            readers.push_back(&r);
    std::vector<const Card*> kept;
    if (a.positional.empty())
        for (const Card& c : lab.cards)
            if (!lab.readerOf(c.id))
                kept.push_back(&c);
    if (a.has("--json")) {
        QJsonArray readerList;
        for (const Reader* r : readers) {
            QJsonArray faults;
            for (const Fault& f : r->faults)
                faults.append(QJsonObject{
                    {"call", utf8(f.call)}, {"rv", utf8(rvHex(f.rv))}, {"times", f.times}});
            const Card* c = lab.cardIn(*r);
            readerList.append(QJsonObject{{"name", utf8(r->name)},
                                          {"slot", double(r->slotId)},
                                          {"events", double(r->events)},
                                          {"latencyMs", double(r->latencyMs)},
                                          {"keygenMs", double(r->keygenMs)},
                                          {"faults", faults},
                                          {"card", c ? QJsonValue(cardJson(*c)) : QJsonValue()}});
        }
        QJsonArray keptList;
        for (const Card* c : kept)
            keptList.append(cardJson(*c));
        const QJsonObject all{{"dir", utf8(labDir())}, {"readers", readerList}, {"kept", keptList}};
        out << QJsonDocument(all).toJson(QJsonDocument::Compact).toStdString() << "\n";
        return 0;
    }
    if (readers.empty())
        out << "no readers\n";
    for (const Reader* r : readers) {
        out << "reader \"" << r->name << "\", slot " << r->slotId;
        if (r->latencyMs)
            out << ", latency " << r->latencyMs << " ms";
        if (r->keygenMs)
            out << ", key generation " << r->keygenMs << " ms";
        out << "\n";
        for (const Fault& f : r->faults)
            out << "  fails " << f.call << " with " << rvHex(f.rv)
                << (f.times < 0 ? std::string(" always")
                                : ", " + std::to_string(f.times) + " more times")
                << "\n";
        if (const Card* c = lab.cardIn(*r))
            cardText(out, *c, "  ");
        else
            out << "  no card\n";
    }
    if (!kept.empty()) {
        out << "kept cards:\n";
        for (const Card* c : kept)
            cardText(out, *c, "  ");
    }
    return 0;
}

int cmdResponse(const std::vector<std::string>& argv, std::ostream& out)
{
    const Args a = parseArgs(argv, 1, {}, {});
    wantPositional(a, 2, "response READER CHALLENGE");
    Bytes ch;
    if (a.positional[1].size() != 16 || !fromHex(a.positional[1], ch))
        bad("a challenge is 16 hexadecimal digits, not \"" + a.positional[1] + "\"");
    Lab lab = Lab2().read();
    const Card& c = cardOf(lab, a.positional[0]);
    if (c.adminKind != AdminKind::Key && c.adminKind != AdminKind::DerivedKey)
        bad("the card in \"" + a.positional[0] + "\" has no admin key (no challenge-response)");
    uint8_t resp[8];
    if (!cardResponse(lab, c, ch.data(), resp))
        bad("the card's admin key cannot be used");
    out << toHex(resp, 8) << "\n";
    return 0;
}

int cmdFail(const std::vector<std::string>& argv, std::ostream&)
{
    const Args a = parseArgs(argv, 1, {"--rv", "--times"}, {"--clear"});
    wantPositional(a, 2, "fail READER CALL [--rv HEX] [--times N] | fail READER CALL --clear");
    const std::string call = a.positional[1];
    const size_t colon = call.find(':');
    const std::string base = call.substr(0, colon);
    if (!callNames().count(base))
        bad("unknown call \"" + base + "\" (a Cryptoki entry point such as C_Login)");
    if (colon != std::string::npos) {
        uint64_t code = 0;
        // A code selects one control code, or one mechanism: a card that lacks only that one.
        if ((base != "C_Control" && base != "C_Control2" && base != "C_GetMechanismInfo" &&
             base != "C_SignInit") ||
            !parseUnsigned(call.substr(colon + 1), 0xFFFFFFFFu, code))
            bad("only C_Control and C_Control2 take a control code (C_Control:65), "
                "C_GetMechanismInfo and C_SignInit a mechanism (C_SignInit:4164)");
    }
    Fault f;
    f.call = call;
    if (a.has("--rv")) {
        std::string hex = a.get("--rv");
        if (hex.size() > 2 && (hex.compare(0, 2, "0x") == 0 || hex.compare(0, 2, "0X") == 0))
            hex = hex.substr(2);
        uint64_t rv = 0;
        if (hex.size() > 8 || !parseUnsigned(hex, 0xFFFFFFFFu, rv, 16))
            bad("--rv needs a hexadecimal result such as 0xA0, not \"" + a.get("--rv") + "\"");
        f.rv = uint32_t(rv);
        if (f.rv == 0)
            bad("--rv 0 is success, not a failure");
    }
    if (a.has("--times"))
        f.times = int32_t(std::max<uint64_t>(1, number("--times", a.get("--times"), 1000000)));
    if (a.has("--times") && a.get("--times") == "0")
        bad("--times needs at least 1 (use --clear to stop a failure)");
    const bool clear = a.has("--clear");
    if (clear && (a.has("--rv") || a.has("--times")))
        bad("--clear takes no --rv or --times");
    Lab2().change([&](Lab& lab) {
        Reader& r = readerIn(lab, a.positional[0]);
        auto it = std::find_if(r.faults.begin(), r.faults.end(),
                               [&](const Fault& g) { return g.call == call; });
        if (it != r.faults.end())
            r.faults.erase(it);
        if (!clear)
            r.faults.push_back(f);
    });
    return 0;
}

// Locks a PIN as so many wrong tries would; a PIN without a limit gets one of 3 tries.
int cmdLock(const std::vector<std::string>& argv)
{
    const Args a = parseArgs(argv, 1, {}, {});
    wantPositional(a, 2, "lock READER user|so");
    const std::string who = a.positional[1];
    if (who != "user" && who != "so")
        bad("lock takes user or so, not \"" + who + "\"");
    Lab2().change([&](Lab& lab) {
        Card& c = cardOf(lab, a.positional[0]);
        if (!c.personalized)
            bad("the card is not personalized");
        if (who == "user" && !c.userPin.set)
            bad("the card has no user PIN");
        int& max = who == "user" ? c.userMax : c.soMax;
        int& left = who == "user" ? c.userRetries : c.soRetries;
        if (max <= 0)
            max = 3;
        left = 0;
    });
    return 0;
}

int cmdVerify(const std::vector<std::string>& argv, std::ostream& out)
{
    const Args a = parseArgs(argv, 1, {}, {});
    wantPositional(a, 3, "verify READER user|so PIN");
    const std::string who = a.positional[1];
    if (who != "user" && who != "so")
        bad("verify takes user or so, not \"" + who + "\"");
    std::string pin = a.positional[2];
    if (pin == "-" && !std::getline(std::cin, pin))
        bad("no PIN on standard input");
    Lab lab = Lab2().read();
    const Card& c = cardOf(lab, a.positional[0]);
    const auto* p = reinterpret_cast<const uint8_t*>(pin.data());
    bool ok = false;
    if (who == "user") {
        if (!c.userPin.set)
            bad("the card has no user PIN");
        ok = verifyPin(c.userPin, p, pin.size());
    } else if (c.adminKind == AdminKind::SoPin) {
        ok = verifyPin(c.soPin, p, pin.size());
    } else if (c.adminKind == AdminKind::None) {
        bad("the card has no SO PIN");
    } else {
        // A key card's SO credential is its key, given as hexadecimal digits.
        Bytes given, key = adminKeyOf(lab, c);
        ok = fromHex(pin, given) && given.size() == key.size() &&
             sameBytes(given.data(), key.data(), key.size());
        cleanse(given);
        cleanse(key);
    }
    cleanse(pin);
    out << (ok ? "PIN matches\n" : "PIN does not match\n");
    return ok ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err)
{
    try {
        if (argv.empty() || argv[0] == "help" || argv[0] == "--help" || argv[0] == "-h") {
            (argv.empty() ? err : out) << kUsage;
            return argv.empty() ? 2 : 0;
        }
        const std::string& cmd = argv[0];
        if (cmd == "plug" || cmd == "unplug" || cmd == "remove") {
            const Args a = parseArgs(argv, 1, {}, {});
            wantPositional(a, 1, cmd + " READER");
            Lab2().change([&](Lab& lab) {
                check(cmd == "plug"     ? plugReader(lab, a.positional[0])
                      : cmd == "unplug" ? unplugReader(lab, a.positional[0])
                                        : removeCard(lab, a.positional[0]));
            });
            return 0;
        }
        if (cmd == "insert" || cmd == "swap")
            return cmdInsert(argv, out, cmd == "swap");
        if (cmd == "show")
            return cmdShow(argv, out);
        if (cmd == "response")
            return cmdResponse(argv, out);
        if (cmd == "fail")
            return cmdFail(argv, out);
        if (cmd == "verify")
            return cmdVerify(argv, out);
        if (cmd == "lock")
            return cmdLock(argv);
        if (cmd == "latency") {
            const Args a = parseArgs(argv, 1, {"--keygen"}, {});
            wantPositional(a, 2, "latency READER MS [--keygen MS]");
            const uint32_t ms = uint32_t(number("latency", a.positional[1], 60000));
            const bool keygen = a.has("--keygen");
            const uint32_t keygenMs =
                keygen ? uint32_t(number("--keygen", a.get("--keygen"), 600000)) : 0;
            Lab2().change([&](Lab& lab) {
                Reader& r = readerIn(lab, a.positional[0]);
                r.latencyMs = ms;
                if (keygen)
                    r.keygenMs = keygenMs;
            });
            return 0;
        }
        if (cmd == "reset") {
            const Args a = parseArgs(argv, 1, {}, {});
            wantPositional(a, 0, "reset");
            // The way back from a damaged state file.
            Lab2().change(resetLab, true, true);
            return 0;
        }
        bad("unknown command \"" + cmd + "\"\n" + kUsage);
    } catch (const Failure& f) {
        err << "korsim: " << f.message << "\n";
        return 2;
    } catch (const std::exception& e) {
        err << "korsim: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace korsim
