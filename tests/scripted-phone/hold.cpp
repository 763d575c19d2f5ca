#include "hold.hpp"

#include "vellumtide/runtime/watch.hpp"

#include <charconv>

namespace vellumtide::scripted_phone {
namespace {

/// The bytes after which transfers wait; none while nothing is held.
platform::runtime::WatchSender<std::optional<std::uint64_t>>& hold() {
    static platform::runtime::WatchSender<std::optional<std::uint64_t>> limit{std::nullopt};
    return limit;
}

bool holds(const std::optional<std::uint64_t>& limit, std::uint64_t received) {
    return limit && received >= *limit;
}

}  // namespace

std::optional<std::expected<void, std::string>> hold_command(std::string_view verb, std::string_view rest) {
    if (verb == "release-files") {
        hold().send(std::nullopt);
        return std::expected<void, std::string>{};
    }
    if (verb != "hold-files") return std::nullopt;
    std::uint64_t bytes = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), bytes);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size())
        return std::unexpected("not a number of bytes: " + std::string(rest));
    hold().send(bytes);
    return std::expected<void, std::string>{};
}

boost::asio::awaitable<void> hold_point(std::uint64_t received, std::string id, Emit emit, bool& reported) {
    // The receiver has seen the value it starts with, so a release after this line still wakes it.
    auto watch = hold().subscribe();
    while (holds(watch.get(), received)) {
        if (!reported) {
            reported = true;
            emit("files-held " + id);
        }
        if (!co_await watch.changed()) co_return;
    }
}

}  // namespace vellumtide::scripted_phone
