// GoogleTest's failure reports of the comparisons the views' tests make most, compiled once
// in assertion_failures.cpp instead of in every test batch.
//
// The workspace harness includes this header, so in every batch of the views' tests that uses
// the harness the pairs named here are declared as instantiated elsewhere, and each batch only
// calls them; the model's commonest ones (model/testing/assertion_failures.hpp, compiled by the
// model's test support) come with the views' test-support precompiled header. A pair missing
// from the list still works: its report is instantiated in the batch as before. The list
// holds the pairs of the views' types, and of types the model's list leaves out, that three
// or more batches compare.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/style.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/time/clock.hpp"
#include "model/tracks/selection.hpp"
#include "ui-kit/drag.hpp"

#define VELMORA_UI_TESTING_ASSERTION_FAILURES(EQ, OP, FLOAT)                                       \
    EQ(float, int)                                                                                 \
    EQ(std::filesystem::path, std::filesystem::path)                                               \
    EQ(std::optional<std::filesystem::path>, std::filesystem::path)                                \
    EQ(std::optional<std::string>, std::string)                                                    \
    EQ(std::optional<float>, float)                                                                \
    EQ(std::optional<velmora::automation::ParamRef>, velmora::automation::ParamRef)                \
    EQ(std::optional<velmora::gui::Bounds>, velmora::gui::Bounds)                                  \
    EQ(std::optional<velmora::gui::Cursor>, velmora::gui::Cursor)                                  \
    EQ(std::optional<velmora::gui::Rgba>, std::optional<velmora::gui::Rgba>)                       \
    EQ(std::optional<velmora::gui::Rgba>, velmora::gui::Rgba)                                      \
    EQ(std::optional<velmora::help::HelpSubject>, velmora::help::HelpSubject)                      \
    EQ(std::set<unsigned long>, std::set<unsigned long>)                                           \
    EQ(std::string, char[20])                                                                      \
    EQ(std::string, char[24])                                                                      \
    EQ(std::string, char[63])                                                                      \
    EQ(std::vector<unsigned int>, std::vector<unsigned int>)                                       \
    EQ(std::vector<velmora::Clip>, std::vector<velmora::Clip>)                                     \
    EQ(std::vector<velmora::NoteId>, std::vector<velmora::NoteId>)                                 \
    EQ(std::vector<velmora::automation::Breakpoint>, std::vector<velmora::automation::Breakpoint>) \
    EQ(std::vector<velmora::gui::Point>, std::vector<velmora::gui::Point>)                         \
    EQ(unsigned char, unsigned char)                                                               \
    EQ(velmora::Clock, velmora::Clock)                                                             \
    EQ(velmora::Clock, velmora::Clock::Kind)                                                       \
    EQ(velmora::KeyboardFocus, velmora::KeyboardFocus)                                             \
    EQ(velmora::Selection, velmora::Selection)                                                     \
    EQ(velmora::context_menu::Position, velmora::context_menu::Position)                           \
    EQ(velmora::drag::DropZone, velmora::drag::DropZone)                                           \
    EQ(velmora::editing::Tool, velmora::editing::Tool)                                             \
    EQ(velmora::gui::Bounds, velmora::gui::Bounds)                                                 \
    EQ(velmora::gui::Corners<float>, velmora::gui::Corners<float>)                                 \
    EQ(velmora::gui::Dispatched, velmora::gui::Dispatched)                                         \
    EQ(velmora::gui::Edges<float>, velmora::gui::Edges<float>)                                     \
    EQ(velmora::gui::EntityId, velmora::gui::EntityId)                                             \
    EQ(velmora::gui::Length, velmora::gui::Length)                                                 \
    EQ(velmora::gui::Point, velmora::gui::Point)                                                   \
    EQ(velmora::gui::Rgba, velmora::gui::Rgba)                                                     \
    EQ(velmora::gui::Size, velmora::gui::Size)                                                     \
    EQ(velmora::ui::BottomSlot, velmora::ui::BottomSlot)                                           \
    EQ(velmora::ui::WorkspaceView, velmora::ui::WorkspaceView)                                     \
    EQ(velmora::ui_kit::Landing::Kind, velmora::ui_kit::Landing::Kind)                             \
    EQ(velmora::ui_kit::ZoneKind, velmora::ui_kit::ZoneKind)                                       \
    OP(float, int)                                                                                 \
    OP(int, int)                                                                                   \
    OP(std::optional<velmora::gui::Rgba>, velmora::gui::Rgba)                                      \
    OP(std::string, std::string)                                                                   \
    OP(velmora::gui::Rgba, velmora::gui::Rgba)

VELMORA_TESTING_DECLARE_FAILURES(VELMORA_UI_TESTING_ASSERTION_FAILURES)
