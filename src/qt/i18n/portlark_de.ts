<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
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
</context>
</TS>
