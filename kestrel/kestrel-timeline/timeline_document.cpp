/*
 * Turns a Timeline into a TimelineDocument and writes that document as JSON.
 * TimelineDocument::from_timeline derives a TimeExportContext from the format, then walks tracks,
 * clips, controls and filters to build a tree of Serialized values; to_json writes the finished
 * tree without going back to the timeline. Building is where an export can fail: a time, channel
 * or value with no wire spelling ends it with an error, and no partial document is returned. The
 * write_json methods report no errors and write what the values hold. Ordinary settings, such as
 * stream 0 or an enabled track, are left unset while building.
 */
#include "kestrel/kestrel-timeline/timeline_document.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "kestrel/kestrel-timeline/ir/placement.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel {

namespace {

// Errors raised here carry this module name where timeline.cpp gives the name of the failing
// function, so the label inside the message is what locates the problem.
constexpr std::string_view kModule = "kestrel_timeline::timeline_document";

KestrelError invalid(std::string message) {
    return make_error(ErrorType::InvalidArgument, std::move(message), kModule);
}

// Writes a bare array and leaves its surroundings to the caller: gains and coefficients put it
// under a keyframes key, while a filter control has the array as its direct value.
void write_points(velmora::json::Writer& out, const std::vector<SerializedControlPoint>& points) {
    out.begin_array();
    for (const SerializedControlPoint& p : points) p.write_json(out);
    out.end_array();
}

// Routing cells grouped by source lane, in the order lanes are first met.
class RoutingPositions {
public:
    // Turns one cell into a coefficient named after its destination and files it under its source
    // lane. Cells 1 to 0, 0 to 0 and 1 to 1 give lane 1 with L and R, then lane 0 with L. The
    // coefficient is complete before lanes_ is touched, so a failing cell leaves no empty lane
    // behind.
    KestrelResult<void> add(const MixerControl& cell, const AuthoredValue& value,
                            const TimeExportContext& context, std::string_view label) {
        SerializedCoefficient coefficient;
        auto channel =
            timeline_document::canonical_channel_name(cell.destination_position, "coefficient", label);
        if (!channel) return std::unexpected(channel.error());
        coefficient.channel = std::move(*channel);
        if (const ControlValue* constant = value.as_constant()) {
            const auto* f = std::get_if<ControlValue::Float>(&constant->payload());
            if (f == nullptr)
                return std::unexpected(
                    timeline_document::clause_value_error(label, "coefficient", "a number"));
            coefficient.value = static_cast<double>(f->value);
        } else {
            // The dereference relies on an authored value that is not a constant holding
            // keyframes.
            auto points = timeline_document::export_keyframe_points(*value.as_keyframes(), context,
                                                                    "coefficient", label);
            if (!points) return std::unexpected(points.error());
            coefficient.keyframes = std::move(*points);
        }
        // A linear search over a vector keeps the lanes in the order they were met, which a sorted
        // map would lose.
        auto lane = std::find_if(lanes_.begin(), lanes_.end(),
                                 [&](const auto& l) { return l.first == cell.source_lane; });
        // insert returns an iterator to the new entry. Growing the vector may move its storage, so
        // the iterator from find_if could not be used afterwards.
        if (lane == lanes_.end())
            lane = lanes_.insert(lanes_.end(), {cell.source_lane, SerializedPosition{}});
        lane->second.coefficients.push_back(std::move(coefficient));
        return {};
    }

    // Call it once, after the last add, because it moves the positions out of lanes_. Source lanes
    // get their names here, so a lane past the canonical names fails now and not when its cell is
    // added. With no cells the result is an empty list.
    KestrelResult<std::vector<SerializedPosition>> finish(std::string_view label) {
        std::vector<SerializedPosition> positions;
        for (auto& [lane, position] : lanes_) {
            auto channel = timeline_document::canonical_channel_name(lane, "position", label);
            if (!channel) return std::unexpected(channel.error());
            position.channel = std::move(*channel);
            positions.push_back(std::move(position));
        }
        return positions;
    }

private:
    std::vector<std::pair<std::uint32_t, SerializedPosition>> lanes_;
};

// A constant becomes a single number and keyframes become a list of points; a constant of another
// kind, such as Bool, is refused. Tracks and clips both come through here, and the label tells
// them apart in errors.
KestrelResult<SerializedGain> export_gain(const AuthoredValue& value, const TimeExportContext& context,
                                          std::string_view label) {
    if (const ControlValue* constant = value.as_constant()) {
        const auto* f = std::get_if<ControlValue::Float>(&constant->payload());
        if (f == nullptr)
            return std::unexpected(timeline_document::clause_value_error(label, "gain", "a number"));
        return SerializedGain{static_cast<double>(f->value)};
    }
    auto points = timeline_document::export_keyframe_points(*value.as_keyframes(), context, "gain", label);
    if (!points) return std::unexpected(points.error());
    return SerializedGain{std::move(*points)};
}

// Answers nothing both for keyframes and for a constant that is not Bool. export_gate can
// therefore try the constant first and then go on to keyframes, while export_clip_audio_clause
// treats an empty answer as a refusal.
std::optional<bool> constant_bool(const AuthoredValue& value) {
    const ControlValue* constant = value.as_constant();
    if (constant == nullptr) return std::nullopt;
    const auto* b = std::get_if<ControlValue::Bool>(&constant->payload());
    if (b == nullptr) return std::nullopt;
    return b->value;
}

// Fills a local clip and returns it once every part has been exported, so an error in a late
// filter leaves nothing half built with the caller.
KestrelResult<SerializedClip> export_clip(const ClipDescriptor& clip, const TimeExportContext& context) {
    const std::string label = fmt::format("Clip {}", clip.source_label());
    SerializedClip out;
    if (auto source = timeline_document::export_source(clip, context, label, out); !source)
        return std::unexpected(source.error());
    // start and duration are plain counts, so they are paired with the clip's timebase here;
    // offset is already a Timestamp with a timebase of its own. The cast to double is exact for
    // counts up to 2^53.
    auto start =
        context.export_serialized(Timestamp{static_cast<double>(clip.start), clip.timebase}, label, "start");
    if (!start) return std::unexpected(start.error());
    out.start = *start;
    auto duration = context.export_serialized(Timestamp{static_cast<double>(clip.duration), clip.timebase},
                                              label, "duration");
    if (!duration) return std::unexpected(duration.error());
    out.duration = *duration;
    if (clip.offset) {
        auto offset = context.export_serialized(*clip.offset, label, "offset");
        if (!offset) return std::unexpected(offset.error());
        out.offset = *offset;
    }
    auto controls = timeline_document::export_clip_audio_clause(clip, context, label);
    if (!controls) return std::unexpected(controls.error());
    out.controls = std::move(*controls);
    // A clip without filters leaves the field unset. A filter without controls is still exported,
    // with an empty group under its root token, so that the filter itself is not lost.
    if (!clip.filters.empty()) {
        std::vector<SerializedFilter> filters;
        for (const authoring::Filter& filter : clip.filters) {
            // Being a sorted map, the group holds its controls in key order and not in the order
            // they were authored.
            std::map<std::string, SerializedControlValue> group;
            for (const ControlWrite& write : filter.controls) {
                auto pair = timeline_document::export_control_value(write, context, label);
                if (!pair) return std::unexpected(pair.error());
                // Writes are taken in order, and a later one to the same key replaces the earlier
                // one.
                group.insert_or_assign(std::move(pair->first), std::move(pair->second));
            }
            SerializedFilter serialized;
            serialized.id = filter.id.text();
            serialized.groups.emplace(filter.root_token, std::move(group));
            filters.push_back(std::move(serialized));
        }
        out.filters = std::move(filters);
    }
    if (clip.video_stream != 0) out.video = SerializedClipVideo{clip.video_stream};
    // A channel choice needs the audio block even when the stream is 0: stream 0 with a split
    // gives a block that holds split and no stream. split and positions come from one variant, so
    // at most one of them is set.
    if (clip.audio_stream != 0 || clip.channels) {
        SerializedClipAudio audio;
        if (clip.audio_stream != 0) audio.stream = clip.audio_stream;
        if (clip.channels) {
            if (const auto* split = std::get_if<ChannelSplitList>(&clip.channels->value)) {
                audio.split = *split;
            } else {
                // An entry that is not selected becomes an empty slot instead of being dropped, so
                // the slots match the entries in number and order. Three entries with the middle
                // one unselected give three slots, the second empty.
                std::vector<ChannelPositions::Slot> slots;
                for (const MaskEntry& entry : std::get<std::vector<MaskEntry>>(clip.channels->value))
                    slots.push_back(entry.selected ? ChannelPositions::Slot(entry.position) : std::nullopt);
                audio.positions = ChannelPositions(std::move(slots));
            }
        }
        out.audio = std::move(audio);
    }
    // The flags are written as false or not at all; a clip that plays leaves them unset.
    if (!clip.play_video) out.play_video = false;
    if (!clip.play_audio) out.play_audio = false;
    out.id = clip.id.text();
    return out;
}

}  // namespace

// ------------------------------------------------------------------ writing

void SerializedTime::write_fields(velmora::json::Writer& out, std::string_view stem) const {
    // The unit is a suffix on the stem: start becomes start_s, start_v_smp or start_a_smp. The
    // three tests are independent, so a time with nothing set writes no key, which is how a clip
    // without an offset comes out. Times built by export_serialized have exactly one of the two
    // counts and no seconds.
    const std::string name(stem);
    if (seconds) {
        out.key(name + "_s");
        out.f64(*seconds);
    }
    if (video_ticks) {
        out.key(name + "_v_smp");
        out.i64(*video_ticks);
    }
    if (audio_samples) {
        out.key(name + "_a_smp");
        out.i64(*audio_samples);
    }
}

void SerializedControlPoint::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    offset.write_fields(out, "offset");
    out.key("value");
    out.f64(value);
    out.optional_field("interp", interp);
    out.end_object();
}

void SerializedAudioGateKeyframe::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    offset.write_fields(out, "offset");
    out.key("value");
    out.boolean(value);
    out.end_object();
}

// The JSON shape tells the two forms apart: a constant gain of 0.5 is the number 0.5, and an
// envelope is an object with a keyframes array.
void SerializedGain::write_json(velmora::json::Writer& out) const {
    if (const double* v = std::get_if<double>(&value)) {
        out.f64(*v);
        return;
    }
    out.begin_object();
    out.key("keyframes");
    write_points(out, std::get<std::vector<SerializedControlPoint>>(value));
    out.end_object();
}

// Follows the two shapes of SerializedGain, with a boolean for the constant. Its points carry no
// interp field, as a gate has no values in between.
void SerializedAudioGate::write_json(velmora::json::Writer& out) const {
    if (const bool* v = std::get_if<bool>(&value)) {
        out.boolean(*v);
        return;
    }
    out.begin_object();
    out.key("keyframes");
    out.begin_array();
    for (const SerializedAudioGateKeyframe& k : std::get<std::vector<SerializedAudioGateKeyframe>>(value))
        k.write_json(out);
    out.end_array();
    out.end_object();
}

// RoutingPositions sets channel, leaves index unset and fills either value or keyframes. The
// writer does not check this, so a coefficient built elsewhere with both would be written with
// both.
void SerializedCoefficient::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("index", index);
    out.optional_field("channel", channel);
    out.optional_field("value", value);
    if (keyframes) {
        out.key("keyframes");
        write_points(out, *keyframes);
    }
    out.end_object();
}

void SerializedPosition::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("index", index);
    out.optional_field("channel", channel);
    // Written even when there are no coefficients, as clips and tracks are in their own writers.
    // The positions list in SerializedAudio differs: it is dropped when empty.
    out.key("coefficients");
    out.begin_array();
    for (const SerializedCoefficient& c : coefficients) c.write_json(out);
    out.end_array();
    out.end_object();
}

void SerializedAudio::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("gain", gain);
    out.optional_field("mute", mute);
    out.optional_field("solo", solo);
    if (!positions.empty()) {
        out.key("positions");
        out.begin_array();
        for (const SerializedPosition& p : positions) p.write_json(out);
        out.end_array();
    }
    out.end_object();
}

void SerializedControls::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("audio", audio);
    out.end_object();
}

void SerializedMidiNote::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    start.write_fields(out, "start");
    duration.write_fields(out, "duration");
    out.key("key");
    out.u64(key);
    out.key("velocity");
    out.u64(velocity);
    out.end_object();
}

void SerializedMidi::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.key("notes");
    out.begin_array();
    for (const SerializedMidiNote& n : notes) n.write_json(out);
    out.end_array();
    out.end_object();
}

void SerializedClipVideo::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("stream", stream);
    out.end_object();
}

void SerializedClipAudio::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("stream", stream);
    out.optional_field("split", split);
    out.optional_field("positions", positions);
    out.end_object();
}

// The branch is chosen at compile time for each alternative of the variant. The last branch takes
// whatever the tests above leave over, so a new alternative needs a test of its own or it ends up
// in write_points.
void SerializedControlValue::write_json(velmora::json::Writer& out) const {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool>) {
                out.boolean(v);
            } else if constexpr (std::is_same_v<V, double>) {
                out.f64(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                out.string(v);
            } else if constexpr (std::is_same_v<V, std::vector<double>>) {
                out.begin_array();
                for (const double d : v) out.f64(d);
                out.end_array();
            } else {
                // No object with a keyframes key is needed around the points, because
                // export_control_value has already put .keyframes at the end of the control's key.
                write_points(out, v);
            }
        },
        value);
}

void SerializedFilter::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("id", id);
    // Group names are keys beside id in the same object; no enclosing key marks them as groups.
    for (const auto& [group, controls] : groups) {
        out.key(group);
        out.begin_object();
        for (const auto& [key, value] : controls) {
            out.key(key);
            value.write_json(out);
        }
        out.end_object();
    }
    out.end_object();
}

void SerializedClip::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("id", id);
    out.optional_field("path", path);
    out.optional_field("synthetic", synthetic);
    out.optional_field("midi", midi);
    start.write_fields(out, "start");
    duration.write_fields(out, "duration");
    offset.write_fields(out, "offset");
    out.optional_field("play_video", play_video);
    out.optional_field("play_audio", play_audio);
    out.optional_field("video", video);
    out.optional_field("audio", audio);
    out.optional_field("controls", controls);
    // A list that is set but empty would be written as an empty array, while an unset one writes
    // nothing. export_clip uses the unset form for a clip without filters.
    if (filters) {
        out.key("filters");
        out.begin_array();
        for (const SerializedFilter& f : *filters) f.write_json(out);
        out.end_array();
    }
    out.end_object();
}

void SerializedTrack::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("id", id);
    out.key("index");
    out.i64(index);
    out.optional_field("enabled", enabled);
    out.key("clips");
    out.begin_array();
    for (const SerializedClip& c : clips) c.write_json(out);
    out.end_array();
    out.optional_field("controls", controls);
    out.end_object();
}

void TimelineDocument::write_json(velmora::json::Writer& out) const {
    out.begin_object();
    out.optional_field("uuid", uuid);
    out.optional_field("format", format);
    out.optional_field("overlap_policy", overlap_policy);
    out.key("tracks");
    out.begin_array();
    for (const SerializedTrack& t : tracks) t.write_json(out);
    out.end_array();
    out.end_object();
}

// A new Writer is made for each call and the document stays unchanged, so it can be written again
// in the other layout.
std::string TimelineDocument::to_json(bool pretty) const {
    velmora::json::Writer out(pretty);
    write_json(out);
    return out.take();
}

// ------------------------------------------------------------------ building

TimeExportContext TimeExportContext::from_format(const std::optional<TimelineFormat>& format) {
    // Both rates start unset. Without a format they stay so, and export_time then refuses whatever
    // time it is given; a timeline that holds no times can still be exported.
    TimeExportContext context;
    if (!format) return context;
    if (format->video) context.video = format->video->timebase;
    // A rate of 0, or one past 32 bits, has no tick: such a block denominates nothing.
    if (format->audio && format->audio->sample_rate != 0 &&
        format->audio->sample_rate <= std::numeric_limits<std::uint32_t>::max())
        context.audio = Timebase{1, static_cast<std::uint32_t>(format->audio->sample_rate)};
    return context;
}

KestrelResult<TimeExportContext::Denominated> TimeExportContext::export_time(const Timestamp& t,
                                                                             std::string_view label,
                                                                             std::string_view field) const {
    const std::int64_t own = t.whole_samples();
    // A rate fits when converting to it and back gives the same whole count, which keeps a rounded
    // time from being exported unnoticed. 24000 samples at 1/48000 are half a second: at 1/30 that
    // is 15, and 15 converts back to 24000, so the answer is 15. A time whose count changes on the
    // way back gets no answer for this rate.
    const auto lands = [&](const Timebase& rate) -> std::optional<std::int64_t> {
        const Timestamp converted = t.convert_to_timebase(rate);
        if (converted.convert_to_timebase(t.timebase).whole_samples() != own) return std::nullopt;
        return converted.whole_samples();
    };
    // Video goes first, so a time that lands on both rates is counted in video ticks and audio
    // serves the times that video cannot hold. Swapping the two would change which fields the same
    // timeline is written with.
    if (video)
        if (auto count = lands(*video)) return Denominated{MediaType::Video, *count};
    if (audio)
        if (auto count = lands(*audio)) return Denominated{MediaType::Audio, *count};
    return std::unexpected(
        invalid(fmt::format("{}: {} ({} samples at {}/{} ticks) lands on no declared rate's sample edge — "
                            "the wire grammar cannot "
                            "denominate it (re-pin the time or declare its format block)",
                            label, field, own, t.timebase.ticks_per_sample, t.timebase.ticks_per_second)));
}

KestrelResult<SerializedTime> TimeExportContext::export_serialized(const Timestamp& t, std::string_view label,
                                                                   std::string_view field) const {
    auto denominated = export_time(t, label, field);
    if (!denominated) return std::unexpected(denominated.error());
    SerializedTime time;
    if (denominated->media == MediaType::Video)
        time.video_ticks = denominated->count;
    else
        time.audio_samples = denominated->count;
    return time;
}

KestrelResult<TimelineDocument> TimelineDocument::from_timeline(const Timeline& timeline) {
    const auto& tracks = timeline.tracks();
    // The complaint is ignored when there are no tracks, so an empty timeline exports as a
    // document with an empty track list. With tracks present, it stops the export before a clip is
    // looked at.
    if (auto message = placement::validate_track_indices(tracks.size(), tracks); message && !tracks.empty())
        return std::unexpected(invalid(fmt::format("cannot export: {}", *message)));
    const TimeExportContext context = TimeExportContext::from_format(timeline.format());
    TimelineDocument document;
    // The document keeps the order of the timeline's vector, and the first track that fails ends
    // the export.
    for (const authoring::Track& track : tracks) {
        auto serialized = timeline_document::export_track(track, context);
        if (!serialized) return std::unexpected(serialized.error());
        document.tracks.push_back(std::move(*serialized));
    }
    // A default-valued id counts as no id, so the field stays unset instead of showing a uuid that
    // nobody chose.
    if (timeline.id().uuid != Uuid{}) document.uuid = timeline.id().text();
    document.format = timeline.format();
    // Overwrite is the one policy with a spelling here; any other leaves the field unset.
    if (timeline.overlap_policy() == OverlapPolicy::Overwrite) document.overlap_policy = "overwrite";
    return document;
}

namespace timeline_document {

KestrelError clause_value_error(std::string_view label, std::string_view control, std::string_view takes) {
    return invalid(fmt::format("{}: the audio clause's {} takes {} — the authored value has no wire spelling",
                               label, control, takes));
}

// Serves both ends of a routing cell: destinations come with the field name coefficient, source
// lanes with position. The order of the table is the rule: 0 is L, 3 is LFE, 9 is RTM and 10 is
// refused. Moving an entry would rename channels in exported documents.
KestrelResult<std::string> canonical_channel_name(std::uint64_t index, std::string_view field,
                                                  std::string_view label) {
    static constexpr std::array<std::string_view, 10> kNames{"L",  "R",   "C",   "LFE", "LS",
                                                             "RS", "LRS", "RRS", "LTM", "RTM"};
    // The index is unsigned, so this one bound is enough before the table is read.
    if (index >= kNames.size())
        return std::unexpected(
            invalid(fmt::format("{}: {} {} is past the {}-wide canonical bus — no wire spelling", label,
                                field, index, kNames.size())));
    return std::string(kNames[index]);
}

// Converts the points in the order given, without sorting them or dropping duplicates, and the
// first bad point fails the whole list. The name serves the messages: gain leads to an error about
// the gain keyframe offset.
KestrelResult<std::vector<SerializedControlPoint>> export_keyframe_points(
    const std::vector<ClipControlPoint>& points, const TimeExportContext& context, std::string_view name,
    std::string_view label) {
    if (points.empty())
        return std::unexpected(invalid(fmt::format(
            "{}: {} keyframes is empty — the wire rejects an empty keyframe list, so it has no spelling",
            label, name)));
    std::vector<SerializedControlPoint> out;
    out.reserve(points.size());
    for (const ClipControlPoint& point : points) {
        const auto* f = std::get_if<ControlValue::Float>(&point.value.payload());
        if (f == nullptr)
            return std::unexpected(invalid(fmt::format(
                "{}: a {} keyframe carries a non-Float value — wire keyframes target a Float control", label,
                name)));
        auto offset = context.export_serialized(point.at, label, fmt::format("{} keyframe offset", name));
        if (!offset) return std::unexpected(offset.error());
        SerializedControlPoint serialized{*offset, static_cast<double>(f->value), std::nullopt};
        // The interpolation sits on the point's Float value, so it can differ from point to point.
        // Linear is spelled out; any other mode leaves interp unset.
        if (f->interpolation == Interpolation::Linear) serialized.interp = "linear";
        out.push_back(std::move(serialized));
    }
    return out;
}

// The boolean counterpart of export_keyframe_points, with the same refusal of an empty list and
// the same order of points. It is separate because the payload is Bool and there is no
// interpolation to carry over.
KestrelResult<std::vector<SerializedAudioGateKeyframe>> export_gate_points(
    const std::vector<ClipControlPoint>& points, const TimeExportContext& context, std::string_view name,
    std::string_view label) {
    if (points.empty())
        return std::unexpected(invalid(fmt::format(
            "{}: {} keyframes is empty — the wire rejects an empty keyframe list, so it has no spelling",
            label, name)));
    std::vector<SerializedAudioGateKeyframe> out;
    out.reserve(points.size());
    for (const ClipControlPoint& point : points) {
        const auto* b = std::get_if<ControlValue::Bool>(&point.value.payload());
        if (b == nullptr)
            return std::unexpected(invalid(fmt::format(
                "{}: a {} gate point carries a non-boolean value — a gate is Bool-valued", label, name)));
        auto offset = context.export_serialized(point.at, label, fmt::format("{} gate point offset", name));
        if (!offset) return std::unexpected(offset.error());
        out.push_back(SerializedAudioGateKeyframe{*offset, b->value});
    }
    return out;
}

// Track gates may be constants or envelopes. A constant of another kind, such as a Float, matches
// neither test and reaches the final error. Clip gates do not pass through here.
KestrelResult<SerializedAudioGate> export_gate(const AuthoredValue& value, const TimeExportContext& context,
                                               std::string_view name, std::string_view label) {
    if (auto b = constant_bool(value)) return SerializedAudioGate{*b};
    if (const auto* points = value.as_keyframes()) {
        auto gate_points = export_gate_points(*points, context, name, label);
        if (!gate_points) return std::unexpected(gate_points.error());
        return SerializedAudioGate{std::move(*gate_points)};
    }
    return std::unexpected(
        invalid(fmt::format("{}: {} must be a boolean constant or a boolean keyframe envelope — the wire "
                            "gate grammar has no other spelling",
                            label, name)));
}

// Exports the clips, then folds the track's mixer writes into one audio clause. For gain, mute and
// solo the last write stands, while routing cells add up and become positions after the loop.
KestrelResult<SerializedTrack> export_track(const authoring::Track& track, const TimeExportContext& context) {
    const std::string label = fmt::format("Track {}", track.index);
    SerializedTrack out;
    for (const ClipDescriptor& clip : track.clips) {
        auto serialized = export_clip(clip, context);
        if (!serialized) return std::unexpected(serialized.error());
        out.clips.push_back(std::move(*serialized));
    }
    SerializedAudio audio;
    RoutingPositions routing;
    for (const TrackControlWrite& write : track.controls) {
        switch (write.control.kind) {
            case MixerControl::Kind::AudioGain: {
                auto gain = export_gain(write.value, context, label);
                if (!gain) return std::unexpected(gain.error());
                audio.gain = std::move(*gain);
                break;
            }
            case MixerControl::Kind::AudioMute:
            case MixerControl::Kind::AudioSolo: {
                // Mute and solo share this path: the flag picks the name used in errors and then
                // the member that receives the gate.
                const bool mute = write.control.kind == MixerControl::Kind::AudioMute;
                auto gate = export_gate(write.value, context, mute ? "mute" : "solo", label);
                if (!gate) return std::unexpected(gate.error());
                (mute ? audio.mute : audio.solo) = std::move(*gate);
                break;
            }
            case MixerControl::Kind::AudioRoutingCell:
                if (auto added = routing.add(write.control, write.value, context, label); !added)
                    return std::unexpected(added.error());
                break;
        }
    }
    // finish has to wait for the end of the loop, since a later write can still add a coefficient
    // to a lane met earlier.
    auto positions = routing.finish(label);
    if (!positions) return std::unexpected(positions.error());
    audio.positions = std::move(*positions);
    // A track with no writes gets no controls field instead of an empty audio object.
    if (!track.controls.empty()) out.controls = SerializedControls{std::move(audio)};
    out.id = track.id.text();
    out.index = track.index;
    if (!track.enabled) out.enabled = false;
    return out;
}

// Sets one of path, synthetic or midi on the clip; each failing path returns before out is
// assigned. The source is tested as a URI, a placeholder and a note list in turn, and what is left
// is refused with InvalidState, where the other refusals built here use InvalidArgument.
KestrelResult<void> export_source(const ClipDescriptor& clip, const TimeExportContext& context,
                                  std::string_view label, SerializedClip& out) {
    if (const std::string* uri = clip.source.as_uri()) {
        // The shape is tested before the path is resolved, so a source of another form gets a
        // message that names the clip. An error from resolve_source_path is passed on as it is,
        // without the label.
        if (auto shaped = clip.source.validate_file_shaped(); !shaped)
            return std::unexpected(
                invalid(fmt::format("{}: only a file-shaped source has a wire `path` spelling — {}", label,
                                    shaped.error().message())));
        auto path = authoring::resolve_source_path(*uri);
        if (!path) return std::unexpected(path.error());
        out.path = path->string();
        return {};
    }
    if (clip.source.is_placeholder()) {
        out.synthetic = "placeholder";
        return {};
    }
    if (const auto* midi = std::get_if<ClipSource::Midi>(&clip.source.value)) {
        // A source without notes still sets midi, so the document shows an empty notes array and
        // the clip keeps its kind.
        SerializedMidi serialized;
        for (std::size_t i = 0; i < midi->notes.size(); ++i) {
            const MidiNote& note = midi->notes[i];
            // The note's place goes into the field name, so a start that cannot be counted in the
            // third note is reported as midi.notes[2].start.
            auto start =
                context.export_serialized(note.start(), label, fmt::format("midi.notes[{}].start", i));
            if (!start) return std::unexpected(start.error());
            auto duration =
                context.export_serialized(note.duration(), label, fmt::format("midi.notes[{}].duration", i));
            if (!duration) return std::unexpected(duration.error());
            serialized.notes.push_back(SerializedMidiNote{*start, *duration, note.key(), note.velocity()});
        }
        out.midi = std::move(serialized);
        return {};
    }
    return std::unexpected(make_error(
        ErrorType::InvalidState,
        fmt::format("{}: a process-local live note source has no timeline-document spelling", label),
        kModule));
}

// Collects a clip's mixer writes as export_track does for a track, but takes mute and solo as
// constants alone. Success with an empty optional means that there is nothing to write, which
// callers must keep apart from an error.
KestrelResult<std::optional<SerializedControls>> export_clip_audio_clause(const ClipDescriptor& clip,
                                                                          const TimeExportContext& context,
                                                                          std::string_view label) {
    SerializedAudio audio;
    RoutingPositions routing;
    for (const ClipControlWrite& write : clip.controls) {
        switch (write.control.kind) {
            case MixerControl::Kind::AudioGain: {
                auto gain = export_gain(write.value, context, label);
                if (!gain) return std::unexpected(gain.error());
                audio.gain = std::move(*gain);
                break;
            }
            case MixerControl::Kind::AudioMute: {
                // constant_bool is called directly, since export_gate would let an envelope
                // through.
                auto b = constant_bool(write.value);
                if (!b)
                    return std::unexpected(invalid(
                        fmt::format("{}: a keyframed clip mute has no loadable wire spelling — clip gates "
                                    "are constant (the shared "
                                    "secondary mixer has no per-slice instance to hold a collapsed constant)",
                                    label)));
                audio.mute = SerializedAudioGate{*b};
                break;
            }
            case MixerControl::Kind::AudioSolo: {
                auto b = constant_bool(write.value);
                if (!b)
                    return std::unexpected(invalid(fmt::format(
                        "{}: a keyframed clip solo has no loadable wire spelling — a single-input secondary "
                        "mixer has nothing to solo against",
                        label)));
                audio.solo = SerializedAudioGate{*b};
                break;
            }
            case MixerControl::Kind::AudioRoutingCell:
                if (auto added = routing.add(write.control, write.value, context, label); !added)
                    return std::unexpected(added.error());
                break;
        }
    }
    auto positions = routing.finish(label);
    if (!positions) return std::unexpected(positions.error());
    audio.positions = std::move(*positions);
    // With no writes the routing is empty as well, so nothing collected is lost by leaving the
    // clause out.
    if (clip.controls.empty()) return std::optional<SerializedControls>{};
    return std::optional<SerializedControls>{SerializedControls{std::move(audio)}};
}

KestrelResult<std::pair<std::string, SerializedControlValue>> export_control_value(
    const ControlWrite& write, const TimeExportContext& context, std::string_view label) {
    // The key spells the control's address as one dotted string: nests a and b with control c give
    // a.b.c, and a control without nests is just c.
    std::string key;
    for (const ControlNestId& nest : write.address.nests) key += nest.display() + ".";
    key += write.address.control.display();
    if (const auto* points = write.value.as_keyframes()) {
        // The suffix goes on before the points are exported, so an error names the full key. The
        // call below takes the key as a view, and for that reason it is moved from after the call
        // has returned.
        key += ".keyframes";
        auto serialized = export_keyframe_points(*points, context, key, label);
        if (!serialized) return std::unexpected(serialized.error());
        return std::pair{std::move(key), SerializedControlValue{std::move(*serialized)}};
    }
    // A value without keyframes has to be a constant for this dereference to hold. Float, Bool and
    // Text are tried in turn; any other kind falls through to the error, which names the key.
    const ControlValue& constant = *write.value.as_constant();
    if (const auto* f = std::get_if<ControlValue::Float>(&constant.payload()))
        return std::pair{std::move(key), SerializedControlValue{static_cast<double>(f->value)}};
    if (const auto* b = std::get_if<ControlValue::Bool>(&constant.payload()))
        return std::pair{std::move(key), SerializedControlValue{b->value}};
    if (const auto* t = std::get_if<ControlValue::Text>(&constant.payload()))
        return std::pair{std::move(key), SerializedControlValue{t->value}};
    return std::unexpected(
        invalid(fmt::format("{}: control '{}' holds a value kind the wire grammar cannot express — wire "
                            "scalars are numbers, booleans, and "
                            "strings",
                            label, key)));
}

}  // namespace timeline_document
}  // namespace kestrel
