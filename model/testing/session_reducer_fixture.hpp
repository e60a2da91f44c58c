// A session holding something of every kind the domain reducers edit, and the
// table check every reducer test runs: a refusal leaves the session as it was;
// an applied operation has its description, its inverse restores the session
// exactly, and the inverse of the inverse repeats the change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora::testing {

// The whole state the reducers touch: the document and the tracks' launcher state.
bool same_state(const Session& a, const Session& b);

Note note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t pitch = 60);

devices::Device hosted_device(DeviceId id, std::string name);

import::MediaProfile profile(std::string name, std::uint64_t frames);

// Lanes 1 "Gtr" (audio: clips 10 at 0 and 11 at 96000, a hosted "Comp" 100),
// 2 "Keys" (events: clip 20 at 0 with notes 1 and 2, clip 21 in slot 0, an
// arpeggiator 200 and a sampler 201 on asset 1), bus 3 "Verb" and picture lane
// 4 "Film"; scenes "Intro" at 0 and "Verse" at 96000; media "take" (asset 1,
// used), "loop" (asset 2) and "silence" (asset 3, no frames); artifacts "Mix"
// and "Stems"; a volume binding on Gtr; the control "fader 1" on Gtr's volume;
// a marker "Chorus" at 1000.
Session rich_session();

// One row of a reducer table: the operation and its description, or nothing
// for a refusal. `exact` is false where the inverse knowingly leaves part of the
// session as the change made it (a launcher state the change cleared).
struct ReducerCase {
    std::string name;
    SessionOp op;
    std::optional<std::string> description;
    bool exact = true;
};

// Runs one row on a copy of `base`; the session after the change, or nothing.
std::optional<Session> check_case(const Session& base, const ReducerCase& c);

void check_table(const Session& base, const std::vector<ReducerCase>& cases);

}  // namespace velmora::testing
