<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>MainWindow</name>
    <message>
        <source>APPLICATION</source>
        <translation>APPLICAZIONE</translation>
    </message>
    <message>
        <source>SW code:</source>
        <translation>Codice SW:</translation>
    </message>
    <message>
        <source>- - -</source>
        <translation>- - -</translation>
    </message>
    <message>
        <source>SW version:</source>
        <translation>Vers. SW:</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Programma</translation>
    </message>
    <message>
        <source>Start Capture</source>
        <translation>Avvia aggancio</translation>
    </message>
    <message>
        <source>Update File</source>
        <translation>File di aggiornamento</translation>
    </message>
    <message>
        <source>HW ID compatibility:</source>
        <translation>ID HW compatibile:</translation>
    </message>
    <message>
        <source>- - - </source>
        <translation>- - - </translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Sfoglia...</translation>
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
        <translation>Stato bus:</translation>
    </message>
    <message>
        <source>BOOTLOADER</source>
        <translation>BOOTLOADER</translation>
    </message>
    <message>
        <source>Interface version:</source>
        <translation>Vers. interfaccia:</translation>
    </message>
    <message>
        <source>HW Version:</source>
        <translation>Vers. HW:</translation>
    </message>
    <message>
        <source>HW ID:</source>
        <translation>ID HW:</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Connessione</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Configure...</source>
        <translation>Configura...</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connetti</translation>
    </message>
    <message>
        <source>Interrupted run recorded</source>
        <translation>Programmazione interrotta registrata</translation>
    </message>
    <message>
        <source>Invalid key file ignored</source>
        <translation>File chiave non valido ignorato</translation>
    </message>
    <message>
        <source>Working folder not writable</source>
        <translation>Cartella di lavoro non scrivibile</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>non connesso</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Apri file</translation>
    </message>
    <message>
        <source>Please turn the ECU off</source>
        <translation>Spegnere la centralina</translation>
    </message>
    <message>
        <source>Waiting for communication...</source>
        <translation>In attesa di comunicazione...</translation>
    </message>
    <message>
        <source>Please turn the ECU on...</source>
        <translation>Accendere la centralina...</translation>
    </message>
    <message>
        <source>Stop Capture</source>
        <translation>Ferma aggancio</translation>
    </message>
    <message>
        <source>Bootloader active</source>
        <translation>Bootloader attivo</translation>
    </message>
    <message>
        <source>Firmware update file (*.hx1)</source>
        <translation>File di aggiornamento firmware (*.hx1)</translation>
    </message>
    <message>
        <source>Opening file...</source>
        <translation>Apertura file...</translation>
    </message>
    <message>
        <source>Loading file...</source>
        <translation>Caricamento file...</translation>
    </message>
    <message>
        <source>Unsigned: no key is trusted here (keys folder)</source>
        <translation>Non firmato: qui nessuna chiave è attendibile (cartella keys)</translation>
    </message>
    <message>
        <source>Signed with the trusted key %1</source>
        <translation>Firmato con la chiave attendibile %1</translation>
    </message>
    <message>
        <source>File successfully loaded</source>
        <translation>File caricato correttamente</translation>
    </message>
    <message>
        <source>More than one ECU is answering</source>
        <translation>Più di una centralina risponde</translation>
    </message>
    <message>
        <source>Capture OK</source>
        <translation>Aggancio OK</translation>
    </message>
    <message>
        <source>Cannot open selected file</source>
        <translation>Impossibile aprire il file selezionato</translation>
    </message>
    <message>
        <source>About %1 s left</source>
        <translation>Ancora circa %1 s</translation>
    </message>
    <message>
        <source>About %1 min %2 s left</source>
        <translation>Ancora circa %1 min %2 s</translation>
    </message>
    <message>
        <source>More than one ECU answered during the run: the result shown was not the ECU&apos;s own. Please check the bus and program the ECU again.</source>
        <translation>Durante la programmazione ha risposto più di una centralina: il risultato mostrato non proviene da questa centralina. Controllare il bus e programmare di nuovo la centralina.</translation>
    </message>
    <message>
        <source>Operation aborted</source>
        <translation>Operazione interrotta</translation>
    </message>
    <message>
        <source>Error during memory erase. Please turn off and on the ECU and try to repeat the procedure.</source>
        <translation>Errore durante la cancellazione della memoria. Spegnere e riaccendere la centralina e ripetere la procedura.</translation>
    </message>
    <message>
        <source>Timeout during memory erase. Please turn the ECU off and on and retry.</source>
        <translation>Timeout durante la cancellazione della memoria. Spegnere e riaccendere la centralina e riprovare.</translation>
    </message>
    <message>
        <source>Checksum OK</source>
        <translation>Checksum OK</translation>
    </message>
    <message>
        <source>Checksum error</source>
        <translation>Errore checksum</translation>
    </message>
    <message>
        <source>Security access completed</source>
        <translation>Accesso di sicurezza completato</translation>
    </message>
    <message>
        <source>Programming session opened</source>
        <translation>Sessione di programmazione aperta</translation>
    </message>
    <message>
        <source>Erasing memory...</source>
        <translation>Cancellazione memoria...</translation>
    </message>
    <message>
        <source>Memory erased</source>
        <translation>Memoria cancellata</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Trasferimento in corso...</translation>
    </message>
    <message>
        <source>Download completed</source>
        <translation>Trasferimento completato</translation>
    </message>
    <message>
        <source>Verifying checksum...</source>
        <translation>Verifica checksum...</translation>
    </message>
    <message>
        <source>Checksum not verified</source>
        <translation>Checksum non verificato</translation>
    </message>
    <message>
        <source>Programming succeeded. Press OK to start the application.</source>
        <translation>Programmazione riuscita. Premere OK per avviare l&apos;applicazione.</translation>
    </message>
    <message>
        <source>Timeout during checksum verification. Please turn the ECU off and on and retry.</source>
        <translation>Timeout durante la verifica del checksum. Spegnere e riaccendere la centralina e riprovare.</translation>
    </message>
    <message>
        <source>WARNING! Update failed. Please verify the update file and try again.</source>
        <translation>ATTENZIONE! Aggiornamento non riuscito. Verificare il file di aggiornamento e riprovare.</translation>
    </message>
    <message>
        <source>Formato file non corretto</source>
        <translation>Formato file non corretto</translation>
    </message>
    <message>
        <source>Uncorrect file format</source>
        <translation>Formato file non valido</translation>
    </message>
    <message>
        <source>Critical error</source>
        <translation>Errore critico</translation>
    </message>
    <message>
        <source>Corrupted file</source>
        <translation>File danneggiato</translation>
    </message>
    <message>
        <source>The update file is not signed. Only files signed with a trusted key can be loaded.</source>
        <translation>Il file di aggiornamento non è firmato. Si possono caricare solo file firmati con una chiave attendibile.</translation>
    </message>
    <message>
        <source>The update file is signed with a key that is not trusted here.</source>
        <translation>Il file di aggiornamento è firmato con una chiave che qui non è attendibile.</translation>
    </message>
    <message>
        <source>The update file does not match its signature: it was changed after it was signed.</source>
        <translation>Il file di aggiornamento non corrisponde alla sua firma: è stato modificato dopo la firma.</translation>
    </message>
    <message>
        <source>The update file&apos;s signature line is not valid.</source>
        <translation>La riga di firma del file di aggiornamento non è valida.</translation>
    </message>
    <message>
        <source>The update file holds no data to program.</source>
        <translation>Il file di aggiornamento non contiene dati da programmare.</translation>
    </message>
    <message>
        <source>The update file holds a block of %1 bytes, longer than the ECU accepts (%2 bytes).</source>
        <translation>Il file di aggiornamento contiene un blocco di %1 byte, più lungo di quanto accetta la centralina (%2 byte).</translation>
    </message>
</context>
<context>
    <name>TavelinFlash</name>
    <message>
        <source>CAN bus: OK again</source>
        <translation>Bus CAN: di nuovo OK</translation>
    </message>
    <message>
        <source>CAN bus: %1 (the adapter is reset and opened again until it is OK)</source>
        <translation>Bus CAN: %1 (l&apos;adattatore viene reinizializzato e riaperto finché il bus non torna OK)</translation>
    </message>
    <message>
        <source>, about %1 left</source>
        <translation>, ancora circa %1</translation>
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
        <translation>ancora circa %1</translation>
    </message>
    <message>
        <source>Standard output cannot be written (%1): the JSON lines stop; the run goes on and is recorded in history.csv</source>
        <translation>Impossibile scrivere sullo standard output (%1): le righe JSON si interrompono; la programmazione prosegue e viene registrata in history.csv</translation>
    </message>
    <message>
        <source>Ending the power-on command, still running: %1</source>
        <translation>Il comando di accensione è ancora in esecuzione e viene terminato: %1</translation>
    </message>
    <message>
        <source>Please turn the ECU off, then press Enter</source>
        <translation>Spegnere la centralina, poi premere Invio</translation>
    </message>
    <message>
        <source>Interrupted before the capture</source>
        <translation>Interrotto prima dell&apos;aggancio</translation>
    </message>
    <message>
        <source>No answer at the terminal (standard input ended)</source>
        <translation>Nessuna risposta dal terminale (standard input terminato)</translation>
    </message>
    <message>
        <source>The ECU still answers.</source>
        <translation>La centralina risponde ancora.</translation>
    </message>
    <message>
        <source>Switching the ECU off: %1</source>
        <translation>Spegnimento della centralina: %1</translation>
    </message>
    <message>
        <source>Please remove the ECU or switch it off: the next one is awaited once this one no longer answers</source>
        <translation>Rimuovere o spegnere la centralina: si attende la successiva quando questa non risponde più</translation>
    </message>
    <message>
        <source>Interrupted while waiting for the ECU&apos;s removal</source>
        <translation>Interrotto durante l&apos;attesa della rimozione della centralina</translation>
    </message>
    <message>
        <source>The ECU was not removed within %1 s</source>
        <translation>La centralina non è stata rimossa entro %1 s</translation>
    </message>
    <message>
        <source>Please turn the ECU on...</source>
        <translation>Accendere la centralina...</translation>
    </message>
    <message>
        <source>The power-off command failed: %1</source>
        <translation>Comando di spegnimento non riuscito: %1</translation>
    </message>
    <message>
        <source>The ECU still answers after the power-off command: %1</source>
        <translation>La centralina risponde ancora dopo il comando di spegnimento: %1</translation>
    </message>
    <message>
        <source>Waiting for communication...</source>
        <translation>In attesa di comunicazione...</translation>
    </message>
    <message>
        <source>Bus log: %1</source>
        <translation>Log del bus: %1</translation>
    </message>
    <message>
        <source>Interrupted during the capture</source>
        <translation>Interrotto durante l&apos;aggancio</translation>
    </message>
    <message>
        <source>No ECU answered within %1 s</source>
        <translation>Nessuna centralina ha risposto entro %1 s</translation>
    </message>
    <message>
        <source>Switching the ECU on: %1</source>
        <translation>Accensione della centralina: %1</translation>
    </message>
    <message>
        <source>The power-on command failed: %1</source>
        <translation>Comando di accensione non riuscito: %1</translation>
    </message>
    <message>
        <source>The power-on command is still running; it is left to run until this ECU&apos;s result</source>
        <translation>Il comando di accensione è ancora in esecuzione; resta attivo fino all&apos;esito di questa centralina</translation>
    </message>
    <message>
        <source>Bootloader active</source>
        <translation>Bootloader attivo</translation>
    </message>
    <message>
        <source>Interrupted during the identification</source>
        <translation>Interrotto durante l&apos;identificazione</translation>
    </message>
    <message>
        <source>HW ID</source>
        <translation>ID HW</translation>
    </message>
    <message>
        <source>HW version</source>
        <translation>Versione HW</translation>
    </message>
    <message>
        <source>Bootloader interface</source>
        <translation>Interfaccia bootloader</translation>
    </message>
    <message>
        <source>Bootloader version</source>
        <translation>Versione bootloader</translation>
    </message>
    <message>
        <source>SW ID</source>
        <translation>ID SW</translation>
    </message>
    <message>
        <source>SW version</source>
        <translation>Versione SW</translation>
    </message>
    <message>
        <source>Block length</source>
        <translation>Lunghezza blocco</translation>
    </message>
    <message>
        <source>More than one ECU is answering</source>
        <translation>Più di una centralina risponde</translation>
    </message>
    <message>
        <source>The ECU did not tell its hardware id</source>
        <translation>La centralina non ha comunicato il suo ID hardware</translation>
    </message>
    <message>
        <source>The update file is for hardware id %1, not for this ECU (%2)</source>
        <translation>Il file di aggiornamento è per l&apos;ID hardware %1, non per questa centralina (%2)</translation>
    </message>
    <message>
        <source>File successfully loaded: %1 bytes in %2 blocks, %3</source>
        <translation>File caricato correttamente: %1 byte in %2 blocchi, %3</translation>
    </message>
    <message>
        <source>unsigned (no key is trusted here)</source>
        <translation>non firmato (qui nessuna chiave è attendibile)</translation>
    </message>
    <message>
        <source>signed with trusted key %1</source>
        <translation>firmato con la chiave attendibile %1</translation>
    </message>
    <message>
        <source>More than one ECU answered during the run: the result said above was not the ECU&apos;s own</source>
        <translation>Durante la programmazione ha risposto più di una centralina: l&apos;esito indicato sopra non proviene da questa centralina</translation>
    </message>
    <message>
        <source>-- ECU %1</source>
        <translation>-- Centralina %1</translation>
    </message>
    <message>
        <source>The series ends: the power command does not work</source>
        <translation>Serie terminata: il comando di accensione/spegnimento non funziona</translation>
    </message>
    <message>
        <source>The series ends: standard input ended</source>
        <translation>Serie terminata: standard input terminato</translation>
    </message>
    <message>
        <source>The series ends: no ECU in %1 passes in a row</source>
        <translation>Serie terminata: nessuna centralina in %1 cicli consecutivi</translation>
    </message>
    <message>
        <source>The series ends: its standard output is closed</source>
        <translation>Serie terminata: lo standard output è chiuso</translation>
    </message>
    <message>
        <source>%1 ECUs: %2</source>
        <translation>%1 centraline: %2</translation>
    </message>
    <message>
        <source>none</source>
        <translation>nessuna</translation>
    </message>
    <message>
        <source>The run of %1 (ECU 0x%2, HW ID %3, %4) ended without its history line: recorded in history.csv as &quot;%5&quot; (%6 bytes acknowledged)</source>
        <translation>La programmazione del %1 (centralina 0x%2, ID HW %3, %4) è terminata senza la sua riga di cronologia: registrata in history.csv come &quot;%5&quot; (%6 byte confermati)</translation>
    </message>
    <message>
        <source>Update files: no key is trusted here (keys/*.pub); files load unsigned</source>
        <translation>File di aggiornamento: qui nessuna chiave è attendibile (keys/*.pub); i file vengono caricati senza firma</translation>
    </message>
    <message>
        <source>Update files: only those signed with a trusted key are loaded (%1)</source>
        <translation>File di aggiornamento: vengono caricati solo quelli firmati con una chiave attendibile (%1)</translation>
    </message>
    <message>
        <source>--channel chooses the adapter on Windows; here TAVELIN_BUS names the bus</source>
        <translation>--channel sceglie l&apos;adattatore su Windows; qui il bus è indicato da TAVELIN_BUS</translation>
    </message>
    <message>
        <source>Cannot connect to the CAN adapter at %1 kbit/s</source>
        <translation>Impossibile connettersi all&apos;adattatore CAN a %1 kbit/s</translation>
    </message>
    <message>
        <source>adapter library: %1 (API version %2)</source>
        <translation>libreria dell&apos;adattatore: %1 (versione API %2)</translation>
    </message>
    <message>
        <source>not found</source>
        <translation>non trovata</translation>
    </message>
    <message>
        <source>not reported</source>
        <translation>non comunicata</translation>
    </message>
    <message>
        <source>channel: connected at %1 kbit/s, bus state %2%3</source>
        <translation>canale: connesso a %1 kbit/s, stato bus %2%3</translation>
    </message>
    <message>
        <source> (not OK)</source>
        <translation> (non OK)</translation>
    </message>
    <message>
        <source>channel: cannot connect at %1 kbit/s (adapter missing, in use, or the bus unreachable)</source>
        <translation>canale: impossibile connettersi a %1 kbit/s (adattatore assente o in uso, oppure bus non raggiungibile)</translation>
    </message>
    <message>
        <source>timer: a 1 ms sleep takes %1 ms on average, %2 ms at most%3</source>
        <translation>timer: un&apos;attesa di 1 ms dura in media %1 ms, al massimo %2 ms%3</translation>
    </message>
    <message>
        <source> (too coarse for short block intervals)</source>
        <translation> (troppo grossolano per intervalli brevi tra i blocchi)</translation>
    </message>
    <message>
        <source>working folder: %1 writable</source>
        <translation>cartella di lavoro: %1 scrivibile</translation>
    </message>
    <message>
        <source>working folder: NOT writable: %1</source>
        <translation>cartella di lavoro: NON scrivibile: %1</translation>
    </message>
    <message>
        <source>all well</source>
        <translation>tutto a posto</translation>
    </message>
    <message>
        <source>something needs attention (see above)</source>
        <translation>qualcosa non va (vedi sopra)</translation>
    </message>
</context>
</TS>
