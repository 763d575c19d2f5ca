/*
 * Seals and opens byte strings with AES-256-GCM under a 32-byte key kept in a file that belongs to
 * the user. `open` prepares the folder, reads the key file or creates it, and returns a protector
 * holding its own copy of the key. `protect` produces nonce, ciphertext and tag in one buffer, and
 * `unprotect` splits that same layout and gives out the plaintext after the tag has been checked.
 * Both mix in `associated_data()` and lease a ready-keyed OpenSSL context from a pool for their
 * direction. The pools are the state that concurrent calls share, and a mutex in each guards it.
 */
#include "vellumtide/windows/data_protection.hpp"

#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/crypto/random.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

namespace vellumtide::platform::windows {
namespace {

namespace crypto = vellumtide::platform::crypto;
using platform::ProtectError;

// Both sizes are part of the sealed layout: 100 bytes of plaintext become 12 + 100 + 16 = 128.
// Changing either makes existing sealed data unreadable.
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
// One text for input too short to split and for a failed tag check, since GCM cannot tell damage
// from a wrong key.
constexpr std::string_view refused_seal = "the sealed data is damaged or was sealed by another user's key";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Takes the error number by value, because building the text may itself change `errno`.
ProtectError file_error(std::string_view what, const std::filesystem::path& path, int err) {
    return ProtectError{std::string(what) + " " + path.string() + ": " + errno_text(err)};
}

// Reports the oldest error in this thread's OpenSSL queue and empties the rest, so a later failure
// is not described by a leftover entry.
ProtectError openssl_error(std::string_view what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = "cannot " + std::string(what);
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    return ProtectError{std::move(text)};
}

// Authenticated with each sealed item but not stored in it, so both constants belong to the
// format: data sealed under other values will not open.
const std::string& associated_data() {
    // The zero byte keeps the two parts apart, so no other split of the same bytes gives the same data.
    static const std::string data = [] {
        std::string joined(seal_description);
        joined.push_back('\0');
        joined += seal_entropy;
        return joined;
    }();
    return data;
}

// A context is initialised either to encrypt or to decrypt, so each direction has its own pool.
enum class Direction { Seal, Open };

/// Contexts keyed for one direction, handed to one caller at a time and kept for the next; a new nonce is all a
/// kept one needs. A context whose use failed is freed rather than kept, so no half-finished state is reused.
class ContextPool {
public:
    explicit ContextPool(Direction direction) : m_direction(direction) {}
    ContextPool(const ContextPool&) = delete;
    ContextPool& operator=(const ContextPool&) = delete;
    // Frees the idle contexts. One still out on a `Lease` is not in the list, and the lease refers
    // back to this pool, so leases must end first.
    ~ContextPool() {
        for (auto* ctx : m_free) EVP_CIPHER_CTX_free(ctx);
    }

    /// A keyed context of this direction, or null when the library fails.
    EVP_CIPHER_CTX* take(const EVP_CIPHER* cipher, std::span<const std::uint8_t, 32> key) {
        {
            // The lock covers the list alone; building and keying a new context below happens
            // outside it and holds up no other caller.
            const std::lock_guard lock(m_mutex);
            // A kept context still has the key it was built with and `key` is ignored here, so one
            // pool must serve a single key. Each protector has pools of its own.
            if (!m_free.empty()) {
                EVP_CIPHER_CTX* ctx = m_free.back();
                m_free.pop_back();
                return ctx;
            }
        }
        // A failed cipher fetch in `Contexts` surfaces here, at the first seal or opening, as a
        // null context.
        if (cipher == nullptr) return nullptr;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr) return nullptr;
        const bool seal = m_direction == Direction::Seal;
        // The order matters: the cipher has to be set before the nonce length can be, and the key
        // goes in last without a nonce. The caller supplies the nonce for each message.
        const bool keyed =
            (seal ? EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)
                  : EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) == 1 &&
            (seal ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr)
                  : EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr)) == 1;
        if (!keyed) {
            EVP_CIPHER_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }

    // Takes ownership of `ctx`. With four already idle, a fifth is freed, after the lock has been
    // released.
    void give_back(EVP_CIPHER_CTX* ctx) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_free.size() < kept) {
                m_free.push_back(ctx);
                return;
            }
        }
        EVP_CIPHER_CTX_free(ctx);
    }

private:
    // Sealing runs on the store's and the network's few threads; a caller beyond these pays a fresh context.
    static constexpr std::size_t kept = 4;
    Direction m_direction;
    std::mutex m_mutex;
    // Guarded by `m_mutex`. Used as a stack, so the context returned last is handed out first.
    std::vector<EVP_CIPHER_CTX*> m_free;
};

/// One context taken from a pool for one seal or opening: given back when `done()` was called, freed otherwise.
class Lease {
public:
    Lease(ContextPool& pool, const EVP_CIPHER* cipher, std::span<const std::uint8_t, 32> key)
        : ctx(pool.take(cipher, key)), m_pool(pool) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // An early return on an error path leaves `m_done` false, so the context is freed without
    // those paths having to do anything.
    ~Lease() {
        if (ctx == nullptr) return;
        if (m_done)
            m_pool.give_back(ctx);
        else
            EVP_CIPHER_CTX_free(ctx);
    }
    // To be called once the last library call of the operation has succeeded.
    void done() { m_done = true; }

    // Null when no context could be had; callers check before use. It is declared before `m_pool`
    // and so initialised first, which is why the constructor takes from its parameter and not from
    // the member.
    EVP_CIPHER_CTX* const ctx;

private:
    ContextPool& m_pool;
    bool m_done = false;
};

// Absence is an outcome and not an error, so that `open` can go on to create the key.
enum class ReadOutcome { Found, Absent };

/// Reads an existing key file; Absent when there is none.
std::expected<ReadOutcome, ProtectError> read_key(const std::filesystem::path& path, std::array<std::uint8_t, 32>& key) {
    // O_NOFOLLOW makes a symbolic link at this name an error, so the key is not read from wherever
    // a link points.
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) return ReadOutcome::Absent;
        return std::unexpected(file_error("cannot open the user protection key", path, errno));
    }
    struct stat st {};
    // Inspects the open descriptor and not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(file_error("cannot inspect the user protection key", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(ProtectError{"the user protection key " + path.string() + " is not a file"});
    // Any group or other permission bit refuses the file: 0600 & 077 is 0 and passes, 0640 & 077
    // is 040 and does not.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::unexpected(ProtectError{"the user protection key " + path.string() +
                                            " is open to other users; it must belong to this user with mode 0600"});
    // One byte more than the key, so a longer file is noticed.
    std::array<std::uint8_t, 33> buffer{};
    std::size_t got = 0;
    // A read may return less than asked, so this goes on until end of file or a full buffer. A
    // 32-byte file stops at 32 and is accepted; a 40-byte file stops at 33 and is refused as
    // damaged.
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            crypto::secure_wipe(buffer);
            return std::unexpected(file_error("cannot read the user protection key", path, errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != key.size()) {
        crypto::secure_wipe(buffer);
        return std::unexpected(ProtectError{"the user protection key " + path.string() + " is damaged"});
    }
    std::memcpy(key.data(), buffer.data(), key.size());
    // The stack copy is wiped on each path that leaves after reading began, so key bytes do not
    // linger there.
    crypto::secure_wipe(buffer);
    return ReadOutcome::Found;
}

// A write may take part of the bytes; the span shrinks by what was written until it is empty. A
// write of zero bytes counts as failure, since repeating it could loop forever.
std::expected<void, ProtectError> write_all(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(file_error("cannot write the user protection key", path, errno));
        }
        if (n == 0) return std::unexpected(ProtectError{"cannot write the user protection key " + path.string()});
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

/// Writes a new key beside the final name and links it into place, so a concurrent creator either wins or reads
/// ours; false when another process created the key first.
std::expected<bool, ProtectError> create_key(const std::filesystem::path& folder, const std::filesystem::path& path,
                                             const std::array<std::uint8_t, 32>& key) {
    // Eight random bytes give sixteen hex digits, so two creators at once do not meet on one
    // temporary name. The byte 0xa7 becomes "a7".
    auto suffix = crypto::random_array<8>();
    if (!suffix) return std::unexpected(ProtectError{suffix.error().message()});
    std::string name(user_key_file_name);
    name += '.';
    for (auto b : *suffix) {
        constexpr char digits[] = "0123456789abcdef";
        name += digits[b >> 4];
        name += digits[b & 0xf];
    }
    name += ".tmp";
    const std::filesystem::path temp = folder / name;
    // O_EXCL refuses a name that already exists, and mode 0600 from the start means the key is at
    // no moment readable by others and passes the check in `read_key`.
    platform::files::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(file_error("cannot create", temp, errno));
    // Removes the temporary file on any failure before the link; `error` is built by the caller,
    // so `unlink` cannot disturb its error number.
    auto fail = [&](ProtectError error) -> std::expected<bool, ProtectError> {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(error));
    };
    if (auto w = write_all(fd.get(), key, temp); !w) return fail(std::move(w.error()));
    // Flushed before it gets its final name, so a crash does not leave that name on a file whose
    // key bytes were not yet written out.
    if (::fsync(fd.get()) != 0) return fail(file_error("cannot flush", temp, errno));
    if (fd.close() != 0) return fail(file_error("cannot close", temp, errno));
    // `link` fails with EEXIST when the name is taken, where a rename would replace the other
    // process's key and make what was sealed under it unreadable.
    if (::link(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        if (err == EEXIST) return false;
        return std::unexpected(file_error("cannot put the user protection key in place at", path, err));
    }
    ::unlink(temp.c_str());
    // Flushing the folder makes the new name itself last through a crash. It is best effort: the
    // key is already in place, so a failure here is not reported.
    platform::files::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

}  // namespace

// Works from its arguments alone, without reading the environment. "/cfg" as the first gives
// "/cfg/vellumtide"; "cfg" is passed over, and a home of "/h" then gives "/h/.config/vellumtide".
// With neither absolute there is no folder.
std::optional<std::filesystem::path> user_key_folder(std::optional<std::string_view> xdg_config_home,
                                                     std::optional<std::string_view> home) {
    // Relative values are ignored, as the base-directory convention asks.
    if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/')
        return std::filesystem::path(*xdg_config_home) / "vellumtide";
    if (home && !home->empty() && home->front() == '/') return std::filesystem::path(*home) / ".config" / "vellumtide";
    return std::nullopt;
}

// The views point into the environment's own storage; `user_key_folder` copies them into a path
// before returning.
std::optional<std::filesystem::path> default_user_key_folder() {
    auto env = [](const char* name) -> std::optional<std::string_view> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string_view(value);
    };
    return user_key_folder(env("XDG_CONFIG_HOME"), env("HOME"));
}

std::expected<std::shared_ptr<const UserKeyProtector>, ProtectError> UserKeyProtector::open(
    const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ProtectError{"cannot create " + folder.string() + ": " + ec.message()});
    // Replaces the mode even on a folder that already existed, since creation leaves an existing
    // one as it was.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    if (ec) return std::unexpected(ProtectError{"cannot restrict " + folder.string() + ": " + ec.message()});

    const std::filesystem::path path = folder / user_key_file_name;
    Key key{};
    // Two rounds at most: if another process links its key in between our read and our link, we read theirs.
    for (int round = 0; round < 2; ++round) {
        auto read = read_key(path, key);
        if (!read) return std::unexpected(std::move(read.error()));
        if (*read == ReadOutcome::Found) {
            auto protector = std::shared_ptr<const UserKeyProtector>(new UserKeyProtector(key));
            // The protector has copied the key, so the local one is wiped as soon as it is no
            // longer needed.
            crypto::secure_wipe(key);
            return protector;
        }
        if (auto r = crypto::random_bytes(key); !r) return std::unexpected(ProtectError{r.error().message()});
        auto created = create_key(folder, path, key);
        if (!created) {
            crypto::secure_wipe(key);
            return std::unexpected(std::move(created.error()));
        }
        // When false, our key was not linked; the next round reads the winner's key over it, so
        // both processes end up sealing with the same one.
        if (*created) {
            auto protector = std::shared_ptr<const UserKeyProtector>(new UserKeyProtector(key));
            crypto::secure_wipe(key);
            return protector;
        }
    }
    // Reached when both rounds found no file and then lost the link, meaning the file appeared and
    // vanished in between.
    crypto::secure_wipe(key);
    return std::unexpected(ProtectError{"the user protection key " + path.string() + " keeps changing"});
}

struct UserKeyProtector::Contexts {
    Contexts() = default;
    Contexts(const Contexts&) = delete;
    Contexts& operator=(const Contexts&) = delete;
    // Runs before the pools free their contexts. That order works because each context holds its
    // own reference to the cipher.
    ~Contexts() { EVP_CIPHER_free(cipher); }

    // Fetched once per protector so that new contexts need no lookup. Null on failure, which
    // `take` checks.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    ContextPool seal{Direction::Seal};
    ContextPool open{Direction::Open};
};

UserKeyProtector::UserKeyProtector(const Key& key) : m_key(key), m_contexts(std::make_unique<Contexts>()) {}

UserKeyProtector::~UserKeyProtector() { crypto::secure_wipe(m_key); }

std::expected<std::vector<std::uint8_t>, ProtectError> UserKeyProtector::protect(std::span<const std::uint8_t> plain) const {
    // OpenSSL takes lengths as int. Counting nonce and tag in the limit keeps the whole result
    // within INT32_MAX, the bound `unprotect` checks, so whatever is sealed here can be opened
    // there.
    if (plain.size() > static_cast<std::size_t>(INT32_MAX) - nonce_size - tag_size)
        return std::unexpected(ProtectError{"cannot seal more than 2 GiB at once"});
    std::vector<std::uint8_t> out(nonce_size + plain.size() + tag_size);
    // Fresh for each call: repeating a nonce under one key breaks GCM's secrecy and its
    // authentication.
    if (auto r = crypto::random_bytes(std::span(out).first(nonce_size)); !r)
        return std::unexpected(ProtectError{r.error().message()});
    const std::string& aad = associated_data();

    Lease c(m_contexts->seal, m_contexts->cipher, m_key);
    int len = 0;
    // Passing the nonce alone starts a new message and keeps the cipher and key. An update with a
    // null output adds associated data, which must come before the plaintext.
    if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, out.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1)
        return std::unexpected(openssl_error("seal"));
    std::uint8_t* body = out.data() + nonce_size;
    // Skipped for empty input, whose result is then the 28 bytes of nonce and tag.
    if (!plain.empty() &&
        EVP_EncryptUpdate(c.ctx, body, &len, plain.data(), static_cast<int>(plain.size())) != 1)
        return std::unexpected(openssl_error("seal"));
    int tail = 0;
    // GCM's final step adds no bytes of its own, so the tag goes straight after the ciphertext. It
    // can be read out once that step has run.
    if (EVP_EncryptFinal_ex(c.ctx, body + plain.size(), &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), body + plain.size()) != 1)
        return std::unexpected(openssl_error("seal"));
    c.done();
    return out;
}

std::expected<std::vector<std::uint8_t>, ProtectError> UserKeyProtector::unprotect(
    std::span<const std::uint8_t> sealed) const {
    // Checked before splitting, because on fewer than 28 bytes the subtraction for the body length
    // would wrap around.
    if (sealed.size() < nonce_size + tag_size || sealed.size() > static_cast<std::size_t>(INT32_MAX))
        return std::unexpected(ProtectError{std::string(refused_seal)});
    const auto nonce = sealed.first(nonce_size);
    // Of 40 sealed bytes, 0 to 11 are the nonce, 12 to 23 the body and 24 to 39 the tag.
    const auto body = sealed.subspan(nonce_size, sealed.size() - nonce_size - tag_size);
    const auto tag = sealed.last(tag_size);
    const std::string& aad = associated_data();

    std::vector<std::uint8_t> out(body.size());
    Lease c(m_contexts->open, m_contexts->cipher, m_key);
    int len = 0;
    // The library's tag setter takes a non-const pointer but only reads it.
    std::array<std::uint8_t, tag_size> tag_copy{};
    std::memcpy(tag_copy.data(), tag.data(), tag_size);
    if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1)
        return std::unexpected(openssl_error("open sealed data"));
    // This writes plaintext that is not yet authenticated; it must not leave the function before
    // the final step succeeds.
    if (!body.empty() && EVP_DecryptUpdate(c.ctx, out.data(), &len, body.data(), static_cast<int>(body.size())) != 1)
        return std::unexpected(openssl_error("open sealed data"));
    // The expected tag has to be set before the final step, which compares against it.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag_copy.data()) != 1)
        return std::unexpected(openssl_error("open sealed data"));
    int tail = 0;
    if (EVP_DecryptFinal_ex(c.ctx, out.data() + out.size(), &tail) != 1) {
        ERR_clear_error();
        // On a mismatch the unverified plaintext is wiped and the context freed by its lease, as
        // `done()` was not reached.
        crypto::secure_wipe(out);
        return std::unexpected(ProtectError{std::string(refused_seal)});
    }
    c.done();
    return out;
}

}  // namespace vellumtide::platform::windows
