// NibbleWords packs a run of 4-bit codes into 64-bit words for keys that must tell any two runs
// apart: sixteen codes to a full word, the first in the top bits, and a last word for the codes
// after the last full one, with their count.
#pragma once

#include <cstdint>

namespace velmora::gui::render {

class NibbleWords {
public:
    // Adds the low four bits of `code`; true when they filled a word, which word() then gives.
    bool add(std::uint64_t code) {
        bits_ = bits_ << 4 | (code & 0xFu);
        if (++count_ < 16) return false;
        word_ = bits_;
        bits_ = 0;
        count_ = 0;
        return true;
    }
    std::uint64_t word() const { return word_; }
    // The up to fifteen codes added since the last full word in the low 60 bits, and their count
    // in the top four, so that every code is kept and a shorter run of zero codes is told apart.
    std::uint64_t tail() const { return static_cast<std::uint64_t>(count_) << 60 | bits_; }

private:
    std::uint64_t bits_ = 0;
    std::uint64_t word_ = 0;
    unsigned count_ = 0;
};

}  // namespace velmora::gui::render
