// What a session announces to its subscribers, and which clip waveforms a change
// touched.
#pragma once

#include <cstdint>
#include <variant>

#include "model/ids.hpp"

namespace velmora {

// Which clip waveforms an operation or a batch touched, for the views that draw them.
struct WaveformImpact {
    enum class Kind : std::uint8_t { Nothing = 0, OneClip = 1, OneTrack = 2, Everything = 3 };
    using enum Kind;

    Kind kind = Kind::Nothing;
    TrackId track = 0;  // OneClip, OneTrack
    ClipId clip = 0;    // OneClip

    static WaveformImpact nothing() { return {}; }
    static WaveformImpact one_clip(TrackId t, ClipId c) { return {Kind::OneClip, t, c}; }
    static WaveformImpact one_track(TrackId t) { return {Kind::OneTrack, t, 0}; }
    static WaveformImpact everything() { return {Kind::Everything, 0, 0}; }

    // Merged over a batch: Nothing gives the other; Everything wins; the same clip
    // stays that clip; other values on one track give that track; values on
    // different tracks give Everything.
    static WaveformImpact merge(const WaveformImpact& a, const WaveformImpact& b);

    friend bool operator==(const WaveformImpact& a, const WaveformImpact& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::OneClip) return a.track == b.track && a.clip == b.clip;
        if (a.kind == Kind::OneTrack) return a.track == b.track;
        return true;
    }
};

// One announcement. Subscribers react to their own variants.
struct SessionEvent {
    // Clip waveforms changed (never Nothing); `revision` is the landed revision.
    struct Landed {
        WaveformImpact impact;
        std::uint64_t revision = 0;
        friend bool operator==(const Landed&, const Landed&) = default;
    };
    struct TrackAdded {
        TrackId track = 0;
        friend bool operator==(const TrackAdded&, const TrackAdded&) = default;
    };
    struct TrackRemoved {
        TrackId track = 0;
        friend bool operator==(const TrackRemoved&, const TrackRemoved&) = default;
    };
    struct ClipRemoved {
        TrackId track = 0;
        ClipId clip = 0;
        friend bool operator==(const ClipRemoved&, const ClipRemoved&) = default;
    };
    // An undo (`redo` false) or a redo of the history record `id`.
    struct HistoryStep {
        std::uint64_t id = 0;
        bool redo = false;
        friend bool operator==(const HistoryStep&, const HistoryStep&) = default;
    };
    struct BindingsChanged {
        friend bool operator==(const BindingsChanged&, const BindingsChanged&) = default;
    };
    struct LedgerChanged {
        friend bool operator==(const LedgerChanged&, const LedgerChanged&) = default;
    };
    // `generation` is the playback generation after the change.
    struct PlaybackChanged {
        std::uint64_t generation = 0;
        bool parameters_only = false;
        friend bool operator==(const PlaybackChanged&, const PlaybackChanged&) = default;
    };
    struct AskAboutChannels {
        std::uint64_t arrival = 0;
        friend bool operator==(const AskAboutChannels&, const AskAboutChannels&) = default;
    };
    struct PlanEventImport {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::uint64_t third = 0;
        friend bool operator==(const PlanEventImport&, const PlanEventImport&) = default;
    };

    using Value = std::variant<Landed, TrackAdded, TrackRemoved, ClipRemoved, HistoryStep, BindingsChanged,
                               LedgerChanged, PlaybackChanged, AskAboutChannels, PlanEventImport>;

    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T&&> SessionEvent(T&& v)  // NOLINT: an event is its variant
        : value(std::forward<T>(v)) {}

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

}  // namespace velmora
