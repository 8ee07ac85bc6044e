/*
 * Offers the choice of a Cryptoki module and lists the modules there are to choose from.
 * applyModuleChoice turns the option, the environment or the configured name into a file and
 * leaves it in CPkcs11 through ChooseModule. runModules later reads that process-wide choice back
 * with ChosenModule, so a choice has to be made before the listing for its mark to show it. An
 * empty choice stands for the default module throughout.
 */
#include "app/cli/moduleoption.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/cli/clitext.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "os/paths.h"
#include "token/cpkcs11.h"
#include "token/modulechoice.h"

namespace NkCli {

QCommandLineOption moduleOption()
{
    return QCommandLineOption(
        "module",
        CCliText::tr("The Cryptoki module: a file, or a name registered with p11-kit "
                     "(default: the card maker's module; also NORDKEY_MODULE)."),
        "PATH|NAME");
}

bool applyModuleChoice(const QCommandLineParser& parser, QString* error, const QString& configured)
{
    // The option wins as soon as it is set, even with an empty value: the environment is then not
    // looked at, and the empty string falls through to the configured choice or the default.
    QString wanted = parser.isSet(QStringLiteral("module"))
                         ? parser.value(QStringLiteral("module"))
                         : qEnvironmentVariable("NORDKEY_MODULE");
    if (wanted.isEmpty() && !configured.isEmpty()) {
        // A stale choice must not keep the window from opening: a name p11-kit no longer
        // knows is tried as it is, and its load failure is shown in the reader list.
        std::string file;
        std::string unknown;
        const std::string name = QFile::encodeName(configured).toStdString();
        CPkcs11::ChooseModule(NkModules::Resolve(name, &file, &unknown) ? file : name);
        return true;
    }
    // ChooseModule is not called here, so the choice stays as it was.
    if (wanted.isEmpty())
        return true;
    std::string file;
    std::string unknown;
    if (!NkModules::Resolve(QFile::encodeName(wanted).toStdString(), &file, &unknown)) {
        *error = CCliText::tr("No module named %1 is registered with p11-kit (see "
                              "'nordkey-format modules').")
                     .arg(wanted);
        return false;
    }
    CPkcs11::ChooseModule(file);
    return true;
}

QString defaultModuleFile()
{
    // The suffix is added here so that the result is a full file name, which sameFile can compare
    // with a registered path.
    return QFile::decodeName(QByteArray::fromStdString(NkPaths::pkcs11Module())) +
           QStringLiteral(".so");
}

}  // namespace NkCli

namespace {

bool sameFile(const QString& a, const QString& b)
{
    // canonicalFilePath is empty for a file that does not exist. Without the emptiness test two
    // different missing files would count as the same one; equal strings still match when the file
    // is missing.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return a == b || (!ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath());
}

}  // namespace

int runModules(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("The card maker's module and every module registered with p11-kit; the "
                     "one in use is marked with *."));
    const QCommandLineOption json("json", CCliText::tr("Print a JSON array."));
    parser.addOption(json);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status))
        return status;

    struct Row {
        QString name;
        QString path;
        bool isDefault;
    };
    // The default row goes in first, so it gets the mark when a registered module has the same
    // file.
    QList<Row> rows;
    rows.append({QStringLiteral("default"), NkCli::defaultModuleFile(), true});
    for (const NkModules::CRegistered& module : NkModules::Registered())
        rows.append({QString::fromStdString(module.name),
                     QFile::decodeName(QByteArray::fromStdString(module.path)), false});
    // Empty: the default module is in use. The first row with the same file is marked; a
    // file chosen by its path that p11-kit does not know is in use all the same.
    const QString chosen = QFile::decodeName(QByteArray::fromStdString(CPkcs11::ChosenModule()));
    // -1 means not found yet. With no choice made, index 0 is the default row and the search is
    // skipped.
    int inUseRow = chosen.isEmpty() ? 0 : -1;
    for (int i = 0; i < rows.size() && inUseRow < 0; ++i)
        if (sameFile(rows.at(i).path, chosen))
            inUseRow = i;
    if (inUseRow < 0) {
        // The name stays empty in JSON and is printed as "-" in the text form.
        rows.append({QString(), chosen, false});
        inUseRow = rows.size() - 1;
    }

    QJsonArray array;
    for (int i = 0; i < rows.size(); ++i) {
        const Row& row = rows.at(i);
        const bool inUse = i == inUseRow;
        // JSON rows are collected and printed once after the loop, as one array; text rows go out
        // one by one.
        if (parser.isSet(json)) {
            array.append(QJsonObject{{"name", row.name},
                                     {"path", row.path},
                                     {"default", row.isDefault},
                                     {"inUse", inUse}});
        } else {
            CTerminal::out((inUse ? QStringLiteral("* ") : QStringLiteral("  ")) +
                           (row.name.isEmpty() ? QStringLiteral("-") : row.name) +
                           QLatin1Char('\t') + row.path);
        }
    }
    if (parser.isSet(json))
        CTerminal::out(
            QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
    return CTerminal::Done;
}
