// Where icons and other bundled files come from: an App is given an asset source when it is
// made; the painter loads icon paths through it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::gui {

class AssetSource {
public:
    virtual ~AssetSource() = default;
    // The bytes of the asset at `path` ("icons/knob-pointer.svg"), lent for as long as the
    // source lives; none when there is none.
    virtual std::optional<std::span<const std::uint8_t>> load(std::string_view path) const = 0;
    // The paths that start with `prefix`, sorted.
    virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

// No assets at all.
class NoAssets final : public AssetSource {
public:
    std::optional<std::span<const std::uint8_t>> load(std::string_view) const override {
        return std::nullopt;
    }
    std::vector<std::string> list(std::string_view) const override { return {}; }
};

// Assets held in memory, by path.
class MemoryAssets final : public AssetSource {
public:
    void add(std::string path, std::vector<std::uint8_t> bytes) {
        files_[std::move(path)] = std::move(bytes);
    }
    std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
        const auto it = files_.find(path);
        if (it == files_.end()) return std::nullopt;
        return std::span<const std::uint8_t>(it->second);
    }
    std::vector<std::string> list(std::string_view prefix) const override {
        std::vector<std::string> out;
        for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
             ++it) {
            out.push_back(it->first);
        }
        return out;
    }

private:
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
};

}  // namespace velmora::gui
