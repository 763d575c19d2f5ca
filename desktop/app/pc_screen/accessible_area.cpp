#include "pc_screen/accessible_area.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::pc_screen {

namespace {

const QString accessible_interface = QStringLiteral("org.a11y.atspi.Accessible");
const QString component_interface = QStringLiteral("org.a11y.atspi.Component");
const QString root_path = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int call_ms = 300;
// AT-SPI's role numbers and its screen coordinates.
constexpr std::uint32_t role_document_frame = 82;
constexpr std::uint32_t role_document_web = 95;
constexpr std::uint32_t role_video = 107;
constexpr std::uint32_t screen_coords = 0;
// A tree larger or deeper than this is read no further.
constexpr int max_elements = 4000;
constexpr int max_depth = 64;

using Clock = std::chrono::steady_clock;

struct Element {
    QString service;
    QString path;
};

bool wanted(std::uint32_t role, AreaRole kind) {
    return kind == AreaRole::Video ? role == role_video : role == role_document_web || role == role_document_frame;
}

}  // namespace

struct AccessibleAreas::Impl {
    QDBusConnection bus;
    Clock::time_point deadline;
    int read = 0;

    explicit Impl(QDBusConnection connection) : bus(std::move(connection)) {}

    [[nodiscard]] std::optional<QDBusMessage> call(const Element& at, const QString& interface, const QString& method,
                                                   const QList<QVariant>& arguments = {}) {
        if (Clock::now() >= deadline) return std::nullopt;
        auto message = QDBusMessage::createMethodCall(at.service, at.path, interface, method);
        message.setArguments(arguments);
        auto reply = bus.call(message, QDBus::Block, call_ms);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply;
    }

    /// The bus names the process serves its objects from.
    [[nodiscard]] std::vector<QString> services_of(std::uint32_t pid) {
        std::vector<QString> out;
        auto* daemon = bus.interface();
        if (daemon == nullptr) return out;
        const auto names = daemon->registeredServiceNames();
        if (!names.isValid()) return out;
        for (const auto& name : names.value()) {
            if (Clock::now() >= deadline) break;
            if (!name.startsWith(u':')) continue;
            const auto owner = daemon->servicePid(name);
            if (owner.isValid() && owner.value() == pid) out.push_back(name);
        }
        return out;
    }

    [[nodiscard]] std::vector<Element> children(const Element& of) {
        std::vector<Element> out;
        const auto reply = call(of, accessible_interface, QStringLiteral("GetChildren"));
        if (!reply) return out;
        const auto argument = reply->arguments().at(0).value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("a(so)")) return out;
        argument.beginArray();
        while (!argument.atEnd() && out.size() < std::size_t(max_elements)) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            out.push_back({service, path.path()});
        }
        argument.endArray();
        return out;
    }

    [[nodiscard]] std::optional<std::uint32_t> role(const Element& of) {
        const auto reply = call(of, accessible_interface, QStringLiteral("GetRole"));
        if (!reply) return std::nullopt;
        bool ok = false;
        const auto value = reply->arguments().at(0).toUInt(&ok);
        return ok ? std::optional(value) : std::nullopt;
    }

    [[nodiscard]] std::optional<Region> extents(const Element& of) {
        const auto reply = call(of, component_interface, QStringLiteral("GetExtents"),
                                {QVariant::fromValue(screen_coords)});
        if (!reply) return std::nullopt;
        const auto argument = reply->arguments().at(0).value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("(iiii)")) return std::nullopt;
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        if (width < min_area_side || height < min_area_side) return std::nullopt;
        return Region{x, y, x + width, y + height};
    }

    /// Depth-first below `at`: the first element of the role with a box large enough.
    [[nodiscard]] std::optional<Region> search(const Element& at, AreaRole kind, int depth) {
        if (depth > max_depth) return std::nullopt;
        for (const auto& child : children(at)) {
            if (++read > max_elements || Clock::now() >= deadline) return std::nullopt;
            if (const auto r = role(child); r && wanted(*r, kind))
                if (auto box = extents(child)) return box;
            if (auto below = search(child, kind, depth + 1)) return below;
        }
        return std::nullopt;
    }
};

AccessibleAreas::AccessibleAreas(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

AccessibleAreas::~AccessibleAreas() {
    if (m) QDBusConnection::disconnectFromBus(m->bus.name());
}

std::unique_ptr<AccessibleAreas> AccessibleAreas::open() {
    auto session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return nullptr;
    auto ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                              QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const auto reply = session.call(ask, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return nullptr;
    const QString address = reply.arguments().at(0).toString();
    if (address.isEmpty()) return nullptr;
    // One connection of its own for each follower: it is closed with it.
    static std::atomic<unsigned> made{0};
    const auto name = QStringLiteral("vellumtide-accessible-areas-%1").arg(made.fetch_add(1));
    auto bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    return std::unique_ptr<AccessibleAreas>(new AccessibleAreas(std::make_unique<Impl>(std::move(bus))));
}

AreaSearch AccessibleAreas::find(std::uint32_t pid, AreaRole role) {
    AreaSearch found;
    m->deadline = Clock::now() + look_limit;
    m->read = 0;
    for (const auto& service : m->services_of(pid)) {
        const Element root{service, root_path};
        // A name that serves no tree (any other connection of the process) answers no root.
        if (!m->role(root)) continue;
        found.has_tree = true;
        if ((found.area = m->search(root, role, 0))) break;
    }
    return found;
}

}  // namespace vellumtide::desktop::pc_screen
