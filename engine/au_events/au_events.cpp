/*
 * Plays a clip's notes and controls through a hosted Audio Unit as MIDI and turns the messages it
 * emits back into resolved events. One host is kept per session, device and plugin, so a run first
 * brings its settings up to date and clears what the previous clip left sounding, then renders the
 * clip block by block and pairs the emitted messages into notes. An error in one of these steps
 * hands the input events back unchanged along with a fault, while smaller losses are reported as
 * faults beside a result that still stands.
 */
#include "engine/au_events/au_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/log.hpp"
#include "engine/audio_unit/audio_unit_services.hpp"
#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-core/hasher.hpp"
#include "model/playback/event_program.hpp"
#include "model/scores/midi_file.hpp"

namespace velmora::engine::au_events {

namespace au = kestrel::audio_unit;

namespace {

constexpr std::string_view kAuEventsTarget = "velmora_engine::au_events";
// The frame limit every instance is created with. No render may ask for more, so the clip is cut
// into blocks of this size and the reset uses exactly one.
constexpr std::uint32_t kBlock = 1024;
constexpr std::string_view kPassSuffix = " — its events pass through unchanged";

// What was last applied to a live host.
struct Applied {
    std::optional<kestrel::Hash128> state;
    // Compared in order, so the same values listed differently count as a change and are applied
    // again.
    std::vector<std::pair<plugins::ParamId, double>> values;
};

// Owns the plugin instance and caches its parameter list. The cache is filled on construction and
// goes stale when a state is loaded, so reread_params has to follow.
class LiveHost {
public:
    explicit LiveHost(std::unique_ptr<au::host::Instance> instance)
        : instance_(std::move(instance)), params_(instance_->params()) {}

    au::host::Instance& instance() { return *instance_; }
    const std::vector<au::ParamInfo>& params() const { return params_; }
    void reread_params() { params_ = instance_->params(); }
    std::optional<Applied>& applied() { return applied_; }

    std::expected<void, std::string> render(std::uint32_t frames, const kestrel::PluginTransport& transport) {
        if (auto done = instance_->render_events(frames, transport); !done)
            return std::unexpected(fmt::format("the event render failed: {}", done.error().text));
        return {};
    }

private:
    // Declared before params_ because members are initialized in this order and params_ is read
    // through instance_.
    std::unique_ptr<au::host::Instance> instance_;
    std::vector<au::ParamInfo> params_;
    std::optional<Applied> applied_;
};

using HostKey = std::tuple<num::u128, DeviceId, plugins::PluginId>;
using HostEntry = std::variant<std::unique_ptr<LiveHost>, std::string>;

// The mutex guards more than the map: run holds it from lookup to result, so the hosts in the
// entries are used by one run at a time.
struct HostTable {
    std::mutex mutex;
    std::map<HostKey, HostEntry> entries;
};

HostTable& hosts() {
    // Allocated once and never deleted, so static destruction at process exit does not tear down
    // live plugins.
    static HostTable* const table = new HostTable();
    return *table;
}

// Gives either a ready host or the text of why there is none. The unit must have no audio output
// and must accept MIDI, since here it is used only to turn events into events.
HostEntry make_host(const au::ComponentTriple& triple, std::uint32_t sample_rate) {
    au::host::InstanceConfig config;
    config.timeout = std::chrono::seconds(20);
    config.sample_rate = sample_rate;
    config.triple = triple;
    config.channels = 2;
    config.max_frames = kBlock;
    auto created = au::host::Instance::create(config);
    if (!created) return fmt::format("{} did not load: {}", triple.display(), created.error().text);
    if ((*created)->output_channels() > 0)
        return fmt::format("{} declares an audio output bus, so it is not an event processor",
                           triple.display());
    if (!(*created)->accepts_midi())
        return fmt::format("{} offers no MIDI scheduling block, so nothing can be played into it",
                           triple.display());
    auto host = std::make_unique<LiveHost>(std::move(*created));
    VELMORA_INFO(kAuEventsTarget, "hosting Audio Unit event processor {} at {} Hz, {} parameters",
                 triple.display(), sample_rate, host->params().size());
    return host;
}

kestrel::Hash128 state_hash(const plugins::PluginState& state) {
    kestrel::KEHasher hasher;
    // The kind of state goes in first and each block is preceded by its size, so equal bytes split
    // differently hash differently: a component of two bytes with a controller of one is not
    // confused with one and two.
    hasher.write_usize(state.value.index());
    const auto block = [&hasher](const plugins::Bytes& bytes) {
        hasher.write_usize(bytes.size());
        hasher.write(bytes);
    };
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, plugins::Vst3State>) {
                block(s.component);
                block(s.controller);
            } else if constexpr (std::is_same_v<S, plugins::AudioUnitState>) {
                block(s.full_state);
            } else {
                hasher.write_str(s.scheme);
                block(s.blob);
            }
        },
        state.value);
    return hasher.finish_u128();
}

std::string address_list(const std::vector<plugins::ParamId>& addresses) {
    std::string text;
    for (const plugins::ParamId address : addresses) {
        if (!text.empty()) text += ", ";
        text += std::to_string(address);
    }
    return text;
}

using Warn = std::function<void(std::string)>;

// Applies the stage's saved state and parameter values when they differ from the last applied.
std::expected<void, std::string> apply_settings(LiveHost& host, const playback::HostedEventPlugin& plugin,
                                                const Warn& warn) {
    // The state is kept as a hash, so telling whether it changed needs no copy of the blob.
    Applied wanted{plugin.state ? std::optional(state_hash(*plugin.state)) : std::nullopt, plugin.params};
    if (host.applied() && host.applied()->state == wanted.state && host.applied()->values == wanted.values)
        return {};
    // The state is loaded before the parameter values, which are therefore written on top of
    // whatever it sets. The parameter list is read again because the ranges used below come from
    // it.
    if (plugin.state) {
        if (const auto* state = std::get_if<plugins::AudioUnitState>(&plugin.state->value)) {
            if (auto set = host.instance().set_state(state->full_state); !set)
                return std::unexpected(fmt::format("the stored state was refused: {}", set.error().text));
            host.reread_params();
        } else {
            // With the Audio Unit case handled above, a null pointer here leaves only the VST3
            // alternative.
            const auto* unknown = std::get_if<plugins::UnknownState>(&plugin.state->value);
            warn(fmt::format(
                "the stored state is not an Audio Unit's ({}), so the plugin loaded with its own defaults",
                unknown != nullptr ? unknown->scheme : std::string("a VST3 blob")));
        }
    }
    std::vector<plugins::ParamId> no_range;
    for (const auto& [address, normalized] : plugin.params) {
        // An address the unit does not list and one without a usable range are treated alike: the
        // value is skipped and named in a single warning, and the rest are still applied.
        const auto param = std::ranges::find(host.params(), address, &au::ParamInfo::address);
        const std::optional<double> range =
            param == host.params().end() ? std::nullopt : audio_unit::usable_range(*param);
        if (!range) {
            no_range.push_back(address);
            continue;
        }
        // Maps the stored 0 to 1 value onto the unit's own range: with a minimum of -12 and a
        // range of 24, 0.75 becomes 6. Values outside 0 to 1 are clamped first.
        const double value =
            static_cast<double>(param->min_value) + *range * std::clamp(normalized, 0.0, 1.0);
        if (auto set = host.instance().schedule_param(address, 0, static_cast<float>(value)); !set)
            return std::unexpected(fmt::format("parameter {} was refused: {}", address, set.error().text));
    }
    if (!no_range.empty()) {
        const bool one = no_range.size() == 1;
        warn(fmt::format(
            "the unit reports no usable range for parameter{} {} — {} left where the plugin has {}",
            one ? "" : "s", address_list(no_range), one ? "it was" : "they were", one ? "it" : "them"));
    }
    // Recorded last, so settings that were refused part way are not noted as applied and are tried
    // again when next asked for.
    host.applied() = std::move(wanted);
    return {};
}

// One message played in.
struct Input {
    // In samples from the start of the clip.
    std::uint64_t time = 0;
    std::uint8_t priority = 0;  // 0 note off, 1 controller, 2 note on
    // How many of the bytes are sent; channel pressure uses two and leaves the third as padding.
    std::uint8_t length = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// Scales 0 to 65535 down to 0 to 127, where adding half the divisor rounds to nearest: 32768
// becomes 64 and 65535 becomes 127.
std::uint8_t seven_bit(Level level) {
    return static_cast<std::uint8_t>((level.value * 127u + 32767u) / 65535u);
}

std::vector<Input> events_to_play(const ResolvedEvents& events, const Warn& warn) {
    std::vector<Input> out;
    for (const ResolvedNote& note : events.notes) {
        // MIDI has 16 channels, so only the low four bits of the voice count: voice 17 shares
        // channel 1 with voice 1.
        const std::uint8_t channel = note.voice.value & 0x0F;
        const std::uint8_t key = note.pitch.nearest_key();
        out.push_back({note.start.value,
                       2,
                       3,
                       {static_cast<std::uint8_t>(0x90 | channel), key, narrow_velocity(note.velocity)}});
        // Saturating, so a huge length pins the note off at the largest time instead of wrapping
        // to an early one. An off at or after the clip's end is not sent by render_clip.
        out.push_back({num::saturating_add(note.start.value, note.length.value),
                       0,
                       3,
                       {static_cast<std::uint8_t>(0x80 | channel), key, seven_bit(note.release)}});
    }
    std::size_t expressions = 0;
    for (const ResolvedControl& control : events.controls) {
        const std::uint8_t channel = control.voice.value & 0x0F;
        const auto cc = [&](std::uint8_t number) {
            out.push_back({control.at.value,
                           1,
                           3,
                           {static_cast<std::uint8_t>(0xB0 | channel), number, seven_bit(control.value)}});
        };
        switch (control.target.kind) {
            case ControlTargetKind::Pressure:
                out.push_back({control.at.value,
                               1,
                               2,
                               {static_cast<std::uint8_t>(0xD0 | channel), seven_bit(control.value), 0}});
                break;
            case ControlTargetKind::Bend: {
                // Scales 16 bits to MIDI's 14 and sends the low seven bits first: 32768 gives
                // 8192, which goes out as 0 and 64, the centre position.
                const auto bend = std::min<std::uint32_t>(
                    num::round_to_u32(static_cast<double>(control.value.value) / 65535.0 * 16383.0), 16383);
                out.push_back(
                    {control.at.value,
                     1,
                     3,
                     {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(bend & 0x7F),
                      static_cast<std::uint8_t>(bend >> 7)}});
                break;
            }
            case ControlTargetKind::Timbre: cc(74); break;
            case ControlTargetKind::Cc: cc(control.target.cc & 0x7F); break;
            case ControlTargetKind::Note: ++expressions; break;
        }
    }
    if (expressions > 0)
        warn(fmt::format(
            "{} per-note expression point{} could not be played into this processor — MIDI 1.0 carries it "
            "only as an MPE channel layout, which this document does not state",
            expressions, expressions == 1 ? "" : "s"));
    // At equal times note offs go first, then controllers, then note ons. When a key is struck
    // again on the sample where its last note ends, the off must come first or it would cut the
    // new note, and controllers must be in place before the note they shape. render_clip also
    // relies on the time order.
    std::ranges::stable_sort(out, [](const Input& a, const Input& b) {
        return std::tie(a.time, a.priority) < std::tie(b.time, b.priority);
    });
    return out;
}

kestrel::PluginTransport transport(const StageCall& call, std::uint32_t sample_rate, std::uint64_t at,
                                   bool playing) {
    kestrel::PluginTransport t;
    t.sample_rate = sample_rate;
    // The project position of this block, held at the largest signed value so that the cast cannot
    // turn it negative.
    t.position = static_cast<std::int64_t>(
        std::min<std::uint64_t>(num::saturating_add(call.clip_start, at),
                                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    t.tempo = call.tempo;
    t.time_signature_numerator = call.meter.beats;
    t.time_signature_denominator = call.meter.unit;
    t.playing = playing;
    return t;
}

// The host outlives the clip, so held notes and controller values from the last one would leak
// into the next. Sends reset all controllers (121) and all notes off (123) on all 16 channels,
// then renders one stopped block to let the unit take them in. What that block emits is not read
// here.
std::expected<void, std::string> reset(LiveHost& host, const StageCall& call, std::uint32_t sample_rate) {
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        for (const std::uint8_t controller : std::array<std::uint8_t, 2>{121, 123}) {
            const std::array<std::uint8_t, 3> message{static_cast<std::uint8_t>(0xB0 | channel), controller,
                                                      0};
            if (auto done = host.instance().schedule_midi(0, message); !done)
                return std::unexpected(fmt::format("the reset was refused: {}", done.error().text));
        }
    }
    if (auto done = host.instance().render_events(kBlock, transport(call, sample_rate, 0, false)); !done)
        return std::unexpected(fmt::format("the reset render failed: {}", done.error().text));
    return {};
}

// One message read back.
struct Emitted {
    // In samples from the start of the clip, like the input times.
    std::uint64_t time = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 16> bytes{};
};

std::expected<std::vector<Emitted>, std::string> render_clip(LiveHost& host, const StageCall& call,
                                                             std::uint32_t sample_rate,
                                                             const std::vector<Input>& inputs,
                                                             const Warn& warn) {
    std::vector<Emitted> emitted;
    std::uint64_t dropped = 0;
    std::size_t next = 0;
    bool full = false;
    // The last block is cut to the clip: 2500 samples render as 1024, 1024 and 452. A zero length
    // renders nothing.
    for (std::uint64_t s = 0; s < call.clip_length && !full; s += kBlock) {
        const std::uint64_t e = std::min<std::uint64_t>(s + kBlock, call.clip_length);
        // next carries over from block to block, so each input is scheduled once, and this works
        // only because the inputs are sorted by time.
        for (; next < inputs.size() && inputs[next].time < e; ++next) {
            const Input& input = inputs[next];
            // Offsets count from the start of the block: time 1500 in the block at 1024 is
            // scheduled at 476.
            const auto offset = static_cast<std::int32_t>(input.time > s ? input.time - s : 0);
            if (auto done = host.instance().schedule_midi(offset, std::span(input.bytes).first(input.length));
                !done)
                return std::unexpected(fmt::format("a scheduled event was refused: {}", done.error().text));
        }
        if (auto done = host.render(static_cast<std::uint32_t>(e - s), transport(call, sample_rate, s, true));
            !done)
            return std::unexpected(done.error());
        // The counters are read after each render, before the next block is played.
        dropped += host.instance().midi_output_dropped();
        const std::uint32_t count = host.instance().midi_output_count();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::optional<au::MidiOutputEvent> event = host.instance().query_midi_output(i);
            if (!event) continue;
            Emitted out;
            // Holds the time inside the clip even if the unit reports an offset past its end. The
            // subtraction cannot wrap, since the loop runs only for a length above zero.
            out.time = std::min(num::saturating_add(s, std::uint64_t{event->offset}), call.clip_length - 1);
            out.length = static_cast<std::uint8_t>(std::min<std::uint32_t>(event->length, 16));
            std::copy_n(event->data.begin(), out.length, out.bytes.begin());
            emitted.push_back(out);
            if (emitted.size() >= kMaxEmittedEvents) {
                warn(
                    fmt::format("the processor emitted more than {} events in one clip; the rest of the clip "
                                "was not read",
                                kMaxEmittedEvents));
                // Ends the outer loop as well; the events read so far are kept and used.
                full = true;
                break;
            }
        }
    }
    if (dropped > 0)
        warn(fmt::format(
            "{} emitted message{} wider than {} bytes could not be read back — this host carries short "
            "MIDI, not SysEx",
            dropped, dropped == 1 ? "" : "s", 16));
    return emitted;
}

ResolvedEvents events_read_back(const std::vector<Emitted>& emitted, const StageCall& call,
                                const Warn& warn) {
    // A note on still waiting for its note off.
    struct Held {
        std::uint64_t time;
        std::uint8_t channel;
        std::uint8_t key;
        Level level;
    };
    ResolvedEvents out;
    std::vector<Held> held;
    std::uint32_t serial = 0;
    const auto make_note = [&](const Held& h, std::uint64_t length, Level release) {
        ResolvedNote note;
        // The emitted notes belong to no note of the document, so they share the highest id and
        // are told apart by a serial starting at 1, which also settles the order of notes with
        // equal starts.
        note.instance = NoteInstance{NoteId(std::numeric_limits<std::uint64_t>::max()), 0, ++serial};
        note.start = Samples(h.time);
        // A note always gets at least one sample, even when its off comes at the same time as its
        // on.
        note.length = Samples(std::max<std::uint64_t>(length, 1));
        note.pitch = Pitch{h.key, 0};
        note.velocity = h.level;
        note.release = release;
        note.voice = VoiceId(h.channel);
        out.notes.push_back(note);
    };
    const auto point = [&](const Emitted& e, ResolvedTarget target, Level value) {
        out.controls.push_back(
            ResolvedControl{Samples(e.time), target, value, VoiceId(e.bytes[0] & 0x0F), Shape{}});
    };
    // Handles notes, controllers, channel pressure and bend; messages with another status, or too
    // short for their kind, are left out.
    for (const Emitted& e : emitted) {
        const std::uint8_t status = e.bytes[0] & 0xF0;
        const std::uint8_t channel = e.bytes[0] & 0x0F;
        // A note on with velocity zero is a note off by MIDI convention, so it falls through to
        // the next branch, as does one too short to carry a velocity.
        const bool note_on = status == 0x90 && e.length >= 2;
        if (note_on && e.length >= 3 && e.bytes[2] != 0) {
            held.push_back({e.time, channel, e.bytes[1], Level::from_midi(e.bytes[2])});
        } else if (note_on || (status == 0x80 && e.length >= 3)) {
            // Takes the oldest held note of the same channel and key. With ons at 0 and 100 and
            // offs at 200 and 300, both notes come out 200 long. An off that matches nothing is
            // ignored.
            const auto it = std::ranges::find_if(
                held, [&](const Held& h) { return h.channel == channel && h.key == e.bytes[1]; });
            if (it == held.end()) continue;
            make_note(*it, e.time > it->time ? e.time - it->time : 0,
                      status == 0x80 ? Level::from_midi(e.bytes[2]) : Level(0));
            held.erase(it);
        } else if (status == 0xB0 && e.length >= 3) {
            const std::uint8_t number = e.bytes[1];
            // These are commands rather than levels, the same ones reset sends, so they yield no
            // control points.
            if (number == 121 || number == 123) continue;
            // Mirrors events_to_play, which sends Timbre as controller 74.
            point(e, number == 74 ? ResolvedTarget(ResolvedTarget::Timbre) : ResolvedTarget::for_cc(number),
                  Level::from_midi(e.bytes[2]));
        } else if (status == 0xD0 && e.length >= 2) {
            point(e, ResolvedTarget::Pressure, Level::from_midi(e.bytes[1]));
        } else if (status == 0xE0 && e.length >= 3) {
            // Rebuilds the 14-bit value from its low and high seven bits: bytes 0 and 64 give
            // 8192, or about 0.5.
            point(e, ResolvedTarget::Bend,
                  Level::from_normalized(static_cast<float>(e.bytes[2] * 128 + e.bytes[1]) / 16383.0f));
        }
    }
    // Notes without an off are closed at the clip's end with a zero release, including those whose
    // off fell at or past the end and was not sent.
    for (const Held& h : held)
        make_note(h, call.clip_length > h.time ? call.clip_length - h.time : 0, Level(0));
    if (!held.empty())
        warn(fmt::format("{} note{} still held when the clip ended, and cut to its length", held.size(),
                         held.size() == 1 ? " was" : "s were"));

    // Marks where the unit's own points end. Input points are copied in only for a target and
    // voice the unit did not emit, and the search stops at this count; otherwise the first point
    // copied for a target would make the later ones look answered and drop them.
    const std::size_t produced = out.controls.size();
    for (const ResolvedControl& control : call.events.controls) {
        if (is_note_control(control)) continue;
        const bool answered = std::any_of(
            out.controls.begin(), out.controls.begin() + static_cast<std::ptrdiff_t>(produced),
            [&](const ResolvedControl& c) { return c.target == control.target && c.voice == control.voice; });
        if (!answered) out.controls.push_back(control);
    }
    // Notes were added as they ended, so they have to be put back in order of their starts.
    std::ranges::stable_sort(out.notes, [](const ResolvedNote& a, const ResolvedNote& b) {
        return std::tie(a.start, a.instance) < std::tie(b.start, b.instance);
    });
    // Stable, so points at the same time keep the order they were added in, the unit's own before
    // the copied ones.
    std::ranges::stable_sort(out.controls, std::less<>{}, &ResolvedControl::at);
    return out;
}

}  // namespace

ResolvedEvents run(num::u128 session, std::uint32_t sample_rate, const StageCall& call,
                   std::vector<HostFault>& faults) {
    // The flag in a fault tells the two outcomes apart: false for a loss in a result that is still
    // used, true when the input events are returned as they came.
    const Warn warn = [&](std::string message) {
        faults.push_back({std::move(message), call.device, false});
    };
    const auto pass = [&](std::string_view message) {
        faults.push_back({fmt::format("{}{}", message, kPassSuffix), call.device, true});
        return call.events;
    };
    const std::optional<au::ComponentTriple> triple = audio_unit::component_triple(call.plugin.plugin);
    if (!triple) return pass("this build hosts no event processor of that plugin format");

    HostTable& table = hosts();
    const std::lock_guard guard(table.mutex);
    // A new key starts as an empty entry, which make_host fills while the lock is still held.
    auto [entry, made] = table.entries.try_emplace(HostKey{session, call.device, call.plugin.plugin});
    if (made) entry->second = make_host(*triple, sample_rate);
    // A failed load stays in the table, so later runs with this key report the same text without
    // loading the plugin again.
    if (const auto* failure = std::get_if<std::string>(&entry->second)) return pass(*failure);
    LiveHost& host = *std::get<std::unique_ptr<LiveHost>>(entry->second);

    // Settings go in before the reset, and the reset before the clip, so the clip starts from the
    // wanted settings with nothing still held.
    if (auto applied = apply_settings(host, call.plugin, warn); !applied) return pass(applied.error());
    const std::vector<Input> inputs = events_to_play(call.events, warn);
    if (auto done = reset(host, call, sample_rate); !done) return pass(done.error());
    const auto emitted = render_clip(host, call, sample_rate, inputs, warn);
    if (!emitted) return pass(emitted.error());
    return events_read_back(*emitted, call, warn);
}

}  // namespace velmora::engine::au_events
