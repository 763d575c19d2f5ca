#pragma once
// The media object as the app's QML module names it: a singleton each engine makes once, through the object's
// own factory.

#include "media/qt/media_list.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct MediaListType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::MediaList)
    QML_NAMED_ELEMENT(MediaList)
    QML_SINGLETON

public:
    static MediaList* create(QQmlEngine* qml, QJSEngine* js) { return MediaList::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
