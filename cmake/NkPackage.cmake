# The Debian package of the tool (scripts/package builds it): the files that the install
# rules of app/ and packaging/ put in place, and nothing of the card lab or the tests.
set(NK_PACKAGE_MAINTAINER "Nordkey Format maintainers <nordkey-format@velmora.example>"
    CACHE STRING "Maintainer field of the Debian package (name <address>)")
set(NK_HOMEPAGE_URL "https://velmora.example/nordkey-format"
    CACHE STRING "Home page named by the package and the AppStream metainfo")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nordkey-format)
set(CPACK_PACKAGE_VENDOR "Velmora Card Systems")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personalize and administer cryptographic smart cards")
set(CPACK_PACKAGE_DESCRIPTION
    "Nordkey Format is the desktop tool with which a card administrator personalizes
cryptographic smart cards under PIN-policy profiles and administers them
afterwards: wipe, label, settings, and unblocking a locked user PIN.
.
It puts key pairs onto the cards, makes their certificate requests and writes
the certificates back, from a local CA's command or by enrolment over SCEP or
CMP. A station mode issues card after card on every reader at once, with a
manifest and an audit trail; a card inventory (SQLite, or PostgreSQL shared by
a site's stations) keeps every card with its holder, state and certificates.
.
It works through the card maker's Cryptoki (PKCS#11) module, which is not part
of this package, or through any other PKCS#11 module (p11-kit's, SoftHSM).
The window and the command line speak English and German.
.
The tool is released under the MIT licence.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NK_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own translations of its standard buttons (Yes, No, OK, Cancel) for the German window;
# on Qt 5 also the window's "cleanlooks" style (without it Qt's default style shows). Qt 6
# has no cleanlooks: its default style, Fusion, shows. libpq, opened at run time, for an
# inventory on PostgreSQL.
if(NK_QT_MAJOR STREQUAL "5")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt5-style-plugins, qttranslations5-l10n, libpq5")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, libpq5")
endif()
# The sample profile under /etc is the administrator's to change.
file(WRITE ${CMAKE_BINARY_DIR}/debian-control/conffiles "/etc/Velmora/ppf/KorDefault.ppf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian-control/conffiles)
# Strips the binary in the package and puts its debug information in nordkey-format-dbgsym
# (a .ddeb beside the .deb); needs a build with debug information (RelWithDebInfo).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

include(CPack)
