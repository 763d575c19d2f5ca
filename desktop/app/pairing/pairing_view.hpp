#pragma once
// `Pairing` as QML sees it: the one pairing this PC can run at a time. While the PC waits to be paired it holds
// the pairing link as a QR code (vector path data) with its expiry; while two devices compare their six-digit
// code it holds the code and the other device's name; at the end the outcome. It also lists the unpaired
// phones nearby. Every property follows the application state's pairing status through the change listener;
// the invokables act on the core and never write the properties themselves.

#include "core_host/context.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class Pairing : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString qrPath READ qrPath NOTIFY qrPathChanged)
    Q_PROPERTY(int qrSize READ qrSize NOTIFY qrSizeChanged)
    Q_PROPERTY(double expiresAt READ expiresAt NOTIFY expiresAtChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString peerName READ peerName NOTIFY peerNameChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(QVariantList nearby READ nearby NOTIFY nearbyChanged)
    /// The hosted code holds no address another device can reach (loopback only, or none): no phone can use it.
    Q_PROPERTY(bool unreachable READ unreachable NOTIFY unreachableChanged)
    // The QR code of the phone app's download page, for a phone that has no app to pair with yet.
    Q_PROPERTY(QString apkQrPath READ apkQrPath CONSTANT)
    Q_PROPERTY(int apkQrSize READ apkQrSize CONSTANT)
    Q_PROPERTY(QString apkQrSvg READ apkQrSvg CONSTANT)

public:
    /// The page the phone app is downloaded from.
    static constexpr const char* apk_page_url = "https://github.com/wrenfold/vellumtide/releases/latest";

    /// An object over nothing: "idle" for good, and commands that do nothing.
    explicit Pairing(QObject* parent);
    /// Follows the pairing of the context's core host and acts on it.
    explicit Pairing(DesktopContext context, QObject* parent = nullptr);
    /// The engine's object, over the context it was handed (`give_part`); over nothing without one.
    static Pairing* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QString state() const { return m_state; }
    [[nodiscard]] QString qrPath() const { return m_qr_path; }
    [[nodiscard]] int qrSize() const { return m_qr_size; }
    [[nodiscard]] double expiresAt() const { return m_expires_at; }
    [[nodiscard]] QString code() const { return m_code; }
    [[nodiscard]] QString peerName() const { return m_peer_name; }
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] QVariantList nearby() const { return m_nearby; }
    [[nodiscard]] bool unreachable() const { return m_unreachable; }
    /// A "data:image/svg+xml;utf8," image of the download page's code: white n by n, the dark modules one black
    /// path.
    [[nodiscard]] QString apkQrPath() const;
    /// Modules per side.
    [[nodiscard]] int apkQrSize() const;
    /// The path data of the dark modules, in module units.
    [[nodiscard]] QString apkQrSvg() const;

    /// Puts the PC into pairing mode: a fresh link and QR code.
    Q_INVOKABLE void start();
    /// Pairs by code with the nearby device of that id text, this PC starting; a text that is no id does nothing.
    Q_INVOKABLE void pairNearby(const QString& device);
    /// Answers the code comparison; only while "comparing".
    Q_INVOKABLE void confirm(bool codesMatch);
    /// Stops any pairing and returns to "idle".
    Q_INVOKABLE void cancel();
    /// Whether the nearby list is on screen, so nearby devices are looked for more often.
    Q_INVOKABLE void setNearbyShown(bool shown);

    /// Copies the application state's pairing status and nearby list into the properties, `state` last; on
    /// the GUI thread (the change listener's refresh).
    static void refresh(Pairing& pairing);

    // Each stores the value and signals only a real change (a NaN expiry always counts as one).
    void setState(const QString& value);
    void setQrPath(const QString& value);
    void setQrSize(int value);
    void setExpiresAt(double value);
    void setCode(const QString& value);
    void setPeerName(const QString& value);
    void setFailure(const QString& value);
    void setNearby(const QVariantList& value);
    void setUnreachable(bool value);

Q_SIGNALS:
    void stateChanged();
    void qrPathChanged();
    void qrSizeChanged();
    void expiresAtChanged();
    void codeChanged();
    void peerNameChanged();
    void failureChanged();
    void nearbyChanged();
    void unreachableChanged();

private:
    std::optional<DesktopContext> m_context;
    QString m_state;
    QString m_qr_path;
    int m_qr_size = 0;
    double m_expires_at = 0;
    QString m_code;
    QString m_peer_name;
    QString m_failure;
    QVariantList m_nearby;
    bool m_unreachable = false;
    // The link `m_qr_path` was made from, so an unchanged link is never encoded again (nor a refused one).
    std::string m_rendered_link;
};

}  // namespace vellumtide::desktop::qt
