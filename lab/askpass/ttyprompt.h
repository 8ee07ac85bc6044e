// The PIN prompt on the controlling terminal, for a session without a display (a bare
// console, ssh without X forwarding): the prompt goes to /dev/tty and the PIN is read back
// from it with echo off, as askpass programs do, so that stdout stays the module's pipe.
#pragma once
#include <string>

enum class ETtyAnswer { Pin, Cancelled, NoTerminal };

// Shows prompt on /dev/tty and reads one line without echo. Cancelled: end of input
// before a newline, or an interrupt (Ctrl-C, Ctrl-\, hang-up), after which the terminal's
// echo is back as it was. pin holds the line without its newline.
ETtyAnswer askOnTerminal(const std::string& prompt, std::string& pin);

// Whether Qt has a display to open a window on: a named X or Wayland display, or a
// platform chosen explicitly (QT_QPA_PLATFORM).
bool haveDisplay();
