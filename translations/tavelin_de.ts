<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>MainWindow</name>
    <message>
        <source>APPLICATION</source>
        <translation>ANWENDUNG</translation>
    </message>
    <message>
        <source>SW code:</source>
        <translation>SW-Code:</translation>
    </message>
    <message>
        <source>- - -</source>
        <translation>- - -</translation>
    </message>
    <message>
        <source>SW version:</source>
        <translation>SW-Version:</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Programmieren</translation>
    </message>
    <message>
        <source>Start Capture</source>
        <translation>Erfassung starten</translation>
    </message>
    <message>
        <source>Update File</source>
        <translation>Update-Datei</translation>
    </message>
    <message>
        <source>HW ID compatibility:</source>
        <translation>Kompatible HW-ID:</translation>
    </message>
    <message>
        <source>- - - </source>
        <translation>- - - </translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Öffnen...</translation>
    </message>
    <message>
        <source>0%</source>
        <translation>0%</translation>
    </message>
    <message>
        <source>Tavelin</source>
        <translation>Tavelin</translation>
    </message>
    <message>
        <source>Bitrate:</source>
        <translation>Bitrate:</translation>
    </message>
    <message>
        <source>Address claim:</source>
        <translation>Address claim:</translation>
    </message>
    <message>
        <source>Bus Status:</source>
        <translation>Busstatus:</translation>
    </message>
    <message>
        <source>BOOTLOADER</source>
        <translation>BOOTLOADER</translation>
    </message>
    <message>
        <source>Interface version:</source>
        <translation>Schnittst.-Version:</translation>
    </message>
    <message>
        <source>HW Version:</source>
        <translation>HW-Version:</translation>
    </message>
    <message>
        <source>HW ID:</source>
        <translation>HW-ID:</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Configure...</source>
        <translation>Konfigurieren...</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Interrupted run recorded</source>
        <translation>Abgebrochener Vorgang protokolliert</translation>
    </message>
    <message>
        <source>Invalid key file ignored</source>
        <translation>Ungültige Schlüsseldatei ignoriert</translation>
    </message>
    <message>
        <source>Working folder not writable</source>
        <translation>Arbeitsordner nicht beschreibbar</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>nicht verbunden</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Datei öffnen</translation>
    </message>
    <message>
        <source>Please turn the ECU off</source>
        <translation>Bitte das Steuergerät ausschalten</translation>
    </message>
    <message>
        <source>Waiting for communication...</source>
        <translation>Warten auf Kommunikation...</translation>
    </message>
    <message>
        <source>Please turn the ECU on...</source>
        <translation>Bitte das Steuergerät einschalten...</translation>
    </message>
    <message>
        <source>Stop Capture</source>
        <translation>Erfassung beenden</translation>
    </message>
    <message>
        <source>Bootloader active</source>
        <translation>Bootloader aktiv</translation>
    </message>
    <message>
        <source>Firmware update file (*.hx1)</source>
        <translation>Firmware-Update-Datei (*.hx1)</translation>
    </message>
    <message>
        <source>Opening file...</source>
        <translation>Datei wird geöffnet...</translation>
    </message>
    <message>
        <source>Loading file...</source>
        <translation>Datei wird geladen...</translation>
    </message>
    <message>
        <source>Unsigned: no key is trusted here (keys folder)</source>
        <translation>Nicht signiert: Hier ist kein Schlüssel vertrauenswürdig (Ordner keys)</translation>
    </message>
    <message>
        <source>Signed with the trusted key %1</source>
        <translation>Signiert mit dem vertrauenswürdigen Schlüssel %1</translation>
    </message>
    <message>
        <source>File successfully loaded</source>
        <translation>Datei erfolgreich geladen</translation>
    </message>
    <message>
        <source>More than one ECU is answering</source>
        <translation>Mehr als ein Steuergerät antwortet</translation>
    </message>
    <message>
        <source>Capture OK</source>
        <translation>Erfassung OK</translation>
    </message>
    <message>
        <source>Cannot open selected file</source>
        <translation>Datei kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>About %1 s left</source>
        <translation>Noch ca. %1 s</translation>
    </message>
    <message>
        <source>About %1 min %2 s left</source>
        <translation>Noch ca. %1 min %2 s</translation>
    </message>
    <message>
        <source>More than one ECU answered during the run: the result shown was not the ECU&apos;s own. Please check the bus and program the ECU again.</source>
        <translation>Während des Vorgangs hat mehr als ein Steuergerät geantwortet: Das angezeigte Ergebnis stammt nicht von diesem Steuergerät. Bitte den Bus prüfen und das Steuergerät erneut programmieren.</translation>
    </message>
    <message>
        <source>Operation aborted</source>
        <translation>Vorgang abgebrochen</translation>
    </message>
    <message>
        <source>Error during memory erase. Please turn off and on the ECU and try to repeat the procedure.</source>
        <translation>Fehler beim Löschen des Speichers. Bitte das Steuergerät aus- und wieder einschalten und den Vorgang wiederholen.</translation>
    </message>
    <message>
        <source>Timeout during memory erase. Please turn the ECU off and on and retry.</source>
        <translation>Zeitüberschreitung beim Löschen des Speichers. Bitte das Steuergerät aus- und wieder einschalten und erneut versuchen.</translation>
    </message>
    <message>
        <source>Checksum OK</source>
        <translation>Prüfsumme OK</translation>
    </message>
    <message>
        <source>Checksum error</source>
        <translation>Prüfsummenfehler</translation>
    </message>
    <message>
        <source>Security access completed</source>
        <translation>Sicherheitszugriff abgeschlossen</translation>
    </message>
    <message>
        <source>Programming session opened</source>
        <translation>Programmiersitzung geöffnet</translation>
    </message>
    <message>
        <source>Erasing memory...</source>
        <translation>Speicher wird gelöscht...</translation>
    </message>
    <message>
        <source>Memory erased</source>
        <translation>Speicher gelöscht</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Übertragung läuft...</translation>
    </message>
    <message>
        <source>Download completed</source>
        <translation>Übertragung abgeschlossen</translation>
    </message>
    <message>
        <source>Verifying checksum...</source>
        <translation>Prüfsumme wird geprüft...</translation>
    </message>
    <message>
        <source>Checksum not verified</source>
        <translation>Prüfsumme nicht bestätigt</translation>
    </message>
    <message>
        <source>Programming succeeded. Press OK to start the application.</source>
        <translation>Programmierung erfolgreich. Bitte OK drücken, um die Anwendung zu starten.</translation>
    </message>
    <message>
        <source>Timeout during checksum verification. Please turn the ECU off and on and retry.</source>
        <translation>Zeitüberschreitung bei der Prüfung der Prüfsumme. Bitte das Steuergerät aus- und wieder einschalten und erneut versuchen.</translation>
    </message>
    <message>
        <source>WARNING! Update failed. Please verify the update file and try again.</source>
        <translation>ACHTUNG! Update fehlgeschlagen. Bitte die Update-Datei prüfen und erneut versuchen.</translation>
    </message>
    <message>
        <source>Formato file non corretto</source>
        <translation>Dateiformat nicht korrekt</translation>
    </message>
    <message>
        <source>Uncorrect file format</source>
        <translation>Ungültiges Dateiformat</translation>
    </message>
    <message>
        <source>Critical error</source>
        <translation>Kritischer Fehler</translation>
    </message>
    <message>
        <source>Corrupted file</source>
        <translation>Beschädigte Datei</translation>
    </message>
    <message>
        <source>The update file is not signed. Only files signed with a trusted key can be loaded.</source>
        <translation>Die Update-Datei ist nicht signiert. Es können nur Dateien geladen werden, die mit einem vertrauenswürdigen Schlüssel signiert sind.</translation>
    </message>
    <message>
        <source>The update file is signed with a key that is not trusted here.</source>
        <translation>Die Update-Datei ist mit einem Schlüssel signiert, der hier nicht vertrauenswürdig ist.</translation>
    </message>
    <message>
        <source>The update file does not match its signature: it was changed after it was signed.</source>
        <translation>Die Update-Datei passt nicht zu ihrer Signatur: Sie wurde nach dem Signieren verändert.</translation>
    </message>
    <message>
        <source>The update file&apos;s signature line is not valid.</source>
        <translation>Die Signaturzeile der Update-Datei ist ungültig.</translation>
    </message>
    <message>
        <source>The update file holds no data to program.</source>
        <translation>Die Update-Datei enthält keine Daten zum Programmieren.</translation>
    </message>
    <message>
        <source>The update file holds a block of %1 bytes, longer than the ECU accepts (%2 bytes).</source>
        <translation>Die Update-Datei enthält einen Block mit %1 Byte, mehr als das Steuergerät annimmt (%2 Byte).</translation>
    </message>
</context>
<context>
    <name>TavelinFlash</name>
    <message>
        <source>CAN bus: OK again</source>
        <translation>CAN-Bus: wieder OK</translation>
    </message>
    <message>
        <source>CAN bus: %1 (the adapter is reset and opened again until it is OK)</source>
        <translation>CAN-Bus: %1 (der Adapter wird zurückgesetzt und neu geöffnet, bis der Bus wieder OK ist)</translation>
    </message>
    <message>
        <source>, about %1 left</source>
        <translation>, noch ca. %1</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>about %1 left</source>
        <translation>noch ca. %1</translation>
    </message>
    <message>
        <source>Standard output cannot be written (%1): the JSON lines stop; the run goes on and is recorded in history.csv</source>
        <translation>Die Standardausgabe ist nicht beschreibbar (%1): Die JSON-Zeilen enden hier; der Vorgang läuft weiter und wird in history.csv protokolliert</translation>
    </message>
    <message>
        <source>Ending the power-on command, still running: %1</source>
        <translation>Der Einschaltbefehl läuft noch und wird beendet: %1</translation>
    </message>
    <message>
        <source>Please turn the ECU off, then press Enter</source>
        <translation>Bitte das Steuergerät ausschalten, dann Enter drücken</translation>
    </message>
    <message>
        <source>Interrupted before the capture</source>
        <translation>Abgebrochen vor der Erfassung</translation>
    </message>
    <message>
        <source>No answer at the terminal (standard input ended)</source>
        <translation>Keine Antwort am Terminal (Standardeingabe beendet)</translation>
    </message>
    <message>
        <source>The ECU still answers.</source>
        <translation>Das Steuergerät antwortet noch.</translation>
    </message>
    <message>
        <source>Switching the ECU off: %1</source>
        <translation>Steuergerät wird ausgeschaltet: %1</translation>
    </message>
    <message>
        <source>Please remove the ECU or switch it off: the next one is awaited once this one no longer answers</source>
        <translation>Bitte das Steuergerät entfernen oder ausschalten: Das nächste wird erwartet, sobald dieses nicht mehr antwortet</translation>
    </message>
    <message>
        <source>Interrupted while waiting for the ECU&apos;s removal</source>
        <translation>Abgebrochen beim Warten auf das Entfernen des Steuergeräts</translation>
    </message>
    <message>
        <source>The ECU was not removed within %1 s</source>
        <translation>Das Steuergerät wurde nicht innerhalb von %1 s entfernt</translation>
    </message>
    <message>
        <source>Please turn the ECU on...</source>
        <translation>Bitte das Steuergerät einschalten...</translation>
    </message>
    <message>
        <source>The power-off command failed: %1</source>
        <translation>Ausschaltbefehl fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The ECU still answers after the power-off command: %1</source>
        <translation>Das Steuergerät antwortet nach dem Ausschaltbefehl noch: %1</translation>
    </message>
    <message>
        <source>Waiting for communication...</source>
        <translation>Warten auf Kommunikation...</translation>
    </message>
    <message>
        <source>Bus log: %1</source>
        <translation>Bus-Mitschnitt: %1</translation>
    </message>
    <message>
        <source>Interrupted during the capture</source>
        <translation>Abgebrochen während der Erfassung</translation>
    </message>
    <message>
        <source>No ECU answered within %1 s</source>
        <translation>Kein Steuergerät hat innerhalb von %1 s geantwortet</translation>
    </message>
    <message>
        <source>Switching the ECU on: %1</source>
        <translation>Steuergerät wird eingeschaltet: %1</translation>
    </message>
    <message>
        <source>The power-on command failed: %1</source>
        <translation>Einschaltbefehl fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The power-on command is still running; it is left to run until this ECU&apos;s result</source>
        <translation>Der Einschaltbefehl läuft noch; er läuft bis zum Ergebnis dieses Steuergeräts weiter</translation>
    </message>
    <message>
        <source>Bootloader active</source>
        <translation>Bootloader aktiv</translation>
    </message>
    <message>
        <source>Interrupted during the identification</source>
        <translation>Abgebrochen während der Identifikation</translation>
    </message>
    <message>
        <source>HW ID</source>
        <translation>HW-ID</translation>
    </message>
    <message>
        <source>HW version</source>
        <translation>HW-Version</translation>
    </message>
    <message>
        <source>Bootloader interface</source>
        <translation>Bootloader-Schnittstelle</translation>
    </message>
    <message>
        <source>Bootloader version</source>
        <translation>Bootloader-Version</translation>
    </message>
    <message>
        <source>SW ID</source>
        <translation>SW-ID</translation>
    </message>
    <message>
        <source>SW version</source>
        <translation>SW-Version</translation>
    </message>
    <message>
        <source>Block length</source>
        <translation>Blocklänge</translation>
    </message>
    <message>
        <source>More than one ECU is answering</source>
        <translation>Mehr als ein Steuergerät antwortet</translation>
    </message>
    <message>
        <source>The ECU did not tell its hardware id</source>
        <translation>Das Steuergerät hat seine Hardware-ID nicht gemeldet</translation>
    </message>
    <message>
        <source>The update file is for hardware id %1, not for this ECU (%2)</source>
        <translation>Die Update-Datei ist für Hardware-ID %1, nicht für dieses Steuergerät (%2)</translation>
    </message>
    <message>
        <source>File successfully loaded: %1 bytes in %2 blocks, %3</source>
        <translation>Datei erfolgreich geladen: %1 Byte in %2 Blöcken, %3</translation>
    </message>
    <message>
        <source>unsigned (no key is trusted here)</source>
        <translation>nicht signiert (hier ist kein Schlüssel vertrauenswürdig)</translation>
    </message>
    <message>
        <source>signed with trusted key %1</source>
        <translation>signiert mit dem vertrauenswürdigen Schlüssel %1</translation>
    </message>
    <message>
        <source>More than one ECU answered during the run: the result said above was not the ECU&apos;s own</source>
        <translation>Während des Vorgangs hat mehr als ein Steuergerät geantwortet: Das oben gemeldete Ergebnis stammt nicht von diesem Steuergerät</translation>
    </message>
    <message>
        <source>-- ECU %1</source>
        <translation>-- Steuergerät %1</translation>
    </message>
    <message>
        <source>The series ends: the power command does not work</source>
        <translation>Serie beendet: Der Ein-/Ausschaltbefehl funktioniert nicht</translation>
    </message>
    <message>
        <source>The series ends: standard input ended</source>
        <translation>Serie beendet: Standardeingabe beendet</translation>
    </message>
    <message>
        <source>The series ends: no ECU in %1 passes in a row</source>
        <translation>Serie beendet: %1 Durchgänge in Folge ohne Steuergerät</translation>
    </message>
    <message>
        <source>The series ends: its standard output is closed</source>
        <translation>Serie beendet: Die Standardausgabe ist geschlossen</translation>
    </message>
    <message>
        <source>%1 ECUs: %2</source>
        <translation>%1 Steuergeräte: %2</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>The run of %1 (ECU 0x%2, HW ID %3, %4) ended without its history line: recorded in history.csv as &quot;%5&quot; (%6 bytes acknowledged)</source>
        <translation>Der Vorgang vom %1 (Steuergerät 0x%2, HW-ID %3, %4) endete ohne Verlaufszeile: in history.csv als &quot;%5&quot; protokolliert (%6 Byte bestätigt)</translation>
    </message>
    <message>
        <source>Update files: no key is trusted here (keys/*.pub); files load unsigned</source>
        <translation>Update-Dateien: Hier ist kein Schlüssel vertrauenswürdig (keys/*.pub); Dateien werden ohne Signatur geladen</translation>
    </message>
    <message>
        <source>Update files: only those signed with a trusted key are loaded (%1)</source>
        <translation>Update-Dateien: Nur mit einem vertrauenswürdigen Schlüssel signierte Dateien werden geladen (%1)</translation>
    </message>
    <message>
        <source>--channel chooses the adapter on Windows; here TAVELIN_BUS names the bus</source>
        <translation>--channel wählt den Adapter unter Windows; hier legt TAVELIN_BUS den Bus fest</translation>
    </message>
    <message>
        <source>Cannot connect to the CAN adapter at %1 kbit/s</source>
        <translation>Keine Verbindung zum CAN-Adapter mit %1 kbit/s möglich</translation>
    </message>
    <message>
        <source>adapter library: %1 (API version %2)</source>
        <translation>Adapter-Bibliothek: %1 (API-Version %2)</translation>
    </message>
    <message>
        <source>not found</source>
        <translation>nicht gefunden</translation>
    </message>
    <message>
        <source>not reported</source>
        <translation>nicht gemeldet</translation>
    </message>
    <message>
        <source>channel: connected at %1 kbit/s, bus state %2%3</source>
        <translation>Kanal: verbunden mit %1 kbit/s, Busstatus %2%3</translation>
    </message>
    <message>
        <source> (not OK)</source>
        <translation> (nicht OK)</translation>
    </message>
    <message>
        <source>channel: cannot connect at %1 kbit/s (adapter missing, in use, or the bus unreachable)</source>
        <translation>Kanal: keine Verbindung mit %1 kbit/s möglich (Adapter fehlt oder ist belegt, oder der Bus ist nicht erreichbar)</translation>
    </message>
    <message>
        <source>timer: a 1 ms sleep takes %1 ms on average, %2 ms at most%3</source>
        <translation>Timer: eine Wartezeit von 1 ms dauert im Mittel %1 ms, höchstens %2 ms%3</translation>
    </message>
    <message>
        <source> (too coarse for short block intervals)</source>
        <translation> (zu grob für kurze Blockabstände)</translation>
    </message>
    <message>
        <source>working folder: %1 writable</source>
        <translation>Arbeitsordner: %1 beschreibbar</translation>
    </message>
    <message>
        <source>working folder: NOT writable: %1</source>
        <translation>Arbeitsordner: NICHT beschreibbar: %1</translation>
    </message>
    <message>
        <source>all well</source>
        <translation>alles in Ordnung</translation>
    </message>
    <message>
        <source>something needs attention (see above)</source>
        <translation>nicht alles in Ordnung (siehe oben)</translation>
    </message>
</context>
</TS>
