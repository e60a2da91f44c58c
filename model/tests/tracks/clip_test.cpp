// Clip operations: splits, trims, copies, content swaps, the editable span,
// trim limits and the migration of legacy notes.
#include "model/tracks/clip.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"

namespace velmora {
namespace clip_test {
namespace {

using devices::Domain;

// The sample positions below rest on this basis: a quarter lasts 24000 samples, so at ppq 960 one
// tick is 25 samples and a 4/4 bar of 3840 ticks is 96000 samples.
const ClockBasis kTiming;  // 120 BPM, 48000 Hz, 4/4

using test::note;

// The result of create is dereferenced unchecked, so callers must pass a window and notes that it
// accepts. Windows with length 0 or ppq 0 are among those, as the zero-length tests use them.
EventSequence sequence(EventSegment window, std::vector<Note> notes = {}, bool looping = false) {
    auto s = *EventSequence::create(window, std::move(notes), {});
    s.set_looping(looping);
    return s;
}

// One recognisable binding, enough to tell whether an operation keeps, moves or drops a clip's
// bindings.
automation::Binding binding() {
    automation::Binding b;
    b.target = automation::ParamRef::track_volume(3);
    return b;
}

// Carries a binding so that the split test can see which half keeps it.
Clip generated(std::uint64_t start, std::uint64_t duration) {
    Clip c;
    c.id = 1;
    c.name = "gen";
    c.timeline = {Samples{start}, Samples{duration}};
    c.content = GeneratedClip{Domain::Audio, GeneratedKind::Placeholder};
    c.bindings = {binding()};
    return c;
}

// The source duration is independent of the timeline duration, so a clip can outlast its media.
// The channel order {1, 0} and asset 4 differ from plain defaults, which makes a lost stream or
// asset visible.
Clip media(std::uint64_t start, std::uint64_t duration, std::uint64_t offset, std::uint64_t source_duration,
           std::optional<std::uint32_t> rate = std::nullopt) {
    Clip c;
    c.id = 1;
    c.name = "media";
    c.timeline = {Samples{start}, Samples{duration}};
    c.content = MediaClip{4, *StreamSelection::audio(1, ChannelSelection::of({1, 0})),
                          SourceSegment{offset, source_duration, rate}};
    return c;
}

// The window is given in ticks and the timeline in samples. Nothing here makes them agree, so a
// test can choose a window shorter or longer than its clip.
Clip events(std::uint64_t start, std::uint64_t duration, EventSegment window, std::vector<Note> notes = {},
            bool looping = false) {
    Clip c = Clip::event(1, "ev", {Samples{start}, Samples{duration}},
                         sequence(window, std::move(notes), looping));
    return c;
}

// Only for clips with event content, because events() is dereferenced without a check.
EventSegment window_of(const Clip& c) { return c.events()->sequence().source(); }

TEST(ClipSplit, PlainClipBoundariesAndHalves) {
    // The clip covers 1000 up to 2000. A cut before it, on either boundary or after it must be
    // refused, since one half would be empty or the cut would miss the clip.
    for (std::uint64_t at : {0ull, 999ull, 1000ull, 2000ull, 2500ull}) {
        SCOPED_TRACE(at);
        Clip c = generated(1000, 1000);
        EXPECT_EQ(c.split_at(Samples{at}, 9, kTiming), std::nullopt);
        // A refused split must leave the clip as it was, not half changed.
        EXPECT_EQ(c, generated(1000, 1000));
    }
    Clip c = generated(1000, 1000);
    // The split works in place: the clip itself becomes the left half and keeps its id, while the
    // right half is returned under the id passed in.
    auto right = c.split_at(Samples{1500}, 9, kTiming);
    ASSERT_TRUE(right);
    EXPECT_EQ(c.timeline, (TimelineSegment{Samples{1000}, Samples{500}}));
    EXPECT_EQ(c.id, 1u);
    EXPECT_EQ(c.bindings.size(), 1u);
    EXPECT_EQ(right->id, 9u);
    EXPECT_EQ(right->name, "gen");
    EXPECT_EQ(right->timeline, (TimelineSegment{Samples{1500}, Samples{500}}));
    // Bindings stay with the left half; the right one starts without them.
    EXPECT_TRUE(right->bindings.empty());
    EXPECT_EQ(right->content, c.content);
}

// The cut has to fall inside the media as well as inside the timeline. Here the media ends 400
// samples into a clip of 1000, so a cut at 400 is refused although 600 samples of timeline remain.
// A cut at 300 leaves source 100 to 400 on the left and 400 to 500 on the right.
TEST(ClipSplit, MediaWindows) {
    struct Case {
        std::uint64_t cut;
        std::optional<SourceSegment> left;
        std::optional<SourceSegment> right;
    };
    // Source offset 100, 400 samples of media, timeline duration 1000.
    const Case cases[] = {
        {450, std::nullopt, std::nullopt},  // past the media
        {400, std::nullopt, std::nullopt},  // exactly at the media's end
        {300, SourceSegment{100, 300, 44100}, SourceSegment{400, 100, 44100}},
        {1, SourceSegment{100, 1, 44100}, SourceSegment{101, 399, 44100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        // The rate 44100 must reach both halves unchanged. It does not scale the cut: 300 timeline
        // samples still take 300 source samples.
        Clip clip = media(5000, 1000, 100, 400, 44100);
        // split_at takes an absolute timeline position, so the clip's start is added to the
        // relative cut.
        auto right = clip.split_at(Samples{5000 + c.cut}, 2, kTiming);
        // A row without a left segment stands for a refused split.
        if (!c.left) {
            EXPECT_EQ(right, std::nullopt);
            EXPECT_EQ(clip, media(5000, 1000, 100, 400, 44100));
            continue;
        }
        ASSERT_TRUE(right);
        EXPECT_EQ(clip.media()->source, *c.left);
        EXPECT_EQ(right->media()->source, *c.right);
        EXPECT_EQ(right->media()->stream, clip.media()->stream);
        EXPECT_EQ(right->media()->asset, 4u);
    }
}

// The cut is converted from samples to ticks before the window is divided: 24000 samples are 960
// ticks, which leaves 960 of the 3840 ticks on the left and 2880 on the right.
TEST(ClipSplit, EventWindows) {
    const EventSegment bar{Ticks{0}, Ticks{3840}, 960};
    const std::vector<Note> notes = {note(0, 0, 480), note(1, 1900, 100)};

    Clip c = events(0, 96000, bar, notes);
    auto right = c.split_at(Samples{24000}, 2, kTiming);
    ASSERT_TRUE(right);
    EXPECT_EQ(window_of(c), (EventSegment{Ticks{0}, Ticks{960}, 960}));
    EXPECT_EQ(window_of(*right), (EventSegment{Ticks{960}, Ticks{2880}, 960}));
    // Splitting divides only the window. Both halves keep the full note list, including the note
    // at tick 1900 that lies outside the left window, so widening a window later can bring notes
    // back.
    EXPECT_EQ(c.events()->sequence().notes(), notes);
    EXPECT_EQ(right->events()->sequence().notes(), notes);
    // Each half needs a sequence of its own, or an edit in one would show up in the other.
    EXPECT_FALSE(c.events()->shares_with(*right->events()));

    struct Refused {
        const char* what;
        Clip clip;
        std::uint64_t at;
        ClockBasis timing;
    };
    ClockBasis no_rate = kTiming;
    no_rate.sample_rate = 0;
    // In the first row, 12 samples are 0.48 of a tick and round to tick 0, which is the window's
    // offset, so the left window would be empty. With a sample rate of 0 the position has no
    // usable tick.
    const std::vector<Refused> refused = {
        {"tick rounds to the window offset", events(0, 96000, bar, notes), 12, kTiming},
        {"looping sequence", events(0, 96000, bar, notes, true), 24000, kTiming},
        {"sample rate 0", events(0, 96000, bar, notes), 24000, no_rate},
        {"at the window end", events(0, 96000, {Ticks{0}, Ticks{960}, 960}), 48000, kTiming},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        // The split runs on a copy, so that the row's own clip stays available for the comparison
        // afterwards.
        Clip clip = r.clip;
        EXPECT_EQ(clip.split_at(Samples{r.at}, 2, r.timing), std::nullopt);
        EXPECT_EQ(clip, r.clip);
    }
}

// A clip without duration, or a window without length, has no inside to cut.
TEST(ClipSplit, ZeroLengthClipsAndWindowsNeverSplit) {
    struct Case {
        const char* what;
        Clip clip;
        std::uint64_t at;
    };
    // For clips without duration, position 1000 is start and end at once. In the other rows the
    // cut does lie inside the timeline, so the refusal has to come from the empty source or
    // window, or from the missing ppq.
    const Case cases[] = {
        {"empty generated clip", generated(1000, 0), 1000},
        {"empty media clip", media(1000, 0, 100, 400), 1000},
        {"media without source", media(1000, 500, 100, 0), 1200},
        {"event clip without duration", events(1000, 0, {Ticks{0}, Ticks{3840}, 960}), 1000},
        {"event window without length", events(0, 96000, {Ticks{0}, Ticks{0}, 960}), 24000},
        {"event window without ppq", events(0, 96000, {Ticks{0}, Ticks{3840}, 0}), 24000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clip clip = c.clip;
        EXPECT_EQ(clip.split_at(Samples{c.at}, 2, kTiming), std::nullopt);
        EXPECT_EQ(clip, c.clip);
    }
}

// set_trim takes the new start, duration and window. It returns the previous timeline and window
// when something changed, and nothing when the values are equal or the window is of the wrong kind
// for the content.
TEST(ClipTrim, SetTrimResultsAndNoChange) {
    const SourceSegment src{100, 400, std::nullopt};
    {
        Clip c = media(0, 400, 100, 400);
        EXPECT_EQ(c.set_trim(Samples{0}, Samples{400}, src), std::nullopt) << "own timeline and window";
        // The duration of 300 would be a real change, so these two calls show that a wrong window
        // kind blocks the timeline change as well.
        EXPECT_EQ(c.set_trim(Samples{0}, Samples{300}, EventSegment{}), std::nullopt) << "wrong window kind";
        EXPECT_EQ(c.set_trim(Samples{0}, Samples{300}, NoWindow{}), std::nullopt) << "wrong window kind";
        EXPECT_EQ(c, media(0, 400, 100, 400));
    }
    {
        Clip c = media(0, 400, 100, 400);
        // The window is stored as given and not derived from the timeline: the start moves by 50
        // while the source stays at offset 100. Keeping the two in step is left to the caller.
        auto prev = c.set_trim(Samples{50}, Samples{350}, src);
        ASSERT_TRUE(prev);
        EXPECT_EQ(prev->first, (TimelineSegment{Samples{0}, Samples{400}}));
        EXPECT_EQ(prev->second, TrimWindow(src));
        EXPECT_EQ(c.timeline, (TimelineSegment{Samples{50}, Samples{350}}));
    }
    {
        Clip c = media(0, 400, 100, 400);
        auto prev = c.set_trim(Samples{0}, Samples{400}, SourceSegment{100, 400, 48000});
        ASSERT_TRUE(prev) << "a rate that appears is a change";
        EXPECT_EQ(c.media()->source.unconverted_rate, 48000u);
    }
    {
        Clip c = generated(0, 100);
        // NoWindow is the matching kind for generated content, so this is refused only because
        // nothing changes.
        EXPECT_EQ(c.set_trim(Samples{0}, Samples{100}, NoWindow{}), std::nullopt);
        auto prev = c.set_trim(Samples{10}, Samples{90}, NoWindow{});
        ASSERT_TRUE(prev);
        EXPECT_EQ(prev->second, TrimWindow(NoWindow{}));
    }
    {
        const EventSegment bar{Ticks{0}, Ticks{3840}, 960};
        Clip c = events(0, 96000, bar, {note(0, 0, 10)});
        // Taken before the trim, so the copy still points at the sequence that the trim is about
        // to change.
        Clip copy = c;
        // Matches the new timeline: 12000 samples are 480 ticks and 84000 samples are 3360 ticks,
        // so the end stays where it was.
        const EventSegment shorter{Ticks{480}, Ticks{3360}, 960};
        auto prev = c.set_trim(Samples{12000}, Samples{84000}, shorter);
        ASSERT_TRUE(prev);
        EXPECT_EQ(prev->second, TrimWindow(bar));
        EXPECT_EQ(window_of(c), shorter);
        EXPECT_EQ(window_of(copy), bar) << "the shared sequence of the copy is untouched";
        // The note at tick 0 now lies before the window but is kept; trimming hides notes without
        // deleting them.
        EXPECT_EQ(c.events()->sequence().notes().size(), 1u);
    }
}

// Unlike the right half of a split, a copy keeps the bindings. Its sequence is shared, window
// included, so the shorter timeline of 50 samples does not shorten the window.
TEST(ClipOps, CopiedToKeepsBindingsAndSharesTheSequence) {
    Clip c = events(0, 100, {Ticks{0}, Ticks{960}, 960}, {note(0, 0, 10)});
    c.bindings = {binding()};
    Clip copy = c.copied_to(77, {Samples{500}, Samples{50}});
    EXPECT_EQ(copy.id, 77u);
    EXPECT_EQ(copy.timeline, (TimelineSegment{Samples{500}, Samples{50}}));
    EXPECT_EQ(copy.name, c.name);
    EXPECT_EQ(copy.bindings, c.bindings);
    EXPECT_TRUE(copy.events()->shares_with(*c.events()));
}

// Every edit made through one holder of a shared sequence stays invisible to
// the other holders: plain copies, copies under a new id, and copied tracks'
// clips alike.
TEST(ClipOps, EditsThroughOneCopyAreNotSeenByAnother) {
    const EventSegment bar{Ticks{0}, Ticks{3840}, 960};
    // The original needs a lane from the start, or the remove_lane row would have nothing to
    // remove.
    const ControlLane pressure(ControlTarget::Pressure, VoiceId{}, {ControlPoint{1, Ticks{0}, Level{7}, {}}});
    // Built directly through create, since the sequence helper passes no lanes. The lambda is
    // called on the spot, which lets the result be const.
    const auto original = [&] {
        Clip c = Clip::event(1, "ev", {Samples{0}, Samples{96000}},
                             *EventSequence::create(bar, {note(0, 0, 480), note(1, 960, 480)}, {pressure}));
        return c;
    }();
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below must not capture. They can still use
        // kTiming because it lives at namespace scope.
        bool (*edit)(Clip&);  // true when the edit applied
    };
    // Each edit has to change the original's sequence. For example, note 9 is new to it, and the
    // Bend lane joins a sequence that so far has only Pressure.
    const Case cases[] = {
        {"add_notes", [](Clip& c) { return c.add_notes({note(9, 100, 10)}); }},
        {"set_notes", [](Clip& c) { return c.set_notes({note(0, 5, 10)}).has_value(); }},
        {"remove_notes", [](Clip& c) { return c.remove_notes(std::vector<NoteId>{NoteId{1}}).has_value(); }},
        {"replace_notes", [](Clip& c) { return c.replace_notes({note(4, 0, 10)}).has_value(); }},
        {"set_lane",
         [](Clip& c) {
             return c.set_lane(ControlLane(ControlTarget::Bend, VoiceId{},
                                           {ControlPoint{1, Ticks{0}, Level{9}, {}}}))
                        .kind != LaneChange::Unchanged;
         }},
        {"remove_lane",
         [](Clip& c) { return c.remove_lane(ControlTarget::Pressure, VoiceId{}).has_value(); }},
        {"split_at", [](Clip& c) { return c.split_at(Samples{24000}, 2, kTiming).has_value(); }},
        {"set_trim",
         [](Clip& c) {
             return c.set_trim(Samples{12000}, Samples{84000}, EventSegment{Ticks{480}, Ticks{3360}, 960})
                 .has_value();
         }},
        {"replace_source_segment",
         [](Clip& c) {
             return c.replace_source_segment(EventSegment{Ticks{0}, Ticks{1920}, 960}).has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Held as a separate value, so it serves as a reference that edits through the clips
        // cannot reach.
        const EventSequence before = original.events()->sequence();
        Clip a = original;
        Clip copy = a;
        Clip moved = a.copied_to(5, {Samples{500}, Samples{96000}});
        // Sharing must be in place before the edit; without it the comparisons below would hold
        // trivially.
        ASSERT_TRUE(copy.events()->shares_with(*a.events()));
        ASSERT_TRUE(moved.events()->shares_with(*a.events()));
        // An edit that did nothing would leave all holders equal and prove nothing, so the row
        // stops here if it was not applied.
        ASSERT_TRUE(c.edit(a));
        EXPECT_NE(a.events()->sequence(), before) << "the edit changed the edited clip";
        EXPECT_EQ(copy.events()->sequence(), before);
        EXPECT_EQ(moved.events()->sequence(), before);
        EXPECT_EQ(original.events()->sequence(), before);
        // And the other way round: editing the copy leaves the edited clip alone.
        const EventSequence edited = a.events()->sequence();
        // The second edit goes through a further copy, which leaves copy untouched as one more
        // holder to check.
        Clip copy2 = copy;
        ASSERT_TRUE(c.edit(copy2));
        EXPECT_EQ(a.events()->sequence(), edited);
        EXPECT_EQ(copy.events()->sequence(), before);
    }
}

// Equality is judged by value and not by identity: a separately built sequence with the same
// window, notes and loop flag counts as no change, while a note one tick longer does count.
TEST(ClipOps, ReplaceContentDetectsEqualContent) {
    struct Case {
        const char* what;
        ClipContent current;
        ClipContent replacement;
        bool changes;
    };
    const auto bar = EventSegment{Ticks{0}, Ticks{3840}, 960};
    const EventClip shared(sequence(bar, {note(0, 0, 10)}));
    // The channel list keeps its order, which lets a row show that {0, 1} and {1, 0} are different
    // content.
    const auto stream = [](std::vector<std::uint16_t> ch) {
        return *StreamSelection::audio(0, ChannelSelection::of(ch));
    };
    const Case cases[] = {
        {"shared sequence", shared, shared, false},
        {"equal sequences", shared, EventClip(sequence(bar, {note(0, 0, 10)})), false},
        {"other notes", shared, EventClip(sequence(bar, {note(0, 0, 11)})), true},
        {"other loop flag", shared, EventClip(sequence(bar, {note(0, 0, 10)}, true)), true},
        {"same media", MediaClip{1, stream({0, 1}), {0, 10, {}}}, MediaClip{1, stream({0, 1}), {0, 10, {}}},
         false},
        {"channel order", MediaClip{1, stream({0, 1}), {0, 10, {}}},
         MediaClip{1, stream({1, 0}), {0, 10, {}}}, true},
        {"asset", MediaClip{1, stream({0}), {0, 10, {}}}, MediaClip{2, stream({0}), {0, 10, {}}}, true},
        {"picture index", MediaClip{1, StreamSelection::picture(0), {}},
         MediaClip{1, StreamSelection::picture(1), {}}, true},
        {"generated domain", GeneratedClip{Domain::Audio}, GeneratedClip{Domain::Audio}, false},
        {"generated other domain", GeneratedClip{Domain::Audio}, GeneratedClip{Domain::Control}, true},
        {"variant", GeneratedClip{Domain::Events}, shared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clip clip = generated(0, 1);
        // Set directly, so that each row starts from its own content before the method under test
        // runs.
        clip.content = c.current;
        auto previous = clip.replace_content(c.replacement);
        EXPECT_EQ(previous.has_value(), c.changes);
        if (previous) {
            EXPECT_EQ(*previous, c.current);
        }
        // On equal content the clip keeps what it had; otherwise the previous content is returned
        // and the replacement takes its place.
        EXPECT_EQ(clip.content, c.changes ? c.replacement : c.current);
    }
}

TEST(ClipOps, ReplaceSourceSegment) {
    const EventSegment bar{Ticks{0}, Ticks{3840}, 960};
    Clip c = events(0, 100, bar);
    EXPECT_EQ(c.replace_source_segment(bar), std::nullopt);
    // A changed ppq alone is a change. The tick numbers stay, but at 480 ticks to the quarter the
    // same 3840 ticks last twice as long. The old window is returned.
    EXPECT_EQ(c.replace_source_segment(EventSegment{Ticks{0}, Ticks{3840}, 480}), bar);
    EXPECT_EQ(window_of(c).ppq, 480u);
    Clip m = media(0, 10, 0, 10);
    // An event window does not fit media content, so the call is refused.
    EXPECT_EQ(m.replace_source_segment(bar), std::nullopt);
}

// The span starts as the timeline and grows to cover notes before the window and material running
// past the clip's end. It is cut off at position 0, and a window without ppq leaves the timeline
// as it is.
TEST(ClipOps, EditableSpan) {
    struct Case {
        const char* what;
        Clip clip;
        TimelineSegment span;
    };
    const EventSegment late{Ticks{960}, Ticks{960}, 960};  // window offset 960, one beat long
    // In the second row the note starts 480 ticks, or 12000 samples, before the window, so the
    // start moves from 48000 to 36000 while the end stays at 144000. In the third, the note ends
    // at tick 2880, which is 1920 ticks or 48000 samples after the window's start.
    const Case cases[] = {
        {"media clip: its timeline", media(100, 50, 0, 50), {Samples{100}, Samples{50}}},
        {"note 480 ticks before the window",
         events(48000, 96000, late, {note(0, 480, 100)}),
         {Samples{36000}, Samples{108000}}},
        {"note running past the clip",
         events(48000, 24000, late, {note(0, 960, 1920)}),
         {Samples{48000}, Samples{48000}}},
        {"window longer than the clip", events(0, 1000, late), {Samples{0}, Samples{24000}}},
        {"lead reaches before 0", events(1000, 96000, late, {note(0, 0, 10)}), {Samples{0}, Samples{97000}}},
        {"ppq 0: the timeline",
         events(5, 10, {Ticks{960}, Ticks{960}, 0}, {note(0, 0, 10)}),
         {Samples{5}, Samples{10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.clip.editable_span(kTiming), c.span);
    }
}

TEST(ClipOps, ResolvedNotesLimited) {
    // The window of 960 ticks lasts 24000 samples, so the looping clip of 48000 samples plays it
    // twice.
    Clip c = events(0, 48000, {Ticks{0}, Ticks{960}, 960}, {note(0, 0, 480), note(1, 480, 480)}, true);
    EXPECT_EQ(c.resolved_notes_limited(kTiming, 100).size(), 4u);  // two passes of two notes
    EXPECT_EQ(c.resolved_notes_limited(kTiming, 3).size(), 3u);
    EXPECT_TRUE(media(0, 10, 0, 10).resolved_notes_limited(kTiming, 100).empty());
}

// The limits are the lowest and highest timeline positions for the edge being moved. The clip must
// keep at least one sample, or one tick when it plays events without looping.
TEST(ClipTrimLimits, RangesByContentAndSide) {
    struct Case {
        const char* what;
        Clip clip;
        TrimSide side;
        // The length of the whole media stream, when it is known; it allows the end to move past
        // the current source segment.
        std::optional<std::uint64_t> stream;
        std::optional<TrimLimits> limits;
    };
    const EventSegment window{Ticks{960}, Ticks{1920}, 960};  // 24000 samples in, 48000 long
    // With a stream of 4000 and an offset of 500, 3500 samples remain, so the end can reach 1000 +
    // 3500 = 4500. If the stream is unknown or shorter than the source, the present end of 3000 is
    // the limit. For the start of the events clip, 24000 samples lie before the window, giving
    // 30000 - 24000 = 6000; the upper limit is the window's end less one tick, 78000 - 25 = 77975.
    const Case cases[] = {
        {"media end, stream known", media(1000, 2000, 500, 2000), TrimSide::End, 4000,
         TrimLimits{Samples{1001}, Samples{4500}}},
        {"media end, stream unknown", media(1000, 2000, 500, 2000), TrimSide::End, std::nullopt,
         TrimLimits{Samples{1001}, Samples{3000}}},
        {"media end, stream shorter than the source", media(1000, 2000, 500, 2000), TrimSide::End, 100,
         TrimLimits{Samples{1001}, Samples{3000}}},
        {"media start", media(1000, 2000, 500, 2000), TrimSide::Start, std::nullopt,
         TrimLimits{Samples{500}, Samples{2999}}},
        {"generated end", generated(10, 5), TrimSide::End, std::nullopt,
         TrimLimits{Samples{11}, std::nullopt}},
        {"generated start", generated(10, 5), TrimSide::Start, std::nullopt,
         TrimLimits{Samples{0}, Samples{14}}},
        {"looping events start", events(100, 50, window, {}, true), TrimSide::Start, std::nullopt,
         TrimLimits{Samples{0}, Samples{149}}},
        {"events start", events(30000, 96000, window), TrimSide::Start, std::nullopt,
         TrimLimits{Samples{6000}, Samples{77975}}},
        {"events end keeps the first tick", events(30000, 96000, window), TrimSide::End, std::nullopt,
         TrimLimits{Samples{30025}, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trim_limits(c.clip, c.side, kTiming, c.stream), c.limits);
    }
}

// A zero-length clip would give an inverted range (lower above upper): it is
// refused on both sides instead.
TEST(ClipTrimLimits, ZeroLengthClipsAreRefused) {
    // One clip for each kind of content, with events both plain and looping, since the limits
    // differ between them.
    const std::vector<Clip> clips = {media(1000, 0, 500, 2000), generated(1000, 0),
                                     events(1000, 0, {Ticks{0}, Ticks{960}, 960}),
                                     events(1000, 0, {Ticks{0}, Ticks{960}, 960}, {}, true)};
    for (const Clip& c : clips) {
        for (TrimSide side : {TrimSide::Start, TrimSide::End}) {
            SCOPED_TRACE(::testing::Message() << c.name << " side " << static_cast<int>(side));
            EXPECT_EQ(trim_limits(c, side, kTiming, 10'000), std::nullopt);
        }
    }
    // One sample is enough to trim.
    auto one = trim_limits(media(1000, 1, 0, 1), TrimSide::End, kTiming, std::nullopt);
    ASSERT_TRUE(one);
    // Start plus one sample is also the end of the media, so exactly one position is left and the
    // range is not inverted.
    EXPECT_EQ(one->lower, Samples{1001});
    EXPECT_EQ(one->upper, Samples{1001});
}

// Legacy notes count in samples and are converted at 25 samples to a tick, with a length of at
// least one tick. Velocity is capped at 127, scaled to 65535 and rounded down: 64 gives 33025. The
// window runs from 0 to the latest end and is never shorter than one tick.
TEST(LegacyNotes, Migration) {
    struct Case {
        const char* what;
        std::vector<LegacyNote> legacy;
        std::vector<Note> notes;
        std::uint64_t window_length;
    };
    // Leaves the remaining note fields at their defaults, which is what migration is expected to
    // produce.
    auto made = [](std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t pitch,
                   std::uint16_t level) {
        Note n;
        n.id = NoteId{id};
        n.start = Ticks{start};
        n.length = Ticks{length};
        n.pitch = Pitch{pitch, 0};
        n.velocity = Level{level};
        return n;
    };
    // Ids follow the position in the legacy list, dropped notes included, so the note after a
    // dropped one gets id 1. That note starts at 24000 / 25 = 960, its 10 samples become one tick,
    // and the window therefore ends at 961.
    const Case cases[] = {
        {"no notes", {}, {}, 1},
        {"velocity 0 dropped", {{0, 100, 60, 0}}, {}, 1},
        {"dropped note still counts",
         {{0, 100, 60, 0}, {24000, 10, 60, 90}},
         {made(1, 960, 1, 60, 46442)},
         961},
        {"pitch above 127 dropped",
         {{0, 24000, 128, 90}, {0, 24000, 127, 127}},
         {made(1, 0, 960, 127, 65535)},
         960},
        {"velocities",
         {{0, 25, 60, 127}, {25, 25, 61, 64}, {50, 25, 62, 1}, {75, 25, 63, 255}},
         {made(0, 0, 1, 60, 65535), made(1, 1, 1, 61, 33025), made(2, 2, 1, 62, 516),
          made(3, 3, 1, 63, 65535)},
         4},
        {"latest end of 1 gives 1", {{0, 1, 60, 10}}, {made(0, 0, 1, 60, 5160)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventSequence s = migrate_legacy_notes(c.legacy);
        EXPECT_EQ(s.notes(), c.notes);
        EXPECT_EQ(s.source(), (EventSegment{Ticks{0}, Ticks{c.window_length}, 960}));
        EXPECT_FALSE(s.looping());
        EXPECT_TRUE(s.lanes().empty());
    }
}

}  // namespace
}  // namespace clip_test
}  // namespace velmora
