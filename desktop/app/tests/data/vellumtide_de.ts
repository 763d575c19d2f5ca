<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>App</name>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
</context>
<context>
    <name>SetupWindow</name>
    <message>
        <source>Vellumtide Setup</source>
        <translation>Vellumtide einrichten</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
</context>
<context>
    <name>Setup</name>
    <message>
        <source>Setup needs your permission to install. Nothing was changed.</source>
        <translation>Zum Installieren braucht es deine Erlaubnis. Es wurde nichts geändert.</translation>
    </message>
</context>
</TS>
