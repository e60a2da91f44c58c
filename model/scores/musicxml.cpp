/*
 * Converts partwise MusicXML text to the element model and back, with a pugixml tree as the middle
 * step. Reading refuses the text as a whole only for its size, its form, its nesting or its root;
 * below the root, an element whose needed content cannot be read is left out and the walk goes on.
 * Writing builds a fresh tree from the model in document order and then serializes it. The two
 * name tables serve both directions, so a step or note type is written with the same word it is
 * read from.
 */
#include "model/scores/musicxml.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace velmora::musicxml {

namespace {

// Indexed by NoteType: type_text casts a type to an index and read_note casts an index back, so
// the order must match the enum.
constexpr std::array<std::string_view, 7> kTypeTexts = {"whole", "half", "quarter", "eighth",
                                                        "16th",  "32nd", "64th"};
// Indexed by Letter in both directions; the casts rely on C being 0 and B being 6.
constexpr std::array<std::string_view, 7> kStepTexts = {"C", "D", "E", "F", "G", "A", "B"};

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    return {line, offset - start + 1};
}

// Elements nested deeper than the bound; walked without recursion.
bool too_deep(const pugi::xml_node& document) {
    // The number of ancestors below the document: the root element has 0 and stands for level 1,
    // so an element is refused once its depth reaches kMaxDepth.
    std::size_t depth = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.type() == pugi::node_element && depth + 1 > kMaxDepth) return true;
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs until some ancestor has a next sibling. Reaching the document ends the walk
        // before the decrement, so depth cannot wrap below zero.
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == document) return false;
            --depth;
        }
        if (node) node = node.next_sibling();
    }
    return false;
}

// Takes the element's first text child only; an element without text gives an empty view. The view
// points into the document and must not outlive it.
std::string_view trimmed_text(const pugi::xml_node& node) { return text::trim(node.child_value()); }

// A missing element and unreadable text give the same absent result, so a caller that must tell
// them apart tests the node first, as read_note does for `alter`.
template <class I>
std::optional<I> int_text(const pugi::xml_node& node) {
    if (!node) return std::nullopt;
    return num::parse_int<I>(trimmed_text(node));
}

// Infinities and NaN are turned away here, so callers can compare and scale the value without
// testing for them.
std::optional<double> number(std::string_view raw) {
    auto v = num::parse_f64(text::trim(raw));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// The match is exact after trimming: "c" or "C#" gives no step, and the note that holds it is
// dropped.
std::optional<Letter> step_of(std::string_view raw) {
    const auto t = text::trim(raw);
    for (std::size_t i = 0; i < kStepTexts.size(); ++i) {
        if (t == kStepTexts[i]) return static_cast<Letter>(i);
    }
    return std::nullopt;
}

// Lets zero and negative tempos through; the score reader decides which values it takes.
std::optional<double> tempo_of(const pugi::xml_node& sound) {
    auto a = sound.attribute("tempo");
    if (!a) return std::nullopt;
    return number(a.value());
}

// ---------------------------------------------------------------- reading

std::optional<Note> read_note(const pugi::xml_node& node) {
    Note n;
    n.grace = static_cast<bool>(node.child("grace"));
    n.cue = static_cast<bool>(node.child("cue"));
    n.chord = static_cast<bool>(node.child("chord"));
    // The first of pitch, unpitched and rest that is present decides the sound, in that order; a
    // note with none of them is refused.
    if (auto p = node.child("pitch")) {
        auto step = step_of(p.child_value("step"));
        auto octave = int_text<std::int32_t>(p.child("octave"));
        if (!step || !octave) return std::nullopt;
        Pitch pitch{*step, 0, *octave};
        // A missing `alter` means 0, but one that is present and unreadable drops the note: "0.5"
        // would otherwise come in as a natural at the wrong pitch.
        if (auto alter = p.child("alter")) {
            auto a = int_text<std::int32_t>(alter);
            if (!a) return std::nullopt;
            pitch.alter = *a;
        }
        n.sound = pitch;
    } else if (auto u = node.child("unpitched")) {
        auto step = step_of(u.child_value("display-step"));
        auto octave = int_text<std::int32_t>(u.child("display-octave"));
        if (!step || !octave) return std::nullopt;
        n.sound = Unpitched{*step, *octave};
    } else if (node.child("rest")) {
        n.sound = Rest{};
    } else {
        return std::nullopt;
    }
    // A `duration` on a grace note is not looked at, so its duration stays 0 whatever the text
    // says.
    if (!n.grace) {
        auto d = int_text<std::uint64_t>(node.child("duration"));
        if (!d) return std::nullopt;
        n.duration = *d;
    }
    // A note in the middle of a tied chain carries two `tie` elements, a stop and a start, so both
    // flags can be set on one note.
    for (auto tie : node.children("tie")) {
        const std::string_view type = text::trim(tie.attribute("type").value());
        if (type == "start") n.tie_start = true;
        if (type == "stop") n.tie_stop = true;
    }
    if (auto v = node.child("voice")) n.voice = std::string(v.child_value());
    if (auto d = node.attribute("dynamics")) {
        auto v = number(d.value());
        if (!v || *v < 0.0) return std::nullopt;
        n.dynamics = *v;
    }
    if (auto t = node.child("type")) {
        const auto word = trimmed_text(t);
        for (std::size_t i = 0; i < kTypeTexts.size(); ++i) {
            if (word == kTypeTexts[i]) {
                // Dots count only beside a known type; with "breve" the whole value stays unset.
                // The count is capped at 255 to fit its byte, so 300 dots are kept as 255 instead
                // of wrapping to 44.
                std::size_t dots = 0;
                for ([[maybe_unused]] auto dot : node.children("dot")) ++dots;
                n.value = NoteValue{static_cast<NoteType>(i),
                                    static_cast<std::uint8_t>(std::min<std::size_t>(dots, 255))};
            }
        }
    }
    return n;
}

// Backup and forward share this. Without a readable duration the element becomes no item at all
// and moves nothing.
std::optional<std::uint64_t> duration_of(const pugi::xml_node& node) {
    return int_text<std::uint64_t>(node.child("duration"));
}

Direction read_direction(const pugi::xml_node& node) {
    Direction d;
    for (auto type : node.children("direction-type")) {
        DirectionType t;
        t.wedge = static_cast<bool>(type.child("wedge"));
        if (auto dyn = type.child("dynamics")) {
            // The mark is the name of the child element, not its text:
            // `<dynamics><mf/></dynamics>` gives "mf". Later marks in the same element are passed
            // over.
            for (auto mark : dyn.children()) {
                if (mark.type() == pugi::node_element) {
                    t.dynamics = std::string(mark.name());
                    break;
                }
            }
        }
        // Pushed even when it holds neither a wedge nor a mark, so the list keeps one entry for
        // each `direction-type`.
        d.types.push_back(std::move(t));
    }
    if (auto s = node.child("sound")) d.tempo = tempo_of(s);
    return d;
}

Attributes read_attributes(const pugi::xml_node& node) {
    Attributes a;
    // Zero is kept as read; the users of the model have to skip it before dividing.
    a.divisions = int_text<std::uint32_t>(node.child("divisions"));
    if (auto key = node.child("key")) {
        KeySignature k;
        k.fifths = int_text<std::int32_t>(key.child("fifths"));
        if (auto mode = key.child("mode")) k.mode = std::string(trimmed_text(mode));
        a.key = std::move(k);
    }
    if (auto time = node.child("time")) {
        TimeSignature t;
        // Kept as text because a value need not be a single number: "3+2" is a valid `beats`.
        if (auto b = time.child("beats")) t.beats = std::string(b.child_value());
        if (auto b = time.child("beat-type")) t.beat_type = std::string(b.child_value());
        a.time = std::move(t);
    }
    if (auto tr = node.child("transpose")) {
        // A transpose without a readable `chromatic` is dropped together with its `octave-change`.
        if (auto chromatic = int_text<std::int32_t>(tr.child("chromatic"))) {
            Transpose t{*chromatic, 0};
            if (auto oc = int_text<std::int32_t>(tr.child("octave-change"))) t.octave_change = *oc;
            a.transpose = t;
        }
    }
    return a;
}

// The item an element of a measure stands for; absent for elements passed over
// and for notes whose content cannot be read.
std::optional<Item> read_item(const pugi::xml_node& node, bool in_measure) {
    const std::string_view name = node.name();
    if (name == "note") {
        if (auto n = read_note(node)) return Item{std::move(*n)};
        return std::nullopt;
    }
    if (name == "backup") {
        if (auto d = duration_of(node)) return Item{Backup{*d}};
        return std::nullopt;
    }
    if (name == "forward") {
        if (auto d = duration_of(node)) return Item{Forward{*d}};
        return std::nullopt;
    }
    if (name == "direction") return Item{read_direction(node)};
    if (name == "attributes") return Item{read_attributes(node)};
    // The kinds above are taken from loose content too; the ones below count only inside a
    // measure.
    if (!in_measure) return std::nullopt;
    if (name == "harmony") return Item{Harmony{}};
    if (name == "sound") return Item{Sound{tempo_of(node)}};
    if (name == "barline") return Item{Barline{static_cast<bool>(node.child("repeat"))}};
    return std::nullopt;
}

Part read_part(const pugi::xml_node& node) {
    Part part;
    part.id = node.attribute("id").value();
    for (auto child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::strcmp(child.name(), "measure") == 0) {
            Measure m;
            m.number = child.attribute("number").value();
            for (auto item : child.children()) {
                if (item.type() != pugi::node_element) continue;
                if (auto it = read_item(item, true)) m.items.push_back(std::move(*it));
            }
            part.measures.push_back(std::move(m));
            continue;
        }
        // Neighbouring loose items share one loose measure, and a real measure between them starts
        // another, so document order survives: note, note, measure, note becomes loose(2),
        // measure, loose(1). An element that gives no item is skipped first and opens no measure.
        auto it = read_item(child, false);
        if (!it) continue;
        if (part.measures.empty() || !part.measures.back().loose)
            part.measures.push_back(Measure{{}, true, {}});
        part.measures.back().items.push_back(std::move(*it));
    }
    return part;
}

// ---------------------------------------------------------------- writing

void add_text(pugi::xml_node parent, const char* name, std::string_view value) {
    // The copy provides the terminating zero that set() needs, which a string_view does not
    // promise. Children are appended at the end, so the order of calls is the order in the
    // document.
    parent.append_child(name).text().set(std::string(value).c_str());
}

// For signed values. Durations are formatted by their callers instead, because a uint64 above the
// int64 range would turn negative here.
void add_number(pugi::xml_node parent, const char* name, std::int64_t value) {
    add_text(parent, name, fmt::format("{}", value));
}

// MusicXML fixes the order of a note's children: grace, cue and chord, then the sound, duration,
// ties, voice, type, dots and notations. Moving one of these appends gives a document that no
// longer validates.
void write_note(pugi::xml_node parent, const Note& n) {
    auto node = parent.append_child("note");
    // The "{}" format gives the shortest text that reads back as the same double, so the value
    // survives a round trip.
    if (n.dynamics) node.append_attribute("dynamics").set_value(fmt::format("{}", *n.dynamics).c_str());
    if (n.grace) node.append_child("grace");
    if (n.cue) node.append_child("cue");
    if (n.chord) node.append_child("chord");
    if (const auto* p = std::get_if<Pitch>(&n.sound)) {
        auto pitch = node.append_child("pitch");
        add_text(pitch, "step", kStepTexts[static_cast<std::size_t>(p->step)]);
        // Zero is left out, and read_note takes a missing `alter` as 0, so nothing is lost.
        if (p->alter != 0) add_number(pitch, "alter", p->alter);
        add_number(pitch, "octave", p->octave);
    } else if (const auto* u = std::get_if<Unpitched>(&n.sound)) {
        auto un = node.append_child("unpitched");
        add_text(un, "display-step", kStepTexts[static_cast<std::size_t>(u->display_step)]);
        add_number(un, "display-octave", u->display_octave);
    } else {
        node.append_child("rest");
    }
    if (!n.grace) add_text(node, "duration", fmt::format("{}", n.duration));
    if (n.tie_stop) node.append_child("tie").append_attribute("type").set_value("stop");
    if (n.tie_start) node.append_child("tie").append_attribute("type").set_value("start");
    if (n.voice) add_text(node, "voice", *n.voice);
    if (n.value) {
        add_text(node, "type", type_text(n.value->type));
        for (std::uint8_t i = 0; i < n.value->dots; ++i) node.append_child("dot");
    }
    // MusicXML states a tie twice: `tie` is for the sound and `tied` for the drawn curve.
    // read_note looks only at `tie`.
    if (n.tie_stop || n.tie_start) {
        auto notations = node.append_child("notations");
        if (n.tie_stop) notations.append_child("tied").append_attribute("type").set_value("stop");
        if (n.tie_start) notations.append_child("tied").append_attribute("type").set_value("start");
    }
}

// Only fields that are set produce elements, so a key or time with nothing set is written as an
// empty element.
void write_attributes(pugi::xml_node parent, const Attributes& a) {
    auto node = parent.append_child("attributes");
    if (a.divisions) add_text(node, "divisions", fmt::format("{}", *a.divisions));
    if (a.key) {
        auto key = node.append_child("key");
        if (a.key->fifths) add_number(key, "fifths", *a.key->fifths);
        if (a.key->mode) add_text(key, "mode", *a.key->mode);
    }
    if (a.time) {
        auto time = node.append_child("time");
        if (a.time->beats) add_text(time, "beats", *a.time->beats);
        if (a.time->beat_type) add_text(time, "beat-type", *a.time->beat_type);
    }
    if (a.transpose) {
        auto tr = node.append_child("transpose");
        add_number(tr, "chromatic", a.transpose->chromatic);
        if (a.transpose->octave_change != 0) add_number(tr, "octave-change", a.transpose->octave_change);
    }
}

void write_item(pugi::xml_node parent, const Item& item) {
    if (const auto* n = std::get_if<Note>(&item)) {
        write_note(parent, *n);
    } else if (const auto* b = std::get_if<Backup>(&item)) {
        add_text(parent.append_child("backup"), "duration", fmt::format("{}", b->duration));
    } else if (const auto* f = std::get_if<Forward>(&item)) {
        add_text(parent.append_child("forward"), "duration", fmt::format("{}", f->duration));
    } else if (const auto* a = std::get_if<Attributes>(&item)) {
        write_attributes(parent, *a);
    }
}

// Appends rather than assigns, because pugixml may hand over a long document in several pieces.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

}  // namespace

// The index is not checked, so the value must be one of the named enumerators.
std::string_view type_text(NoteType type) { return kTypeTexts[static_cast<std::size_t>(type)]; }

std::expected<Score, std::string> parse(std::string_view text) {
    // Checked first, so an oversized text costs no parsing; a text of exactly kMaxScoreBytes is
    // still accepted.
    if (text.size() > kMaxScoreBytes) {
        return std::unexpected(fmt::format("the score is {} bytes long, and a score may be at most {} bytes",
                                           text.size(), kMaxScoreBytes));
    }
    pugi::xml_document doc;
    // Without parse_doctype the document type is checked for form and skipped:
    // nothing it names is fetched and no entity it declares is expanded.
    const auto result = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        // The offset is signed; a negative one is raised to 0 before the cast, which would
        // otherwise make it huge.
        auto [line, column] =
            line_column(text, static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0)));
        return std::unexpected(fmt::format("{} at line {} column {}", result.description(), line, column));
    }
    if (too_deep(doc))
        return std::unexpected(fmt::format("elements are nested more than {} deep", kMaxDepth));
    const auto root = doc.document_element();
    if (std::strcmp(root.name(), "score-partwise") != 0) {
        return std::unexpected(
            fmt::format("the root element is <{}>, and a partwise score's is <score-partwise>", root.name()));
    }
    Score score;
    // A missing `part-list` is no error: pugixml's empty node has no children, so the list stays
    // empty.
    for (auto sp : root.child("part-list").children("score-part")) {
        score.part_list.push_back(ScorePart{sp.attribute("id").value(), sp.child_value("part-name")});
    }
    // Parts keep their document order and are not matched against the part list here; read_score
    // does that by id.
    for (auto part : root.children("part")) score.parts.push_back(read_part(part));
    return score;
}

std::string write(const Score& score) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    decl.append_attribute("standalone").set_value("no");
    doc.append_child(pugi::node_doctype)
        .set_value(
            "score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
            "\"http://www.musicxml.org/dtds/partwise.dtd\"");
    auto root = doc.append_child("score-partwise");
    root.append_attribute("version").set_value("4.0");
    auto list = root.append_child("part-list");
    for (const auto& sp : score.part_list) {
        auto node = list.append_child("score-part");
        node.append_attribute("id").set_value(sp.id.c_str());
        add_text(node, "part-name", sp.name);
    }
    for (const auto& part : score.parts) {
        auto node = root.append_child("part");
        node.append_attribute("id").set_value(part.id.c_str());
        for (const auto& m : part.measures) {
            // A node is a handle, so this copies no content. Items of a loose measure go straight
            // under the part, where read_part finds them as loose again.
            auto parent = node;
            if (!m.loose) {
                parent = node.append_child("measure");
                parent.append_attribute("number").set_value(m.number.c_str());
            }
            for (const auto& item : m.items) write_item(parent, item);
        }
    }
    StringWriter writer;
    doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    // Without the move the text would be copied, since a member of a local object is not moved on
    // return by itself.
    return std::move(writer.out);
}

}  // namespace velmora::musicxml
