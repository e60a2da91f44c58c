// The state of the open import sheet: its step, the plan being edited, what reading the file
// gave and the file's name.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "model/import/import_plan.hpp"
#include "model/scores/imported.hpp"

namespace velmora::ui {

// The sheet's three steps, in the order its forward key walks them.
enum class ImportStep : std::uint8_t { Inspect = 0, Map = 1, Conform = 2 };

struct ImportSheetState {
    ImportStep step = ImportStep::Inspect;
    // The report the committed import returned; Conform only.
    std::optional<import::ImportReport> report;
    // The rows (one per track of the file, none when it was not read), the file's name, where
    // the material lands and the two adopt flags.
    import::ImportPlan plan;
    // The material read from the file, or the reader's error.
    std::expected<std::shared_ptr<const ImportedEvents>, EventImportError> events;
    std::string file_name;

    // The reader's error; nullptr when the file was read.
    const EventImportError* error() const { return events ? nullptr : &events.error(); }
    // The material; nullptr when the file was not read.
    const ImportedEvents* material() const { return events ? events->get() : nullptr; }

    friend bool operator==(const ImportSheetState&, const ImportSheetState&) = default;
};

}  // namespace velmora::ui
