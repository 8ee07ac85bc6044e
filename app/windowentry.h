// The one entry of the window library (libnordkey-format-window.so), which the program loads
// only when it opens the window, so that a subcommand needs no Qt Gui or Widgets.
#pragma once

extern "C" {

// Runs the window to its end and returns the process's exit status. moduleFile is the module
// the command line chose (empty: the card maker's), which the library's own loader takes on.
int nk_window_main(int argc, char** argv, const char* moduleFile);
using NkWindowMain = int (*)(int argc, char** argv, const char* moduleFile);

}  // extern "C"

// The entry's name as dlsym looks it up.
inline constexpr const char* kNkWindowMainSymbol = "nk_window_main";
