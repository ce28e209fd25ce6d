<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>quorvel::station::StationWindow</name>
    <message>
        <source>Error reports</source>
        <translation>Fehlermeldungen</translation>
    </message>
    <message>
        <source>Server %1 connecting</source>
        <translation>Server %1 wird verbunden</translation>
    </message>
    <message>
        <source>Server %1 connected since %2</source>
        <translation>Server %1 verbunden seit %2</translation>
    </message>
    <message>
        <source>Server %1 NOT CONNECTED since %2</source>
        <translation>Server %1 NICHT VERBUNDEN seit %2</translation>
    </message>
    <message>
        <source>Server %1 NOT CONNECTED since %2: %3</source>
        <translation>Server %1 NICHT VERBUNDEN seit %2: %3</translation>
    </message>
    <message>
        <source>%1: controller %2 connecting</source>
        <translation>%1: Steuerung %2 wird verbunden</translation>
    </message>
    <message>
        <source>%1: controller %2 up since %3</source>
        <translation>%1: Steuerung %2 verbunden seit %3</translation>
    </message>
    <message>
        <source>%1: controller %2 DOWN since %3</source>
        <translation>%1: Steuerung %2 AUSGEFALLEN seit %3</translation>
    </message>
    <message>
        <source>%1 of %2 controllers up</source>
        <translation>%1 von %2 Steuerungen verbunden</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(keine)</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source> Language: </source>
        <translation> Sprache: </translation>
    </message>
    <message>
        <source>&amp;Simulation</source>
        <translation>&amp;Simulation</translation>
    </message>
    <message>
        <source>Server &amp;outage</source>
        <translation>Server&amp;ausfall</translation>
    </message>
    <message>
        <source>Bad server &amp;status 52</source>
        <translation>Schlechter Server&amp;status 52</translation>
    </message>
    <message>
        <source>Controller &amp;write fault</source>
        <translation>Schreibfehler der S&amp;teuerung</translation>
    </message>
    <message>
        <source>Server write fault (&amp;results)</source>
        <translation>Schreibfehler des Servers (&amp;Ergebnisse)</translation>
    </message>
    <message>
        <source>&amp;Heal all</source>
        <translation>Alle &amp;heilen</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
</context>
</TS>
