// Says in the empty reader list why it is empty when the card maker's module is missing.
#pragma once

#include "token/moduleproblem.h"

class QListView;
class QWidget;

// When the Cryptoki module could not be loaded, lays "Card maker's module not found" over the
// view's empty area, with the path tried as its tool tip, and writes the same line to stderr.
// The view keeps its size and its model; the text goes away while the list has rows.
void showModuleMissingHint(QListView* view);

// While the module is being loaded and initialized (on another thread; a module may take
// long in C_Initialize): "Waiting for the card module to start" over the view's empty area,
// the module file as its tool tip and on stderr. Deleting the widget takes the line away.
QWidget* showModuleWaitHint(QListView* view);
