// Says in the empty reader list why it is empty when the card maker's module is missing.
#pragma once

#include <QString>

class QListView;
class QWidget;

// The module file the loader tried: the maker's module is named without a suffix, and the
// loader adds the platform's one.
QString triedModuleFile();

// The one line that says why no module is in use: for the maker's module the text and the
// file tried, for a chosen module (or the maker's, found but refused) its file and the reason
// it could not be loaded or initialized. shownText is what the reader list shows (without the file
// for the former).
QString moduleProblemLine(QString* shownText = nullptr);

// When the Cryptoki module could not be loaded, lays "Card maker's module not found" over the
// view's empty area, with the path tried as its tool tip, and writes the same line to stderr.
// The view keeps its size and its model; the text goes away while the list has rows.
void showModuleMissingHint(QListView* view);

// While the module is being loaded and initialized (on another thread; a module may take
// long in C_Initialize): "Waiting for the card module to start" over the view's empty area,
// the module file as its tool tip and on stderr. Deleting the widget takes the line away.
QWidget* showModuleWaitHint(QListView* view);
