// A small program that shows the foundations working until the desktop program exists: it makes a
// fresh device identity, prints its text form, and hashes the files it is given.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/protocol/device_id.hpp"

namespace crypto = vellumtide::platform::crypto;
namespace encoding = vellumtide::platform::encoding;

namespace {

// Reads in pieces of 64 KiB, so memory use does not grow with the file. An empty file still gets a
// line, with the hash of no input.
bool print_file_hash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return false;
    }
    crypto::Blake3Hasher hasher;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, yet its bytes count. A file
        // of 70000 bytes gives 65536, then 4464, and then the loop ends.
        const auto got = static_cast<std::size_t>(in.gcount());
        hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
    }
    // Reaching the end also stops the loop, so bad is what tells a real read error apart. No hash
    // is printed then.
    if (in.bad()) {
        std::fprintf(stderr, "can't read %s\n", path.c_str());
        return false;
    }
    const auto digest = hasher.finalize();
    std::printf("%s  %s\n", encoding::hex::encode(digest).c_str(), path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("Vellumtide foundations check. The desktop program is not built yet.\n");
    auto keys = crypto::ed25519_generate();
    if (!keys) {
        std::fprintf(stderr, "can't make a device key: %s\n", keys.error().message().c_str());
        return 1;
    }
    const vellumtide::protocol::DeviceId id(keys->public_key);
    std::printf("a fresh device id: %s (short form %s)\n", id.to_string().c_str(), id.short_form().c_str());
    if (argc > 1) {
        std::printf("BLAKE3 of the given files:\n");
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        // The call stands before ok so that && can't skip it: after one file fails, the rest are
        // still hashed, and the exit code is 1.
        ok = print_file_hash(argv[i]) && ok;
    }
    return ok ? 0 : 1;
}
