// The desktop entry's texts (packaging/nordkey-format.desktop), here so that lupdate keeps
// them in the catalogues beside the program's own. packaging/desktop-entry.cmake writes each
// catalogue's translations into the installed entry (Name[de]=...); the comment of each text
// is the key it stands under. Keywords keep their form: words ending in ";".
#pragma once
#include <QtGlobal>

struct CDesktopEntryText {
    const char* source;
    const char* key;
};

inline constexpr CDesktopEntryText kDesktopEntryTexts[] = {
    QT_TRANSLATE_NOOP3("DesktopEntry", "Nordkey Format", "Name"),
    QT_TRANSLATE_NOOP3("DesktopEntry", "Smart Card Personalization", "GenericName"),
    QT_TRANSLATE_NOOP3("DesktopEntry", "Personalize and administer cryptographic smart cards",
                       "Comment"),
    QT_TRANSLATE_NOOP3("DesktopEntry",
                       "smart card;token;PKCS#11;Cryptoki;personalize;format;PIN;profile;",
                       "Keywords"),
};
