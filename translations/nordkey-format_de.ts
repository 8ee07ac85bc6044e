<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>CCliHost</name>
    <message>
        <source>Admin PIN</source>
        <translation>Admin-PIN</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>Benutzer-PIN</translation>
    </message>
    <message>
        <source>%1 again: </source>
        <translation>%1 noch einmal: </translation>
    </message>
    <message>
        <source>The profile generates PINs: give a PIN folder with --pins.</source>
        <translation>Das Profil erzeugt PINs: geben Sie mit --pins einen PIN-Ordner an.</translation>
    </message>
</context>
<context>
    <name>CRenewDialog</name>
    <message>
        <source>Renew certificate</source>
        <translation>Zertifikat erneuern</translation>
    </message>
    <message>
        <source>A new key pair is made on the card with a request carrying the old certificate&apos;s names; once its certificate is on the card, the old key pair and certificate are deleted.</source>
        <translation>Auf der Karte wird ein neues Schlüsselpaar mit einem Antrag erzeugt, der die Namen des alten Zertifikats trägt; sobald dessen Zertifikat auf der Karte ist, werden das alte Schlüsselpaar und das alte Zertifikat gelöscht.</translation>
    </message>
    <message>
        <source>&amp;Sign command (the request on its input, the certificate on its output):</source>
        <translation>&amp;Signierbefehl (Antrag auf der Eingabe, Zertifikat auf der Ausgabe):</translation>
    </message>
    <message>
        <source>or the SCEP &amp;CA:</source>
        <translation>oder die SCEP-&amp;CA:</translation>
    </message>
    <message>
        <source>C&amp;hallenge password (for a CA that asks for one):</source>
        <translation>C&amp;hallenge-Passwort (für eine CA, die eines verlangt):</translation>
    </message>
    <message>
        <source>Give a sign command or a SCEP CA, one of them.</source>
        <translation>Geben Sie einen Signierbefehl oder eine SCEP-CA an, eines von beiden.</translation>
    </message>
    <message>
        <source>Only a SCEP CA is reached from here; renew over CMP with the command line&apos;s renew --enroll.</source>
        <translation>Von hier aus wird nur eine SCEP-CA erreicht; erneuern Sie über CMP mit renew --enroll auf der Kommandozeile.</translation>
    </message>
    <message>
        <source>The SCEP CA&apos;s SHA-256 &amp;fingerprint (pins it; else it is named after):</source>
        <translation>SHA-256-&amp;Fingerabdruck der SCEP-CA (legt sie fest, sonst nur genannt):</translation>
    </message>
    <message>
        <source>The fingerprint pins a SCEP CA: give the CA too.</source>
        <translation>Der Fingerabdruck legt eine SCEP-CA fest: geben Sie auch die CA an.</translation>
    </message>
    <message>
        <source>The fingerprint is the CA certificate&apos;s SHA-256: 64 hexadecimal digits, colons allowed.</source>
        <translation>Der Fingerabdruck ist der SHA-256 des CA-Zertifikats: 64 Hexadezimalziffern, Doppelpunkte erlaubt.</translation>
    </message>
</context>
<context>
    <name>CRenewal</name>
    <message>
        <source>The card holds no key pair with a certificate to renew.</source>
        <translation>Die Karte enthält kein Schlüsselpaar mit einem Zertifikat, das erneuert werden kann.</translation>
    </message>
    <message>
        <source>The card holds no key pair %1 with a certificate.</source>
        <translation>Die Karte enthält kein Schlüsselpaar %1 mit einem Zertifikat.</translation>
    </message>
    <message>
        <source>The card holds several key pairs with a certificate: give --id with one of %1.</source>
        <translation>Die Karte enthält mehrere Schlüsselpaare mit einem Zertifikat: geben Sie --id mit einem von %1 an.</translation>
    </message>
    <message>
        <source>The key pair %1 has several certificates: renew it once it has one.</source>
        <translation>Das Schlüsselpaar %1 hat mehrere Zertifikate: erneuern Sie es, sobald es nur eines hat.</translation>
    </message>
    <message>
        <source>The key pair %1 is of a type (%2) this tool does not make: give --key.</source>
        <translation>Das Schlüsselpaar %1 ist von einem Typ (%2), den dieses Werkzeug nicht erzeugt: geben Sie --key an.</translation>
    </message>
    <message>
        <source>The certificate %1 of key pair %2 is renewed as certificate %3 of key pair %4; the old key pair and its certificate are deleted.</source>
        <translation>Das Zertifikat %1 des Schlüsselpaars %2 ist erneuert als Zertifikat %3 des Schlüsselpaars %4; das alte Schlüsselpaar und sein Zertifikat sind gelöscht.</translation>
    </message>
    <message>
        <source>%1 The old key pair %2 and its certificate are as they were.</source>
        <translation>%1 Das alte Schlüsselpaar %2 und sein Zertifikat sind unverändert.</translation>
    </message>
    <message>
        <source>%1 The old key pair %2 and its certificate are as they were; the new key pair %3 was removed.</source>
        <translation>%1 Das alte Schlüsselpaar %2 und sein Zertifikat sind unverändert; das neue Schlüsselpaar %3 wurde entfernt.</translation>
    </message>
    <message>
        <source>%1 The old key pair %2 and its certificate are as they were; the new key pair %3 could not be removed: %4</source>
        <translation>%1 Das alte Schlüsselpaar %2 und sein Zertifikat sind unverändert; das neue Schlüsselpaar %3 konnte nicht entfernt werden: %4</translation>
    </message>
    <message>
        <source>The new certificate %1 is on the card next to the key pair %2, but the old key pair %3 could not be deleted: %4</source>
        <translation>Das neue Zertifikat %1 ist auf der Karte neben dem Schlüsselpaar %2, aber das alte Schlüsselpaar %3 konnte nicht gelöscht werden: %4</translation>
    </message>
    <message>
        <source>A SCEP CA sends its answer encrypted to an RSA key: the key pair %1 is %2.</source>
        <translation>Eine SCEP-CA schickt ihre Antwort an einen RSA-Schlüssel verschlüsselt: das Schlüsselpaar %1 ist %2.</translation>
    </message>
</context>
<context>
    <name>DesktopEntry</name>
    <message>
        <source>Nordkey Format</source>
        <comment>Name</comment>
        <translation>Nordkey Format</translation>
    </message>
    <message>
        <source>Smart Card Personalization</source>
        <comment>GenericName</comment>
        <translation>Chipkarten-Personalisierung</translation>
    </message>
    <message>
        <source>Personalize and administer cryptographic smart cards</source>
        <comment>Comment</comment>
        <translation>Kryptografische Chipkarten personalisieren und verwalten</translation>
    </message>
    <message>
        <source>smart card;token;PKCS#11;Cryptoki;personalize;format;PIN;profile;</source>
        <comment>Keywords</comment>
        <translation>Chipkarte;Smartcard;Token;PKCS#11;Cryptoki;personalisieren;formatieren;PIN;Profil;</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Nordkey Format</source>
        <translation>Nordkey Format</translation>
    </message>
    <message>
        <source>Readers</source>
        <translation>Kartenleser</translation>
    </message>
    <message>
        <source>Card Info</source>
        <translation>Karteninformationen</translation>
    </message>
    <message>
        <source>Card information</source>
        <translation>Karteninformationen</translation>
    </message>
    <message>
        <source>Profiles:</source>
        <translation>Profile:</translation>
    </message>
    <message>
        <source>Profiles</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formatieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Card</source>
        <translation>&amp;Karte</translation>
    </message>
    <message>
        <source>&amp;PIN</source>
        <translation>&amp;PIN</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Modify Admin settings...</source>
        <translation>Admin-Einstellungen ändern...</translation>
    </message>
    <message>
        <source>Manage Profiles...</source>
        <translation>Profile verwalten...</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Change Label</source>
        <translation>Bezeichnung ändern</translation>
    </message>
    <message>
        <source>Wipe card</source>
        <translation>Karte löschen</translation>
    </message>
    <message>
        <source>Manage...</source>
        <translation>Verwalten...</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Über...</translation>
    </message>
    <message>
        <source>Card name</source>
        <translation>Kartenname</translation>
    </message>
    <message>
        <source>Card label</source>
        <translation>Kartenbezeichnung</translation>
    </message>
    <message>
        <source>Card state</source>
        <translation>Kartenstatus</translation>
    </message>
    <message>
        <source>OS version</source>
        <translation>BS-Version</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>Total memory</source>
        <translation>Speicher gesamt</translation>
    </message>
    <message>
        <source>Total Free memory</source>
        <translation>Freier Speicher gesamt</translation>
    </message>
    <message>
        <source>Biometrics enabled</source>
        <translation>Biometrie aktiviert</translation>
    </message>
    <message>
        <source>Format Version 6.30

Velmora Card Systems</source>
        <translation>Format Version 6.30

Velmora Card Systems</translation>
    </message>
    <message>
        <source>Unknown card</source>
        <translation>Unbekannte Karte</translation>
    </message>
    <message>
        <source>Personalized</source>
        <translation>Personalisiert</translation>
    </message>
    <message>
        <source>Card is not personalized</source>
        <translation>Karte ist nicht personalisiert</translation>
    </message>
    <message>
        <source> Bytes</source>
        <translation> Byte</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>No card is inserted</source>
        <translation>Keine Karte eingesteckt</translation>
    </message>
    <message>
        <source>If you choose to personalize this Admin Card, you may not be able to manage cards issued with this card.

Are you sure you want to personalize?</source>
        <translation>Wenn Sie diese Admin-Karte personalisieren, können Sie die mit ihr ausgegebenen Karten möglicherweise nicht mehr verwalten.

Möchten Sie die Karte wirklich personalisieren?</translation>
    </message>
    <message>
        <source>Are you sure that you want to wipe the card? all your keys and certificates will be lost.</source>
        <translation>Möchten Sie die Karte wirklich löschen? Alle Schlüssel und Zertifikate auf der Karte gehen verloren.</translation>
    </message>
    <message>
        <source>the Biometric PIN is blocked.</source>
        <translation>Die biometrische PIN ist gesperrt.</translation>
    </message>
    <message>
        <source>the PIN is blocked.</source>
        <translation>Die PIN ist gesperrt.</translation>
    </message>
    <message>
        <source>Failed to get random from the card.</source>
        <translation>Die Karte hat keine Zufallszahl geliefert.</translation>
    </message>
    <message>
        <source>Unknown error occurred</source>
        <translation>Ein unbekannter Fehler ist aufgetreten</translation>
    </message>
    <message>
        <source>Error occurred while connecting to the card</source>
        <translation>Fehler beim Verbinden mit der Karte</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Unknown card error ,failed to change the label.</source>
        <translation>Unbekannter Kartenfehler, die Bezeichnung wurde nicht geändert.</translation>
    </message>
    <message>
        <source>The user&apos;s log-in failed (0x%1): the label was not changed.</source>
        <translation>Die Anmeldung des Benutzers ist fehlgeschlagen (0x%1): die Bezeichnung wurde nicht geändert.</translation>
    </message>
    <message>
        <source>This card does not support Biometric data</source>
        <translation>Diese Karte unterstützt keine biometrischen Daten</translation>
    </message>
    <message>
        <source>This card does not support ANSI X9.31 RSA key pairs generation.</source>
        <translation>Diese Karte kann keine RSA-Schlüsselpaare nach ANSI X9.31 erzeugen.</translation>
    </message>
    <message>
        <source>An error occurred while personalizing the card</source>
        <translation>Beim Personalisieren der Karte ist ein Fehler aufgetreten</translation>
    </message>
    <message>
        <source>The card was wiped and is now blank.</source>
        <translation>Die Karte wurde gelöscht und ist jetzt leer.</translation>
    </message>
    <message>
        <source>The card is initialized but has no user PIN: wipe it and personalize it again.</source>
        <translation>Die Karte ist initialisiert, hat aber keine Benutzer-PIN: Löschen Sie sie und personalisieren Sie sie erneut.</translation>
    </message>
    <message>
        <source>The card has its user PIN but its personalization did not finish: wipe it and personalize it again.</source>
        <translation>Die Karte hat ihre Benutzer-PIN, aber ihre Personalisierung wurde nicht abgeschlossen: Löschen Sie sie und personalisieren Sie sie erneut.</translation>
    </message>
    <message>
        <source>Failed to load profile.</source>
        <translation>Das Profil konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>Format canceled</source>
        <translation>Formatieren abgebrochen</translation>
    </message>
    <message>
        <source>Not Personalized</source>
        <translation>Nicht personalisiert</translation>
    </message>
    <message>
        <source>Card was successfully personalized.</source>
        <translation>Die Karte wurde erfolgreich personalisiert.</translation>
    </message>
    <message>
        <source>Nordkey PINTool is not installed</source>
        <translation>Nordkey PINTool ist nicht installiert</translation>
    </message>
    <message>
        <source>Set Default Certificate</source>
        <translation>Standardzertifikat festlegen</translation>
    </message>
    <message>
        <source>An error occurred while wiping the card</source>
        <translation>Beim Löschen der Karte ist ein Fehler aufgetreten</translation>
    </message>
    <message>
        <source>The operation was canceled</source>
        <translation>Der Vorgang wurde abgebrochen</translation>
    </message>
    <message>
        <source>Released under the MIT licence.</source>
        <translation>Veröffentlicht unter der MIT-Lizenz.</translation>
    </message>
    <message>
        <source>Card maker&apos;s module not found</source>
        <translation>Modul des Kartenherstellers nicht gefunden</translation>
    </message>
    <message>
        <source>Verification failure. Number of retries : %1</source>
        <translation>Prüfung fehlgeschlagen. Verbleibende Versuche: %1</translation>
    </message>
    <message>
        <source>Verification failure.
Number of retries for Biometric: %1
Number of retries for PIN: %2</source>
        <translation>Prüfung fehlgeschlagen.
Verbleibende Versuche für Biometrie: %1
Verbleibende Versuche für die PIN: %2</translation>
    </message>
    <message>
        <source>Verification failure.
Number of retries for Biometric: %1</source>
        <translation>Prüfung fehlgeschlagen.
Verbleibende Versuche für Biometrie: %1</translation>
    </message>
    <message>
        <source>Unblock User PIN...</source>
        <translation>Benutzer-PIN entsperren...</translation>
    </message>
    <message>
        <source>The card refused the new PIN: its length is outside the card&apos;s limits.</source>
        <translation>Die Karte hat die neue PIN abgelehnt: ihre Länge liegt außerhalb der Grenzen der Karte.</translation>
    </message>
    <message>
        <source>The card refused the new PIN: it breaks the card&apos;s PIN rules.</source>
        <translation>Die Karte hat die neue PIN abgelehnt: sie verletzt die PIN-Regeln der Karte.</translation>
    </message>
    <message>
        <source>Set a new user PIN for this card? The current user PIN stops working; the card&apos;s keys, certificates and label stay.</source>
        <translation>Eine neue Benutzer-PIN für diese Karte setzen? Die bisherige Benutzer-PIN gilt dann nicht mehr; Schlüssel, Zertifikate und Bezeichnung der Karte bleiben erhalten.</translation>
    </message>
    <message>
        <source>An error occurred while unblocking the user PIN</source>
        <translation>Beim Entsperren der Benutzer-PIN ist ein Fehler aufgetreten</translation>
    </message>
    <message>
        <source>The card&apos;s admin PIN or key is blocked: the user PIN cannot be unblocked. Nothing was changed.</source>
        <translation>Die Admin-PIN oder der Admin-Schlüssel der Karte ist gesperrt: Die Benutzer-PIN kann nicht entsperrt werden. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>The card is not personalized: it has no user PIN to unblock.</source>
        <translation>Die Karte ist nicht personalisiert: Sie hat keine Benutzer-PIN, die entsperrt werden könnte.</translation>
    </message>
    <message>
        <source>Unblock canceled</source>
        <translation>Entsperren abgebrochen</translation>
    </message>
    <message>
        <source>The user PIN was unblocked and set. The card&apos;s keys, certificates and label are unchanged.</source>
        <translation>Die Benutzer-PIN wurde entsperrt und gesetzt. Schlüssel, Zertifikate und Bezeichnung der Karte sind unverändert.</translation>
    </message>
    <message>
        <source>Card module %1 cannot be used: %2</source>
        <translation>Das Kartenmodul %1 kann nicht verwendet werden: %2</translation>
    </message>
    <message>
        <source>Admin-card library %1 cannot be used: %2</source>
        <translation>Die Admin-Karten-Bibliothek %1 kann nicht verwendet werden: %2</translation>
    </message>
    <message>
        <source>no module of that name is registered with p11-kit</source>
        <translation>bei p11-kit ist kein Modul dieses Namens registriert</translation>
    </message>
    <message>
        <source>its function list lacks %1</source>
        <translation>seiner Funktionsliste fehlt %1</translation>
    </message>
    <message>
        <source>%1 belongs to another user (%2)</source>
        <translation>%1 gehört einem anderen Benutzer (%2)</translation>
    </message>
    <message>
        <source>%1 can be written by the members of the group %2</source>
        <translation>%1 kann von den Mitgliedern der Gruppe %2 beschrieben werden</translation>
    </message>
    <message>
        <source>%1 can be written by every user</source>
        <translation>%1 kann von jedem Benutzer beschrieben werden</translation>
    </message>
    <message>
        <source>%1 can be written by other users through its access control list</source>
        <translation>%1 kann über seine Zugriffssteuerungsliste von anderen Benutzern beschrieben werden</translation>
    </message>
    <message>
        <source>%1 cannot be checked: %2</source>
        <translation>%1 kann nicht geprüft werden: %2</translation>
    </message>
    <message>
        <source>The reader&apos;s lock file cannot be used: %1</source>
        <translation>Die Sperrdatei des Kartenlesers kann nicht verwendet werden: %1</translation>
    </message>
    <message>
        <source>Waiting for the reader: another process is working on its card.</source>
        <translation>Warten auf den Kartenleser: ein anderer Prozess arbeitet an seiner Karte.</translation>
    </message>
    <message>
        <source>Waiting for the card module to start</source>
        <translation>Warten auf den Start des Kartenmoduls</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>This profile proves the admin&apos;s rights with a 3DES key or an admin card, which only the card maker&apos;s module can use.</source>
        <translation>Dieses Profil weist die Administratorrechte mit einem 3DES-Schlüssel oder einer Administratorkarte nach, die nur das Modul des Kartenherstellers verwenden kann.</translation>
    </message>
    <message>
        <source>This card takes PINs of %1 to %2 characters only.</source>
        <translation>Diese Karte nimmt nur PINs mit %1 bis %2 Zeichen an.</translation>
    </message>
    <message>
        <source>This card takes PINs of at least %1 characters only.</source>
        <translation>Diese Karte nimmt nur PINs mit mindestens %1 Zeichen an.</translation>
    </message>
    <message>
        <source>The card does not enforce the profile&apos;s retry and expiry settings: only the card maker&apos;s module can set them.</source>
        <translation>Die Karte setzt die Fehlversuchs- und Ablaufeinstellungen des Profils nicht durch: nur das Modul des Kartenherstellers kann sie setzen.</translation>
    </message>
    <message>
        <source>The card&apos;s SO PIN:</source>
        <translation>Die SO-PIN der Karte:</translation>
    </message>
    <message>
        <source>Standard Cryptoki has no call that changes a card&apos;s label: this needs the card maker&apos;s module.</source>
        <translation>Standard-Cryptoki hat keinen Aufruf, der die Bezeichnung einer Karte ändert: dafür ist das Modul des Kartenherstellers nötig.</translation>
    </message>
    <message>
        <source>Standard Cryptoki has no call for the card settings: they need the card maker&apos;s module.</source>
        <translation>Standard-Cryptoki hat keinen Aufruf für die Karteneinstellungen: sie brauchen das Modul des Kartenherstellers.</translation>
    </message>
    <message>
        <source>The PIN program works only with the card maker&apos;s module.</source>
        <translation>Das PIN-Programm funktioniert nur mit dem Modul des Kartenherstellers.</translation>
    </message>
    <message>
        <source>Card Module...</source>
        <translation>Kartenmodul...</translation>
    </message>
    <message>
        <source>Card maker&apos;s module (default)</source>
        <translation>Modul des Kartenherstellers (Vorgabe)</translation>
    </message>
    <message>
        <source>Other file...</source>
        <translation>Andere Datei...</translation>
    </message>
    <message>
        <source>Card Module</source>
        <translation>Kartenmodul</translation>
    </message>
    <message>
        <source>The card module to use:</source>
        <translation>Das zu verwendende Kartenmodul:</translation>
    </message>
    <message>
        <source>Cryptoki modules (*.so *.so.*);;All files (*)</source>
        <translation>Cryptoki-Module (*.so *.so.*);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>The choice could not be kept in your configuration.</source>
        <translation>Die Auswahl konnte nicht in Ihrer Konfiguration gespeichert werden.</translation>
    </message>
    <message>
        <source>Keys and Certificates...</source>
        <translation>Schlüssel und Zertifikate...</translation>
    </message>
    <message>
        <source>Nothing was changed on that card.</source>
        <translation>An dieser Karte wurde nichts geändert.</translation>
    </message>
    <message>
        <source>A change to that card was under way and may not have finished: check it.</source>
        <translation>Eine Änderung an dieser Karte war im Gang und ist vielleicht nicht fertig geworden: prüfen Sie sie.</translation>
    </message>
    <message>
        <source>The card was removed or replaced during the operation.</source>
        <translation>Die Karte wurde während des Vorgangs entfernt oder ausgetauscht.</translation>
    </message>
    <message>
        <source>It was started on the card %1.</source>
        <translation>Er wurde an der Karte %1 begonnen.</translation>
    </message>
    <message>
        <source>That card was wiped and is now blank.</source>
        <translation>Diese Karte wurde gelöscht und ist jetzt leer.</translation>
    </message>
    <message>
        <source>That card is initialized but has no user PIN: wipe it and personalize it again.</source>
        <translation>Diese Karte ist initialisiert, hat aber keine Benutzer-PIN: löschen Sie sie und personalisieren Sie sie erneut.</translation>
    </message>
    <message>
        <source>That card has its user PIN but its personalization did not finish: wipe it and personalize it again.</source>
        <translation>Diese Karte hat ihre Benutzer-PIN, aber ihre Personalisierung wurde nicht fertig: löschen Sie sie und personalisieren Sie sie erneut.</translation>
    </message>
    <message>
        <source>Holder:</source>
        <translation>Inhaber:</translation>
    </message>
    <message>
        <source>Holder</source>
        <translation>Inhaber</translation>
    </message>
    <message>
        <source>optional</source>
        <translation>optional</translation>
    </message>
    <message>
        <source>Inventory...</source>
        <translation>Bestand...</translation>
    </message>
    <message>
        <source>Card Record...</source>
        <translation>Kartenakte...</translation>
    </message>
</context>
<context>
    <name>NkCli</name>
    <message>
        <source>Unknown subcommand: %1</source>
        <translation>Unbekannter Unterbefehl: %1</translation>
    </message>
    <message>
        <source>Subcommands:
%1</source>
        <translation>Unterbefehle:
%1</translation>
    </message>
    <message>
        <source>The reader&apos;s full name.</source>
        <translation>Der vollständige Name des Kartenlesers.</translation>
    </message>
    <message>
        <source>Personalize the card in a reader under a profile (the default one when none is given), as the window&apos;s Format does.</source>
        <translation>Die Karte in einem Kartenleser nach einem Profil personalisieren (ohne Angabe nach dem Standardprofil), wie Formatieren im Fenster.</translation>
    </message>
    <message>
        <source>The profile&apos;s file name.</source>
        <translation>Der Dateiname des Profils.</translation>
    </message>
    <message>
        <source>Wipe a personalized card without asking.</source>
        <translation>Eine personalisierte Karte ohne Rückfrage löschen.</translation>
    </message>
    <message>
        <source>Folder for generated PINs, written to DIR/SERIAL.pin.</source>
        <translation>Ordner für erzeugte PINs, geschrieben nach DIR/SERIAL.pin.</translation>
    </message>
    <message>
        <source>The PIN file %1/%2 exists already: move it away first.</source>
        <translation>Die PIN-Datei %1/%2 gibt es schon: verschieben Sie sie zuerst.</translation>
    </message>
    <message>
        <source>Change the label of the card in a reader after the user&apos;s PIN, as the window&apos;s Change Label does.</source>
        <translation>Die Bezeichnung der Karte in einem Kartenleser nach der Benutzer-PIN ändern, wie Bezeichnung ändern im Fenster.</translation>
    </message>
    <message>
        <source>The new label.</source>
        <translation>Die neue Bezeichnung.</translation>
    </message>
    <message>
        <source>The profile %1 is not in the profile folder %2.</source>
        <translation>Das Profil %1 liegt nicht im Profilordner %2.</translation>
    </message>
    <message>
        <source>The profile %1 generates PINs: give a PIN folder with --pins.</source>
        <translation>Das Profil %1 erzeugt PINs: geben Sie mit --pins einen PIN-Ordner an.</translation>
    </message>
    <message>
        <source>No such reader: %1</source>
        <translation>Kein solcher Kartenleser: %1</translation>
    </message>
    <message>
        <source>list the readers and their cards</source>
        <translation>die Kartenleser und ihre Karten auflisten</translation>
    </message>
    <message>
        <source>list the profiles, the default one marked</source>
        <translation>die Profile auflisten, das Standardprofil markiert</translation>
    </message>
    <message>
        <source>personalize the card in a reader</source>
        <translation>die Karte in einem Kartenleser personalisieren</translation>
    </message>
    <message>
        <source>wipe the card in a reader</source>
        <translation>die Karte in einem Kartenleser löschen</translation>
    </message>
    <message>
        <source>change the label of the card in a reader</source>
        <translation>die Bezeichnung der Karte in einem Kartenleser ändern</translation>
    </message>
    <message>
        <source>personalize every card put into any reader</source>
        <translation>jede in einen Kartenleser gesteckte Karte personalisieren</translation>
    </message>
    <message>
        <source>Try &apos;%1 --help&apos;.</source>
        <translation>Versuchen Sie »%1 --help«.</translation>
    </message>
    <message>
        <source>Personalize and administer cryptographic smart cards through the card maker&apos;s Cryptoki module.
Without arguments the window opens.</source>
        <translation>Kryptografische Chipkarten über das Cryptoki-Modul des Kartenherstellers personalisieren und verwalten.
Ohne Argumente öffnet sich das Fenster.</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>unbekannter Befehl »%1«</translation>
    </message>
    <message>
        <source>Show this help.</source>
        <translation>Diese Hilfe anzeigen.</translation>
    </message>
    <message>
        <source>Usage: nordkey-format %1 [options]</source>
        <translation>Aufruf: nordkey-format %1 [Optionen]</translation>
    </message>
    <message>
        <source>Unexpected argument: %1</source>
        <translation>Unerwartetes Argument: %1</translation>
    </message>
    <message>
        <source>Each reader and the card in it: the card table&apos;s values.</source>
        <translation>Jeder Kartenleser und die Karte darin: die Werte der Kartentabelle.</translation>
    </message>
    <message>
        <source>Print a JSON array.</source>
        <translation>Ein JSON-Array ausgeben.</translation>
    </message>
    <message>
        <source>The profiles of the profile folder; the default one is marked with *.</source>
        <translation>Die Profile des Profilordners; das Standardprofil ist mit * markiert.</translation>
    </message>
    <message>
        <source>started</source>
        <translation>begonnen</translation>
    </message>
    <message>
        <source>policy written</source>
        <translation>Richtlinie geschrieben</translation>
    </message>
    <message>
        <source>token initialized</source>
        <translation>Token initialisiert</translation>
    </message>
    <message>
        <source>admin logged in</source>
        <translation>Admin angemeldet</translation>
    </message>
    <message>
        <source>PINs set</source>
        <translation>PINs gesetzt</translation>
    </message>
    <message>
        <source>finished</source>
        <translation>fertig</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>warte</translation>
    </message>
    <message>
        <source>personalized</source>
        <translation>personalisiert</translation>
    </message>
    <message>
        <source>skipped</source>
        <translation>übersprungen</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>fehlgeschlagen</translation>
    </message>
    <message>
        <source>already personalized</source>
        <translation>bereits personalisiert</translation>
    </message>
    <message>
        <source>incomplete: wipe and issue again</source>
        <translation>unvollständig: löschen und neu ausgeben</translation>
    </message>
    <message>
        <source>The personalization did not finish: the PIN file is now %1.</source>
        <translation>Die Personalisierung wurde nicht abgeschlossen: Die PIN-Datei heißt jetzt %1.</translation>
    </message>
    <message>
        <source>not personalized</source>
        <translation>nicht personalisiert</translation>
    </message>
    <message>
        <source>Station: profile %1; waiting for cards (Ctrl-C stops after the cards in progress).</source>
        <translation>Station: Profil %1; warte auf Karten (Strg-C hält nach den laufenden Karten an).</translation>
    </message>
    <message>
        <source>The manifest %1 could not be written: %2</source>
        <translation>Das Manifest %1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>The station stops: no card is issued without its line in the manifest.</source>
        <translation>Die Station hält an: keine Karte wird ohne ihre Zeile im Manifest ausgegeben.</translation>
    </message>
    <message>
        <source>The station stops: no card is issued without its request in %1.</source>
        <translation>Die Station hält an: keine Karte wird ohne ihren Antrag in %1 ausgegeben.</translation>
    </message>
    <message>
        <source>#%1  %2  %3  %4: %5   [%6 personalized, %7 skipped, %8 failed]</source>
        <translation>#%1  %2  %3  %4: %5   [%6 personalisiert, %7 übersprungen, %8 fehlgeschlagen]</translation>
    </message>
    <message>
        <source>Wait for cards and personalize each card put into any reader, in the order of insertion. Personalized cards are skipped unless --wipe.</source>
        <translation>Auf Karten warten und jede in einen Kartenleser gesteckte Karte in der Reihenfolge des Einsteckens personalisieren. Personalisierte Karten werden ohne --wipe übersprungen.</translation>
    </message>
    <message>
        <source>Append one JSON line per card to FILE.</source>
        <translation>Je Karte eine JSON-Zeile an FILE anhängen.</translation>
    </message>
    <message>
        <source>End after N cards.</source>
        <translation>Nach N Karten enden.</translation>
    </message>
    <message>
        <source>Wipe and personalize personalized cards too, with admin rights per card.</source>
        <translation>Auch personalisierte Karten löschen und personalisieren, mit Admin-Rechten je Karte.</translation>
    </message>
    <message>
        <source>Missing option: --profile FILE.ppf</source>
        <translation>Fehlende Option: --profile FILE.ppf</translation>
    </message>
    <message>
        <source>--count needs a number of cards, 1 or more.</source>
        <translation>--count braucht eine Anzahl Karten, 1 oder mehr.</translation>
    </message>
    <message>
        <source>The profile %1 asks for PINs typed per card: a station cannot use it.</source>
        <translation>Das Profil %1 verlangt je Karte eingetippte PINs: eine Station kann es nicht verwenden.</translation>
    </message>
    <message>
        <source>unblock the user PIN of the card in a reader and set a new one</source>
        <translation>die Benutzer-PIN der Karte in einem Kartenleser entsperren und neu setzen</translation>
    </message>
    <message>
        <source>Unblock the user PIN of the card in a reader and set a new one under a profile&apos;s rules (the default profile when none is given), after the admin&apos;s rights; the card keeps its keys, certificates and label.</source>
        <translation>Die Benutzer-PIN der Karte in einem Kartenleser entsperren und nach den Regeln eines Profils (ohne Angabe des Standardprofils) neu setzen, nachdem der Admin seine Rechte nachgewiesen hat; die Karte behält Schlüssel, Zertifikate und Bezeichnung.</translation>
    </message>
    <message>
        <source>Set the new user PIN without asking.</source>
        <translation>Die neue Benutzer-PIN ohne Rückfrage setzen.</translation>
    </message>
    <message>
        <source>The profile folder %1 does not exist.</source>
        <translation>Der Profilordner %1 existiert nicht.</translation>
    </message>
    <message>
        <source>The profile folder %1 cannot be read.</source>
        <translation>Der Profilordner %1 kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>The card&apos;s label cannot hold the character %1 (only Latin-1 characters).</source>
        <translation>Die Kartenbezeichnung kann das Zeichen %1 nicht aufnehmen (nur Latin-1-Zeichen).</translation>
    </message>
    <message>
        <source>The label has %1 characters; the card&apos;s label holds %2 at most.</source>
        <translation>Die Bezeichnung hat %1 Zeichen; die Kartenbezeichnung fasst höchstens %2.</translation>
    </message>
    <message>
        <source>The card was wiped: it is not personalized now.</source>
        <translation>Die Karte wurde gelöscht: Sie ist jetzt nicht personalisiert.</translation>
    </message>
    <message>
        <source>The card&apos;s label is now %1.</source>
        <translation>Die Kartenbezeichnung ist jetzt %1.</translation>
    </message>
    <message>
        <source>The reader&apos;s position in the list that readers prints (1 for the first).</source>
        <translation>Die Stelle des Kartenlesers in der Liste, die readers ausgibt (1 für den ersten).</translation>
    </message>
    <message>
        <source>Give --reader or --reader-index, not both.</source>
        <translation>Entweder --reader oder --reader-index angeben, nicht beide.</translation>
    </message>
    <message>
        <source>--reader-index takes the position that readers prints: 1, 2, ...</source>
        <translation>--reader-index erwartet die Stelle, die readers ausgibt: 1, 2, ...</translation>
    </message>
    <message>
        <source>No reader at position %1</source>
        <translation>Kein Kartenleser an Stelle %1</translation>
    </message>
    <message>
        <source>The name %1 fits several readers: choose one with --reader-index.</source>
        <translation>Der Name %1 passt zu mehreren Kartenlesern: einen mit --reader-index wählen.</translation>
    </message>
    <message>
        <source>The option %1 is given more than once.</source>
        <translation>Die Option %1 ist mehrfach angegeben.</translation>
    </message>
    <message>
        <source>The Cryptoki module: a file, or a name registered with p11-kit (default: the card maker&apos;s module; also NORDKEY_MODULE).</source>
        <translation>Das Cryptoki-Modul: eine Datei oder ein bei p11-kit registrierter Name (Vorgabe: das Modul des Kartenherstellers; auch NORDKEY_MODULE).</translation>
    </message>
    <message>
        <source>No module named %1 is registered with p11-kit (see &apos;nordkey-format modules&apos;).</source>
        <translation>Bei p11-kit ist kein Modul namens %1 registriert (siehe &apos;nordkey-format modules&apos;).</translation>
    </message>
    <message>
        <source>The card module cannot list its readers: C_GetSlotList answers 0x%1.</source>
        <translation>Das Kartenmodul kann seine Kartenleser nicht auflisten: C_GetSlotList antwortet 0x%1.</translation>
    </message>
    <message>
        <source>The card maker&apos;s module and every module registered with p11-kit; the one in use is marked with *.</source>
        <translation>Das Modul des Kartenherstellers und jedes bei p11-kit registrierte Modul; das verwendete ist mit * markiert.</translation>
    </message>
    <message>
        <source>list the card modules, the one in use marked</source>
        <translation>die Kartenmodule auflisten, das verwendete markiert</translation>
    </message>
    <message>
        <source>reader busy: another process is working on its card</source>
        <translation>Kartenleser belegt: ein anderer Prozess arbeitet an seiner Karte</translation>
    </message>
    <message>
        <source>The reader&apos;s lock file cannot be used: %1</source>
        <translation>Die Sperrdatei des Kartenlesers kann nicht verwendet werden: %1</translation>
    </message>
    <message>
        <source>Waiting for the reader %1: another process is working on its card.</source>
        <translation>Warten auf den Kartenleser %1: ein anderer Prozess arbeitet an seiner Karte.</translation>
    </message>
    <message>
        <source>Signal received: stopping after this card.</source>
        <translation>Signal empfangen: Ende nach dieser Karte.</translation>
    </message>
    <message>
        <source>Signal received again: the card is finished first, then this ends.</source>
        <translation>Erneut ein Signal empfangen: erst wird die Karte fertig, dann endet der Lauf.</translation>
    </message>
    <message>
        <source>The unblock did not finish: the card did not get the PIN of the PIN file, which is now %1.</source>
        <translation>Das Entsperren wurde nicht abgeschlossen: Die Karte hat die PIN der PIN-Datei nicht erhalten, die jetzt %1 heißt.</translation>
    </message>
    <message>
        <source>Only the reader NAME, as readers prints it (repeatable: several readers).</source>
        <translation>Nur der Kartenleser NAME, wie readers ihn ausgibt (wiederholbar: mehrere Kartenleser).</translation>
    </message>
    <message>
        <source>The name %1 fits several readers.</source>
        <translation>Der Name %1 passt auf mehrere Kartenleser.</translation>
    </message>
    <message>
        <source>%1 personalized, %2 skipped, %3 failed; %4 cards per minute</source>
        <translation>%1 personalisiert, %2 übersprungen, %3 fehlgeschlagen; %4 Karten pro Minute</translation>
    </message>
    <message>
        <source>The key pair&apos;s id in hexadecimal, as objects prints it.</source>
        <translation>Die ID des Schlüsselpaars hexadezimal, wie objects sie ausgibt.</translation>
    </message>
    <message>
        <source>Missing option: --id HEX</source>
        <translation>Fehlende Option: --id HEX</translation>
    </message>
    <message>
        <source>The id %1 is not hexadecimal (two digits a byte).</source>
        <translation>Die ID %1 ist nicht hexadezimal (zwei Ziffern je Byte).</translation>
    </message>
    <message>
        <source>The PIN file %1 cannot be read: %2</source>
        <translation>Die PIN-Datei %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>The PIN file %1 holds no &quot;User PIN:&quot; line.</source>
        <translation>Die PIN-Datei %1 enthält keine Zeile „User PIN:“.</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>%1 exists already: it is never overwritten.</source>
        <translation>%1 existiert bereits: Die Datei wird nie überschrieben.</translation>
    </message>
    <message>
        <source>The request for %1 is in %2.</source>
        <translation>Der Antrag für %1 liegt in %2.</translation>
    </message>
    <message>
        <source>List the keys and certificates on the card in a reader: public objects, and with --login the private keys too.</source>
        <translation>Die Schlüssel und Zertifikate auf der Karte in einem Leser auflisten: öffentliche Objekte, mit --login auch die privaten Schlüssel.</translation>
    </message>
    <message>
        <source>Log in as the user first.</source>
        <translation>Zuerst als Benutzer anmelden.</translation>
    </message>
    <message>
        <source>Print one JSON document.</source>
        <translation>Ein JSON-Dokument ausgeben.</translation>
    </message>
    <message>
        <source>The card&apos;s objects cannot be read (0x%1).</source>
        <translation>Die Objekte der Karte können nicht gelesen werden (0x%1).</translation>
    </message>
    <message>
        <source>The card holds no keys or certificates that this session may see.</source>
        <translation>Die Karte enthält keine Schlüssel oder Zertifikate, die diese Sitzung sehen darf.</translation>
    </message>
    <message>
        <source>rsa2048, rsa3072, rsa4096, ec-p256 or ec-p384.</source>
        <translation>rsa2048, rsa3072, rsa4096, ec-p256 oder ec-p384.</translation>
    </message>
    <message>
        <source>The key pair&apos;s label.</source>
        <translation>Die Bezeichnung des Schlüsselpaars.</translation>
    </message>
    <message>
        <source>Write the request (PEM) to FILE, a new file.</source>
        <translation>Den Antrag (PEM) in FILE schreiben, eine neue Datei.</translation>
    </message>
    <message>
        <source>Missing option: --key TYPE</source>
        <translation>Fehlende Option: --key TYPE</translation>
    </message>
    <message>
        <source>Unknown key type %1: rsa2048, rsa3072, rsa4096, ec-p256 or ec-p384.</source>
        <translation>Unbekannter Schlüsseltyp %1: rsa2048, rsa3072, rsa4096, ec-p256 oder ec-p384.</translation>
    </message>
    <message>
        <source>--subject and --csr go together.</source>
        <translation>--subject und --csr gehören zusammen.</translation>
    </message>
    <message>
        <source>Key pair %1 (%2) generated on the card.</source>
        <translation>Schlüsselpaar %1 (%2) auf der Karte erzeugt.</translation>
    </message>
    <message>
        <source>The key pair stays on the card.</source>
        <translation>Das Schlüsselpaar bleibt auf der Karte.</translation>
    </message>
    <message>
        <source>Write it to FILE, a new file (else standard output).</source>
        <translation>In FILE schreiben, eine neue Datei (sonst die Standardausgabe).</translation>
    </message>
    <message>
        <source>Missing option: --subject DN</source>
        <translation>Fehlende Option: --subject DN</translation>
    </message>
    <message>
        <source>Write a certificate (PEM or DER) onto the card in a reader, next to the key pair whose public key it carries.</source>
        <translation>Ein Zertifikat (PEM oder DER) auf die Karte in einem Leser schreiben, neben das Schlüsselpaar, dessen öffentlichen Schlüssel es trägt.</translation>
    </message>
    <message>
        <source>The certificate.</source>
        <translation>Das Zertifikat.</translation>
    </message>
    <message>
        <source>Write an expired certificate too.</source>
        <translation>Auch ein abgelaufenes Zertifikat schreiben.</translation>
    </message>
    <message>
        <source>Give the certificate&apos;s file.</source>
        <translation>Geben Sie die Datei des Zertifikats an.</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 is not an X.509 certificate (PEM or DER).</source>
        <translation>%1 ist kein X.509-Zertifikat (PEM oder DER).</translation>
    </message>
    <message>
        <source>The certificate expired on %1: --force writes it anyway.</source>
        <translation>Das Zertifikat ist am %1 abgelaufen: --force schreibt es trotzdem.</translation>
    </message>
    <message>
        <source>Certificate %1 (serial %2, until %3) written next to key pair %4.</source>
        <translation>Zertifikat %1 (Seriennummer %2, gültig bis %3) neben Schlüsselpaar %4 geschrieben.</translation>
    </message>
    <message>
        <source>Print the certificate of a key pair on the card in a reader (PEM).</source>
        <translation>Das Zertifikat eines Schlüsselpaars auf der Karte in einem Leser ausgeben (PEM).</translation>
    </message>
    <message>
        <source>Delete a key pair and its certificates from the card in a reader.</source>
        <translation>Ein Schlüsselpaar und seine Zertifikate von der Karte in einem Leser löschen.</translation>
    </message>
    <message>
        <source>Delete without asking.</source>
        <translation>Ohne Rückfrage löschen.</translation>
    </message>
    <message>
        <source>Delete the key pair %1 and its certificates (%2 objects) from the card? They cannot be brought back.</source>
        <translation>Das Schlüsselpaar %1 und seine Zertifikate (%2 Objekte) von der Karte löschen? Sie lassen sich nicht wiederherstellen.</translation>
    </message>
    <message>
        <source>Key pair %1 deleted (%2 objects).</source>
        <translation>Schlüsselpaar %1 gelöscht (%2 Objekte).</translation>
    </message>
    <message>
        <source>list the keys and certificates on the card in a reader</source>
        <translation>die Schlüssel und Zertifikate auf der Karte in einem Leser auflisten</translation>
    </message>
    <message>
        <source>generate a key pair on the card, and a request signed by it</source>
        <translation>ein Schlüsselpaar auf der Karte erzeugen, und einen von ihr signierten Antrag</translation>
    </message>
    <message>
        <source>make a request signed by a key pair on the card</source>
        <translation>einen von einem Schlüsselpaar auf der Karte signierten Antrag erstellen</translation>
    </message>
    <message>
        <source>write a certificate onto the card next to its key pair</source>
        <translation>ein Zertifikat neben sein Schlüsselpaar auf die Karte schreiben</translation>
    </message>
    <message>
        <source>print the certificate of a key pair on the card</source>
        <translation>das Zertifikat eines Schlüsselpaars auf der Karte ausgeben</translation>
    </message>
    <message>
        <source>delete a key pair and its certificates from the card</source>
        <translation>ein Schlüsselpaar und seine Zertifikate von der Karte löschen</translation>
    </message>
    <message>
        <source>The sign command cannot be started: %1</source>
        <translation>Der Signierbefehl kann nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>The sign command did not finish within %1 s.</source>
        <translation>Der Signierbefehl ist nicht innerhalb von %1 s fertig geworden.</translation>
    </message>
    <message>
        <source>status %1</source>
        <translation>Status %1</translation>
    </message>
    <message>
        <source>signal %1</source>
        <translation>Signal %1</translation>
    </message>
    <message>
        <source>The sign command failed (%1).</source>
        <translation>Der Signierbefehl ist fehlgeschlagen (%1).</translation>
    </message>
    <message>
        <source>The sign command failed (%1): %2</source>
        <translation>Der Signierbefehl ist fehlgeschlagen (%1): %2</translation>
    </message>
    <message>
        <source>key pair</source>
        <translation>Schlüsselpaar</translation>
    </message>
    <message>
        <source>%1 The key pair %2 stays on the card.</source>
        <translation>%1 Das Schlüsselpaar %2 bleibt auf der Karte.</translation>
    </message>
    <message>
        <source>The card got no user PIN: no key pair can be made.</source>
        <translation>Die Karte hat keine Benutzer-PIN erhalten: Es kann kein Schlüsselpaar erzeugt werden.</translation>
    </message>
    <message>
        <source>The card&apos;s request cannot be read.</source>
        <translation>Die Anforderung der Karte kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>The card has no serial number to name its request by.</source>
        <translation>Die Karte hat keine Seriennummer, nach der ihre Anforderung benannt werden kann.</translation>
    </message>
    <message>
        <source>The request %1/%2 cannot be written: %3</source>
        <translation>Die Anforderung %1/%2 kann nicht geschrieben werden: %3</translation>
    </message>
    <message>
        <source>The sign command printed no certificate for the card&apos;s key.</source>
        <translation>Der Signierbefehl hat kein Zertifikat für den Schlüssel der Karte ausgegeben.</translation>
    </message>
    <message>
        <source>The sign command printed a certificate that cannot be used: %1</source>
        <translation>Der Signierbefehl hat ein Zertifikat ausgegeben, das nicht verwendet werden kann: %1</translation>
    </message>
    <message>
        <source>Generate a key pair of TYPE (rsa2048, rsa3072, rsa4096, ec-p256 or ec-p384) on each card once personalized, with a certificate request.</source>
        <translation>Auf jeder Karte nach der Personalisierung ein Schlüsselpaar vom Typ TYPE (rsa2048, rsa3072, rsa4096, ec-p256 oder ec-p384) erzeugen, mit einer Zertifikatsanforderung.</translation>
    </message>
    <message>
        <source>Write each request to DIR/SERIAL.csr (a folder of yours only).</source>
        <translation>Jede Anforderung nach DIR/SERIAL.csr schreiben (ein Ordner nur für Sie).</translation>
    </message>
    <message>
        <source>Seconds the sign command may take (default 60).</source>
        <translation>Sekunden, die der Signierbefehl dauern darf (Standard 60).</translation>
    </message>
    <message>
        <source>Missing option: --subject TEMPLATE</source>
        <translation>Fehlende Option: --subject TEMPLATE</translation>
    </message>
    <message>
        <source>--sign-timeout needs a number of seconds above 0.</source>
        <translation>--sign-timeout braucht eine Anzahl Sekunden über 0.</translation>
    </message>
    <message>
        <source>--sign-command needs a command.</source>
        <translation>--sign-command braucht einen Befehl.</translation>
    </message>
    <message>
        <source>--subject, --csr-dir, --sign-command and --sign-timeout go with --key.</source>
        <translation>--subject, --csr-dir, --sign-command und --sign-timeout gehören zu --key.</translation>
    </message>
    <message>
        <source>a symbolic link; give the folder itself</source>
        <translation>ein symbolischer Link; geben Sie den Ordner selbst an</translation>
    </message>
    <message>
        <source>it belongs to another user; it must be yours</source>
        <translation>er gehört einem anderen Benutzer; er muss Ihnen gehören</translation>
    </message>
    <message>
        <source>others may enter it (mode %1); it must be closed to them (mode 0700)</source>
        <translation>andere dürfen ihn betreten (Modus %1); er muss für sie geschlossen sein (Modus 0700)</translation>
    </message>
    <message>
        <source>The request folder %1 cannot be used: %2</source>
        <translation>Der Anforderungsordner %1 kann nicht verwendet werden: %2</translation>
    </message>
    <message>
        <source>The card with this serial number, in whichever reader it is (a software token changes its slot when it is initialized).</source>
        <translation>Die Karte mit dieser Seriennummer, in welchem Kartenleser sie auch steckt (ein Software-Token wechselt seinen Steckplatz, wenn er initialisiert wird).</translation>
    </message>
    <message>
        <source>Give one of --reader, --reader-index and --serial.</source>
        <translation>Nur eine von --reader, --reader-index und --serial angeben.</translation>
    </message>
    <message>
        <source>--serial takes the card&apos;s serial number as readers prints it.</source>
        <translation>--serial erwartet die Seriennummer der Karte, wie readers sie ausgibt.</translation>
    </message>
    <message>
        <source>No card with the serial number %1</source>
        <translation>Keine Karte mit der Seriennummer %1</translation>
    </message>
    <message>
        <source>The serial number %1 fits several cards: choose one with --reader-index.</source>
        <translation>Die Seriennummer %1 passt auf mehrere Karten: eine mit --reader-index wählen.</translation>
    </message>
    <message>
        <source>%1 is a free slot with a blank token: it is issued with --include-free-slots.</source>
        <translation>%1 ist ein freier Steckplatz mit einem leeren Token: er wird mit --include-free-slots ausgegeben.</translation>
    </message>
    <message>
        <source>Issue the blank tokens of a software token&apos;s free slots too: those there at the start and those the module adds.</source>
        <translation>Auch die leeren Token in den freien Steckplätzen eines Software-Tokens ausgeben: die beim Start vorhandenen und die, die das Modul hinzufügt.</translation>
    </message>
    <message>
        <source>The PIN file %1 is not a PIN file.</source>
        <translation>Die PIN-Datei %1 ist keine PIN-Datei.</translation>
    </message>
    <message>
        <source>The card was personalized before; its key step is done now.</source>
        <translation>Die Karte war schon personalisiert; ihr Schlüsselschritt ist jetzt erledigt.</translation>
    </message>
    <message>
        <source>already personalized, without its key pair: its PIN file %1 is not in %2. Put it there to finish the card, or issue the card again with --wipe.</source>
        <translation>bereits personalisiert, ohne ihr Schlüsselpaar: ihre PIN-Datei %1 ist nicht in %2. Legen Sie sie dorthin, um die Karte fertigzustellen, oder geben Sie die Karte mit --wipe neu aus.</translation>
    </message>
    <message>
        <source>already personalized, without its key pair: give --pins with the folder that holds its PIN file %1 to finish the card, or issue the card again with --wipe.</source>
        <translation>bereits personalisiert, ohne ihr Schlüsselpaar: geben Sie mit --pins den Ordner an, der ihre PIN-Datei %1 enthält, um die Karte fertigzustellen, oder geben Sie die Karte mit --wipe neu aus.</translation>
    </message>
    <message>
        <source>The card was removed or replaced during its key step: it is personalized, without its key pair. Put it in again to finish it.</source>
        <translation>Die Karte wurde während ihres Schlüsselschritts entfernt oder ausgetauscht: sie ist personalisiert, ohne ihr Schlüsselpaar. Stecken Sie sie wieder ein, um sie fertigzustellen.</translation>
    </message>
    <message>
        <source>The card was removed or replaced during its key step: it is personalized, and its key pair %1 has no certificate yet. Put it in again to finish it.</source>
        <translation>Die Karte wurde während ihres Schlüsselschritts entfernt oder ausgetauscht: sie ist personalisiert, und ihr Schlüsselpaar %1 hat noch kein Zertifikat. Stecken Sie sie wieder ein, um sie fertigzustellen.</translation>
    </message>
    <message>
        <source>The user PIN the profile stores does not open the card (%1): issue the card again with --wipe.</source>
        <translation>Die im Profil gespeicherte Benutzer-PIN öffnet die Karte nicht (%1): geben Sie die Karte mit --wipe neu aus.</translation>
    </message>
    <message>
        <source>The user PIN of %1 does not open the card (%2): put the card&apos;s own PIN file there to finish it, or move that file away and issue the card again with --wipe.</source>
        <translation>Die Benutzer-PIN aus %1 öffnet die Karte nicht (%2): legen Sie die eigene PIN-Datei der Karte dorthin, um sie fertigzustellen, oder verschieben Sie diese Datei und geben Sie die Karte mit --wipe neu aus.</translation>
    </message>
    <message>
        <source>The card&apos;s keys cannot be listed.</source>
        <translation>Die Schlüssel der Karte können nicht aufgelistet werden.</translation>
    </message>
    <message>
        <source>the card inventory: cards, holders, states, certificates</source>
        <translation>der Kartenbestand: Karten, Inhaber, Zustände, Zertifikate</translation>
    </message>
    <message>
        <source>The inventory: sqlite:///PATH or postgresql://... (default: NORDKEY_INVENTORY, the inventory key of nordkey-format.ini, else %1).</source>
        <translation>Der Bestand: sqlite:///PFAD oder postgresql://... (sonst NORDKEY_INVENTORY, der Schlüssel inventory in nordkey-format.ini, sonst %1).</translation>
    </message>
    <message>
        <source>Print JSON.</source>
        <translation>JSON ausgeben.</translation>
    </message>
    <message>
        <source>not a file</source>
        <translation>keine Datei</translation>
    </message>
    <message>
        <source>Add the holders of a CSV file to the inventory, or replace them by their id: a header row names the columns; id is required, name, email and upn are known, every other column is kept.</source>
        <translation>Die Inhaber einer CSV-Datei in den Bestand aufnehmen oder nach ihrer ID ersetzen: eine Kopfzeile nennt die Spalten; id ist Pflicht, name, email und upn sind bekannt, jede weitere Spalte wird aufbewahrt.</translation>
    </message>
    <message>
        <source>The holders.</source>
        <translation>Die Inhaber.</translation>
    </message>
    <message>
        <source>Missing argument: %1</source>
        <translation>Fehlendes Argument: %1</translation>
    </message>
    <message>
        <source>The holders file %1 cannot be read: %2</source>
        <translation>Die Inhaberdatei %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 holders added, %2 replaced in the inventory %3.</source>
        <translation>%1 Inhaber hinzugefügt, %2 ersetzt im Bestand %3.</translation>
    </message>
    <message>
        <source>The holders of the inventory: id, name, email, UPN and the active card, if any.</source>
        <translation>Die Inhaber im Bestand: ID, Name, E-Mail, UPN und die aktive Karte, falls vorhanden.</translation>
    </message>
    <message>
        <source>inventory holders takes import FILE.csv or list [--json].</source>
        <translation>inventory holders nimmt import DATEI.csv oder list [--json].</translation>
    </message>
    <message>
        <source>The cards of the inventory, one a line: serial, state, holder id and name, and the earliest notAfter of its certificates.</source>
        <translation>Die Karten im Bestand, eine je Zeile: Seriennummer, Zustand, ID und Name des Inhabers und das früheste notAfter ihrer Zertifikate.</translation>
    </message>
    <message>
        <source>Only cards in state S (blank, active, suspended, lost, retired, incomplete).</source>
        <translation>Nur Karten im Zustand S (blank, active, suspended, lost, retired, incomplete).</translation>
    </message>
    <message>
        <source>Only the cards of holder ID.</source>
        <translation>Nur die Karten des Inhabers ID.</translation>
    </message>
    <message>
        <source>Only cards with a certificate, or a temporary card&apos;s end, due within DAYS days (or past).</source>
        <translation>Nur Karten, deren Zertifikat oder deren Ende als befristete Karte in TAGE Tagen fällig ist (oder vorbei).</translation>
    </message>
    <message>
        <source>Print CSV with a header row.</source>
        <translation>CSV mit Kopfzeile ausgeben.</translation>
    </message>
    <message>
        <source>Unknown state %1: blank, active, suspended, lost, retired or incomplete.</source>
        <translation>Unbekannter Zustand %1: blank, active, suspended, lost, retired oder incomplete.</translation>
    </message>
    <message>
        <source>--expiring needs a number of days, 0 or more.</source>
        <translation>--expiring braucht eine Zahl von Tagen, 0 oder mehr.</translation>
    </message>
    <message>
        <source>--json and --csv exclude each other.</source>
        <translation>--json und --csv schließen einander aus.</translation>
    </message>
    <message>
        <source>Card %1: %2</source>
        <translation>Karte %1: %2</translation>
    </message>
    <message>
        <source>, temporary until %1</source>
        <translation>, befristet bis %1</translation>
    </message>
    <message>
        <source>  model: %1</source>
        <translation>  Modell: %1</translation>
    </message>
    <message>
        <source>  module: %1</source>
        <translation>  Modul: %1</translation>
    </message>
    <message>
        <source>  issued: %1 by %2 on %3%4</source>
        <translation>  ausgegeben: %1 von %2 auf %3%4</translation>
    </message>
    <message>
        <source> (station %1)</source>
        <translation> (Station %1)</translation>
    </message>
    <message>
        <source>  holder: %1 %2 %3 %4</source>
        <translation>  Inhaber: %1 %2 %3 %4</translation>
    </message>
    <message>
        <source>Key pairs:</source>
        <translation>Schlüsselpaare:</translation>
    </message>
    <message>
        <source>  removed %1</source>
        <translation>  entfernt %1</translation>
    </message>
    <message>
        <source>Certificates:</source>
        <translation>Zertifikate:</translation>
    </message>
    <message>
        <source>  %1  notAfter %2  %3%4</source>
        <translation>  %1  notAfter %2  %3%4</translation>
    </message>
    <message>
        <source>Events:</source>
        <translation>Ereignisse:</translation>
    </message>
    <message>
        <source>  reason: %1</source>
        <translation>  Grund: %1</translation>
    </message>
    <message>
        <source>A card&apos;s record: the card, its holder, key pairs, certificates and events, oldest first.</source>
        <translation>Der Eintrag einer Karte: die Karte, ihr Inhaber, Schlüsselpaare, Zertifikate und Ereignisse, die ältesten zuerst.</translation>
    </message>
    <message>
        <source>The card&apos;s serial number.</source>
        <translation>Die Seriennummer der Karte.</translation>
    </message>
    <message>
        <source>Why, kept with the event.</source>
        <translation>Warum; wird mit dem Ereignis aufbewahrt.</translation>
    </message>
    <message>
        <source>suspended, active, lost or retired.</source>
        <translation>suspended, active, lost oder retired.</translation>
    </message>
    <message>
        <source>Unknown state %1: suspended, active, lost or retired.</source>
        <translation>Unbekannter Zustand %1: suspended, active, lost oder retired.</translation>
    </message>
    <message>
        <source>The card %1 is %2 now.</source>
        <translation>Die Karte %1 ist jetzt %2.</translation>
    </message>
    <message>
        <source>Take a station&apos;s manifest into the inventory: each personalized card becomes active (without holder), with its key pair and certificate; every line becomes an event. A line taken in before is left as it is.</source>
        <translation>Das Manifest einer Station in den Bestand übernehmen: jede personalisierte Karte wird aktiv (ohne Inhaber), mit ihrem Schlüsselpaar und Zertifikat; jede Zeile wird ein Ereignis. Eine schon übernommene Zeile bleibt, wie sie ist.</translation>
    </message>
    <message>
        <source>The manifest.</source>
        <translation>Das Manifest.</translation>
    </message>
    <message>
        <source>The manifest %1 cannot be read: %2</source>
        <translation>Das Manifest %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>The manifest %1 cannot be read: line %2 is no JSON object.</source>
        <translation>Das Manifest %1 kann nicht gelesen werden: Zeile %2 ist kein JSON-Objekt.</translation>
    </message>
    <message>
        <source>%1 lines of %2 taken into the inventory %3; %4 without a serial number, %5 refused.</source>
        <translation>%1 Zeilen aus %2 in den Bestand %3 übernommen; %4 ohne Seriennummer, %5 abgewiesen.</translation>
    </message>
    <message>
        <source>Usage: nordkey-format inventory COMMAND [--inventory URL]; COMMAND (each with --help):</source>
        <translation>Aufruf: nordkey-format inventory BEFEHL [--inventory URL]; BEFEHL (jeder mit --help):</translation>
    </message>
    <message>
        <source>Unknown inventory command: %1</source>
        <translation>Unbekannter Bestandsbefehl: %1</translation>
    </message>
    <message>
        <source>A request with a challenge password goes to a file or to the CA (--enroll), never to standard output.</source>
        <translation>Ein Antrag mit Challenge-Passwort geht in eine Datei oder an die CA (--enroll), nie auf die Standardausgabe.</translation>
    </message>
    <message>
        <source>Generate a key pair on the card in a reader (the private key never leaves it), and with --subject and --csr a certificate request signed by the card, or with --subject and --enroll the certificate a CA issues for it.</source>
        <translation>Erzeugt ein Schlüsselpaar auf der Karte in einem Lesegerät (der private Schlüssel verlässt sie nie), und mit --subject und --csr einen von der Karte signierten Zertifikatsantrag oder mit --subject und --enroll das Zertifikat, das eine CA dafür ausstellt.</translation>
    </message>
    <message>
        <source>--san, --eku, --key-usage, --challenge-password-file and --enroll make a request: they go with --subject.</source>
        <translation>--san, --eku, --key-usage, --challenge-password-file und --enroll machen einen Antrag: Sie gehören zu --subject.</translation>
    </message>
    <message>
        <source>Make a certificate request (PKCS#10, PEM) for a key pair on the card in a reader, signed by the card; with --enroll, send it to a CA and write the certificate it issues onto the card.</source>
        <translation>Erstellt einen Zertifikatsantrag (PKCS#10, PEM) für ein Schlüsselpaar auf der Karte in einem Lesegerät, von der Karte signiert; mit --enroll wird er an eine CA geschickt und das ausgestellte Zertifikat auf die Karte geschrieben.</translation>
    </message>
    <message>
        <source>Extended key usages of the request: clientAuth, smartcardLogon, emailProtection, codeSigning or dotted OIDs, comma-separated.</source>
        <translation>Erweiterte Schlüsselverwendungen des Antrags: clientAuth, smartcardLogon, emailProtection, codeSigning oder OIDs in Punktschreibweise, durch Kommas getrennt.</translation>
    </message>
    <message>
        <source>Key usages of the request: digitalSignature, keyEncipherment, keyAgreement, nonRepudiation, comma-separated.</source>
        <translation>Schlüsselverwendungen des Antrags: digitalSignature, keyEncipherment, keyAgreement, nonRepudiation, durch Kommas getrennt.</translation>
    </message>
    <message>
        <source>Put the challenge password in FILE (yours, mode 0600) into the request, for a CA that asks for one.</source>
        <translation>Das Challenge-Passwort aus FILE (Ihre Datei, Modus 0600) in den Antrag aufnehmen, für eine CA, die eines verlangt.</translation>
    </message>
    <message>
        <source>Send the request to the CA at URL and write the certificate it issues onto the card: scep://HOST:PORT/PATH (or http://) or cmp://HOST:PORT/PATH.</source>
        <translation>Den Antrag an die CA unter URL schicken und das ausgestellte Zertifikat auf die Karte schreiben: scep://HOST:PORT/PFAD (oder http://) oder cmp://HOST:PORT/PFAD.</translation>
    </message>
    <message>
        <source>The SHA-256 fingerprint of the CA certificate the SCEP server must present (64 hexadecimal digits, colons allowed).</source>
        <translation>Der SHA-256-Fingerabdruck des CA-Zertifikats, das der SCEP-Server vorlegen muss (64 Hexadezimalziffern, Doppelpunkte erlaubt).</translation>
    </message>
    <message>
        <source>Protect the CMP messages with the MAC secret in FILE (yours, mode 0600).</source>
        <translation>Die CMP-Nachrichten mit dem MAC-Geheimnis aus FILE (Ihre Datei, Modus 0600) schützen.</translation>
    </message>
    <message>
        <source>The reference by which the CA knows the MAC secret.</source>
        <translation>Die Referenz, unter der die CA das MAC-Geheimnis kennt.</translation>
    </message>
    <message>
        <source>Sign the CMP messages with the client certificate in FILE.</source>
        <translation>Die CMP-Nachrichten mit dem Client-Zertifikat aus FILE signieren.</translation>
    </message>
    <message>
        <source>The client certificate&apos;s private key (PEM) in FILE (yours, mode 0600).</source>
        <translation>Der private Schlüssel (PEM) des Client-Zertifikats in FILE (Ihre Datei, Modus 0600).</translation>
    </message>
    <message>
        <source>The CA certificates (PEM) that the CMP server&apos;s signature and the new certificate must chain to; needed with --cmp-cert.</source>
        <translation>Die CA-Zertifikate (PEM), auf die die Signatur des CMP-Servers und das neue Zertifikat zurückgehen müssen; nötig mit --cmp-cert.</translation>
    </message>
    <message>
        <source>--%1 goes with --enroll.</source>
        <translation>--%1 gehört zu --enroll.</translation>
    </message>
    <message>
        <source>--%1 is for %2 enrolment, and %3 is a %4 address.</source>
        <translation>--%1 ist für die Zertifikatsanforderung über %2, und %3 ist eine %4-Adresse.</translation>
    </message>
    <message>
        <source>--enroll-ca-fingerprint needs the CA certificate&apos;s SHA-256: 64 hexadecimal digits, colons allowed.</source>
        <translation>--enroll-ca-fingerprint braucht den SHA-256 des CA-Zertifikats: 64 Hexadezimalziffern, Doppelpunkte erlaubt.</translation>
    </message>
    <message>
        <source>CMP enrolment needs --cmp-secret-file FILE or --cmp-cert FILE --cmp-key FILE.</source>
        <translation>Die Zertifikatsanforderung über CMP braucht --cmp-secret-file FILE oder --cmp-cert FILE --cmp-key FILE.</translation>
    </message>
    <message>
        <source>--cmp-cert and --cmp-key go together.</source>
        <translation>--cmp-cert und --cmp-key gehören zusammen.</translation>
    </message>
    <message>
        <source>--cmp-reference goes with --cmp-secret-file.</source>
        <translation>--cmp-reference gehört zu --cmp-secret-file.</translation>
    </message>
    <message>
        <source>SCEP enrolment needs an RSA key: the CA&apos;s answer is encrypted to it.</source>
        <translation>Die Zertifikatsanforderung über SCEP braucht einen RSA-Schlüssel: Die Antwort der CA wird für ihn verschlüsselt.</translation>
    </message>
    <message>
        <source>Trusted the CA &quot;%1&quot; as the SCEP server at %2 presented it (SHA-256 %3); --enroll-ca-fingerprint pins it.</source>
        <translation>Der CA „%1“ wurde vertraut, wie der SCEP-Server unter %2 sie vorlegte (SHA-256 %3); --enroll-ca-fingerprint legt sie fest.</translation>
    </message>
    <message>
        <source>--san, --eku, --key-usage, --challenge-password-file and --enroll go with --key.</source>
        <translation>--san, --eku, --key-usage, --challenge-password-file und --enroll gehören zu --key.</translation>
    </message>
    <message>
        <source>--enroll and --sign-command are two ways to the certificate: give one.</source>
        <translation>--enroll und --sign-command sind zwei Wege zum Zertifikat: Geben Sie einen an.</translation>
    </message>
    <message>
        <source>The profile %1 does not ask for the user PIN: %2 would not be used.</source>
        <translation>Das Profil %1 fragt nicht nach der Benutzer-PIN: %2 würde nicht verwendet.</translation>
    </message>
    <message>
        <source>The PIN file %1/%2 is of the card before it was wiped: it is now %3.</source>
        <translation>Die PIN-Datei %1/%2 gehört zur Karte, bevor sie gelöscht wurde: Sie heißt jetzt %3.</translation>
    </message>
    <message>
        <source>Missing option: --reader NAME, --reader-index N or --serial SERIAL</source>
        <translation>Fehlende Option: --reader NAME, --reader-index N oder --serial SERIAL</translation>
    </message>
    <message>
        <source>Print the result as one JSON object (outcome, serial, reader, keyId, file, message) on standard output.</source>
        <translation>Das Ergebnis als ein JSON-Objekt (outcome, serial, reader, keyId, file, message) auf der Standardausgabe ausgeben.</translation>
    </message>
    <message>
        <source>show the token information, PIN state, mechanisms and objects of the card in a reader</source>
        <translation>Token-Informationen, PIN-Zustand, Mechanismen und Objekte der Karte in einem Leser zeigen</translation>
    </message>
    <message>
        <source>show the program&apos;s help, or with a subcommand&apos;s name its own</source>
        <translation>die Hilfe des Programms zeigen, mit dem Namen eines Unterbefehls dessen eigene</translation>
    </message>
    <message>
        <source>Subcommands (each with --help, or: nordkey-format help SUBCOMMAND):</source>
        <translation>Unterbefehle (jeder mit --help, oder: nordkey-format help UNTERBEFEHL):</translation>
    </message>
    <message>
        <source>--module, --inventory, -q/--quiet and --verbose may also stand before the subcommand&apos;s name: nordkey-format --module softhsm2 readers.</source>
        <translation>--module, --inventory, -q/--quiet und --verbose dürfen auch vor dem Namen des Unterbefehls stehen: nordkey-format --module softhsm2 readers.</translation>
    </message>
    <message>
        <source>Generating the key pair on the card</source>
        <translation>Das Schlüsselpaar wird auf der Karte erzeugt</translation>
    </message>
    <message>
        <source>user PIN locked</source>
        <translation>Benutzer-PIN gesperrt</translation>
    </message>
    <message>
        <source>SO PIN locked</source>
        <translation>SO-PIN gesperrt</translation>
    </message>
    <message>
        <source>Say nothing but errors and the results asked for (the sentences that say what was done go).</source>
        <translation>Nur Fehler und die verlangten Ergebnisse ausgeben (die Sätze, die sagen, was getan wurde, entfallen).</translation>
    </message>
    <message>
        <source>Say each call into the card module and its result on standard error (never an argument: no PIN).</source>
        <translation>Jeden Aufruf des Kartenmoduls und sein Ergebnis auf der Standardfehlerausgabe nennen (nie ein Argument: keine PIN).</translation>
    </message>
    <message>
        <source>the line is longer than %1 bytes</source>
        <translation>die Zeile ist länger als %1 Bytes</translation>
    </message>
    <message>
        <source>it gave no PIN</source>
        <translation>er lieferte keine PIN</translation>
    </message>
    <message>
        <source>it belongs to another user</source>
        <translation>sie gehört einem anderen Benutzer</translation>
    </message>
    <message>
        <source>others may read or change it (mode %1): allow its owner alone (chmod 600)</source>
        <translation>andere dürfen sie lesen oder ändern (Modus %1): erlauben Sie es nur ihrem Eigentümer (chmod 600)</translation>
    </message>
    <message>
        <source>it is larger than %1 bytes</source>
        <translation>sie ist größer als %1 Bytes</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>sie ist leer</translation>
    </message>
    <message>
        <source>Read the user PIN from FILE instead of the terminal: the PIN alone, or the &quot;User PIN:&quot; line of a PIN file as --pins writes it. Only its owner may read it.</source>
        <translation>Die Benutzer-PIN aus DATEI statt vom Terminal lesen: die PIN allein oder die Zeile „User PIN:“ einer PIN-Datei, wie --pins sie schreibt. Nur ihr Eigentümer darf sie lesen.</translation>
    </message>
    <message>
        <source>Read the user PIN from the first line of file descriptor N instead of the terminal.</source>
        <translation>Die Benutzer-PIN aus der ersten Zeile des Dateideskriptors N statt vom Terminal lesen.</translation>
    </message>
    <message>
        <source>Read the SO PIN (the admin PIN) from FILE instead of the terminal or the module&apos;s prompt: the PIN alone, or the &quot;Admin PIN:&quot; line of a PIN file as --pins writes it. Only its owner may read it.</source>
        <translation>Die SO-PIN (die Admin-PIN) aus DATEI statt vom Terminal oder der Eingabeaufforderung des Moduls lesen: die PIN allein oder die Zeile „Admin PIN:“ einer PIN-Datei, wie --pins sie schreibt. Nur ihr Eigentümer darf sie lesen.</translation>
    </message>
    <message>
        <source>Read the SO PIN from the first line of file descriptor N instead of the terminal or the module&apos;s prompt.</source>
        <translation>Die SO-PIN aus der ersten Zeile des Dateideskriptors N statt vom Terminal oder der Eingabeaufforderung des Moduls lesen.</translation>
    </message>
    <message>
        <source>no terminal to ask the user PIN: use --pin-file</source>
        <translation>kein Terminal, um nach der Benutzer-PIN zu fragen: verwenden Sie --pin-file</translation>
    </message>
    <message>
        <source>no terminal to ask the SO PIN: use --so-pin-file</source>
        <translation>kein Terminal, um nach der SO-PIN zu fragen: verwenden Sie --so-pin-file</translation>
    </message>
    <message>
        <source>Give %1 or %2, not both.</source>
        <translation>Geben Sie %1 oder %2 an, nicht beide.</translation>
    </message>
    <message>
        <source>%1 takes the number of an open file descriptor.</source>
        <translation>%1 erwartet die Nummer eines offenen Dateideskriptors.</translation>
    </message>
    <message>
        <source>The PIN cannot be read from file descriptor %1: %2</source>
        <translation>Die PIN kann nicht aus dem Dateideskriptor %1 gelesen werden: %2</translation>
    </message>
    <message>
        <source>The PIN file %1 holds more than one line: give the PIN alone, or a PIN file as --pins writes it.</source>
        <translation>Die PIN-Datei %1 enthält mehr als eine Zeile: Geben Sie die PIN allein an oder eine PIN-Datei, wie --pins sie schreibt.</translation>
    </message>
    <message>
        <source>The PIN file %1 holds no &quot;Admin PIN:&quot; line.</source>
        <translation>Die PIN-Datei %1 enthält keine Zeile „Admin PIN:“.</translation>
    </message>
    <message>
        <source>initialized</source>
        <translation>initialisiert</translation>
    </message>
    <message>
        <source>user PIN set</source>
        <translation>Benutzer-PIN gesetzt</translation>
    </message>
    <message>
        <source>user PIN count low</source>
        <translation>Benutzer-PIN: wenige Versuche übrig</translation>
    </message>
    <message>
        <source>user PIN final try</source>
        <translation>Benutzer-PIN: letzter Versuch</translation>
    </message>
    <message>
        <source>user PIN to be changed</source>
        <translation>Benutzer-PIN muss geändert werden</translation>
    </message>
    <message>
        <source>no limit</source>
        <translation>unbegrenzt</translation>
    </message>
    <message>
        <source>What the card in a reader says of itself, without a log-in: its token information and flags, the tries its PINs have left (the card maker&apos;s module tells them), the mechanisms with their key sizes and the number of public objects.</source>
        <translation>Was die Karte in einem Leser ohne Anmeldung über sich sagt: ihre Token-Informationen und Flags, die verbleibenden Versuche ihrer PINs (das Modul des Kartenherstellers nennt sie), die Mechanismen mit ihren Schlüsselgrößen und die Zahl der öffentlichen Objekte.</translation>
    </message>
    <message>
        <source>Print one JSON object.</source>
        <translation>Ein JSON-Objekt ausgeben.</translation>
    </message>
    <message>
        <source>The card does not tell its token information (0x%1).</source>
        <translation>Die Karte nennt ihre Token-Informationen nicht (0x%1).</translation>
    </message>
    <message>
        <source>Reader</source>
        <translation>Leser</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Bezeichnung</translation>
    </message>
    <message>
        <source>Manufacturer</source>
        <translation>Hersteller</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>Hardware version</source>
        <translation>Hardware-Version</translation>
    </message>
    <message>
        <source>Firmware version</source>
        <translation>Firmware-Version</translation>
    </message>
    <message>
        <source>PIN length</source>
        <translation>PIN-Länge</translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation>%1 bis %2</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Flags</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>User PIN tries left</source>
        <translation>Verbleibende Versuche der Benutzer-PIN</translation>
    </message>
    <message>
        <source>SO PIN tries left</source>
        <translation>Verbleibende Versuche der SO-PIN</translation>
    </message>
    <message>
        <source>Public objects</source>
        <translation>Öffentliche Objekte</translation>
    </message>
    <message>
        <source>cannot be read</source>
        <translation>nicht lesbar</translation>
    </message>
    <message>
        <source>Mechanisms</source>
        <translation>Mechanismen</translation>
    </message>
    <message>
        <source>key size %1 to %2</source>
        <translation>Schlüsselgröße %1 bis %2</translation>
    </message>
    <message>
        <source>Issue the card to the inventory&apos;s holder ID, who holds no other active card.</source>
        <translation>Die Karte an den Inhaber ID des Bestands ausgeben, der keine andere aktive Karte hat.</translation>
    </message>
    <message>
        <source>With --holder: a temporary card beside the holder&apos;s own, expiring after DAYS days.</source>
        <translation>Mit --holder: eine befristete Karte neben der eigenen des Inhabers, die nach DAYS Tagen abläuft.</translation>
    </message>
    <message>
        <source>--holder takes a holder&apos;s id.</source>
        <translation>--holder braucht die ID eines Inhabers.</translation>
    </message>
    <message>
        <source>--temporary takes a number of days from 1 to %1.</source>
        <translation>--temporary braucht eine Anzahl Tage von 1 bis %1.</translation>
    </message>
    <message>
        <source>--temporary goes with --holder.</source>
        <translation>--temporary gehört zu --holder.</translation>
    </message>
    <message>
        <source>The request&apos;s subject, /CN=.../O=... or CN=...,O=...; {serial}, {label} and {reader} stand for the card&apos;s, {holder.id}, {holder.name}, {holder.email} and {holder.upn} for its holder&apos;s in the inventory.</source>
        <translation>Der Antragsteller des Antrags, /CN=.../O=... oder CN=...,O=...; {serial}, {label} und {reader} stehen für die Werte der Karte, {holder.id}, {holder.name}, {holder.email} und {holder.upn} für die ihres Inhabers im Bestand.</translation>
    </message>
    <message>
        <source>The subject, /CN=.../O=... or CN=...,O=...; {serial}, {label} and {reader} stand for the card&apos;s, {holder.id}, {holder.name}, {holder.email} and {holder.upn} for its holder&apos;s in the inventory.</source>
        <translation>Der Antragsteller, /CN=.../O=... oder CN=...,O=...; {serial}, {label} und {reader} stehen für die Werte der Karte, {holder.id}, {holder.name}, {holder.email} und {holder.upn} für die ihres Inhabers im Bestand.</translation>
    </message>
    <message>
        <source>The request&apos;s subject with --key; {serial}, {label} and {reader} stand for the card&apos;s, {holder.id}, {holder.name}, {holder.email} and {holder.upn} for its holder&apos;s (with --holders).</source>
        <translation>Der Antragsteller der Anforderung mit --key; {serial}, {label} und {reader} stehen für die Werte der Karte, {holder.id}, {holder.name}, {holder.email} und {holder.upn} für die ihres Inhabers (mit --holders).</translation>
    </message>
    <message>
        <source>Run CMD through /bin/sh with each request (PEM) on its input and NK_SERIAL, NK_READER, NK_PROFILE set (with --holders also NK_HOLDER_ID, NK_HOLDER_NAME, NK_HOLDER_EMAIL, NK_HOLDER_UPN); the certificate it prints goes onto the card.</source>
        <translation>CMD über /bin/sh mit jeder Anforderung (PEM) als Eingabe und gesetzten NK_SERIAL, NK_READER, NK_PROFILE (mit --holders auch NK_HOLDER_ID, NK_HOLDER_NAME, NK_HOLDER_EMAIL, NK_HOLDER_UPN) ausführen; das ausgegebene Zertifikat kommt auf die Karte.</translation>
    </message>
    <message>
        <source>Subject alternative names of the request: comma-separated email:ADDRESS, upn:NAME, dns:NAME and uri:URI; {holder.id}, {holder.name}, {holder.email} and {holder.upn} stand for the card&apos;s holder&apos;s in the inventory.</source>
        <translation>Alternative Antragstellernamen des Antrags: durch Kommas getrennt email:ADRESSE, upn:NAME, dns:NAME und uri:URI; {holder.id}, {holder.name}, {holder.email} und {holder.upn} stehen für die Werte des Inhabers der Karte im Bestand.</translation>
    </message>
    <message>
        <source>The holder %1 of %2: %3</source>
        <translation>Der Inhaber %1 aus %2: %3</translation>
    </message>
    <message>
        <source>left as it is: every holder of %1 holds an active card</source>
        <translation>unverändert gelassen: jeder Inhaber aus %1 hat eine aktive Karte</translation>
    </message>
    <message>
        <source>left as it is: the station was stopped while every other holder of %1 was being issued a card</source>
        <translation>unverändert gelassen: die Station wurde angehalten, während jeder andere Inhaber aus %1 eine Karte bekam</translation>
    </message>
    <message>
        <source>Every holder of %1 holds an active card: no card is issued.</source>
        <translation>Jeder Inhaber aus %1 hat eine aktive Karte: keine Karte wird ausgegeben.</translation>
    </message>
    <message>
        <source>The station stops: no card is issued without its record in the inventory %1.</source>
        <translation>Die Station hält an: keine Karte wird ohne ihren Eintrag im Bestand %1 ausgegeben.</translation>
    </message>
    <message>
        <source>Every holder of %1 holds an active card: the station ends.</source>
        <translation>Jeder Inhaber aus %1 hat eine aktive Karte: die Station endet.</translation>
    </message>
    <message>
        <source>it names no holder</source>
        <translation>sie nennt keinen Inhaber</translation>
    </message>
    <message>
        <source>%1 holders of %2 added to the inventory %3.</source>
        <translation>%1 Inhaber aus %2 in den Bestand %3 aufgenommen.</translation>
    </message>
    <message>
        <source>Issue each card to the next holder of FILE.csv (in the file&apos;s order) who holds no active card, and end once every one holds one; holders the inventory lacks are added to it first.</source>
        <translation>Jede Karte an den nächsten Inhaber aus FILE.csv (in der Reihenfolge der Datei) ausgeben, der keine aktive Karte hat, und enden, sobald jeder eine hat; Inhaber, die dem Bestand fehlen, werden zuerst aufgenommen.</translation>
    </message>
    <message>
        <source>--subject names the holder: give the holders with --holders.</source>
        <translation>--subject nennt den Inhaber: geben Sie die Inhaber mit --holders an.</translation>
    </message>
    <message>
        <source>--san names the holder: give the holders with --holders.</source>
        <translation>--san nennt den Inhaber: geben Sie die Inhaber mit --holders an.</translation>
    </message>
    <message>
        <source>Wipe the card in a reader, as the window&apos;s Wipe card does; the certificates of an active card are revoked.</source>
        <translation>Die Karte in einem Kartenleser löschen, wie Karte löschen im Fenster; die Zertifikate einer aktiven Karte werden widerrufen.</translation>
    </message>
    <message>
        <source>  revoked %1 (%2)</source>
        <translation>  widerrufen %1 (%2)</translation>
    </message>
    <message>
        <source>  pending revocation (%1)</source>
        <translation>  zum Widerruf vorgemerkt (%1)</translation>
    </message>
    <message>
        <source>Mark a card suspended, active, lost or retired: a suspended card becomes active again, any card may be lost or retired, a lost card found again is retired; nothing leaves lost or retired. A card marked lost or retired has its certificates revoked (keyCompromise for lost, cessationOfOperation for retired); without a revocation configured, or when one fails, they stay pending for inventory revoke-pending.</source>
        <translation>Eine Karte als suspended, active, lost oder retired kennzeichnen: eine gesperrte Karte wird wieder aktiv, jede Karte kann verloren oder ausgemustert werden, eine wiedergefundene verlorene Karte wird ausgemustert; aus lost oder retired führt nichts zurück. Die Zertifikate einer als lost oder retired gekennzeichneten Karte werden widerrufen (keyCompromise für lost, cessationOfOperation für retired); ohne eingerichteten Widerruf, oder wenn einer fehlschlägt, bleiben sie für inventory revoke-pending vorgemerkt.</translation>
    </message>
    <message>
        <source>--revoke-command and --revoke-cmp go with lost or retired.</source>
        <translation>--revoke-command und --revoke-cmp gehören zu lost oder retired.</translation>
    </message>
    <message>
        <source>Revoke the certificates pending revocation: of the card SERIAL, or of every card of the inventory; one that fails stays pending.</source>
        <translation>Die zum Widerruf vorgemerkten Zertifikate widerrufen: die der Karte SERIAL oder die jeder Karte des Inventars; eines, dessen Widerruf fehlschlägt, bleibt vorgemerkt.</translation>
    </message>
    <message>
        <source>inventory revoke-pending needs --revoke-command CMD, --revoke-cmp URL or the revoke-command key of nordkey-format.ini.</source>
        <translation>inventory revoke-pending braucht --revoke-command CMD, --revoke-cmp URL oder den Schlüssel revoke-command der nordkey-format.ini.</translation>
    </message>
    <message>
        <source>No certificate is pending revocation in the inventory %1.</source>
        <translation>Kein Zertifikat ist im Inventar %1 zum Widerruf vorgemerkt.</translation>
    </message>
    <message>
        <source>Revoke certificates through CMD, run by /bin/sh with the certificate (PEM) on its input and NK_CERT_SERIAL, NK_SERIAL and NK_REVOKE_REASON in its environment (default: the revoke-command key of nordkey-format.ini).</source>
        <translation>Zertifikate durch CMD widerrufen, ausgeführt von /bin/sh mit dem Zertifikat (PEM) auf der Eingabe und NK_CERT_SERIAL, NK_SERIAL und NK_REVOKE_REASON in der Umgebung (Vorgabe: der Schlüssel revoke-command der nordkey-format.ini).</translation>
    </message>
    <message>
        <source>Revoke certificates with a CMP revocation request to the CA at cmp://HOST:PORT/PATH, protected with --cmp-secret-file or --cmp-cert and --cmp-key.</source>
        <translation>Zertifikate mit einer CMP-Widerrufsanfrage an die CA unter cmp://HOST:PORT/PATH widerrufen, geschützt mit --cmp-secret-file oder --cmp-cert und --cmp-key.</translation>
    </message>
    <message>
        <source>--revoke-command and --revoke-cmp are two ways to revoke: give one.</source>
        <translation>--revoke-command und --revoke-cmp sind zwei Wege zum Widerruf: einen angeben.</translation>
    </message>
    <message>
        <source>--%1 goes with --revoke-cmp.</source>
        <translation>--%1 gehört zu --revoke-cmp.</translation>
    </message>
    <message>
        <source>--revoke-command needs a command.</source>
        <translation>--revoke-command braucht einen Befehl.</translation>
    </message>
    <message>
        <source>--revoke-cmp takes a cmp://HOST:PORT/PATH address.</source>
        <translation>--revoke-cmp nimmt eine Adresse cmp://HOST:PORT/PATH.</translation>
    </message>
    <message>
        <source>A revocation over CMP needs --cmp-secret-file FILE or --cmp-cert FILE --cmp-key FILE.</source>
        <translation>Ein Widerruf über CMP braucht --cmp-secret-file FILE oder --cmp-cert FILE --cmp-key FILE.</translation>
    </message>
    <message>
        <source>renew a key pair&apos;s certificate on the card with a new key pair</source>
        <translation>das Zertifikat eines Schlüsselpaars auf der Karte mit einem neuen Schlüsselpaar erneuern</translation>
    </message>
    <message>
        <source>Renew the certificate of a key pair on the card in a reader: a new key pair on the card, a request with the old certificate&apos;s subject and extensions, the certificate from a sign command or a CA written next to it, and only then the old key pair and certificate deleted. A failure leaves the old ones as they were.</source>
        <translation>Das Zertifikat eines Schlüsselpaars auf der Karte in einem Leser erneuern: ein neues Schlüsselpaar auf der Karte, ein Antrag mit dem Antragsteller und den Erweiterungen des alten Zertifikats, das Zertifikat eines Signierbefehls oder einer CA daneben geschrieben, und erst dann das alte Schlüsselpaar und Zertifikat gelöscht. Ein Fehler lässt die alten unverändert.</translation>
    </message>
    <message>
        <source>The key pair&apos;s id in hexadecimal, as objects prints it (else the card&apos;s one key pair with a certificate).</source>
        <translation>Die ID des Schlüsselpaars hexadezimal, wie objects sie ausgibt (sonst das eine Schlüsselpaar der Karte mit einem Zertifikat).</translation>
    </message>
    <message>
        <source>The new key pair&apos;s type: rsa2048, rsa3072, rsa4096, ec-p256 or ec-p384 (else the old one&apos;s).</source>
        <translation>Der Typ des neuen Schlüsselpaars: rsa2048, rsa3072, rsa4096, ec-p256 oder ec-p384 (sonst der des alten).</translation>
    </message>
    <message>
        <source>The new request&apos;s subject, /CN=.../O=... or CN=...,O=... (else the old certificate&apos;s); {serial}, {label} and {reader} stand for the card&apos;s, {holder.id}, {holder.name}, {holder.email} and {holder.upn} for its holder&apos;s in the inventory.</source>
        <translation>Der Antragsteller des neuen Antrags, /CN=.../O=... oder CN=...,O=... (sonst der des alten Zertifikats); {serial}, {label} und {reader} stehen für die Werte der Karte, {holder.id}, {holder.name}, {holder.email} und {holder.upn} für die ihres Inhabers im Bestand.</translation>
    </message>
    <message>
        <source>Run CMD through /bin/sh with the request (PEM) on its input and NK_SERIAL, NK_READER set; the certificate it prints goes onto the card.</source>
        <translation>CMD über /bin/sh ausführen, mit dem Antrag (PEM) auf seiner Eingabe und gesetzten NK_SERIAL, NK_READER; das Zertifikat, das er ausgibt, kommt auf die Karte.</translation>
    </message>
    <message>
        <source>Renew only a certificate that expires within N days (else say &quot;not due&quot; and leave the card as it is).</source>
        <translation>Nur ein Zertifikat erneuern, das innerhalb von N Tagen abläuft (sonst &quot;not due&quot; melden und die Karte lassen, wie sie ist).</translation>
    </message>
    <message>
        <source>The new certificate comes from a sign command or a CA: give --sign-command or --enroll, one of them.</source>
        <translation>Das neue Zertifikat kommt von einem Signierbefehl oder einer CA: geben Sie --sign-command oder --enroll an, eines von beiden.</translation>
    </message>
    <message>
        <source>--sign-timeout goes with --sign-command.</source>
        <translation>--sign-timeout gehört zu --sign-command.</translation>
    </message>
    <message>
        <source>--days-before needs a number of days, 0 or more.</source>
        <translation>--days-before braucht eine Anzahl Tage, 0 oder mehr.</translation>
    </message>
    <message>
        <source>not due: the certificate %1 of key pair %2 expires on %3, more than %4 days from now.</source>
        <translation>not due: das Zertifikat %1 des Schlüsselpaars %2 läuft am %3 ab, in mehr als %4 Tagen.</translation>
    </message>
    <message>
        <source>Not carried over from the old certificate: %1.</source>
        <translation>Nicht aus dem alten Zertifikat übernommen: %1.</translation>
    </message>
    <message>
        <source>renewed</source>
        <translation>erneuert</translation>
    </message>
    <message>
        <source>renewing</source>
        <translation>wird erneuert</translation>
    </message>
    <message>
        <source>#%1  %2  %3  %4: %5   [%6 personalized, %7 renewed, %8 skipped, %9 failed]</source>
        <translation>#%1  %2  %3  %4: %5   [%6 personalisiert, %7 erneuert, %8 übersprungen, %9 fehlgeschlagen]</translation>
    </message>
    <message>
        <source>Renew the certificate of a personalized card of the inventory that expires within --days-before days, with a new key pair, through --sign-command or --enroll, instead of skipping the card; any other personalized card is left as it is.</source>
        <translation>Das Zertifikat einer personalisierten Karte des Bestands, das innerhalb von --days-before Tagen abläuft, mit einem neuen Schlüsselpaar über --sign-command oder --enroll erneuern, statt die Karte zu überspringen; jede andere personalisierte Karte bleibt, wie sie ist.</translation>
    </message>
    <message>
        <source>With --renew: renew a certificate that expires within N days.</source>
        <translation>Mit --renew: ein Zertifikat erneuern, das innerhalb von N Tagen abläuft.</translation>
    </message>
    <message>
        <source>Missing option: --days-before N</source>
        <translation>Fehlende Option: --days-before N</translation>
    </message>
    <message>
        <source>--renew needs the CA: give --sign-command or --enroll.</source>
        <translation>--renew braucht die CA: geben Sie --sign-command oder --enroll an.</translation>
    </message>
    <message>
        <source>--renew and --wipe are two ways with a personalized card: give one.</source>
        <translation>--renew und --wipe sind zwei Wege mit einer personalisierten Karte: geben Sie einen an.</translation>
    </message>
    <message>
        <source>--days-before goes with --renew.</source>
        <translation>--days-before gehört zu --renew.</translation>
    </message>
    <message>
        <source>left as it is: %1</source>
        <translation>gelassen, wie sie ist: %1</translation>
    </message>
    <message>
        <source>the inventory does not hold the card</source>
        <translation>das Bestand enthält die Karte nicht</translation>
    </message>
    <message>
        <source>not due (its certificate %1 expires on %2)</source>
        <translation>not due (ihr Zertifikat %1 läuft am %2 ab)</translation>
    </message>
    <message>
        <source>due, but its PIN file %1 is not in %2: put it there to renew the card.</source>
        <translation>fällig, aber ihre PIN-Datei %1 ist nicht in %2: legen Sie sie dort ab, um die Karte zu erneuern.</translation>
    </message>
    <message>
        <source>due, but its user PIN is not at hand: give --pins with the folder that holds its PIN file %1.</source>
        <translation>fällig, aber ihre Benutzer-PIN liegt nicht vor: geben Sie --pins mit dem Ordner an, der ihre PIN-Datei %1 enthält.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The PIN does not comply with the complexity rules:</source>
        <translation>Die PIN entspricht nicht den Komplexitätsregeln:</translation>
    </message>
    <message>
        <source>Maximum length: %1 characters</source>
        <translation>Maximale Länge: %1 Zeichen</translation>
    </message>
    <message>
        <source>Minimum length: %1 characters</source>
        <translation>Minimale Länge: %1 Zeichen</translation>
    </message>
    <message>
        <source>Minimum Alphabetic: %1 characters</source>
        <translation>Mindestens Buchstaben: %1 Zeichen</translation>
    </message>
    <message>
        <source>Minimum Uppercase: %1 characters</source>
        <translation>Mindestens Großbuchstaben: %1 Zeichen</translation>
    </message>
    <message>
        <source>Minimum Digits: %1 characters</source>
        <translation>Mindestens Ziffern: %1 Zeichen</translation>
    </message>
    <message>
        <source>Minimum Non AlphaNumeric: %1 characters</source>
        <translation>Mindestens Sonderzeichen: %1 Zeichen</translation>
    </message>
    <message>
        <source>Maximum repeating characters: %1</source>
        <translation>Höchstens gleiche Zeichen hintereinander: %1</translation>
    </message>
    <message>
        <source>Maximum characters in a sequence: %1</source>
        <translation>Höchstens Zeichen in einer Folge: %1</translation>
    </message>
    <message>
        <source>Unknown error while checking PIN value</source>
        <translation>Unbekannter Fehler beim Prüfen der PIN</translation>
    </message>
    <message>
        <source>Failed to create Random PIN, please check that your complexity rules are logical</source>
        <translation>Es konnte keine zufällige PIN erzeugt werden. Bitte prüfen Sie, ob die Komplexitätsregeln erfüllbar sind</translation>
    </message>
    <message>
        <source>Random PIN value cannot be generated with the complexity rules on this profile </source>
        <translation>Mit den Komplexitätsregeln dieses Profils kann keine zufällige PIN erzeugt werden </translation>
    </message>
    <message>
        <source>The PIN folder %1 cannot be created: %2</source>
        <translation>Der PIN-Ordner %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>The PIN folder %1 cannot be opened: %2</source>
        <translation>Der PIN-Ordner %1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>The card has no serial number to name its PIN file.</source>
        <translation>Die Karte hat keine Seriennummer, nach der ihre PIN-Datei benannt werden kann.</translation>
    </message>
    <message>
        <source>The PIN file %1 cannot be created: %2</source>
        <translation>Die PIN-Datei %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>The PIN file %1 cannot be written: %2</source>
        <translation>Die PIN-Datei %1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>The PIN file %1 cannot be renamed %2: %3</source>
        <translation>Die PIN-Datei %1 kann nicht in %2 umbenannt werden: %3</translation>
    </message>
    <message>
        <source> [y/N] </source>
        <translation> [j/N] </translation>
    </message>
    <message>
        <source>The audit log %1 could not be written: %2</source>
        <translation>Das Prüfprotokoll %1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>The audit log could not be written.</source>
        <translation>Das Prüfprotokoll konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>not a regular file of yours</source>
        <translation>keine gewöhnliche Datei, die Ihnen gehört</translation>
    </message>
    <message>
        <source>y</source>
        <comment>the short Yes answer of [y/N]</comment>
        <translation>j</translation>
    </message>
    <message>
        <source>yes</source>
        <comment>the long Yes answer of [y/N]</comment>
        <translation>ja</translation>
    </message>
    <message>
        <source>The PIN folder %1 is a symbolic link; give the folder itself.</source>
        <translation>Der PIN-Ordner %1 ist ein symbolischer Link; geben Sie den Ordner selbst an.</translation>
    </message>
    <message>
        <source>The PIN folder %1 is not a folder.</source>
        <translation>Der PIN-Ordner %1 ist kein Ordner.</translation>
    </message>
    <message>
        <source>The PIN folder %1 belongs to another user; it must be yours.</source>
        <translation>Der PIN-Ordner %1 gehört einem anderen Benutzer; er muss Ihnen gehören.</translation>
    </message>
    <message>
        <source>The PIN folder %1 may be entered by others (mode %2); it must be closed to them (mode 0700).</source>
        <translation>Der PIN-Ordner %1 ist für andere zugänglich (Modus %2); er muss für sie gesperrt sein (Modus 0700).</translation>
    </message>
</context>
<context>
    <name>complexityRules</name>
    <message>
        <source>Complexity Rules</source>
        <translation>Komplexitätsregeln</translation>
    </message>
    <message>
        <source>PIN Rules</source>
        <translation>PIN-Regeln</translation>
    </message>
    <message>
        <source>Max Attempts</source>
        <translation>Max. Versuche</translation>
    </message>
    <message>
        <source>Max Unblocks</source>
        <translation>Max. Entsperren</translation>
    </message>
    <message>
        <source>Min Chars</source>
        <translation>Min. Zeichen</translation>
    </message>
    <message>
        <source>Max Chars</source>
        <translation>Max. Zeichen</translation>
    </message>
    <message>
        <source>Complexity</source>
        <translation>Komplexität</translation>
    </message>
    <message>
        <source>non AlphaNumeric</source>
        <translation>Sonderzeichen</translation>
    </message>
    <message>
        <source>Alphbetic</source>
        <translation>Buchstaben</translation>
    </message>
    <message>
        <source>Max sequence</source>
        <translation>Max. Folge</translation>
    </message>
    <message>
        <source>Upper case</source>
        <translation>Großbuchstaben</translation>
    </message>
    <message>
        <source>Numeric</source>
        <translation>Ziffern</translation>
    </message>
    <message>
        <source>Max repeating chars</source>
        <translation>Max. Wiederholung</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Festlegen</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>Unlimit</source>
        <translation>Unbegrenzt</translation>
    </message>
</context>
<context>
    <name>formatParams</name>
    <message>
        <source>Manage Profiles</source>
        <translation>Profile verwalten</translation>
    </message>
    <message>
        <source>Profile sections</source>
        <translation>Profilbereiche</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Card Info</source>
        <translation>Karteninformationen</translation>
    </message>
    <message>
        <source>Card label</source>
        <translation>Bezeichnung</translation>
    </message>
    <message>
        <source>change User PIN at first use</source>
        <translation>Benutzer-PIN bei erster Verwendung ändern</translation>
    </message>
    <message>
        <source>Must change user PIN after unlock</source>
        <translation>Benutzer-PIN nach Entsperren ändern</translation>
    </message>
    <message>
        <source>Stays valid for</source>
        <translation>Gültig für</translation>
    </message>
    <message>
        <source>Stays valid for, minutes</source>
        <translation>Gültig für, Minuten</translation>
    </message>
    <message>
        <source>Min</source>
        <translation>Min.</translation>
    </message>
    <message>
        <source>Expires after</source>
        <translation>Läuft ab nach</translation>
    </message>
    <message>
        <source>Expires after, days</source>
        <translation>Läuft ab nach, Tagen</translation>
    </message>
    <message>
        <source>Days</source>
        <translation>Tage</translation>
    </message>
    <message>
        <source>Remember last</source>
        <translation>Letzte merken</translation>
    </message>
    <message>
        <source>Remember last, PINs</source>
        <translation>Letzte merken, PINs</translation>
    </message>
    <message>
        <source>PINs</source>
        <translation>PINs</translation>
    </message>
    <message>
        <source>Profile name</source>
        <translation>Profilname</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>Benutzer-PIN</translation>
    </message>
    <message>
        <source>PIN policy</source>
        <translation>PIN-Richtlinie</translation>
    </message>
    <message>
        <source>User PIN complexity rules</source>
        <translation>Komplexitätsregeln der Benutzer-PIN</translation>
    </message>
    <message>
        <source>Complexity rules...</source>
        <translation>Komplexitätsregeln...</translation>
    </message>
    <message>
        <source>PIN Value</source>
        <translation>PIN-Wert</translation>
    </message>
    <message>
        <source>User PIN value</source>
        <translation>Wert der Benutzer-PIN</translation>
    </message>
    <message>
        <source>Admin PIN</source>
        <translation>Admin-PIN</translation>
    </message>
    <message>
        <source>Verification type</source>
        <translation>Prüfverfahren</translation>
    </message>
    <message>
        <source>Admin verification type</source>
        <translation>Prüfverfahren des Admins</translation>
    </message>
    <message>
        <source>Admin PIN complexity rules</source>
        <translation>Komplexitätsregeln der Admin-PIN</translation>
    </message>
    <message>
        <source>3Des key policy</source>
        <translation>3DES-Schlüssel</translation>
    </message>
    <message>
        <source>Use Admin Card</source>
        <translation>Admin-Karte verwenden</translation>
    </message>
    <message>
        <source>Use random diversification data</source>
        <translation>Zufällige Diversifizierungsdaten verwenden</translation>
    </message>
    <message>
        <source>Key value</source>
        <translation>Schlüssel</translation>
    </message>
    <message>
        <source>3DES key value</source>
        <translation>3DES-Schlüsselwert</translation>
    </message>
    <message>
        <source>Admin PIN value</source>
        <translation>Wert der Admin-PIN</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Manuell</translation>
    </message>
    <message>
        <source>Random</source>
        <translation>Zufällig</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>3Des Key</source>
        <translation>3DES-Schlüssel</translation>
    </message>
    <message>
        <source>Enter a profile name</source>
        <translation>Geben Sie einen Profilnamen ein</translation>
    </message>
    <message>
        <source>Enter a profile name without &quot;/&quot;</source>
        <translation>Geben Sie einen Profilnamen ohne &quot;/&quot; ein</translation>
    </message>
    <message>
        <source>cannot modify the default profile</source>
        <translation>Das Standardprofil kann nicht geändert werden</translation>
    </message>
    <message>
        <source>Replace existing profile?</source>
        <translation>Vorhandenes Profil ersetzen?</translation>
    </message>
    <message>
        <source>Enter a PIN history value</source>
        <translation>Geben Sie an, wie viele letzte PINs gemerkt werden</translation>
    </message>
    <message>
        <source>Enter a valid for time</source>
        <translation>Geben Sie eine Gültigkeitsdauer ein</translation>
    </message>
    <message>
        <source>Enter a expired after time</source>
        <translation>Geben Sie eine Ablauffrist ein</translation>
    </message>
    <message>
        <source>Enter a expired after time greater than 0</source>
        <translation>Geben Sie eine Ablauffrist größer als 0 ein</translation>
    </message>
    <message>
        <source>The AlphaNumeric and Non AlphaNumeric values exceed the User PIN length</source>
        <translation>Die Mindestzahlen alphanumerischer und nicht alphanumerischer Zeichen übersteigen die Länge der Benutzer-PIN</translation>
    </message>
    <message>
        <source>The User PIN minimal length should be less or equal to the maximal length</source>
        <translation>Die minimale Länge der Benutzer-PIN muss kleiner oder gleich der maximalen Länge sein</translation>
    </message>
    <message>
        <source>The Upper, Lower, Numeric and Non AlphaNumeric valuse exceeds the User PIN length</source>
        <translation>Die Mindestzahlen für Großbuchstaben, Kleinbuchstaben, Ziffern und Sonderzeichen übersteigen die Länge der Benutzer-PIN</translation>
    </message>
    <message>
        <source>The AlphaNumeric and Non AlphaNumeric valuse exceeds the Admin PIN length</source>
        <translation>Die Mindestzahlen alphanumerischer und nicht alphanumerischer Zeichen übersteigen die Länge der Admin-PIN</translation>
    </message>
    <message>
        <source>The Unblock PIN minimal length should be less or equal to the maximal length</source>
        <translation>Die minimale Länge der Entsperr-PIN muss kleiner oder gleich der maximalen Länge sein</translation>
    </message>
    <message>
        <source>The Upper, Lower, Numeric and Non AlphaNumeric valuse exceeds the Admin PIN length</source>
        <translation>Die Mindestzahlen für Großbuchstaben, Kleinbuchstaben, Ziffern und Sonderzeichen übersteigen die Länge der Admin-PIN</translation>
    </message>
    <message>
        <source>Enter a multiple of 8 Des key value</source>
        <translation>Geben Sie einen DES-Schlüssel ein, dessen Länge ein Vielfaches von 8 ist</translation>
    </message>
    <message>
        <source>User PIN source</source>
        <translation>Herkunft der Benutzer-PIN</translation>
    </message>
    <message>
        <source>Admin PIN source</source>
        <translation>Herkunft der Admin-PIN</translation>
    </message>
</context>
<context>
    <name>modifyAdmin</name>
    <message>
        <source>Card Settings</source>
        <translation>Karteneinstellungen</translation>
    </message>
    <message>
        <source>Card Info</source>
        <translation>Karteninformationen</translation>
    </message>
    <message>
        <source>Card label</source>
        <translation>Kartenbezeichnung</translation>
    </message>
    <message>
        <source>change User PIN at first use</source>
        <translation>PIN bei erster Verwendung ändern</translation>
    </message>
    <message>
        <source>Must change user PIN after unlock</source>
        <translation>Benutzer-PIN nach Entsperren ändern</translation>
    </message>
    <message>
        <source>Stays valid for</source>
        <translation>Gültig für</translation>
    </message>
    <message>
        <source>Stays valid for, minutes</source>
        <translation>Gültig für, Minuten</translation>
    </message>
    <message>
        <source>Expires after</source>
        <translation>Läuft ab nach</translation>
    </message>
    <message>
        <source>Expires after, days</source>
        <translation>Läuft ab nach, Tagen</translation>
    </message>
    <message>
        <source>Min</source>
        <translation>Min.</translation>
    </message>
    <message>
        <source>Days</source>
        <translation>Tage</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
    <message>
        <source>You cannot use non ASCII characters</source>
        <translation>Nur ASCII-Zeichen sind erlaubt</translation>
    </message>
    <message>
        <source>Enter a value in the &quot;Expired after&quot; field or uncheck this option</source>
        <translation>Geben Sie im Feld &quot;Läuft ab nach&quot; einen Wert ein oder schalten Sie diese Option aus</translation>
    </message>
    <message>
        <source>Enter a value in the &quot;Valid for&quot; field or uncheck this option</source>
        <translation>Geben Sie im Feld &quot;Gültig für&quot; einen Wert ein oder schalten Sie diese Option aus</translation>
    </message>
</context>
<context>
    <name>profiles</name>
    <message>
        <source>Profiles List</source>
        <translation>Profilliste</translation>
    </message>
    <message>
        <source>Profiles</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>New...</source>
        <translation>Neu...</translation>
    </message>
    <message>
        <source>Modify...</source>
        <translation>Ändern...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>cannot delete the default profile</source>
        <translation>Das Standardprofil kann nicht gelöscht werden</translation>
    </message>
</context>
<context>
    <name>resp</name>
    <message>
        <source>Get Response</source>
        <translation>Antwort eingeben</translation>
    </message>
    <message>
        <source>Enter response data for card labeled</source>
        <translation>Antwortdaten eingeben für die Karte mit der Bezeichnung</translation>
    </message>
    <message>
        <source>Challenge data</source>
        <translation>Challenge</translation>
    </message>
    <message>
        <source>Response data</source>
        <translation>Antwortdaten</translation>
    </message>
    <message>
        <source>Use Admin card</source>
        <translation>Admin-Karte</translation>
    </message>
    <message>
        <source>Use diversification data</source>
        <translation>Diversifizierung verwenden</translation>
    </message>
    <message>
        <source>Diversification data</source>
        <translation>Diversifizierungsdaten</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Enter response data for card labeled : %1</source>
        <translation>Antwortdaten eingeben für die Karte mit der Bezeichnung : %1</translation>
    </message>
    <message>
        <source>Enter a correct response data length</source>
        <translation>Die Antwortdaten haben nicht die richtige Länge</translation>
    </message>
</context>
<context>
    <name>setLabel</name>
    <message>
        <source>Set Label</source>
        <translation>Bezeichnung festlegen</translation>
    </message>
    <message>
        <source>New label</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Please enter the label value</source>
        <translation>Bitte geben Sie die Bezeichnung ein</translation>
    </message>
</context>
<context>
    <name>setPin</name>
    <message>
        <source>Set PIN Dialog</source>
        <translation>PIN festlegen</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>Benutzer-PIN</translation>
    </message>
    <message>
        <source>Confirm User PIN</source>
        <translation>Benutzer-PIN bestätigen</translation>
    </message>
    <message>
        <source>Confirm user PIN</source>
        <translation>Benutzer-PIN bestätigen</translation>
    </message>
    <message>
        <source>Admin</source>
        <translation>Admin</translation>
    </message>
    <message>
        <source>Admin PIN</source>
        <translation>Admin-PIN</translation>
    </message>
    <message>
        <source>Confirm Admin PIN</source>
        <translation>Admin-PIN bestätigen</translation>
    </message>
    <message>
        <source>Confirm admin PIN</source>
        <translation>Admin-PIN bestätigen</translation>
    </message>
    <message>
        <source>Backup warning</source>
        <translation>Hinweis zur Sicherung</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Festlegen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Set PIN</source>
        <translation>PIN festlegen</translation>
    </message>
    <message>
        <source>Please make sure to copy and backup the randomly generated User PIN in a safe place!</source>
        <translation>Bitte notieren Sie die zufällig erzeugte Benutzer-PIN und bewahren Sie sie an einem sicheren Ort auf!</translation>
    </message>
    <message>
        <source>Please make sure to copy and backup the randomly generated Admin PIN in a safe place!!</source>
        <translation>Bitte notieren Sie die zufällig erzeugte Admin-PIN und bewahren Sie sie an einem sicheren Ort auf!!</translation>
    </message>
    <message>
        <source>Please make sure to copy and backup the randomly generated User and Admin PIN in a safe place!</source>
        <translation>Bitte notieren Sie die zufällig erzeugte Benutzer- und Admin-PIN und bewahren Sie sie an einem sicheren Ort auf!</translation>
    </message>
    <message>
        <source>Rules for the user PIN</source>
        <translation>Regeln für die Benutzer-PIN</translation>
    </message>
    <message>
        <source>Please enter PIN and confirmation PIN values</source>
        <translation>Bitte geben Sie die PIN und ihre Bestätigung ein</translation>
    </message>
    <message>
        <source>Please enter the same values in PIN and confirmation PIN data fields!</source>
        <translation>Bitte geben Sie in die Felder PIN und Bestätigung denselben Wert ein!</translation>
    </message>
</context>
<context>
    <name>CCardObjects</name>
    <message>
        <source>The user PIN is wrong.</source>
        <translation>Die Benutzer-PIN ist falsch.</translation>
    </message>
    <message>
        <source>The user PIN is locked.</source>
        <translation>Die Benutzer-PIN ist gesperrt.</translation>
    </message>
    <message>
        <source>The log-in was cancelled.</source>
        <translation>Die Anmeldung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The card refused the user&apos;s log-in (0x%1).</source>
        <translation>Die Karte lehnte die Anmeldung des Benutzers ab (0x%1).</translation>
    </message>
    <message>
        <source>The card&apos;s module is not loaded.</source>
        <translation>Das Modul der Karte ist nicht geladen.</translation>
    </message>
    <message>
        <source>OpenSSL could not encode the request or certificate.</source>
        <translation>OpenSSL konnte den Antrag oder das Zertifikat nicht kodieren.</translation>
    </message>
    <message>
        <source>The card refused to %1 (%2).</source>
        <translation>Die Karte weigerte sich, %1 (%2).</translation>
    </message>
    <message>
        <source>The subject &quot;%1&quot; is not a name: write it as /CN=.../O=... or CN=...,O=....</source>
        <translation>Der Antragsteller „%1“ ist kein Name: Schreiben Sie ihn als /CN=.../O=... oder CN=...,O=....</translation>
    </message>
    <message>
        <source>The subject &quot;%1&quot; is not a valid name (field %2).</source>
        <translation>Der Antragsteller „%1“ ist kein gültiger Name (Feld %2).</translation>
    </message>
    <message>
        <source>The card does not offer %1 keys.</source>
        <translation>Die Karte bietet keine %1-Schlüssel an.</translation>
    </message>
    <message>
        <source>The card has too little free memory for the key pair.</source>
        <translation>Die Karte hat zu wenig freien Speicher für das Schlüsselpaar.</translation>
    </message>
    <message>
        <source>generate the key pair</source>
        <translation>das Schlüsselpaar zu erzeugen</translation>
    </message>
    <message>
        <source>name the key pair</source>
        <translation>das Schlüsselpaar zu benennen</translation>
    </message>
    <message>
        <source>The subject template has an unclosed placeholder.</source>
        <translation>Die Vorlage des Antragstellers enthält einen nicht geschlossenen Platzhalter.</translation>
    </message>
    <message>
        <source>The card shows its private keys only after the user&apos;s log-in.</source>
        <translation>Die Karte zeigt ihre privaten Schlüssel erst nach der Anmeldung des Benutzers.</translation>
    </message>
    <message>
        <source>The card holds no key pair with the id %1.</source>
        <translation>Die Karte enthält kein Schlüsselpaar mit der ID %1.</translation>
    </message>
    <message>
        <source>sign the request</source>
        <translation>den Antrag zu signieren</translation>
    </message>
    <message>
        <source>The card&apos;s signature on the request does not verify.</source>
        <translation>Die Signatur der Karte auf dem Antrag lässt sich nicht prüfen.</translation>
    </message>
    <message>
        <source>The file is not an X.509 certificate (PEM or DER).</source>
        <translation>Die Datei ist kein X.509-Zertifikat (PEM oder DER).</translation>
    </message>
    <message>
        <source>The certificate&apos;s public key matches no key pair on the card.</source>
        <translation>Der öffentliche Schlüssel des Zertifikats passt zu keinem Schlüsselpaar auf der Karte.</translation>
    </message>
    <message>
        <source>The certificate expired on %1.</source>
        <translation>Das Zertifikat ist am %1 abgelaufen.</translation>
    </message>
    <message>
        <source>The card has too little free memory for the certificate.</source>
        <translation>Die Karte hat zu wenig freien Speicher für das Zertifikat.</translation>
    </message>
    <message>
        <source>write the certificate</source>
        <translation>das Zertifikat zu schreiben</translation>
    </message>
    <message>
        <source>The card holds no certificate with the id %1.</source>
        <translation>Die Karte enthält kein Zertifikat mit der ID %1.</translation>
    </message>
    <message>
        <source>delete the key pair</source>
        <translation>das Schlüsselpaar zu löschen</translation>
    </message>
    <message>
        <source>The file is larger than 1 MiB: too large for a certificate.</source>
        <translation>Die Datei ist größer als 1 MiB: zu groß für ein Zertifikat.</translation>
    </message>
    <message>
        <source>The certificate is followed by %1 bytes that are not part of it.</source>
        <translation>Auf das Zertifikat folgen %1 Bytes, die nicht dazugehören.</translation>
    </message>
    <message>
        <source>The certificate&apos;s end of validity (notAfter) is not a valid time.</source>
        <translation>Das Ende der Gültigkeit des Zertifikats (notAfter) ist keine gültige Zeitangabe.</translation>
    </message>
    <message>
        <source>Certificate %1 of %2 in the file: %3</source>
        <translation>Zertifikat %1 von %2 in der Datei: %3</translation>
    </message>
    <message>
        <source>The certificate does not carry the key pair&apos;s public key.</source>
        <translation>Das Zertifikat enthält nicht den öffentlichen Schlüssel des Schlüsselpaars.</translation>
    </message>
    <message>
        <source>None of the %1 certificates carries the key pair&apos;s public key.</source>
        <translation>Keines der %1 Zertifikate enthält den öffentlichen Schlüssel des Schlüsselpaars.</translation>
    </message>
    <message>
        <source>%1 of the %2 certificates carry the key pair&apos;s public key: it is not clear which one is meant.</source>
        <translation>%1 der %2 Zertifikate enthalten den öffentlichen Schlüssel des Schlüsselpaars: Es ist nicht klar, welches gemeint ist.</translation>
    </message>
    <message>
        <source>None of the %1 certificates in the file matches a key pair on the card.</source>
        <translation>Keines der %1 Zertifikate in der Datei passt zu einem Schlüsselpaar auf der Karte.</translation>
    </message>
    <message>
        <source>%1 of the %2 certificates in the file match key pairs on the card: import each from a file of its own.</source>
        <translation>%1 der %2 Zertifikate in der Datei passen zu Schlüsselpaaren auf der Karte: Importieren Sie jedes aus einer eigenen Datei.</translation>
    </message>
    <message>
        <source>The card cannot decrypt with its RSA keys (C_Decrypt with CKM_RSA_PKCS), as SCEP needs to open the CA&apos;s answer.</source>
        <translation>Die Karte kann mit ihren RSA-Schlüsseln nicht entschlüsseln (C_Decrypt mit CKM_RSA_PKCS), wie es SCEP zum Öffnen der Antwort der CA braucht.</translation>
    </message>
    <message>
        <source>The subject template has an unknown placeholder {%1} (known: {serial}, {label}, {reader}, {holder.id}, {holder.name}, {holder.email}, {holder.upn}).</source>
        <translation>Die Vorlage des Antragstellers enthält einen unbekannten Platzhalter {%1} (bekannt: {serial}, {label}, {reader}, {holder.id}, {holder.name}, {holder.email}, {holder.upn}).</translation>
    </message>
    <message>
        <source>The subject template has a placeholder in the field name %1: placeholders stand in values only.</source>
        <translation>Die Vorlage des Antragstellers enthält einen Platzhalter im Feldnamen %1: Platzhalter stehen nur in Werten.</translation>
    </message>
</context>
<context>
    <name>CKeysDialog</name>
    <message>
        <source>Private key</source>
        <translation>Privater Schlüssel</translation>
    </message>
    <message>
        <source>Public key</source>
        <translation>Öffentlicher Schlüssel</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>Zertifikat</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Anderes</translation>
    </message>
    <message>
        <source>Keys and Certificates</source>
        <translation>Schlüssel und Zertifikate</translation>
    </message>
    <message>
        <source>Keys and certificates on the card</source>
        <translation>Schlüssel und Zertifikate auf der Karte</translation>
    </message>
    <message>
        <source>Object</source>
        <translation>Objekt</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>Schlüssel</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Bezeichnung</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Antragsteller</translation>
    </message>
    <message>
        <source>Valid until</source>
        <translation>Gültig bis</translation>
    </message>
    <message>
        <source>&amp;Generate key pair...</source>
        <translation>&amp;Schlüsselpaar erzeugen...</translation>
    </message>
    <message>
        <source>Create &amp;request...</source>
        <translation>&amp;Antrag erstellen...</translation>
    </message>
    <message>
        <source>&amp;Import certificate...</source>
        <translation>Zertifikat &amp;importieren...</translation>
    </message>
    <message>
        <source>E&amp;xport certificate...</source>
        <translation>Zertifikat e&amp;xportieren...</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>Keys and Certificates: %1</source>
        <translation>Schlüssel und Zertifikate: %1</translation>
    </message>
    <message>
        <source>Keys and Certificates: %1 (%2)</source>
        <translation>Schlüssel und Zertifikate: %1 (%2)</translation>
    </message>
    <message>
        <source>ID %1</source>
        <translation>ID %1</translation>
    </message>
    <message>
        <source>The card&apos;s objects cannot be read (0x%1).</source>
        <translation>Die Objekte der Karte können nicht gelesen werden (0x%1).</translation>
    </message>
    <message>
        <source>Error occurred while connecting to the card</source>
        <translation>Fehler beim Verbinden mit der Karte</translation>
    </message>
    <message>
        <source>The card offers no key type this tool makes.</source>
        <translation>Die Karte bietet keinen Schlüsseltyp an, den dieses Programm erzeugt.</translation>
    </message>
    <message>
        <source>Generate key pair</source>
        <translation>Schlüsselpaar erzeugen</translation>
    </message>
    <message>
        <source>Key type:</source>
        <translation>Schlüsseltyp:</translation>
    </message>
    <message>
        <source>Label:</source>
        <translation>Bezeichnung:</translation>
    </message>
    <message>
        <source>Save request</source>
        <translation>Antrag speichern</translation>
    </message>
    <message>
        <source>Certificate requests (*.csr *.pem)</source>
        <translation>Zertifikatsanträge (*.csr *.pem)</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Import certificate</source>
        <translation>Zertifikat importieren</translation>
    </message>
    <message>
        <source>Certificates (*.pem *.crt *.cer *.der)</source>
        <translation>Zertifikate (*.pem *.crt *.cer *.der)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>Export certificate</source>
        <translation>Zertifikat exportieren</translation>
    </message>
    <message>
        <source>Certificates (*.pem *.crt)</source>
        <translation>Zertifikate (*.pem *.crt)</translation>
    </message>
    <message>
        <source>Delete the key pair %1 and its certificates from the card? They cannot be brought back.</source>
        <translation>Das Schlüsselpaar %1 und seine Zertifikate von der Karte löschen? Sie lassen sich nicht wiederherstellen.</translation>
    </message>
    <message>
        <source>%1 exists already: it is never overwritten.</source>
        <translation>%1 existiert bereits: Die Datei wird nie überschrieben.</translation>
    </message>
    <message>
        <source>%1 Import it anyway?</source>
        <translation>%1 Trotzdem importieren?</translation>
    </message>
    <message>
        <source>Re&amp;new...</source>
        <translation>Er&amp;neuern...</translation>
    </message>
    <message>
        <source>Trusted the CA &quot;%1&quot; as the SCEP server at %2 presented it (SHA-256 %3).</source>
        <translation>Der CA &quot;%1&quot; vertraut, wie der SCEP-Server unter %2 sie vorlegte (SHA-256 %3).</translation>
    </message>
</context>
<context>
    <name>CNamedFile</name>
    <message>
        <source>it is not a regular file</source>
        <translation>sie ist keine gewöhnliche Datei</translation>
    </message>
</context>
<context>
    <name>CReaderLock</name>
    <message>
        <source>The lock folder %1 belongs to another user (%2), so the card operations of your processes cannot be kept apart there. Ask an administrator to remove it (rm -r %1), then try again.</source>
        <translation>Der Sperrordner %1 gehört einem anderen Benutzer (%2), daher können die Kartenvorgänge Ihrer Prozesse dort nicht voneinander getrennt werden. Bitten Sie einen Administrator, ihn zu entfernen (rm -r %1), und versuchen Sie es dann erneut.</translation>
    </message>
</context>
<context>
    <name>NkWindowLoader</name>
    <message>
        <source>The window cannot open: its library cannot be loaded: %1</source>
        <translation>Das Fenster kann nicht geöffnet werden: seine Bibliothek kann nicht geladen werden: %1</translation>
    </message>
</context>
<context>
    <name>CCardPKey</name>
    <message>
        <source>The card signs SHA-1 and SHA-2 digests only.</source>
        <translation>Die Karte signiert nur SHA-1- und SHA-2-Hashwerte.</translation>
    </message>
    <message>
        <source>The card&apos;s signature is not as long as its key.</source>
        <translation>Die Signatur der Karte ist nicht so lang wie ihr Schlüssel.</translation>
    </message>
    <message>
        <source>The card decrypts with PKCS #1 v1.5 padding only.</source>
        <translation>Die Karte entschlüsselt nur mit PKCS-#1-v1.5-Auffüllung.</translation>
    </message>
    <message>
        <source>The card&apos;s decryption gave more than the key can hold.</source>
        <translation>Die Entschlüsselung der Karte ergab mehr, als der Schlüssel fassen kann.</translation>
    </message>
    <message>
        <source>The card signs digests only (PKCS #1 v1.5).</source>
        <translation>Die Karte signiert nur Hashwerte (PKCS #1 v1.5).</translation>
    </message>
    <message>
        <source>The enrolment protocols need an RSA key on the card.</source>
        <translation>Die Zertifikatsprotokolle brauchen einen RSA-Schlüssel auf der Karte.</translation>
    </message>
    <message>
        <source>OpenSSL could not hold the card&apos;s key.</source>
        <translation>OpenSSL konnte den Schlüssel der Karte nicht aufnehmen.</translation>
    </message>
</context>
<context>
    <name>CCmpClient</name>
    <message>
        <source>OpenSSL could not set up the CMP exchange: %1.</source>
        <translation>OpenSSL konnte den CMP-Austausch nicht einrichten: %1.</translation>
    </message>
    <message>
        <source>A CMP exchange needs either a MAC secret or a client certificate and key.</source>
        <translation>Ein CMP-Austausch braucht entweder ein MAC-Geheimnis oder ein Client-Zertifikat mit Schlüssel.</translation>
    </message>
    <message>
        <source>OpenSSL could not take the MAC secret.</source>
        <translation>OpenSSL konnte das MAC-Geheimnis nicht übernehmen.</translation>
    </message>
    <message>
        <source>The CMP client certificate is not an X.509 certificate (PEM or DER).</source>
        <translation>Das CMP-Client-Zertifikat ist kein X.509-Zertifikat (PEM oder DER).</translation>
    </message>
    <message>
        <source>The CMP client key is not an unencrypted private key in PEM.</source>
        <translation>Der CMP-Client-Schlüssel ist kein unverschlüsselter privater Schlüssel in PEM.</translation>
    </message>
    <message>
        <source>The CMP client key does not belong to its certificate.</source>
        <translation>Der CMP-Client-Schlüssel gehört nicht zu seinem Zertifikat.</translation>
    </message>
    <message>
        <source>Signed CMP messages need the CA certificates that the server&apos;s signature chains to.</source>
        <translation>Signierte CMP-Nachrichten brauchen die CA-Zertifikate, auf die die Signatur des Servers zurückführt.</translation>
    </message>
    <message>
        <source>OpenSSL could not take the CMP client certificate: %1.</source>
        <translation>OpenSSL konnte das CMP-Client-Zertifikat nicht übernehmen: %1.</translation>
    </message>
    <message>
        <source>The trusted CA certificates hold no PEM certificate.</source>
        <translation>Die vertrauenswürdigen CA-Zertifikate enthalten kein PEM-Zertifikat.</translation>
    </message>
    <message>
        <source>OpenSSL could not take the trusted CA certificates.</source>
        <translation>OpenSSL konnte die vertrauenswürdigen CA-Zertifikate nicht übernehmen.</translation>
    </message>
    <message>
        <source>The answer of the CA at %1 does not verify with the MAC secret: the secret is not the one the CA holds (%2).</source>
        <translation>Die Antwort der CA unter %1 lässt sich mit dem MAC-Geheimnis nicht prüfen: Das Geheimnis ist nicht das der CA (%2).</translation>
    </message>
    <message>
        <source>The certificate the CA at %1 issued was not accepted: %2.</source>
        <translation>Das Zertifikat, das die CA unter %1 ausgestellt hat, wurde nicht angenommen: %2.</translation>
    </message>
    <message>
        <source>The CA at %1 refused: %2.</source>
        <translation>Die CA unter %1 lehnte ab: %2.</translation>
    </message>
    <message>
        <source>The CMP exchange with %1 failed: %2.</source>
        <translation>Der CMP-Austausch mit %1 ist fehlgeschlagen: %2.</translation>
    </message>
    <message>
        <source>The data is not a PKCS #10 request.</source>
        <translation>Die Daten sind kein PKCS-#10-Antrag.</translation>
    </message>
    <message>
        <source>The data is not an X.509 certificate (PEM or DER).</source>
        <translation>Die Daten sind kein X.509-Zertifikat (PEM oder DER).</translation>
    </message>
</context>
<context>
    <name>CEnrollHttp</name>
    <message>
        <source>The CA at %1 did not answer as expected: %2.</source>
        <translation>Die CA unter %1 antwortete nicht wie erwartet: %2.</translation>
    </message>
    <message>
        <source>The CA at %1 did not finish its answer within %2 seconds.</source>
        <translation>Die CA unter %1 hat ihre Antwort nicht binnen %2 Sekunden beendet.</translation>
    </message>
    <message>
        <source>The CA at %1 answered with more than %2 bytes.</source>
        <translation>Die CA unter %1 antwortete mit mehr als %2 Bytes.</translation>
    </message>
</context>
<context>
    <name>CEnrollUrl</name>
    <message>
        <source>The enrolment address &quot;%1&quot; is not a URL: write scep://HOST:PORT/PATH or cmp://HOST:PORT/PATH.</source>
        <translation>Die Zertifikatsadresse „%1“ ist keine URL: Schreiben Sie scep://HOST:PORT/PFAD oder cmp://HOST:PORT/PFAD.</translation>
    </message>
    <message>
        <source>The enrolment address &quot;%1&quot; has the scheme %2: use scep://, http:// or cmp:// (the CA is reached over plain HTTP).</source>
        <translation>Die Zertifikatsadresse „%1“ hat das Schema %2: Verwenden Sie scep://, http:// oder cmp:// (die CA wird über einfaches HTTP erreicht).</translation>
    </message>
    <message>
        <source>The enrolment address &quot;%1&quot; may hold no user name, password, query or fragment.</source>
        <translation>Die Zertifikatsadresse „%1“ darf keinen Benutzernamen, kein Passwort, keine Abfrage und kein Fragment enthalten.</translation>
    </message>
    <message>
        <source>The enrolment address &quot;%1&quot; names no host.</source>
        <translation>Die Zertifikatsadresse „%1“ nennt keinen Host.</translation>
    </message>
    <message>
        <source>The enrolment address &quot;%1&quot; has no valid port.</source>
        <translation>Die Zertifikatsadresse „%1“ hat keinen gültigen Port.</translation>
    </message>
</context>
<context>
    <name>CRequestExtensions</name>
    <message>
        <source>other name %1</source>
        <translation>anderer Name %1</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>directory name</source>
        <translation>Verzeichnisname</translation>
    </message>
    <message>
        <source>name of type %1</source>
        <translation>Name des Typs %1</translation>
    </message>
    <message>
        <source>The list &quot;%1&quot; has an empty entry.</source>
        <translation>Die Liste „%1“ hat einen leeren Eintrag.</translation>
    </message>
    <message>
        <source>The alternative name &quot;%1&quot; is not one of email:ADDRESS, upn:NAME, dns:NAME or uri:URI.</source>
        <translation>Der alternative Name „%1“ ist keiner von email:ADRESSE, upn:NAME, dns:NAME oder uri:URI.</translation>
    </message>
    <message>
        <source>The alternative name &quot;%1&quot; has an unclosed placeholder.</source>
        <translation>Der alternative Name „%1“ hat einen nicht geschlossenen Platzhalter.</translation>
    </message>
    <message>
        <source>The alternative name &quot;%1&quot; has no value.</source>
        <translation>Der alternative Name „%1“ hat keinen Wert.</translation>
    </message>
    <message>
        <source>The alternative name &quot;%1&quot; is not a valid %2.</source>
        <translation>Der alternative Name „%1“ ist kein gültiger %2-Name.</translation>
    </message>
    <message>
        <source>The extended key usage &quot;%1&quot; is not clientAuth, smartcardLogon, emailProtection, codeSigning or a dotted OID.</source>
        <translation>Die erweiterte Schlüsselverwendung „%1“ ist weder clientAuth, smartcardLogon, emailProtection, codeSigning noch eine OID in Punktschreibweise.</translation>
    </message>
    <message>
        <source>The key usage &quot;%1&quot; is not digitalSignature, keyEncipherment, keyAgreement or nonRepudiation.</source>
        <translation>Die Schlüsselverwendung „%1“ ist weder digitalSignature, keyEncipherment, keyAgreement noch nonRepudiation.</translation>
    </message>
    <message>
        <source>OpenSSL could not encode the request&apos;s extensions.</source>
        <translation>OpenSSL konnte die Erweiterungen des Antrags nicht kodieren.</translation>
    </message>
    <message>
        <source>The challenge password must be 1 to %1 characters of UTF-8 text.</source>
        <translation>Das Challenge-Passwort muss 1 bis %1 Zeichen UTF-8-Text umfassen.</translation>
    </message>
    <message>
        <source>The data is not an X.509 certificate (PEM or DER).</source>
        <translation>Die Daten sind kein X.509-Zertifikat (PEM oder DER).</translation>
    </message>
    <message>
        <source>The card&apos;s holder %1 has no value for {%2}.</source>
        <translation>Der Inhaber %1 der Karte hat keinen Wert für {%2}.</translation>
    </message>
    <message>
        <source>{%1} stands for the card&apos;s holder, and no holder is known for the card.</source>
        <translation>{%1} steht für den Inhaber der Karte, und für die Karte ist kein Inhaber bekannt.</translation>
    </message>
    <message>
        <source>The alternative names have an unknown placeholder {%1} (known: {holder.id}, {holder.name}, {holder.email}, {holder.upn}).</source>
        <translation>Die alternativen Namen enthalten einen unbekannten Platzhalter {%1} (bekannt: {holder.id}, {holder.name}, {holder.email}, {holder.upn}).</translation>
    </message>
</context>
<context>
    <name>CScepClient</name>
    <message>
        <source>The SCEP server at %1 gave no CA certificate.</source>
        <translation>Der SCEP-Server unter %1 lieferte kein CA-Zertifikat.</translation>
    </message>
    <message>
        <source>OpenSSL could not build the SCEP message: %1.</source>
        <translation>OpenSSL konnte die SCEP-Nachricht nicht bilden: %1.</translation>
    </message>
    <message>
        <source>The data is not a PKCS #10 request.</source>
        <translation>Die Daten sind kein PKCS-#10-Antrag.</translation>
    </message>
    <message>
        <source>The request is not for the card&apos;s key.</source>
        <translation>Der Antrag gilt nicht dem Schlüssel der Karte.</translation>
    </message>
    <message>
        <source>none</source>
        <translation>nichts</translation>
    </message>
    <message>
        <source>The SCEP server at %1 offers neither AES nor DES3 (it offers: %2).</source>
        <translation>Der SCEP-Server unter %1 bietet weder AES noch DES3 an (er bietet: %2).</translation>
    </message>
    <message>
        <source>The SCEP server at %1 offers no SHA-1 or SHA-2 digest (it offers: %2).</source>
        <translation>Der SCEP-Server unter %1 bietet keinen SHA-1- oder SHA-2-Hash an (er bietet: %2).</translation>
    </message>
    <message>
        <source>The SCEP server at %1 gave a CA certificate OpenSSL cannot read.</source>
        <translation>Der SCEP-Server unter %1 lieferte ein CA-Zertifikat, das OpenSSL nicht lesen kann.</translation>
    </message>
    <message>
        <source>The SCEP server at %1 gave a CA certificate other than the one expected (SHA-256 %2).</source>
        <translation>Der SCEP-Server unter %1 lieferte ein anderes CA-Zertifikat als das erwartete (SHA-256 %2).</translation>
    </message>
    <message>
        <source>The SCEP server at %1 gave an RA certificate that the expected CA did not issue.</source>
        <translation>Der SCEP-Server unter %1 lieferte ein RA-Zertifikat, das die erwartete CA nicht ausgestellt hat.</translation>
    </message>
    <message>
        <source>The system&apos;s random source failed.</source>
        <translation>Die Zufallsquelle des Systems hat versagt.</translation>
    </message>
    <message>
        <source>The card could not sign the SCEP certificate: %1.</source>
        <translation>Die Karte konnte das SCEP-Zertifikat nicht signieren: %1.</translation>
    </message>
    <message>
        <source>The card could not sign the SCEP message: %1.</source>
        <translation>Die Karte konnte die SCEP-Nachricht nicht signieren: %1.</translation>
    </message>
    <message>
        <source>The SCEP server at %1 answered with no signed message.</source>
        <translation>Der SCEP-Server unter %1 antwortete nicht mit einer signierten Nachricht.</translation>
    </message>
    <message>
        <source>The SCEP server&apos;s answer is not signed by its CA or RA certificate.</source>
        <translation>Die Antwort des SCEP-Servers ist nicht mit seinem CA- oder RA-Zertifikat signiert.</translation>
    </message>
    <message>
        <source>The SCEP server&apos;s answer is not for this request.</source>
        <translation>Die Antwort des SCEP-Servers gilt nicht diesem Antrag.</translation>
    </message>
    <message>
        <source>The SCEP server&apos;s answer does not carry this message&apos;s nonce: it may be a replay.</source>
        <translation>Die Antwort des SCEP-Servers trägt nicht die Nonce dieser Nachricht: Sie könnte wiedereingespielt sein.</translation>
    </message>
    <message>
        <source>The CA still holds the request after %1 polls (transaction %2).</source>
        <translation>Die CA hält den Antrag nach %1 Abfragen noch zurück (Transaktion %2).</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>kein Grund genannt</translation>
    </message>
    <message>
        <source>The CA refused the request (%1).</source>
        <translation>Die CA lehnte den Antrag ab (%1).</translation>
    </message>
    <message>
        <source>The SCEP server&apos;s answer has no valid status.</source>
        <translation>Die Antwort des SCEP-Servers hat keinen gültigen Status.</translation>
    </message>
    <message>
        <source>The SCEP server&apos;s answer holds no enveloped certificate.</source>
        <translation>Die Antwort des SCEP-Servers enthält kein verschlüsseltes Zertifikat.</translation>
    </message>
    <message>
        <source>The card could not open the CA&apos;s answer: %1.</source>
        <translation>Die Karte konnte die Antwort der CA nicht öffnen: %1.</translation>
    </message>
    <message>
        <source>The certificate the CA sent was not issued by its CA certificate.</source>
        <translation>Das Zertifikat, das die CA schickte, wurde nicht von ihrem CA-Zertifikat ausgestellt.</translation>
    </message>
    <message>
        <source>The CA&apos;s answer holds no certificate for the card&apos;s key.</source>
        <translation>Die Antwort der CA enthält kein Zertifikat für den Schlüssel der Karte.</translation>
    </message>
</context>
<context>
    <name>CSecretFile</name>
    <message>
        <source>The secret file %1 cannot be read: %2.</source>
        <translation>Die Geheimnisdatei %1 kann nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>The secret file %1 is not a regular file.</source>
        <translation>Die Geheimnisdatei %1 ist keine reguläre Datei.</translation>
    </message>
    <message>
        <source>The secret file %1 belongs to another user.</source>
        <translation>Die Geheimnisdatei %1 gehört einem anderen Benutzer.</translation>
    </message>
    <message>
        <source>Others may read or change the secret file %1 (mode %2): allow its owner alone (chmod 600).</source>
        <translation>Andere dürfen die Geheimnisdatei %1 lesen oder ändern (Modus %2): Erlauben Sie es nur ihrem Eigentümer (chmod 600).</translation>
    </message>
    <message>
        <source>The secret file %1 is larger than %2 bytes.</source>
        <translation>Die Geheimnisdatei %1 ist größer als %2 Bytes.</translation>
    </message>
    <message>
        <source>The secret file %1 is empty.</source>
        <translation>Die Geheimnisdatei %1 ist leer.</translation>
    </message>
</context>
<context>
    <name>NkInventory</name>
    <message>
        <source>line %1: %2</source>
        <translation>Zeile %1: %2</translation>
    </message>
    <message>
        <source>a quote inside a field that does not begin with one</source>
        <translation>ein Anführungszeichen in einem Feld, das nicht mit einem beginnt</translation>
    </message>
    <message>
        <source>text after the closing quote of a field</source>
        <translation>Text nach dem schließenden Anführungszeichen eines Felds</translation>
    </message>
    <message>
        <source>a quoted field that does not end</source>
        <translation>ein Feld in Anführungszeichen, das nicht endet</translation>
    </message>
    <message>
        <source>no header row</source>
        <translation>keine Kopfzeile</translation>
    </message>
    <message>
        <source>line 1: column %1 has no name</source>
        <translation>Zeile 1: Spalte %1 hat keinen Namen</translation>
    </message>
    <message>
        <source>line 1: the column %1 is named twice</source>
        <translation>Zeile 1: die Spalte %1 ist zweimal genannt</translation>
    </message>
    <message>
        <source>line 1: the header names no id column</source>
        <translation>Zeile 1: die Kopfzeile nennt keine Spalte id</translation>
    </message>
    <message>
        <source>%1 fields, the header has %2</source>
        <translation>%1 Felder, die Kopfzeile hat %2</translation>
    </message>
    <message>
        <source>no id</source>
        <translation>keine ID</translation>
    </message>
    <message>
        <source>the id %1 is on line %2 too</source>
        <translation>die ID %1 steht auch in Zeile %2</translation>
    </message>
    <message>
        <source>The inventory %1 could not be opened: %2</source>
        <translation>Der Bestand %1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>The inventory %1 could not be written: %2</source>
        <translation>Der Bestand %1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>The inventory %1 could not be read: %2</source>
        <translation>Der Bestand %1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>The holder %1 holds the active card %2 in the inventory %3: a second card is issued only when that one is lost, retired or suspended, or as a temporary card.</source>
        <translation>Der Inhaber %1 hat die aktive Karte %2 im Bestand %3: eine zweite Karte wird nur ausgegeben, wenn jene verloren, ausgemustert oder gesperrt ist, oder als befristete Karte.</translation>
    </message>
    <message>
        <source>The card %1 is %2 in the inventory %3: it is not issued again.</source>
        <translation>Die Karte %1 ist %2 im Bestand %3: sie wird nicht wieder ausgegeben.</translation>
    </message>
    <message>
        <source>The holder %1 is not in the inventory %2.</source>
        <translation>Der Inhaber %1 ist nicht im Bestand %2.</translation>
    </message>
    <message>
        <source>The inventory %1 holds no card %2.</source>
        <translation>Der Bestand %1 enthält keine Karte %2.</translation>
    </message>
    <message>
        <source>The card %1 is %2 already in the inventory %3.</source>
        <translation>Die Karte %1 ist schon %2 im Bestand %3.</translation>
    </message>
    <message>
        <source>The card %1 is %2 in the inventory %3: it cannot be marked %4.</source>
        <translation>Die Karte %1 ist %2 im Bestand %3: sie kann nicht als %4 gekennzeichnet werden.</translation>
    </message>
    <message>
        <source>a SQLite store is named sqlite:///PATH, with an absolute path</source>
        <translation>ein SQLite-Bestand heißt sqlite:///PFAD, mit einem absoluten Pfad</translation>
    </message>
    <message>
        <source>not a sqlite:///PATH or postgresql:// URL</source>
        <translation>keine URL sqlite:///PFAD oder postgresql://</translation>
    </message>
    <message>
        <source>it has schema version %1, and this Nordkey Format knows versions up to %2: use a newer Nordkey Format</source>
        <translation>er hat die Schemaversion %1, und dieses Nordkey Format kennt Versionen bis %2: ein neueres Nordkey Format verwenden</translation>
    </message>
    <message>
        <source>The inventory %1 holds no certificate %2 of the card %3.</source>
        <translation>Das Inventar %1 hat kein Zertifikat %2 der Karte %3.</translation>
    </message>
</context>
<context>
    <name>CCardEnrolment</name>
    <message>
        <source>The request is not for the key pair %1.</source>
        <translation>Der Antrag ist nicht für das Schlüsselpaar %1.</translation>
    </message>
    <message>
        <source>The CA at %1 sent a certificate that is not for the card&apos;s key: %2</source>
        <translation>Die CA unter %1 schickte ein Zertifikat, das nicht für den Schlüssel der Karte ist: %2</translation>
    </message>
</context>
<context>
    <name>CPkcs11CardKey</name>
    <message>
        <source>The card holds no private key with the id %1 (%2).</source>
        <translation>Die Karte enthält keinen privaten Schlüssel mit der ID %1 (%2).</translation>
    </message>
    <message>
        <source>The card&apos;s module offers no decryption (C_Decrypt).</source>
        <translation>Das Modul der Karte bietet keine Entschlüsselung (C_Decrypt).</translation>
    </message>
    <message>
        <source>The card refused to sign (%1).</source>
        <translation>Die Karte hat das Signieren verweigert (%1).</translation>
    </message>
    <message>
        <source>The card refused to decrypt (%1).</source>
        <translation>Die Karte hat das Entschlüsseln verweigert (%1).</translation>
    </message>
    <message>
        <source>The card signs SHA-1 and SHA-2 digests only.</source>
        <translation>Die Karte signiert nur SHA-1- und SHA-2-Hashwerte.</translation>
    </message>
</context>
<context>
    <name>CRequestDialog</name>
    <message>
        <source>Create request</source>
        <translation>Antrag erstellen</translation>
    </message>
    <message>
        <source>&amp;Subject ({serial}, {label} and {reader} stand for the card&apos;s):</source>
        <translation>An&amp;tragsteller ({serial}, {label} und {reader} stehen für die Werte der Karte):</translation>
    </message>
    <message>
        <source>Alternative &amp;names (email:, upn:, dns:, uri:):</source>
        <translation>Alternative &amp;Namen (email:, upn:, dns:, uri:):</translation>
    </message>
    <message>
        <source>&amp;Extended key usage:</source>
        <translation>&amp;Erweiterte Schlüsselverwendung:</translation>
    </message>
    <message>
        <source>&amp;Key usage:</source>
        <translation>&amp;Schlüsselverwendung:</translation>
    </message>
    <message>
        <source>C&amp;hallenge password (for a CA that asks for one):</source>
        <translation>C&amp;hallenge-Passwort (für eine CA, die eines verlangt):</translation>
    </message>
</context>
<context>
    <name>CInventoryRecorder</name>
    <message>
        <source>The card has no serial number: its %1 is missing from the inventory %2.</source>
        <translation>Die Karte hat keine Seriennummer: der Vorgang %1 fehlt im Bestand %2.</translation>
    </message>
    <message>
        <source>The card %1 is recorded in the inventory without its holder: %2</source>
        <translation>Die Karte %1 ist ohne ihren Inhaber im Bestand verzeichnet: %2</translation>
    </message>
    <message>
        <source>The card %1 is recorded in the inventory without its issue: %2</source>
        <translation>Die Karte %1 ist ohne ihre Ausgabe im Bestand verzeichnet: %2</translation>
    </message>
    <message>
        <source>The %1 of the card %2 is missing from the inventory: %3</source>
        <translation>Der Vorgang %1 der Karte %2 fehlt im Bestand: %3</translation>
    </message>
</context>
<context>
    <name>CInventoryView</name>
    <message>
        <source>blank</source>
        <translation>leer</translation>
    </message>
    <message>
        <source>active</source>
        <translation>aktiv</translation>
    </message>
    <message>
        <source>suspended</source>
        <translation>gesperrt</translation>
    </message>
    <message>
        <source>lost</source>
        <translation>verloren</translation>
    </message>
    <message>
        <source>retired</source>
        <translation>ausgemustert</translation>
    </message>
    <message>
        <source>incomplete</source>
        <translation>unvollständig</translation>
    </message>
    <message>
        <source>Inventory: %1</source>
        <translation>Bestand: %1</translation>
    </message>
    <message>
        <source>Reading the inventory...</source>
        <translation>Der Bestand wird gelesen ...</translation>
    </message>
</context>
<context>
    <name>CInventoryDialog</name>
    <message>
        <source>Inventory</source>
        <translation>Bestand</translation>
    </message>
    <message>
        <source>any</source>
        <translation>alle</translation>
    </message>
    <message>
        <source>E&amp;xpiring within</source>
        <translation>&amp;Läuft ab in</translation>
    </message>
    <message>
        <source>Days until a certificate or temporary card expires</source>
        <translation>Tage bis zum Ablauf eines Zertifikats oder einer befristeten Karte</translation>
    </message>
    <message>
        <source> days</source>
        <translation> Tagen</translation>
    </message>
    <message>
        <source>Cards of the inventory</source>
        <translation>Karten des Bestands</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Holder</source>
        <translation>Inhaber</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Certificate expires</source>
        <translation>Zertifikat läuft ab</translation>
    </message>
    <message>
        <source>Temporary until</source>
        <translation>Befristet bis</translation>
    </message>
    <message>
        <source>&amp;Export CSV...</source>
        <translation>CSV &amp;exportieren...</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>&amp;State:</source>
        <translation>&amp;Zustand:</translation>
    </message>
    <message>
        <source>&amp;Holder:</source>
        <translation>&amp;Inhaber:</translation>
    </message>
    <message>
        <source>Cards: %1</source>
        <translation>Karten: %1</translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>CSV exportieren</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <source>%1 is not a file.</source>
        <translation>%1 ist keine Datei.</translation>
    </message>
    <message>
        <source>%1 exists already. Replace it?</source>
        <translation>%1 gibt es schon. Ersetzen?</translation>
    </message>
    <message>
        <source>it is no regular file, nor a link to one</source>
        <translation>es ist weder eine reguläre Datei noch ein Verweis auf eine</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>%1 cards written to %2.</source>
        <translation>%1 Karten in %2 geschrieben.</translation>
    </message>
</context>
<context>
    <name>CCardRecordDialog</name>
    <message>
        <source>%1 (expired)</source>
        <translation>%1 (abgelaufen)</translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation>von %1 zu %2</translation>
    </message>
    <message>
        <source>Card Record: %1</source>
        <translation>Kartenakte: %1</translation>
    </message>
    <message>
        <source>Card</source>
        <translation>Karte</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Seriennummer:</translation>
    </message>
    <message>
        <source>State:</source>
        <translation>Zustand:</translation>
    </message>
    <message>
        <source>Holder:</source>
        <translation>Inhaber:</translation>
    </message>
    <message>
        <source>Issued:</source>
        <translation>Ausgegeben:</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>Modell:</translation>
    </message>
    <message>
        <source>Certificates of the card</source>
        <translation>Zertifikate der Karte</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Antragsteller</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Aussteller</translation>
    </message>
    <message>
        <source>Valid from</source>
        <translation>Gültig ab</translation>
    </message>
    <message>
        <source>Valid until</source>
        <translation>Gültig bis</translation>
    </message>
    <message>
        <source>Key ID</source>
        <translation>Schlüssel-ID</translation>
    </message>
    <message>
        <source>Removed</source>
        <translation>Entfernt</translation>
    </message>
    <message>
        <source>Cer&amp;tificates:</source>
        <translation>&amp;Zertifikate:</translation>
    </message>
    <message>
        <source>Key pairs of the card</source>
        <translation>Schlüsselpaare der Karte</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>Erzeugt</translation>
    </message>
    <message>
        <source>&amp;Key pairs:</source>
        <translation>&amp;Schlüsselpaare:</translation>
    </message>
    <message>
        <source>Events of the card, oldest first</source>
        <translation>Ereignisse der Karte, älteste zuerst</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Operation</source>
        <translation>Vorgang</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Grund</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Meldung</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>Rechner</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>&amp;Events:</source>
        <translation>&amp;Ereignisse:</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>%1, temporary until %2</source>
        <translation>%1, befristet bis %2</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keiner</translation>
    </message>
    <message>
        <source>not issued</source>
        <translation>nicht ausgegeben</translation>
    </message>
    <message>
        <source>%1 by %2 on %3</source>
        <translation>%1 von %2 auf %3</translation>
    </message>
    <message>
        <source>%1 by %2 on %3, station %4</source>
        <translation>%1 von %2 auf %3, Station %4</translation>
    </message>
</context>
<context>
    <name>CRevoker</name>
    <message>
        <source>%1 is no revocation reason.</source>
        <translation>%1 ist kein Widerrufsgrund.</translation>
    </message>
    <message>
        <source>The inventory holds no copy of the certificate %1, which a revocation over CMP sends.</source>
        <translation>Das Inventar hat keine Kopie des Zertifikats %1, die ein Widerruf über CMP sendet.</translation>
    </message>
    <message>
        <source>The revoke command cannot be started: %1</source>
        <translation>Der Widerrufsbefehl kann nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>The revoke command did not finish within %1 s.</source>
        <translation>Der Widerrufsbefehl ist nicht innerhalb von %1 s fertig geworden.</translation>
    </message>
    <message>
        <source>status %1</source>
        <translation>Status %1</translation>
    </message>
    <message>
        <source>killed by a signal</source>
        <translation>durch ein Signal beendet</translation>
    </message>
    <message>
        <source>The revoke command failed (%1).</source>
        <translation>Der Widerrufsbefehl ist fehlgeschlagen (%1).</translation>
    </message>
    <message>
        <source>The revoke command failed (%1): %2</source>
        <translation>Der Widerrufsbefehl ist fehlgeschlagen (%1): %2</translation>
    </message>
    <message>
        <source>The certificate %1 of the card %2 is revoked (%3).</source>
        <translation>Das Zertifikat %1 der Karte %2 ist widerrufen (%3).</translation>
    </message>
    <message>
        <source>The certificate %1 of the card %2 is not revoked and stays pending revocation (%3) for inventory revoke-pending: %4</source>
        <translation>Das Zertifikat %1 der Karte %2 ist nicht widerrufen und bleibt für inventory revoke-pending zum Widerruf vorgemerkt (%3): %4</translation>
    </message>
    <message>
        <source>The certificate %1 of the card %2 is pending revocation (%3): no revocation is configured; inventory revoke-pending revokes it.</source>
        <translation>Das Zertifikat %1 der Karte %2 ist zum Widerruf vorgemerkt (%3): kein Widerruf ist eingerichtet; inventory revoke-pending widerruft es.</translation>
    </message>
    <message>
        <source>The inventory did not record it: %1</source>
        <translation>Das Inventar hat es nicht festgehalten: %1</translation>
    </message>
</context>
</TS>
