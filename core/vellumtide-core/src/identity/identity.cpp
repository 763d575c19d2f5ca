/*
 * Keeps the device's Ed25519 seed in one sealed file and takes the device id from its public key.
 * load_or_create reads that file and opens it, or makes a new key only when there is none; any
 * other failure is returned, so an existing key is not replaced. The file holds the magic bytes,
 * one byte for the protection method and the sealed seed, and both the writing and the opening
 * code depend on that layout. Apart from the key, the code derives an install id from machine text
 * and sorts devices into mobile and computer.
 */
#include "vellumtide/core/identity/identity.hpp"

#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace vellumtide::core::identity {
namespace {

namespace crypto = platform::crypto;
namespace fs = std::filesystem;

// Used both for a bad header and for an unsealed seed of the wrong length.
constexpr std::string_view corrupt_text = "the device key file is corrupt";

/// Looked up on each use so a host (or a test) may install its own logger under this name first.
std::shared_ptr<spdlog::logger> identity_log() {
    constexpr const char* name = "vellumtide_core::identity";
    if (auto existing = spdlog::get(name)) return existing;
    auto created = std::make_shared<spdlog::logger>(name, spdlog::default_logger()->sinks().begin(),
                                                    spdlog::default_logger()->sinks().end());
    // Applies spdlog's global level and format and registers the logger, so that the next lookup
    // finds it.
    spdlog::initialize_logger(created);
    // Another thread may have registered the name in between; either logger writes to the same sinks.
    return created;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

RequestError io_error(std::string_view what, const fs::path& path, int err) {
    return RequestError::io(std::string(what) + " " + path.string() + ": " + errno_text(err));
}

/// Wipes a byte buffer that held secret material when it goes out of scope.
struct WipeOnExit {
    // A reference, so the guard can be set up before the buffer is filled. Declare it after the
    // vector: it is then destroyed first, while the bytes still exist.
    std::vector<std::uint8_t>& bytes;
    explicit WipeOnExit(std::vector<std::uint8_t>& b) : bytes(b) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { crypto::secure_wipe(bytes); }
};

// A missing file is a result and not an error, because it alone leads to a new key.
enum class ReadResult { Read, NotFound };

// Fills `out` only on success. The caller must wipe it.
std::expected<ReadResult, RequestError> read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
    // A sealed 32-byte seed behind a short header. A refused file stays where it is: a new key would end every
    // pairing, so the start stops instead.
    static constexpr platform::files::FileKind key_file{.max_bytes = 64 * 1024, .keep_in_place = true};
    auto text = platform::files::read_regular(path, key_file.max_bytes);
    if (!text) {
        using Kind = platform::files::ReadError::Kind;
        switch (text.error().kind) {
        case Kind::Missing: return ReadResult::NotFound;
        case Kind::NotRegular:
        case Kind::TooLarge:
            platform::files::set_aside(path, key_file, text.error().message);
            break;
        case Kind::Unreadable: break;
        }
        return std::unexpected(RequestError::io("cannot read " + path.string() + ": " + text.error().message));
    }
    out.assign(text->begin(), text->end());
    // The first copy of the content is wiped here, since the caller's guard covers only `out`.
    crypto::secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(text->data()), text->size()));
    return ReadResult::Read;
}

// The public key is worked out from the seed each time and not stored, so the id cannot drift from
// the key.
std::expected<IdentityKey, RequestError> key_from_seed(const crypto::Ed25519Seed& seed) {
    auto pair = crypto::ed25519_from_seed(seed);
    if (!pair) return std::unexpected(RequestError::internal(pair.error().message()));
    return IdentityKey{pair->seed, protocol::DeviceId(pair->public_key)};
}

std::expected<IdentityKey, RequestError> open_existing(std::span<const std::uint8_t> content,
                                                       const KeyProtector& protector) {
    // The length is tested first, so neither the comparison nor the method byte after it reads
    // past the end. A file with nothing after the method byte gets through here and is left to the
    // protector.
    if (content.size() < key_file_magic.size() + 1 ||
        std::memcmp(content.data(), key_file_magic.data(), key_file_magic.size()) != 0)
        return std::unexpected(RequestError::storage(std::string(corrupt_text)));
    const std::uint8_t method = content[key_file_magic.size()];
    // Checked before unsealing, so a file sealed by another method gives a message naming both
    // methods.
    if (method != protector.method_id())
        return std::unexpected(RequestError::storage("the device key is protected with method " +
                                                     std::to_string(method) + ", but this build uses " +
                                                     std::to_string(protector.method_id())));
    auto opened = protector.unprotect(content.subspan(key_file_magic.size() + 1));
    if (!opened) return std::unexpected(RequestError::storage("cannot unlock device key: " + opened.error().message));
    // Must follow the error check, as there is no buffer to guard on failure. From here every
    // return wipes the unsealed bytes.
    WipeOnExit wipe{*opened};
    // The copy below takes exactly this many bytes, so any other length has to stop here.
    if (opened->size() != crypto::ed25519_seed_size)
        return std::unexpected(RequestError::storage(std::string(corrupt_text)));
    std::array<std::uint8_t, crypto::ed25519_seed_size> seed_bytes{};
    std::memcpy(seed_bytes.data(), opened->data(), seed_bytes.size());
    crypto::Ed25519Seed seed(seed_bytes);
    crypto::secure_wipe(seed_bytes);
    return key_from_seed(seed);
}

/// Writes `content` beside `path` and renames it over, so a crash leaves either no key file or a whole one.
std::expected<void, RequestError> write_key_file(const fs::path& path, std::span<const std::uint8_t> content) {
    fs::path temp = path;
    // Only the extension changes ("a/b.key" becomes "a/b.tmp"), so the temporary file lies in the
    // same directory and the rename stays within one file system.
    temp.replace_extension("tmp");
    // Mode 0600 from the start: the sealed seed is nobody else's business even while being written.
    auto saved = platform::files::save_atomically(path, content, platform::files::SaveOptions(0600, temp));
    if (saved) return {};
    using Step = platform::files::SaveStep;
    const auto& e = saved.error();
    const char* what = e.step == Step::Create  ? "cannot create"
                       : e.step == Step::Write ? "cannot write"
                       : e.step == Step::Flush ? "cannot flush"
                                               : "cannot rename to";
    return std::unexpected(io_error(what, e.path, e.error.value()));
}

// The key is returned only once it is on disk. Returned earlier, a failed write would leave the
// device with an id that is gone at the next start.
std::expected<IdentityKey, RequestError> create_new(const fs::path& path, const KeyProtector& protector) {
    auto generated = crypto::ed25519_generate();
    if (!generated) return std::unexpected(RequestError::io(generated.error().message()));
    const std::uint8_t method = protector.method_id();
    // Method 0 means no platform protection; it is logged, and the key is still made.
    if (method == 0) identity_log()->warn("device key is stored without platform protection");
    auto sealed = protector.protect(generated->seed.bytes());
    if (!sealed) return std::unexpected(RequestError::io(sealed.error().message));

    std::vector<std::uint8_t> content(key_file_magic.begin(), key_file_magic.end());
    // The method goes in so that open_existing can compare it with the protector in use.
    content.push_back(method);
    content.insert(content.end(), sealed->begin(), sealed->end());
    if (auto w = write_key_file(path, content); !w) return std::unexpected(std::move(w.error()));

    IdentityKey key{generated->seed, protocol::DeviceId(generated->public_key)};
    identity_log()->info("created device identity device={}", key.id.short_form());
    return key;
}

}  // namespace

std::expected<IdentityKey, RequestError> load_or_create(const fs::path& data_dir, const KeyProtector& protector) {
    const fs::path path = data_dir / key_file_name;
    std::vector<std::uint8_t> content;
    // Set up before reading, so the content is wiped on every way out.
    WipeOnExit wipe{content};
    auto read = read_file(path, content);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == ReadResult::Read) return open_existing(content, protector);
    return create_new(path, protector);
}

// The same machine text gives the same id at each call. Surrounding white space is cut first, so a
// trailing line break makes no difference; blank text gives none. Changing the context string
// would change every id.
std::optional<std::string> install_id(std::string_view machine_text) {
    const std::string_view trimmed = platform::encoding::utf8::trim(machine_text);
    if (trimmed.empty()) return std::nullopt;
    const auto derived = crypto::blake3_derive_key(install_id_context, crypto::bytes_of(trimmed));
    // The 32 derived bytes make 64 hex digits; the first 32 are kept, which is 128 bits.
    return platform::encoding::hex::encode(derived).substr(0, 32);
}

std::optional<std::string> read_machine_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // The identifier is one short line; a bound keeps a strange file from being read whole.
    text.resize(4096);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail flags but not this one, so a short read
    // counts as success.
    if (in.bad()) return std::nullopt;
    // Cuts the buffer to what was read: a 33-byte file gives 33 characters. A longer file than the
    // bound is cut off, not refused.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string_view to_string(FormFactor form_factor) {
    switch (form_factor) {
        case FormFactor::Mobile: return "mobile";
        case FormFactor::Computer: return "computer";
        case FormFactor::Unknown: return "unknown";
    }
    return "unknown";
}

// A stated kind wins; the operating system is asked only when the kind is unknown. A laptop that
// reports "android" is a computer, and an unknown kind with "linux" is one too. The names must
// match exactly, in lower case.
FormFactor form_factor(const protocol::DeviceInfo& info) {
    using protocol::DeviceKind;
    switch (info.kind) {
        case DeviceKind::Phone:
        case DeviceKind::Tablet: return FormFactor::Mobile;
        case DeviceKind::Desktop:
        case DeviceKind::Laptop: return FormFactor::Computer;
        case DeviceKind::Unknown: break;
    }
    if (info.os == "android") return FormFactor::Mobile;
    if (info.os == "windows" || info.os == "macos" || info.os == "linux") return FormFactor::Computer;
    return FormFactor::Unknown;
}

}  // namespace vellumtide::core::identity
