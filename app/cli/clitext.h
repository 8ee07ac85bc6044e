// The command line's own texts share one translation context, "NkCli": lupdate finds them
// as CCliText::tr("...") and the translator is asked under the same name.
#pragma once
#include <QCoreApplication>

class CCliText {
    Q_DECLARE_TR_FUNCTIONS(NkCli)
};
