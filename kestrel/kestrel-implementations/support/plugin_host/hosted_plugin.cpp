// Hashes of the plug-in identities: every field fed in order.

#include "kestrel/kestrel-implementations/support/plugin_host/hosted_plugin.hpp"

#include "base/siphash.hpp"

namespace kestrel {
namespace {

// The length goes in ahead of the characters to mark where each text ends: without it "ab", "c"
// and "a", "bc" would feed the same bytes.
void feed(velmora::SipHasher13& hasher, std::string_view text) {
    const std::uint64_t length = text.size();
    hasher.write(&length, sizeof length);
    hasher.write(text.data(), text.size());
}

// Always four bytes, so no length is needed.
void feed(velmora::SipHasher13& hasher, std::uint32_t value) { hasher.write(&value, sizeof value); }

}  // namespace

std::size_t hash_identity(const Vst3Identity& identity) noexcept {
    velmora::SipHasher13 hasher;
    feed(hasher, identity.bundle_path);
    feed(hasher, identity.class_uid);
    return hasher.finish();
}

// Feeds the same four fields that equality compares, so equal identities hash alike; a field added
// to one must be considered for the other.
std::size_t hash_identity(const AudioUnitIdentity& identity) noexcept {
    velmora::SipHasher13 hasher;
    const auto mode = static_cast<std::uint8_t>(identity.load_mode.value);
    hasher.write(&mode, sizeof mode);
    feed(hasher, identity.component_type);
    feed(hasher, identity.component_subtype);
    feed(hasher, identity.component_manufacturer);
    return hasher.finish();
}

}  // namespace kestrel
