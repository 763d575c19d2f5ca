#include "vellumtide/windows/registry.hpp"

#include "vellumtide/files/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vellumtide::platform::windows {
namespace {

namespace fs = std::filesystem;
using Kind = RegistryError::Kind;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string fold(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// A key path with its components checked: no empty component, so "a\\\\b" and "\\a" are refused.
std::expected<std::string, RegistryError> checked_path(std::string_view key) {
    if (key.empty()) return std::unexpected(RegistryError{Kind::Invalid, "an empty key path"});
    std::size_t start = 0;
    while (true) {
        const auto end = key.find('\\', start);
        const auto part = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty()) return std::unexpected(RegistryError{Kind::Invalid, "a key path with an empty part: " + std::string(key)});
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(key);
}

/// Untyped: read from a hive written before values had kinds, where everything was text.
enum class Type { Untyped, Text, Dword };

struct Value {
    std::optional<std::string> name;
    std::string data;
    Type type = Type::Text;
    std::uint32_t number = 0;
    bool operator==(const Value&) const = default;
};

/// A decimal number of 32 bits, as the untyped hives stored one.
std::optional<std::uint32_t> decimal(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

struct Key {
    std::string path;
    std::vector<Value> values;
    bool operator==(const Key&) const = default;
};

bool same_name(const std::optional<std::string>& a, const std::optional<std::string_view>& b) {
    if (!a || a->empty()) return !b || b->empty();
    return b && fold(*a) == fold(*b);
}

/// One hive in memory, keys in the order they were made.
struct HiveData {
    std::vector<Key> keys;
    bool operator==(const HiveData&) const = default;

    Key* find(std::string_view path) {
        const std::string folded = fold(path);
        for (auto& k : keys)
            if (fold(k.path) == folded) return &k;
        return nullptr;
    }
    Key& ensure(std::string_view path) {
        // Parents first, so the list stays in an order where every key follows its parent.
        std::size_t pos = 0;
        Key* last = nullptr;
        while (true) {
            const auto end = path.find('\\', pos);
            const auto prefix = path.substr(0, end);
            last = find(prefix);
            if (last == nullptr) {
                keys.push_back(Key{std::string(prefix), {}});
                last = &keys.back();
            }
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
        return *last;
    }
};

std::expected<HiveData, RegistryError> read_hive(const fs::path& file, Hive hive) {
    HiveData data;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (in.bad()) return std::unexpected(RegistryError{Kind::Io, "cannot read " + file.string()});
        try {
            const auto json = nlohmann::json::parse(text.str());
            for (const auto& k : json.at("keys")) {
                Key key{k.at("path").get<std::string>(), {}};
                for (const auto& v : k.at("values")) {
                    Value value;
                    if (!v.at("name").is_null()) value.name = v.at("name").get<std::string>();
                    if (!v.contains("type")) {
                        value.type = Type::Untyped;
                        value.data = v.at("data").get<std::string>();
                    } else if (const auto type = v.at("type").get<std::string>(); type == "sz") {
                        value.data = v.at("data").get<std::string>();
                    } else if (type == "dword") {
                        const auto& number = v.at("data");
                        if (!number.is_number_unsigned() || number.get<std::uint64_t>() > 0xFFFF'FFFFu)
                            return std::unexpected(RegistryError{Kind::Corrupt, file.string() + " holds a 32-bit value out of range"});
                        value.type = Type::Dword;
                        value.number = number.get<std::uint32_t>();
                    } else {
                        return std::unexpected(RegistryError{Kind::Corrupt, file.string() + " holds a value of kind " + type});
                    }
                    key.values.push_back(std::move(value));
                }
                data.keys.push_back(std::move(key));
            }
        } catch (const nlohmann::json::parse_error& e) {
            // The offset alone: the parser's words quote the bytes it read, and the hive may hold anything.
            return std::unexpected(RegistryError{Kind::Corrupt, file.string() + " is not a registry hive: not JSON at byte " +
                                                                    std::to_string(e.byte)});
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(RegistryError{Kind::Corrupt, file.string() + " is not a registry hive: " + e.what()});
        }
    } else if (errno != ENOENT) {
        return std::unexpected(RegistryError{Kind::Io, "cannot open " + file.string() + ": " + errno_text(errno)});
    }
    if (hive == Hive::CurrentUser) data.ensure(run_key);
    return data;
}

class HiveLock {
public:
    explicit HiveLock(const fs::path& file) {
        const fs::path path = file.string() + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            m_error = "cannot open " + path.string() + ": " + errno_text(errno);
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            m_error = "cannot lock " + path.string() + ": " + errno_text(errno);
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    ~HiveLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

private:
    int m_fd = -1;
    std::optional<std::string> m_error;
};

std::expected<void, RegistryError> write_hive(const fs::path& file, const HiveData& data) {
    std::string text;
    try {
        nlohmann::json keys = nlohmann::json::array();
        for (const auto& k : data.keys) {
            nlohmann::json values = nlohmann::json::array();
            for (const auto& v : k.values) {
                nlohmann::json value{{"name", v.name ? nlohmann::json(*v.name) : nlohmann::json(nullptr)}};
                switch (v.type) {
                case Type::Untyped: value["data"] = v.data; break;
                case Type::Text:
                    value["type"] = "sz";
                    value["data"] = v.data;
                    break;
                case Type::Dword:
                    value["type"] = "dword";
                    value["data"] = v.number;
                    break;
                }
                values.push_back(std::move(value));
            }
            keys.push_back({{"path", k.path}, {"values", std::move(values)}});
        }
        text = nlohmann::json{{"keys", std::move(keys)}}.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(RegistryError{Kind::Invalid, std::string("cannot store the value: ") + e.what()});
    }
    auto saved = files::save_atomically(file, text, files::SaveOptions(0600));
    if (saved) return {};
    const auto& e = saved.error();
    const char* what = e.step == files::SaveStep::Create  ? "cannot create "
                       : e.step == files::SaveStep::Write ? "cannot write "
                       : e.step == files::SaveStep::Flush ? "cannot flush "
                                                          : "cannot replace ";
    return std::unexpected(RegistryError{Kind::Io, what + e.path.string() + ": " + errno_text(e.error.value())});
}

/// Read, change and write one hive under its lock; `change` returns an error to leave the file as it was.
template <typename Change>
std::expected<void, RegistryError> modify(const Registry& registry, Hive hive, Change change) {
    std::error_code ec;
    fs::create_directories(registry.folder(), ec);
    if (ec) return std::unexpected(RegistryError{Kind::Io, "cannot create " + registry.folder().string() + ": " + ec.message()});
    const fs::path file = registry.hive_file(hive);
    HiveLock lock(file);
    if (lock.error()) return std::unexpected(RegistryError{Kind::Io, *lock.error()});
    auto data = read_hive(file, hive);
    if (!data) return std::unexpected(std::move(data.error()));
    const HiveData before = *data;
    if (auto changed = change(*data); !changed) return changed;
    // The program sets the same values at every start: a hive that would be written as it is stays untouched,
    // sparing the start a flushed write.
    if (*data == before && fs::exists(file, ec)) return {};
    return write_hive(file, *data);
}

RegistryError not_found(std::string_view key) { return RegistryError{Kind::NotFound, "no key " + std::string(key)}; }

std::string value_label(std::optional<std::string_view> name) { return std::string(name.value_or("(default)")); }

/// The value `name` under `key` as the hive file holds it now.
std::expected<Value, RegistryError> read_value(const fs::path& file, Hive hive, std::string_view key,
                                               std::optional<std::string_view> name) {
    auto data = read_hive(file, hive);
    if (!data) return std::unexpected(std::move(data.error()));
    const Key* k = data->find(key);
    if (k == nullptr) return std::unexpected(not_found(key));
    for (const auto& v : k->values)
        if (same_name(v.name, name))
            return v;
    return std::unexpected(
        RegistryError{Kind::NotFound, "no value " + value_label(name) + " under " + std::string(key)});
}

}  // namespace

std::optional<fs::path> registry_folder(std::optional<std::string_view> xdg_config_home,
                                        std::optional<std::string_view> home) {
    if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/')
        return fs::path(*xdg_config_home) / "vellumtide" / "registry";
    if (home && !home->empty() && home->front() == '/') return fs::path(*home) / ".config" / "vellumtide" / "registry";
    return std::nullopt;
}

std::optional<fs::path> default_registry_folder() {
    auto env = [](const char* name) -> std::optional<std::string_view> {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
    };
    return registry_folder(env("XDG_CONFIG_HOME"), env("HOME"));
}

fs::path Registry::hive_file(Hive hive) const {
    return m_folder / (hive == Hive::CurrentUser ? "HKEY_CURRENT_USER.json" : "HKEY_LOCAL_MACHINE.json");
}

std::expected<void, RegistryError> Registry::set_values(Hive hive, std::string_view key,
                                                        std::span<const RegistryValue> values, bool create) const {
    auto path = checked_path(key);
    if (!path) return std::unexpected(std::move(path.error()));
    return modify(*this, hive, [&](HiveData& data) -> std::expected<void, RegistryError> {
        Key* target = data.find(*path);
        if (target == nullptr) {
            if (!create) return std::unexpected(not_found(*path));
            target = &data.ensure(*path);
        }
        for (const auto& v : values) {
            const std::optional<std::string_view> name =
                v.name ? std::optional<std::string_view>(*v.name) : std::nullopt;
            auto it = std::find_if(target->values.begin(), target->values.end(),
                                   [&](const Value& existing) { return same_name(existing.name, name); });
            if (it != target->values.end())
                *it = Value{it->name, v.data};
            else
                target->values.push_back(Value{v.name && !v.name->empty() ? v.name : std::nullopt, v.data});
        }
        return {};
    });
}

std::expected<std::string, RegistryError> Registry::get_string(Hive hive, std::string_view key,
                                                               std::optional<std::string_view> name) const {
    auto v = read_value(hive_file(hive), hive, key, name);
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->type == Type::Dword)
        return std::unexpected(
            RegistryError{Kind::WrongKind, value_label(name) + " under " + std::string(key) + " is a 32-bit value"});
    return std::move(v->data);
}

std::expected<void, RegistryError> Registry::set_dword(Hive hive, std::string_view key,
                                                       std::optional<std::string_view> name,
                                                       std::uint32_t value) const {
    auto path = checked_path(key);
    if (!path) return std::unexpected(std::move(path.error()));
    return modify(*this, hive, [&](HiveData& data) -> std::expected<void, RegistryError> {
        Key& target = data.ensure(*path);
        const std::optional<std::string> stored =
            name && !name->empty() ? std::optional<std::string>(*name) : std::nullopt;
        auto it = std::find_if(target.values.begin(), target.values.end(),
                               [&](const Value& existing) { return same_name(existing.name, name); });
        const Value datum{it != target.values.end() ? it->name : stored, {}, Type::Dword, value};
        if (it != target.values.end())
            *it = datum;
        else
            target.values.push_back(datum);
        return {};
    });
}

std::expected<std::uint32_t, RegistryError> Registry::get_dword(Hive hive, std::string_view key,
                                                                std::optional<std::string_view> name) const {
    auto v = read_value(hive_file(hive), hive, key, name);
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->type == Type::Dword) return v->number;
    if (v->type == Type::Untyped)
        if (const auto number = decimal(v->data)) return *number;
    return std::unexpected(
        RegistryError{Kind::WrongKind, value_label(name) + " under " + std::string(key) + " is not a 32-bit value"});
}

std::optional<std::string> read_hklm_string(const Registry& registry, std::string_view key, std::string_view name) {
    auto text = registry.get_string(Hive::LocalMachine, key, name);
    if (!text) return std::nullopt;
    // The system's read fills 2048 bytes: 1023 UTF-16 units and the terminating one.
    std::size_t units = 0;
    for (const unsigned char c : *text) {
        if ((c & 0xC0) == 0x80) continue;    // a continuation byte
        units += (c >= 0xF0) ? 2 : 1;        // four-byte sequences are surrogate pairs
    }
    if (units > 1023) return std::nullopt;
    return text->substr(0, text->find('\0'));
}

std::expected<void, RegistryError> Registry::delete_value(Hive hive, std::string_view key,
                                                          std::optional<std::string_view> name) const {
    return modify(*this, hive, [&](HiveData& data) -> std::expected<void, RegistryError> {
        Key* k = data.find(key);
        if (k == nullptr) return std::unexpected(not_found(key));
        auto it = std::find_if(k->values.begin(), k->values.end(),
                               [&](const Value& v) { return same_name(v.name, name); });
        if (it == k->values.end())
            return std::unexpected(RegistryError{Kind::NotFound, "no value " +
                                                                     std::string(name.value_or("(default)")) +
                                                                     " under " + std::string(key)});
        k->values.erase(it);
        return {};
    });
}

std::expected<void, RegistryError> Registry::delete_tree(Hive hive, std::string_view key) const {
    auto path = checked_path(key);
    if (!path) return std::unexpected(std::move(path.error()));
    return modify(*this, hive, [&](HiveData& data) -> std::expected<void, RegistryError> {
        const std::string folded = fold(*path);
        const std::string below = folded + "\\";
        const auto before = data.keys.size();
        std::erase_if(data.keys, [&](const Key& k) {
            const std::string f = fold(k.path);
            return f == folded || f.starts_with(below);
        });
        if (data.keys.size() == before) return std::unexpected(not_found(*path));
        return {};
    });
}

std::expected<void, RegistryError> Registry::replace_tree(Hive hive, std::string_view key,
                                                          std::span<const RegistrySubkey> subkeys) const {
    auto path = checked_path(key);
    if (!path) return std::unexpected(std::move(path.error()));
    for (const auto& sub : subkeys)
        if (auto checked = checked_path(sub.path); !checked) return std::unexpected(std::move(checked.error()));
    return modify(*this, hive, [&](HiveData& data) -> std::expected<void, RegistryError> {
        const std::string folded = fold(*path);
        const std::string below = folded + "\\";
        std::erase_if(data.keys, [&](const Key& k) {
            const std::string f = fold(k.path);
            return f == folded || f.starts_with(below);
        });
        data.ensure(*path);
        for (const auto& sub : subkeys) {
            Key& k = data.ensure(*path + "\\" + sub.path);
            for (const auto& v : sub.values)
                k.values.push_back(Value{v.name && !v.name->empty() ? v.name : std::nullopt, v.data});
        }
        return {};
    });
}

bool Registry::key_exists(Hive hive, std::string_view key) const {
    auto data = read_hive(hive_file(hive), hive);
    return data && data->find(key) != nullptr;
}

std::expected<std::vector<std::string>, RegistryError> Registry::subkeys(Hive hive, std::string_view key) const {
    auto data = read_hive(hive_file(hive), hive);
    if (!data) return std::unexpected(std::move(data.error()));
    if (data->find(key) == nullptr) return std::unexpected(not_found(key));
    const std::string below = fold(key) + "\\";
    std::vector<std::string> names;
    for (const auto& k : data->keys) {
        const std::string f = fold(k.path);
        if (f.starts_with(below) && f.find('\\', below.size()) == std::string::npos)
            names.push_back(k.path.substr(below.size()));
    }
    return names;
}

}  // namespace vellumtide::platform::windows
