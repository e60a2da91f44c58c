// The fixed texts of every help subject, kept in one table: its payload shape,
// legend, summary and moves, and the texts that depend on what the subject
// finds (a library row's kind, a device's parameter rows).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "model/help/help_subject.hpp"

namespace velmora::help {

struct MoveText {
    std::string_view gesture;
    std::string_view effect;
};

struct SubjectTexts {
    HelpSubject::Kind kind;
    Payload payload;
    std::string_view legend;  // empty for a library row: its kind decides
    std::string_view summary;
    std::array<MoveText, 3> moves;
    std::size_t move_count = 0;

    std::span<const MoveText> move_list() const { return {moves.data(), move_count}; }
};

// The texts of a kind.
const SubjectTexts& texts_of(HelpSubject::Kind kind);

// A library row's texts by its item's kind.
struct RowTexts {
    std::string_view legend;
    std::string_view summary;
    std::array<MoveText, 2> moves;
    std::size_t move_count = 0;

    std::span<const MoveText> move_list() const { return {moves.data(), move_count}; }
};
const RowTexts& row_texts_of(const LibraryItem& item);

// The moves a device article adds when one of its parameter rows can be dragged,
// and when one offers a picker of positions.
inline constexpr MoveText kDragARow{"drag a row", "set that control"};
inline constexpr MoveText kClickAPicker{"click a picker", "choose its position"};

}  // namespace velmora::help
