#pragma once
// `Guide` as QML sees it: the features guide's reader (the document open, its title and body), the highlight
// that points at a place in the window (a page, a section, a tile) for the page that owns it to draw, and the
// walkthrough's copy of a value.

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::guide {

// The guide's documents are built in and the highlight is the window's own state: neither needs the node, so
// this object is the same with or without the program's context.
class GuideController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Guide)
    QML_SINGLETON
    Q_PROPERTY(bool guideDocOpen READ guideDocOpen NOTIFY guideDocOpenChanged)
    Q_PROPERTY(QString guideDocTitle READ guideDocTitle NOTIFY guideDocTitleChanged)
    Q_PROPERTY(QString guideDocBody READ guideDocBody NOTIFY guideDocBodyChanged)
    Q_PROPERTY(QString highlightTarget READ highlightTarget NOTIFY highlightTargetChanged)

public:
    explicit GuideController(QObject* parent);
    static GuideController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool guideDocOpen() const { return m_doc_open; }
    [[nodiscard]] QString guideDocTitle() const { return m_doc_title; }
    /// Plain text: the reader shows it as written.
    [[nodiscard]] QString guideDocBody() const { return m_doc_body; }
    /// "page:detail" of the place to highlight; empty when none.
    [[nodiscard]] QString highlightTarget() const { return m_highlight_target; }

    /// Opens the reader on the document `find` gives for `name` (the guide's own for an unknown one), translated.
    Q_INVOKABLE void openGuideDoc(const QString& name);
    /// Closes the reader; its title and body stay.
    Q_INVOKABLE void closeGuideDoc();
    void setGuideDocOpen(bool open);
    void setGuideDocTitle(const QString& title);
    void setGuideDocBody(const QString& body);
    /// As `triggerHighlight` (an element target), or `clearHighlight` for an empty one.
    void setHighlightTarget(const QString& target);
    /// Highlights `target`; a target of the main window's own commands ("__" first) is refused.
    Q_INVOKABLE void triggerHighlight(const QString& target);
    Q_INVOKABLE void clearHighlight();
    /// Puts `text` on the PC clipboard and says so in the window's toast (or that it couldn't); an empty text
    /// does nothing.
    Q_INVOKABLE void copyText(const QString& text);

Q_SIGNALS:
    void guideDocOpenChanged();
    void guideDocTitleChanged();
    void guideDocBodyChanged();
    void highlightTargetChanged();

private:
    bool m_doc_open = false;
    QString m_doc_title;
    QString m_doc_body;
    QString m_highlight_target;
};

}  // namespace vellumtide::desktop::guide
