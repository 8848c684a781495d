<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>ReadingsRelay</name>
    <message>
        <source>The readings window cannot be opened: %1</source>
        <translation>La fenêtre des mesures ne peut pas être ouverte : %1</translation>
    </message>
    <message>
        <source>%1 is not installed</source>
        <translation>%1 n’est pas installé</translation>
    </message>
    <message>
        <source>%1 belongs to another build of Portlark (%2, this program is %3)</source>
        <translation>%1 appartient à une autre compilation de Portlark (%2, ce programme est %3)</translation>
    </message>
</context>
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
    <message>
        <source> - silent since %1</source>
        <translation> - aucune donnée depuis %1</translation>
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
    <message>
        <source>Readings...</source>
        <translation>Mesures...</translation>
    </message>
</context>
<context>
    <name>portlark::ReadingsWindow</name>
    <message>
        <source>Readings (%1)</source>
        <translation>Mesures (%1)</translation>
    </message>
    <message>
        <source>Values are off: set Values=1 or ValuePattern in the settings, then start Portlark again.</source>
        <translation>Les valeurs sont désactivées : définissez Values=1 ou ValuePattern dans les paramètres, puis redémarrez Portlark.</translation>
    </message>
    <message>
        <source>Without a line log the chart begins when the window opens.</source>
        <translation>Sans journal des lignes, le graphique commence à l’ouverture de la fenêtre.</translation>
    </message>
    <message>
        <source>1 minute</source>
        <translation>1 minute</translation>
    </message>
    <message>
        <source>10 minutes</source>
        <translation>10 minutes</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 heure</translation>
    </message>
    <message>
        <source>24 hours</source>
        <translation>24 heures</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Save picture...</source>
        <translation>Enregistrer l’image...</translation>
    </message>
    <message>
        <source>Save values...</source>
        <translation>Enregistrer les valeurs...</translation>
    </message>
    <message>
        <source>The line log holds no values yet.</source>
        <translation>Le journal des lignes ne contient encore aucune valeur.</translation>
    </message>
    <message>
        <source>Reading the line log...</source>
        <translation>Lecture du journal des lignes...</translation>
    </message>
    <message>
        <source>Values read from the line log: %1</source>
        <translation>Valeurs lues dans le journal des lignes : %1</translation>
    </message>
    <message>
        <source>rows skipped as damaged or foreign: %1</source>
        <translation>lignes ignorées car endommagées ou étrangères : %1</translation>
    </message>
    <message>
        <source>No values in this span</source>
        <translation>Aucune valeur sur cette période</translation>
    </message>
    <message>
        <source>Min %1   Max %2   Mean %3   Std. dev. %4   Count %5</source>
        <translation>Min %1   Max %2   Moyenne %3   Écart-type %4   Nombre %5</translation>
    </message>
    <message>
        <source>Save picture</source>
        <translation>Enregistrer l’image</translation>
    </message>
    <message>
        <source>PNG pictures (*.png)</source>
        <translation>Images PNG (*.png)</translation>
    </message>
    <message>
        <source>%1 could not be written.</source>
        <translation>%1 n’a pas pu être écrit.</translation>
    </message>
    <message>
        <source>Save values</source>
        <translation>Enregistrer les valeurs</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>Fichiers CSV (*.csv)</translation>
    </message>
    <message>
        <source>%1 could not be written: %2</source>
        <translation>%1 n’a pas pu être écrit : %2</translation>
    </message>
    <message>
        <source>no file can be written here</source>
        <translation>aucun fichier ne peut être écrit ici</translation>
    </message>
</context>
</TS>
