// Why no Cryptoki module is in use, in the words the reader list and the command line show.
#pragma once
#include <QString>

// The module file the loader tried: the maker's module is named without a suffix, and the
// loader adds the platform's one.
QString triedModuleFile();

// The one line that says why no module is in use: for the maker's module the text and the
// file tried, for a chosen module (or the maker's, found but refused) its file and the reason
// it could not be loaded or initialized. shownText is what the reader list shows (without the file
// for the former).
QString moduleProblemLine(QString* shownText = nullptr);
