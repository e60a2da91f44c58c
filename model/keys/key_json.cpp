/*
 * Reads a key through the string codec and Key::parse() and writes the storage text, so "B♭ minor"
 * is accepted but written back as "Bb minor".
 */
#include "model/keys/key_json.hpp"

#include "base/json/json.hpp"

namespace velmora::json {

std::expected<velmora::Key, Error> Codec<velmora::Key>::read(const Value& v) {
    auto text = Codec<std::string>::read(v);
    if (!text) return std::unexpected(std::move(text.error()));
    auto key = velmora::Key::parse(*text);
    if (!key) return std::unexpected(Error::custom(velmora::key_refusal(*text)));
    return *key;
}

void Codec<velmora::Key>::write(Writer& w, const velmora::Key& k) { w.string(k.storage_text()); }

}  // namespace velmora::json
