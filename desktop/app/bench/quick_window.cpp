// The smallest Qt Quick window program: the start-up benchmark's reference for the desktop program, on the same
// Qt and the same X server. It shows one empty window titled "Quick window" and runs until it is killed.

#include <QByteArray>
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                      "Window { visible: true; width: 640; height: 480; title: \"Quick window\" }\n"));
    if (engine.rootObjects().isEmpty()) return 1;
    return QGuiApplication::exec();
}
