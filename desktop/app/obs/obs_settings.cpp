/*
 * Turns the saved OBS settings into a `Connection` and sends one request with it.
 * `request_with_settings` opens the user's key, has `saved_connection` unseal the password with it
 * and passes the result to the blocking `request`. Trouble with the key or the password isn't
 * reported here: the call goes on without a password.
 */
#include "obs/obs_settings.hpp"

#include "base/settings.hpp"

#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/windows/data_protection.hpp"

namespace vellumtide::desktop::obs {

Connection saved_connection(const std::filesystem::path& data_dir, const platform::KeyProtector* protector) {
    const auto saved = settings::load(data_dir);
    Connection connection;
    // Set before the password is looked at, so each early return below still carries the right
    // port.
    connection.port = saved.obs_port == 0 ? std::uint16_t{4455} : saved.obs_port;
    if (!saved.obs_password || protector == nullptr) return connection;
    // Anything that does not open to text counts as no password; OBS then says it wants one.
    const auto sealed = platform::encoding::base64::decode(*saved.obs_password);
    if (!sealed) return connection;
    const auto plain = protector->unprotect(*sealed);
    if (!plain) return connection;
    std::string text(plain->begin(), plain->end());
    if (!platform::encoding::utf8::is_valid(text)) return connection;
    connection.password = std::move(text);
    return connection;
}

ObsResult<void> request_with_settings(const std::filesystem::path& data_dir, std::string_view action,
                                      const Translate& translate) {
    // Stays null when the key folder or the key can't be opened. It owns the protector, while
    // `saved_connection` only borrows the pointer.
    std::shared_ptr<const platform::KeyProtector> protector;
    if (const auto folder = platform::windows::default_user_key_folder())
        if (auto opened = platform::windows::UserKeyProtector::open(*folder)) protector = std::move(*opened);
    const auto connection = saved_connection(data_dir, protector.get());
    return request(action, connection, translate);
}

}  // namespace vellumtide::desktop::obs
