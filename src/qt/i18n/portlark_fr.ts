<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>StatusTexts</name>
    <message>
        <source>Not connected</source>
        <translation>Non connecté</translation>
    </message>
    <message>
        <source>%1 connected</source>
        <translation>%1 connecté</translation>
    </message>
    <message>
        <source>%1 disconnected</source>
        <translation>%1 déconnecté</translation>
    </message>
    <message>
        <source>Portlark (%1)</source>
        <translation>Portlark (%1)</translation>
    </message>
    <message>
        <source>Portlark [waiting for %1]</source>
        <translation>Portlark [attend %1]</translation>
    </message>
    <message>
        <source>Portlark [paused]</source>
        <translation>Portlark [en pause]</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Cannot open the serial port (%1)</source>
        <translation>Impossible d&apos;ouvrir le port série (%1)</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Erreur inconnue</translation>
    </message>
    <message>
        <source> - log and last line not written</source>
        <translation> - journal et dernière ligne non écrits</translation>
    </message>
    <message>
        <source> - log not written</source>
        <translation> - journal non écrit</translation>
    </message>
    <message>
        <source> - last line not written</source>
        <translation> - dernière ligne non écrite</translation>
    </message>
    <message>
        <source> - %1 bytes dropped</source>
        <translation> - %1 octets perdus</translation>
    </message>
    <message>
        <source>, %1 bytes dropped</source>
        <translation>, %1 octets perdus</translation>
    </message>
</context>
<context>
    <name>portlark::MainWindow</name>
    <message>
        <source>RX bytes:</source>
        <translation>Reçus :</translation>
    </message>
    <message>
        <source>Actual line:</source>
        <translation>Ligne actuelle :</translation>
    </message>
    <message>
        <source>Show/Hide</source>
        <translation>Afficher/Masquer</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>Paramètres...</translation>
    </message>
    <message>
        <source>Help...</source>
        <translation>Aide...</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>À propos...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Restart of the application is required for configuration changes to take effect.</source>
        <translation>Les modifications de la configuration ne prennent effet qu&apos;après un redémarrage du programme.</translation>
    </message>
    <message>
        <source>Records a serial port to files.</source>
        <translation>Enregistre un port série dans des fichiers.</translation>
    </message>
</context>
</TS>
