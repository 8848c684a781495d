<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>ReadingsRelay</name>
    <message>
        <source>The readings window cannot be opened: %1</source>
        <translation>Das Messwertfenster kann nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <source>%1 is not installed</source>
        <translation>%1 ist nicht installiert</translation>
    </message>
    <message>
        <source>%1 belongs to another build of Portlark (%2, this program is %3)</source>
        <translation>%1 gehört zu einem anderen Build von Portlark (%2, dieses Programm ist %3)</translation>
    </message>
</context>
<context>
    <name>StatusTexts</name>
    <message>
        <source>Not connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>%1 connected</source>
        <translation>%1 verbunden</translation>
    </message>
    <message>
        <source>%1 disconnected</source>
        <translation>%1 getrennt</translation>
    </message>
    <message>
        <source>Portlark (%1)</source>
        <translation>Portlark (%1)</translation>
    </message>
    <message>
        <source>Portlark [waiting for %1]</source>
        <translation>Portlark [wartet auf %1]</translation>
    </message>
    <message>
        <source>Portlark [paused]</source>
        <translation>Portlark [angehalten]</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Cannot open the serial port (%1)</source>
        <translation>Die serielle Schnittstelle kann nicht geöffnet werden (%1)</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source> - log and last line not written</source>
        <translation> - Protokoll und letzte Zeile werden nicht geschrieben</translation>
    </message>
    <message>
        <source> - log not written</source>
        <translation> - Protokoll wird nicht geschrieben</translation>
    </message>
    <message>
        <source> - last line not written</source>
        <translation> - letzte Zeile wird nicht geschrieben</translation>
    </message>
    <message>
        <source> - %1 bytes dropped</source>
        <translation> - %1 Bytes verworfen</translation>
    </message>
    <message>
        <source>, %1 bytes dropped</source>
        <translation>, %1 Bytes verworfen</translation>
    </message>
    <message>
        <source> - silent since %1</source>
        <translation> - keine Daten seit %1</translation>
    </message>
</context>
<context>
    <name>portlark::MainWindow</name>
    <message>
        <source>RX bytes:</source>
        <translation>Empfangen:</translation>
    </message>
    <message>
        <source>Actual line:</source>
        <translation>Aktuelle Zeile:</translation>
    </message>
    <message>
        <source>Show/Hide</source>
        <translation>Anzeigen/Ausblenden</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>Einstellungen...</translation>
    </message>
    <message>
        <source>Help...</source>
        <translation>Hilfe...</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Über...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Restart of the application is required for configuration changes to take effect.</source>
        <translation>Geänderte Einstellungen werden erst nach einem Neustart des Programms wirksam.</translation>
    </message>
    <message>
        <source>Records a serial port to files.</source>
        <translation>Zeichnet eine serielle Schnittstelle in Dateien auf.</translation>
    </message>
    <message>
        <source>Readings...</source>
        <translation>Messwerte...</translation>
    </message>
</context>
<context>
    <name>portlark::ReadingsWindow</name>
    <message>
        <source>Readings (%1)</source>
        <translation>Messwerte (%1)</translation>
    </message>
    <message>
        <source>Values are off: set Values=1 or ValuePattern in the settings, then start Portlark again.</source>
        <translation>Messwerte sind aus: Values=1 oder ValuePattern in den Einstellungen setzen, dann Portlark neu starten.</translation>
    </message>
    <message>
        <source>Without a line log the chart begins when the window opens.</source>
        <translation>Ohne Zeilenprotokoll beginnt das Diagramm, wenn sich das Fenster öffnet.</translation>
    </message>
    <message>
        <source>1 minute</source>
        <translation>1 Minute</translation>
    </message>
    <message>
        <source>10 minutes</source>
        <translation>10 Minuten</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 Stunde</translation>
    </message>
    <message>
        <source>24 hours</source>
        <translation>24 Stunden</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Save picture...</source>
        <translation>Bild speichern...</translation>
    </message>
    <message>
        <source>Save values...</source>
        <translation>Werte speichern...</translation>
    </message>
    <message>
        <source>The line log holds no values yet.</source>
        <translation>Das Zeilenprotokoll enthält noch keine Werte.</translation>
    </message>
    <message>
        <source>Reading the line log...</source>
        <translation>Zeilenprotokoll wird gelesen...</translation>
    </message>
    <message>
        <source>Values read from the line log: %1</source>
        <translation>Aus dem Zeilenprotokoll gelesene Werte: %1</translation>
    </message>
    <message>
        <source>rows skipped as damaged or foreign: %1</source>
        <translation>als beschädigt oder fremd übersprungene Zeilen: %1</translation>
    </message>
    <message>
        <source>No values in this span</source>
        <translation>Keine Werte in diesem Zeitraum</translation>
    </message>
    <message>
        <source>Min %1   Max %2   Mean %3   Std. dev. %4   Count %5</source>
        <translation>Min %1   Max %2   Mittel %3   Std.-Abw. %4   Anzahl %5</translation>
    </message>
    <message>
        <source>Save picture</source>
        <translation>Bild speichern</translation>
    </message>
    <message>
        <source>PNG pictures (*.png)</source>
        <translation>PNG-Bilder (*.png)</translation>
    </message>
    <message>
        <source>%1 could not be written.</source>
        <translation>%1 konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Save values</source>
        <translation>Werte speichern</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <source>%1 could not be written: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>no file can be written here</source>
        <translation>hier kann keine Datei geschrieben werden</translation>
    </message>
</context>
</TS>
