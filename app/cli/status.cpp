// status: what the token in a reader says of itself, read without a log-in: its information
// and flags, the tries its PINs have left where the maker's module tells them, the mechanisms
// with their key sizes, and how many public objects it holds.
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <vector>

#include "app/cli/cardjob.h"
#include "app/cli/cliregistry.h"
#include "app/cli/clitext.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "operations/cardobjects.h"
#include "operations/operation.h"
#include "token/cardbinding.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/vendorfunctions.h"

namespace {

// Reads a card in a fixed sequence and prints only once all reads are done. The command binds
// itself to the chosen card, collects token information, PIN tries, mechanisms and an object
// count, then checks that the card was not replaced meanwhile. The same values go out either as
// one JSON object or as aligned text rows. Only the token information is indispensable; the other
// reads report failure through a marker value or an empty list, and the output leaves out or marks
// what is missing. The tables at the top drive both forms, so a new flag or mechanism needs one
// entry there.
struct CFlag {
    CK_FLAGS flag;
    const char* key;   // in the JSON
    const char* text;  // on the terminal
};

// The order here is the order of the words on the terminal. QT_TRANSLATE_NOOP only marks the text
// for the translators; it is looked up when printed, under the same context "NkCli", so the two
// contexts must stay equal. The JSON keys are not translated, so scripts can rely on them in any
// language.
const CFlag kFlags[] = {
    {CKF_TOKEN_INITIALIZED, "initialized", QT_TRANSLATE_NOOP("NkCli", "initialized")},
    {CKF_USER_PIN_INITIALIZED, "userPinInitialized", QT_TRANSLATE_NOOP("NkCli", "user PIN set")},
    {CKF_USER_PIN_COUNT_LOW, "userPinCountLow", QT_TRANSLATE_NOOP("NkCli", "user PIN count low")},
    {CKF_USER_PIN_FINAL_TRY, "userPinFinalTry", QT_TRANSLATE_NOOP("NkCli", "user PIN final try")},
    {CKF_USER_PIN_LOCKED, "userPinLocked", QT_TRANSLATE_NOOP("NkCli", "user PIN locked")},
    {CKF_USER_PIN_TO_BE_CHANGED, "userPinToBeChanged",
     QT_TRANSLATE_NOOP("NkCli", "user PIN to be changed")},
    {CKF_SO_PIN_LOCKED, "soPinLocked", QT_TRANSLATE_NOOP("NkCli", "SO PIN locked")},
};

// Filled by the NK_MECHANISM macro, which uses its argument once as the constant and once as its
// spelling: CKM_AES_GCM becomes {CKM_AES_GCM, "CKM_AES_GCM"}. Number and name therefore cannot
// drift apart.
struct CNamedMechanism {
    CK_MECHANISM_TYPE type;
    const char* name;
};

// The mechanisms a card or software token offers in practice; others are shown by number.
const CNamedMechanism kMechanismNames[] = {
// clang-format off
#define NK_MECHANISM(name) {name, #name}
    NK_MECHANISM(CKM_RSA_PKCS_KEY_PAIR_GEN),
    NK_MECHANISM(CKM_RSA_PKCS),
    NK_MECHANISM(CKM_RSA_X_509),
    NK_MECHANISM(CKM_RSA_PKCS_OAEP),
    NK_MECHANISM(CKM_RSA_PKCS_PSS),
    NK_MECHANISM(CKM_SHA1_RSA_PKCS),
    NK_MECHANISM(CKM_SHA224_RSA_PKCS),
    NK_MECHANISM(CKM_SHA256_RSA_PKCS),
    NK_MECHANISM(CKM_SHA384_RSA_PKCS),
    NK_MECHANISM(CKM_SHA512_RSA_PKCS),
    NK_MECHANISM(CKM_SHA1_RSA_PKCS_PSS),
    NK_MECHANISM(CKM_SHA224_RSA_PKCS_PSS),
    NK_MECHANISM(CKM_SHA256_RSA_PKCS_PSS),
    NK_MECHANISM(CKM_SHA384_RSA_PKCS_PSS),
    NK_MECHANISM(CKM_SHA512_RSA_PKCS_PSS),
    NK_MECHANISM(CKM_EC_KEY_PAIR_GEN),
    NK_MECHANISM(CKM_ECDSA),
    NK_MECHANISM(CKM_ECDSA_SHA1),
    NK_MECHANISM(CKM_ECDSA_SHA224),
    NK_MECHANISM(CKM_ECDSA_SHA256),
    NK_MECHANISM(CKM_ECDSA_SHA384),
    NK_MECHANISM(CKM_ECDSA_SHA512),
    NK_MECHANISM(CKM_ECDH1_DERIVE),
    NK_MECHANISM(CKM_ECDH1_COFACTOR_DERIVE),
    NK_MECHANISM(CKM_EC_EDWARDS_KEY_PAIR_GEN),
    NK_MECHANISM(CKM_EDDSA),
    NK_MECHANISM(CKM_DSA_KEY_PAIR_GEN),
    NK_MECHANISM(CKM_DSA),
    NK_MECHANISM(CKM_DSA_SHA1),
    NK_MECHANISM(CKM_DH_PKCS_KEY_PAIR_GEN),
    NK_MECHANISM(CKM_DH_PKCS_DERIVE),
    NK_MECHANISM(CKM_AES_KEY_GEN),
    NK_MECHANISM(CKM_AES_ECB),
    NK_MECHANISM(CKM_AES_CBC),
    NK_MECHANISM(CKM_AES_CBC_PAD),
    NK_MECHANISM(CKM_AES_CTR),
    NK_MECHANISM(CKM_AES_GCM),
    NK_MECHANISM(CKM_AES_CMAC),
    NK_MECHANISM(CKM_AES_KEY_WRAP),
    NK_MECHANISM(CKM_AES_KEY_WRAP_PAD),
    NK_MECHANISM(CKM_DES3_KEY_GEN),
    NK_MECHANISM(CKM_DES3_ECB),
    NK_MECHANISM(CKM_DES3_CBC),
    NK_MECHANISM(CKM_DES3_CBC_PAD),
    NK_MECHANISM(CKM_DES3_CMAC),
    NK_MECHANISM(CKM_GENERIC_SECRET_KEY_GEN),
    NK_MECHANISM(CKM_MD5),
    NK_MECHANISM(CKM_SHA_1),
    NK_MECHANISM(CKM_SHA224),
    NK_MECHANISM(CKM_SHA256),
    NK_MECHANISM(CKM_SHA384),
    NK_MECHANISM(CKM_SHA512),
    NK_MECHANISM(CKM_MD5_HMAC),
    NK_MECHANISM(CKM_SHA_1_HMAC),
    NK_MECHANISM(CKM_SHA224_HMAC),
    NK_MECHANISM(CKM_SHA256_HMAC),
    NK_MECHANISM(CKM_SHA384_HMAC),
    NK_MECHANISM(CKM_SHA512_HMAC),
#undef NK_MECHANISM
    // clang-format on
};

// Searches the table from the start and takes the first match; the table is short enough for that.
QString mechanismName(CK_MECHANISM_TYPE type)
{
    for (const CNamedMechanism& known : kMechanismNames)
        if (known.type == type)
            return QString::fromLatin1(known.name);
    // At least eight hex digits, padded with zeros: type 0x1234 gives "0x00001234", and a vendor's
    // 0x80000001 gives "0x80000001".
    return QStringLiteral("0x%1").arg(qulonglong(type), 8, 16, QLatin1Char('0'));
}

// What the mechanism's flags say it does, as words.
QStringList mechanismUses(CK_FLAGS flags)
{
    // The words come out in this table's order, whatever the bits' order. Flags CKF_SIGN |
    // CKF_VERIFY give "sign", "verify"; a bit without an entry, such as CKF_HW, is passed over.
    static const std::pair<CK_FLAGS, const char*> kUses[] = {
        {CKF_GENERATE_KEY_PAIR, "generate-key-pair"},
        {CKF_GENERATE, "generate"},
        {CKF_SIGN, "sign"},
        {CKF_VERIFY, "verify"},
        {CKF_ENCRYPT, "encrypt"},
        {CKF_DECRYPT, "decrypt"},
        {CKF_DIGEST, "digest"},
        {CKF_WRAP, "wrap"},
        {CKF_UNWRAP, "unwrap"},
        {CKF_DERIVE, "derive"}};
    QStringList uses;
    for (const auto& use : kUses)
        if (flags & use.first)
            uses << QString::fromLatin1(use.second);
    return uses;
}

// PKCS#11 text fields have a fixed width, are filled with blanks and have no terminating null, so
// the size must be passed. A 32-byte label of "Card" and 28 blanks gives "Card". Trailing null
// bytes are cut too, for modules that fill with those; blanks at the start or inside stay, and a
// field of blanks only gives an empty text.
QString padded(const CK_UTF8CHAR* field, size_t size)
{
    QString text = QString::fromLatin1(reinterpret_cast<const char*>(field), int(size));
    while (!text.isEmpty() && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0))))
        text.chop(1);
    return text;
}

// Both bytes as plain decimals: major 2 and minor 40 give "2.40".
QString versionText(const CK_VERSION& version)
{
    return QStringLiteral("%1.%2").arg(int(version.major)).arg(int(version.minor));
}

// Key sizes of 0 and no uses are also what a mechanism keeps when the module refuses its details.
// The text output then leaves these parts out, while the JSON shows the zeros and an empty list.
struct CMechanism {
    QString name;
    unsigned long minKeySize = 0;
    unsigned long maxKeySize = 0;
    QStringList uses;
};

// Calls the module's function list directly, by slot. Any failure to get the list returns an empty
// vector, which the caller prints as a list without entries rather than as an error.
std::vector<CMechanism> readMechanisms(CK_SLOT_ID slot)
{
    std::vector<CMechanism> found;
    CPkcs11* p11 = CPkcs11::GetInstance();
    CK_FUNCTION_LIST_PTR f = p11 ? p11->mFunctionList : nullptr;
    if (!f || !f->C_GetMechanismList || !f->C_GetMechanismInfo)
        return found;
    // The usual PKCS#11 pair of calls: with a null buffer the module only tells the count, then
    // the buffer of that size is filled. The limit of 4096 keeps an absurd count from a module
    // from turning into a huge allocation.
    CK_ULONG count = 0;
    if (f->C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0 || count > 4096)
        return found;
    std::vector<CK_MECHANISM_TYPE> types(count);
    if (f->C_GetMechanismList(slot, types.data(), &count) != CKR_OK)
        return found;
    // The second call sets count again. If it is smaller, say 10 after 12, the two unfilled
    // entries must go: they are 0, which is the value of CKM_RSA_PKCS_KEY_PAIR_GEN, and would be
    // shown as such. The minimum keeps a larger count from adding entries the same way.
    types.resize(std::min<size_t>(count, types.size()));
    for (const CK_MECHANISM_TYPE type : types) {
        CMechanism mechanism;
        mechanism.name = mechanismName(type);
        CK_MECHANISM_INFO info{};
        // A mechanism whose details are refused is still listed, by name alone.
        if (f->C_GetMechanismInfo(slot, type, &info) == CKR_OK) {
            mechanism.minKeySize = info.ulMinKeySize;
            mechanism.maxKeySize = info.ulMaxKeySize;
            mechanism.uses = mechanismUses(info.flags);
        }
        found.push_back(mechanism);
    }
    return found;
}

// The tries left of the maker's status control code (3 user, 4 admin): -1 for no limit,
// -2 when the module does not tell.
int triesLeft(CCard* card, CK_ULONG code)
{
    // length goes in as the room in the buffer and comes back as the bytes written. Fewer than two
    // means status[1], the count read below, was not delivered. The test for a standard module
    // comes first, so the maker's control call is not made on one.
    unsigned char status[3] = {};
    unsigned long length = sizeof status;
    if (CPkcs11::LoadedStandardOnly() || card->runC_Control(int(code), status, &length) != CKR_OK ||
        length < 2)
        return -2;
    // 0xFF stands for no limit and becomes -1; any other byte is the count itself, so 3 stays 3
    // and 0 means no try is left.
    return status[1] == 0xFF ? -1 : int(status[1]);
}

// Negative markers become JSON null, so a reader of the output does not take -1 for a count; 0
// stays a number.
QJsonValue triesValue(int tries) { return tries >= 0 ? QJsonValue(tries) : QJsonValue(); }

// Expects -1 or a count. The callers leave the row out for -2, which would be printed here as a
// number.
QString triesText(int tries)
{
    return tries == -1 ? CCliText::tr("no limit") : QString::number(tries);
}

}  // namespace

// Returns CTerminal::Done once something was printed in full, CTerminal::Failed when the token
// information cannot be read or the card was replaced, and otherwise the status that the parsing
// or the choice of the card gave.
int runStatus(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "What the card in a reader says of itself, without a log-in: its token information and "
        "flags, the tries its PINs have left (the card maker's module tells them), the "
        "mechanisms with their key sizes and the number of public objects."));
    const QCommandLineOption json("json", CCliText::tr("Print one JSON object."));
    parser.addOptions(readerOptions() << json);
    int status = 0;
    // Both helpers leave the exit status in status when they return false, so it is passed on as
    // it is.
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    std::string reader;
    std::shared_ptr<CCard> card;
    if ((status = chosenCard(parser, reader, card)) != CTerminal::Done)
        return status;

    // Every read on the card chosen, and no other put in meanwhile.
    CCardBinding binding(*card, reader);
    // In force until the function returns, and so around all the reads below; they must stay after
    // this line.
    CCardBinding::CScope bound(binding);
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    // The one read the command cannot do without: if it fails nothing else is tried.
    const CK_RV rv = card->runC_GetTokenInfo(&info);
    if (rv != CKR_OK) {
        CTerminal::error(CCliText::tr("The card does not tell its token information (0x%1).")
                             .arg(qulonglong(rv), 0, 16));
        return CTerminal::Failed;
    }
    // A standard module has no maker's status call, so both counts are -2 and their output is left
    // out.
    const bool standard = CPkcs11::LoadedStandardOnly();
    const int userTries = standard ? -2 : triesLeft(card.get(), KorControl::UserStatus);
    const int soTries = standard ? -2 : triesLeft(card.get(), KorControl::AdminStatus);
    const std::vector<CMechanism> mechanisms = readMechanisms(card->mSlotId);
    // -1 means the objects could not be read, which must stay distinct from 0, a card without
    // public objects. It is shown as null in the JSON and as "cannot be read" in the text.
    int objects = -1;
    {
        // Opened without a log-in, which is why the count covers public objects only. The block
        // ends the session object before the check for a replaced card.
        CCardObjects session(card->mSlotId);
        session.bindTo(card.get());
        std::vector<CCardObject> found;
        if (session.open(false) == CKR_OK && session.list(found) == CKR_OK)
            objects = int(found.size());
    }
    // Must stay after the last read and before the first line of output: values gathered from two
    // cards are then never printed as one card's.
    if (binding.lost()) {
        CTerminal::error(COperation::replacedText(binding.serial(), false, QString()));
        return CTerminal::Failed;
    }

    const QString shownReader = CCliRegistry::shownName(reader);
    if (parser.isSet(json)) {
        // The lengths and sizes are cast to double because QJsonValue has no constructor for
        // unsigned long; whole numbers up to 2^53 stay exact.
        QJsonObject token{{"label", padded(info.label, sizeof info.label)},
                          {"manufacturer", padded(info.manufacturerID, sizeof info.manufacturerID)},
                          {"model", padded(info.model, sizeof info.model)},
                          {"serial", padded(info.serialNumber, sizeof info.serialNumber)},
                          {"hardwareVersion", versionText(info.hardwareVersion)},
                          {"firmwareVersion", versionText(info.firmwareVersion)},
                          {"minPinLength", double(info.ulMinPinLen)},
                          {"maxPinLength", double(info.ulMaxPinLen)}};
        // Every flag of the table is written, true or false, so a script finds the same keys for
        // each card. The text output names only those that are set.
        QJsonObject flags;
        for (const CFlag& flag : kFlags)
            flags.insert(flag.key, (info.flags & flag.flag) != 0);
        QJsonArray list;
        for (const CMechanism& m : mechanisms)
            list.append(QJsonObject{{"name", m.name},
                                    {"minKeySize", double(m.minKeySize)},
                                    {"maxKeySize", double(m.maxKeySize)},
                                    {"uses", QJsonArray::fromStringList(m.uses)}});
        QJsonObject document{{"reader", shownReader},
                             {"token", token},
                             {"flags", flags},
                             {"mechanisms", list},
                             {"objects", objects >= 0 ? QJsonValue(objects) : QJsonValue()}};
        // Only the maker's module tells them; null there: no limit.
        if (userTries != -2 || soTries != -2)
            document.insert("triesLeft", QJsonObject{{"user", triesValue(userTries)},
                                                     {"so", triesValue(soTries)}});
        // toJson() ends the indented form with a line break, which trimmed() takes off.
        CTerminal::out(
            QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)).trimmed());
        return CTerminal::Done;
    }

    QStringList set;
    for (const CFlag& flag : kFlags)
        if (info.flags & flag.flag)
            set << QCoreApplication::translate("NkCli", flag.text);
    // Rows are gathered first and printed later, because the width of the first column depends on
    // all of them, the optional ones included.
    QList<QPair<QString, QString>> rows{
        {CCliText::tr("Reader"), shownReader},
        {CCliText::tr("Label"), padded(info.label, sizeof info.label)},
        {CCliText::tr("Manufacturer"), padded(info.manufacturerID, sizeof info.manufacturerID)},
        {CCliText::tr("Model"), padded(info.model, sizeof info.model)},
        {CCliText::tr("Serial number"), padded(info.serialNumber, sizeof info.serialNumber)},
        {CCliText::tr("Hardware version"), versionText(info.hardwareVersion)},
        {CCliText::tr("Firmware version"), versionText(info.firmwareVersion)},
        {CCliText::tr("PIN length"),
         CCliText::tr("%1 to %2").arg(info.ulMinPinLen).arg(info.ulMaxPinLen)},
        {CCliText::tr("Flags"),
         set.isEmpty() ? CCliText::tr("none") : set.join(QStringLiteral(", "))}};
    if (userTries != -2)
        rows.append({CCliText::tr("User PIN tries left"), triesText(userTries)});
    if (soTries != -2)
        rows.append({CCliText::tr("SO PIN tries left"), triesText(soTries)});
    rows.append({CCliText::tr("Public objects"),
                 objects >= 0 ? QString::number(objects) : CCliText::tr("cannot be read")});
    // Measured on the translated labels, so the values line up in any language. In English with
    // the tries shown, "User PIN tries left" is the longest at 19 characters, and each label is
    // filled up to 21.
    int width = 0;
    for (const auto& row : rows)
        width = std::max(width, int(row.first.size()));
    for (const auto& row : rows)
        CTerminal::out(row.first.leftJustified(width + 2) + row.second);
    CTerminal::out(CCliText::tr("Mechanisms") + QLatin1Char(':'));
    for (const CMechanism& m : mechanisms) {
        QString line = QStringLiteral("  ") + m.name;
        // Left out only when both sizes are 0, as for a digest, which has no key; a maximum with a
        // minimum of 0 is still shown.
        if (m.minKeySize || m.maxKeySize)
            line += QStringLiteral("  ") +
                    CCliText::tr("key size %1 to %2").arg(m.minKeySize).arg(m.maxKeySize);
        if (!m.uses.isEmpty())
            line += QStringLiteral("  ") + m.uses.join(QLatin1Char(','));
        CTerminal::out(line);
    }
    return CTerminal::Done;
}
