// The floor with QtCore: what the bare floor (bare_start.cpp) costs once the program links
// QtCore and makes its application object, as any program over QtCore must, the tool's own
// allocator left out. The share of a subcommand's start-up that the tool's code can change
// is what lies above it.
#include <QCoreApplication>

#define NK_BARE_START_ENTRY
#include "bench/qt/bare_start.cpp"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return nkBareStart();
}
