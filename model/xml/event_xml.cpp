/*
 * Writes an event sequence as XML text and builds one back from such text. Writing appends
 * formatted lines straight to a string. Reading goes in stages that rely on one another: size,
 * bytes and character references are checked on the raw text, pugixml parses it, the tree is
 * checked as a whole, and then attributes become typed values. Notes without ids are numbered
 * last, once the given ids are known, and EventSequence::create has the final say. The first
 * problem at any stage ends the read and comes back as one XmlError line that says where it was
 * met.
 */
#include "model/xml/event_xml.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace velmora::event_xml {
namespace {

// With an optional inside, this has three outcomes: an error for a malformed value, an empty
// optional for a missing attribute, and the value itself.
template <class T>
using Read = std::expected<T, XmlError>;

// ------------------------------------------------------------------ writing

std::string target_text(const ControlTarget& t) {
    // These spellings are the ones read_target parses, so a change here needs the same change
    // there or written documents stop reading back.
    switch (t.kind) {
        case ControlTarget::Pressure: return "pressure";
        case ControlTarget::Bend: return "bend";
        case ControlTarget::Timbre: return "timbre";
        case ControlTarget::Note: return fmt::format("note:{}", t.note.value);
        case ControlTarget::Cc: return fmt::format("cc:{}", t.cc);
    }
    return "pressure";
}

// The counterpart of read_shape: the words and the `bend:` prefix have to agree in both.
std::string shape_text(const Shape& s) {
    switch (s.kind) {
        case Shape::Hold: return "hold";
        case Shape::Linear: return "linear";
        case Shape::Bend: return fmt::format("bend:{}", s.tension.value);
    }
    return "hold";
}

// Attribute values are written as the reader reads them back: markup characters escaped.
void append_escaped(std::string& out, std::string_view value) {
    // Works byte by byte, which is sound for UTF-8 because bytes of multi-byte characters are 0x80
    // or above and match none of the cases. The apostrophe needs no escape, since the writer puts
    // attribute values in double quotes.
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

// --------------------------------------------------------- document checks

// The name of an element without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
    // The result points into the node's own name, so it is valid only as long as the parsed
    // document. `ev:note` gives `note`; the prefix itself is not looked up.
    std::string_view name = node.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// The offset of the first byte that is not part of valid UTF-8 or is a character
// XML does not allow (controls other than tab, line feed and carriage return).
std::optional<std::size_t> first_bad_byte(std::string_view s) {
    // Read as unsigned bytes, because a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // The lead byte gives the length and the top bits of the code point. 0xC0 and 0xC1 are
        // left out because they could only start overlong forms, and 0xF5 upwards would pass
        // 0x10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte; this test also
        // keeps the loop below from reading past the end.
        if (i + len > n) return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, an overlong form,
        // and F4 90 80 80 to 0x110000, beyond the last code point. Surrogates are refused here
        // too.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return i;
        i += len;
    }
    return std::nullopt;
}

// Whether XML 1.0 allows the character `cp` in a document.
bool xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The offset of the first character reference ("&#…;" or "&#x…;") to a
// character XML does not allow, outside comments and CDATA sections, where
// such text is not a reference. A reference to a forbidden character is as
// malformed as the raw character.
std::optional<std::size_t> first_bad_reference(std::string_view s) {
    std::size_t i = 0;
    while ((i = s.find_first_of("&<", i)) != std::string_view::npos) {
        if (s[i] == '<') {
            const std::string_view rest = s.substr(i);
            std::string_view close;
            if (rest.starts_with("<!--")) close = "-->";
            if (rest.starts_with("<![CDATA[")) close = "]]>";
            if (close.empty()) {
                ++i;
                continue;
            }
            // Searching from four characters on skips the whole `<!--`, so the dashes of the
            // opener cannot count as part of the closing `-->`.
            const std::size_t end = s.find(close, i + 4);
            if (end == std::string_view::npos) return std::nullopt;  // the parser refuses it
            i = end + close.size();
            continue;
        }
        // `start` stays on the ampersand, which is the offset reported if the reference turns out
        // to be bad. Named entities such as `&amp;` fail the `#` test and are passed over.
        const std::size_t start = i++;
        if (i >= s.size() || s[i] != '#') continue;
        ++i;
        const bool hex = i < s.size() && s[i] == 'x';
        if (hex) ++i;
        std::uint64_t cp = 0;
        std::size_t digits = 0;
        for (; i < s.size() && s[i] != ';'; ++i, ++digits) {
            const char c = s[i];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) break;
            // Accumulation stops once the value is past the last code point, so a long run of
            // digits cannot overflow and wrap round to an allowed character. The value stays too
            // large and is refused below.
            if (cp <= 0x10FFFF) cp = cp * (hex ? 16u : 10u) + static_cast<std::uint64_t>(d);
        }
        if (i >= s.size() || s[i] != ';' || digits == 0) continue;  // not a reference: the parser decides
        // `&#0;` and `&#x1F;` are refused here, while `&#xA;` passes as a line feed. The range
        // test comes first so that the narrowing cast loses nothing.
        if (cp > 0x10FFFF || !xml_char(static_cast<std::uint32_t>(cp))) return start;
    }
    return std::nullopt;
}

// Checks of the parsed tree that the reader leaves to its caller: elements nested
// deeper than the limit, and an attribute written twice on one element (a
// well-formedness rule the reader does not enforce). Walked without recursion;
// stops at the first problem.
std::optional<XmlError> check_tree(const pugi::xml_node& document) {
    // Counts the ancestors of `node` below the document, so a top-level element has depth 0 and is
    // level 1. With a limit of 64, an element at depth 63 passes and one at 64 is refused.
    std::size_t depth = 0;
    std::vector<std::string_view> names;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (depth + 1 > kMaxDepth) {
                return XmlError::at("xml", fmt::format("elements are nested more than {} deep", kMaxDepth));
            }
            // The vector is reused from element to element to save allocations; its views point
            // into the parsed tree.
            names.clear();
            for (auto a : node.attributes()) names.emplace_back(a.name());
            if (names.size() > 1) {
                // Sorting puts equal names side by side, so one pass finds a repeat without
                // comparing each pair. Names keep their prefixes here, so `a:id` and `id` count as
                // different.
                std::sort(names.begin(), names.end());
                const auto twice = std::adjacent_find(names.begin(), names.end());
                if (twice != names.end()) {
                    return XmlError::at(
                        "xml", fmt::format("<{}> has the attribute `{}` twice", node.name(), *twice));
                }
            }
        }
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs until some ancestor has a next sibling. Reaching the document means the walk is
        // done, and that test has to come before the decrement: top-level nodes have depth 0,
        // which would wrap.
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == document) return std::nullopt;
            --depth;
        }
        if (node) node = node.next_sibling();
    }
    return std::nullopt;
}

bool has_doctype(const pugi::xml_node& document) {
    for (auto child : document.children())
        if (child.type() == pugi::node_doctype) return true;
    return false;
}

// ----------------------------------------------------------------- reading

std::optional<std::string_view> attr(const pugi::xml_node& node, const char* name) {
    // An attribute that is present but empty gives an empty view, not nullopt, so nullopt means
    // missing. The view points into the parsed document and must not outlive it.
    auto a = node.attribute(name);
    if (!a) return std::nullopt;
    return std::string_view(a.value());
}

template <class I>
Read<std::optional<I>> attr_int(const pugi::xml_node& node, const char* name, std::string_view position,
                                const char* expectation) {
    // Space around the number is accepted, but a refusal quotes the attribute as it was written.
    // `expectation` is chosen at run time, hence fmt::runtime, which gives up the compile-time
    // check of the format.
    auto raw = attr(node, name);
    if (!raw) return std::nullopt;
    auto v = num::parse_int<I>(text::trim(*raw));
    if (!v)
        return std::unexpected(XmlError::at(position, fmt::format(fmt::runtime(expectation), name, *raw)));
    return *v;
}

// Both formats take the attribute's name first and its raw text second. A placeholder too many
// would compile and then throw when a refusal is formatted.
constexpr const char* kWhole = "`{}` is a whole number, and `{}` is not";
constexpr const char* kTicks = "`{}` is a whole number of ticks, and `{}` is not";

Read<std::optional<std::uint32_t>> attr_u32(const pugi::xml_node& node, const char* name,
                                            std::string_view position) {
    return attr_int<std::uint32_t>(node, name, position, kWhole);
}

Read<std::optional<std::uint64_t>> attr_u64(const pugi::xml_node& node, const char* name,
                                            std::string_view position) {
    return attr_int<std::uint64_t>(node, name, position, kTicks);
}

Read<std::optional<Level>> attr_level(const pugi::xml_node& node, const char* name,
                                      std::string_view position) {
    auto raw = attr(node, name);
    if (!raw) return std::nullopt;
    auto v = num::parse_f32(text::trim(*raw));
    if (!v) {
        return std::unexpected(XmlError::at(
            position,
            fmt::format("`{}` is a fraction of full scale from 0 to 1, and `{}` is not", name, *raw)));
    }
    return Level::from_normalized(*v);
}

XmlError needs(std::string_view position, std::string_view name) {
    return XmlError::at(position, fmt::format("this needs a `{}`", name));
}

// The outer test catches a malformed value, the inner one a missing attribute; after both, the
// double dereference is valid.
Read<Level> required_level(const pugi::xml_node& node, const char* name, std::string_view position) {
    auto v = attr_level(node, name, position);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(needs(position, name));
    return **v;
}

// A note as read, before `number` gives the missing ids.
struct ReadNote {
    // Kept optional so that a missing id is distinct from an explicit id of 0.
    std::optional<NoteId> id;
    Note note;
};

// `var` holds the whole expected, so `*var` is the value and `**var` the value inside an optional
// one. It expands to two statements and declares a name in the enclosing scope, so it cannot be
// the body of an unbraced `if`, and a name can be used once per scope.
#define TRY(var, expr) \
    auto var = (expr); \
    if (!var) return std::unexpected(std::move(var.error()))

Read<ReadNote> read_note(const pugi::xml_node& node, std::size_t index) {
    // The id is read before the rest so that later refusals can name the note: `note 7` when it
    // has an id, `the 3rd note` for index 2 when it has none.
    TRY(id, attr_u64(node, "id", "note"));
    const std::string position =
        *id ? fmt::format("note {}", **id) : fmt::format("the {} note", ordinal(index + 1));
    TRY(start, attr_u64(node, "start", position));
    TRY(length, attr_u64(node, "length", position));
    if (!*length) return std::unexpected(needs(position, "length"));
    TRY(key, attr_u32(node, "key", position));
    if (!*key) return std::unexpected(needs(position, "key"));
    const auto key_refusal = [&] { return XmlError::at(position, "a `key` is a semitone from 0 to 127"); };
    // The two key tests sit on either side of `cents`, which decides what is reported when both
    // are bad: key 300 is refused before `cents` is read, key 200 after it. Together they make the
    // later cast to eight bits lossless.
    if (**key > 255) return std::unexpected(key_refusal());
    TRY(cents, attr_int<std::int32_t>(node, "cents", position, kWhole));
    if (**key > 127) return std::unexpected(key_refusal());
    TRY(velocity, required_level(node, "velocity", position));
    TRY(release, attr_level(node, "release", position));
    TRY(voice, attr_u32(node, "voice", position));
    // A missing voice counts as 0. The upper bound is what lets the value be cast to eight bits
    // below without changing it.
    if (voice->value_or(0) > 255) return std::unexpected(XmlError::at(position, "a `voice` is 0 to 255"));
    // Velocity is tested as the converted Level, not as text, so whatever converts to zero is
    // refused, however it was spelled.
    if (**length == 0 || velocity->value == 0) {
        return std::unexpected(XmlError::at(position,
                                            "a note needs a `length` above zero and a `velocity` above zero "
                                            "\u2014 zero velocity means note-off "
                                            "on the wire, so it cannot be stored as a note"));
    }
    ReadNote out;
    if (*id) out.id = NoteId{**id};
    out.note.start = Ticks{start->value_or(0)};
    out.note.length = Ticks{**length};
    // Cents are clamped where other bad values are refused. They are parsed as 32 bits so that a
    // value well out of range still reaches the clamp.
    out.note.pitch = Pitch{static_cast<std::uint8_t>(**key), Pitch::clamp_cents(cents->value_or(0))};
    out.note.velocity = *velocity;
    out.note.release = release->value_or(Level{0});
    out.note.voice = VoiceId{static_cast<std::uint8_t>(voice->value_or(0))};
    return out;
}

Read<ControlTarget> read_target(std::string_view text) {
    // Splits at the first colon: `cc:74` has head `cc` and rest `74`, while a text without a colon
    // must be one of the three plain words.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (text == "pressure") return ControlTarget(ControlTarget::Pressure);
        if (text == "bend") return ControlTarget(ControlTarget::Bend);
        if (text == "timbre") return ControlTarget(ControlTarget::Timbre);
        return std::unexpected(XmlError::at(
            "lane",
            fmt::format(
                "`{}` is not a target \u2014 it is one of pressure, bend, timbre, note:<id>, cc:<number>",
                text)));
    }
    const auto head = text.substr(0, colon);
    const auto rest = text.substr(colon + 1);
    if (head == "note") {
        auto id = num::parse_int<std::uint64_t>(rest);
        if (!id) return std::unexpected(XmlError::at("lane", "`note:` takes a note id"));
        // The id is not compared with the notes of the document here, since lanes may come before
        // the notes they refer to.
        return ControlTarget::for_note(NoteId{*id});
    }
    if (head == "cc") {
        // Parsing as eight bits already refuses 300; the second test narrows the range from 255 to
        // 127.
        auto n = num::parse_int<std::uint8_t>(rest);
        if (!n || *n > 127)
            return std::unexpected(XmlError::at("lane", "`cc:` takes a controller number, 0 to 127"));
        return ControlTarget::for_cc(*n);
    }
    return std::unexpected(XmlError::at("lane", fmt::format("`{}:` is not a target this build knows", head)));
}

Read<Shape> read_shape(std::string_view text, std::string_view position) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (text == "hold") return Shape(Shape::Hold);
        if (text == "linear") return Shape(Shape::Linear);
        // A bare `bend` is accepted and takes the default Tension; the writer itself puts the
        // number after the colon.
        if (text == "bend") return Shape::bend(Tension{});
        return std::unexpected(XmlError::at(
            position,
            fmt::format("`{}` is not a shape \u2014 it is hold, linear, or bend:<-100..100>", text)));
    }
    const auto head = text.substr(0, colon);
    if (head == "bend") {
        auto t = num::parse_int<std::int8_t>(text.substr(colon + 1));
        if (!t) return std::unexpected(XmlError::at(position, "`bend:` takes a tension from -100 to 100"));
        return Shape::bend(Tension::try_from(*t));
    }
    return std::unexpected(
        XmlError::at(position, fmt::format("`{}:` is not a shape this build knows", head)));
}

Read<ControlLane> read_lane(const pugi::xml_node& node) {
    auto target_text = attr(node, "target");
    if (!target_text) return std::unexpected(XmlError::at("lane", "a lane needs a `target`"));
    // The target is parsed first, under the plain position `lane`; from then on refusals quote it,
    // as in `lane cc:74`.
    TRY(target, read_target(*target_text));
    const std::string position = fmt::format("lane {}", *target_text);
    TRY(voice, attr_u32(node, "voice", position));
    if (voice->value_or(0) > 255) return std::unexpected(XmlError::at(position, "a `voice` is 0 to 255"));
    std::vector<ControlPoint> points;
    for (auto child : node.children()) {
        // Nodes that are not elements are passed over, whereas an unknown element is refused, so a
        // misspelt `<point>` does not vanish unnoticed.
        if (child.type() != pugi::node_element) continue;
        if (local_name(child) != "point") {
            return std::unexpected(
                XmlError::at(position, fmt::format("<{}> is not something a lane holds", local_name(child))));
        }
        TRY(at, attr_u64(child, "at", position));
        if (!*at) return std::unexpected(needs(position, "at"));
        TRY(value, required_level(child, "value", position));
        // Stays default-constructed when the point has no `shape` attribute.
        Shape shape;
        if (auto shape_raw = attr(child, "shape")) {
            TRY(read, read_shape(*shape_raw, position));
            shape = *read;
        }
        // The leading 0 is the same for all points read, as the format has no attribute for that
        // field. Points keep document order here.
        points.push_back(ControlPoint{0, Ticks{**at}, *value, shape});
    }
    return ControlLane(*target, VoiceId{static_cast<std::uint8_t>(voice->value_or(0))}, std::move(points));
}

// Gives every note read without an id the smallest id no note of the document
// has taken yet, in document order.
std::vector<Note> number(std::vector<ReadNote> read) {
    // All given ids are collected before any is handed out, so an early note without an id cannot
    // take one that a later note states. Ids (none, 0, none, 2) become 1, 0, 3, 2. A given id that
    // appears twice passes through unchanged and is left to EventSequence::create.
    std::unordered_set<std::uint64_t> taken;
    for (const auto& r : read)
        if (r.id) taken.insert(r.id->value);
    std::vector<Note> notes;
    notes.reserve(read.size());
    // Moves only forward, since ids below it are all taken, so the search stays linear over the
    // whole document.
    std::uint64_t next = 0;
    for (auto& r : read) {
        if (r.id) {
            r.note.id = *r.id;
        } else {
            while (taken.contains(next)) ++next;
            r.note.id = NoteId{next};
            taken.insert(next);
        }
        notes.push_back(r.note);
    }
    return notes;
}

}  // namespace

// A refusal is one line: values quoted in it show line breaks and other control
// characters escaped.
XmlError XmlError::at(std::string_view position, std::string_view message) {
    std::string text;
    text.reserve(position.size() + 2 + message.size());
    for (std::string_view part : {position, std::string_view(": "), message}) {
        // The position is escaped as well as the message, because it can quote document text, such
        // as a lane's target.
        for (char c : part) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '\n') {
                text += "\\n";
            } else if (c == '\r') {
                text += "\\r";
            } else if (c == '\t') {
                text += "\\t";
            } else if (u < 0x20 || u == 0x7F) {
                text += fmt::format("\\u{{{:x}}}", u);
            } else {
                text += c;
            }
        }
    }
    return XmlError{std::move(text)};
}

std::string ordinal(std::uint64_t n) {
    const char* suffix = n == 1 ? "st" : n == 2 ? "nd" : n == 3 ? "rd" : "th";
    return fmt::format("{}{}", n, suffix);
}

std::string level_text(Level level) {
    // Six decimals are written and the zeros at the end cut off, so `0.800000` becomes `0.8`.
    std::string s = fmt::format("{:.6f}", level.normalized());
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The loop above stops at the point, so a zero in front of it survives: `0.000000` shrinks to
    // `0.` and then to `0`.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s.empty() ? "0" : s;
}

std::string to_xml(const EventSequence& sequence) {
    // kMaxDocumentBytes adds up the lengths of the literals written below. A longer tag, a new
    // attribute or deeper indentation needs the same change there, or a full-size document could
    // exceed the limit from_xml applies.
    const auto& window = sequence.source();
    std::string out = fmt::format("<sequence ppq=\"{}\" looping=\"{}\">\n", window.ppq, sequence.looping());
    out += fmt::format("  <window offset=\"{}\" length=\"{}\"/>\n", window.offset.value, window.length.value);
    // Ids are written for all notes, so reading the text back leaves `number` nothing to assign.
    for (const Note& n : sequence.notes()) {
        out += fmt::format(
            "  <note id=\"{}\" start=\"{}\" length=\"{}\" key=\"{}\" cents=\"{}\" velocity=\"{}\" "
            "release=\"{}\" "
            "voice=\"{}\"/>\n",
            n.id.value, n.start.value, n.length.value, n.pitch.semitone, n.pitch.cents,
            level_text(n.velocity), level_text(n.release), n.voice.value);
    }
    for (const ControlLane& lane : sequence.lanes()) {
        out += "  <lane target=\"";
        append_escaped(out, target_text(lane.target()));
        out += fmt::format("\" voice=\"{}\">\n", lane.voice().value);
        for (const ControlPoint& p : lane.points()) {
            out += fmt::format("    <point at=\"{}\" value=\"{}\" shape=\"{}\"/>\n", p.at.value,
                               level_text(p.value), shape_text(p.shape));
        }
        out += "  </lane>\n";
    }
    out += "</sequence>\n";
    return out;
}

std::expected<EventSequence, XmlError> from_xml(std::string_view text) {
    if (text.size() > kMaxDocumentBytes) {
        return std::unexpected(XmlError::at(
            "xml",
            fmt::format(
                "the document is {} bytes long, and an event sequence document may be at most {} bytes",
                text.size(), kMaxDocumentBytes)));
    }
    // Checked on the raw text because pugixml does not validate UTF-8, and because offsets into
    // the raw text give the line and column directly.
    if (auto bad = first_bad_byte(text)) {
        auto [line, column] = line_column(text, *bad);
        return std::unexpected(XmlError::at(
            "xml",
            fmt::format("a byte that is not an XML character in UTF-8 at line {} column {}", line, column)));
    }
    if (auto bad = first_bad_reference(text)) {
        auto [line, column] = line_column(text, *bad);
        return std::unexpected(XmlError::at(
            "xml", fmt::format("a character reference to a character XML does not allow at line {} column {}",
                               line, column)));
    }
    // Owns the strings that the node handles and attribute views below point into, so it has to
    // live until the sequence is built.
    pugi::xml_document doc;
    // Parsed as a fragment so that text around the root element stays in the tree
    // and can be refused instead of being dropped.
    const auto result = doc.load_buffer(text.data(), text.size(),
                                        pugi::parse_default | pugi::parse_doctype | pugi::parse_fragment,
                                        pugi::encoding_utf8);
    if (!result) {
        // load_buffer parses a copy, so `text` is unchanged and the parser's offset still fits it.
        // A negative offset is raised to 0, as the cast would turn it into a huge number.
        auto [line, column] =
            line_column(text, static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0)));
        return std::unexpected(
            XmlError::at("xml", fmt::format("{} at line {} column {}", result.description(), line, column)));
    }
    // This finds something only because parse_doctype is set above; by default pugixml skips the
    // declaration without leaving a node.
    if (has_doctype(doc)) {
        return std::unexpected(
            XmlError::at("xml", "a document type declaration (<!DOCTYPE …>) is not accepted"));
    }
    pugi::xml_node root;
    for (auto child : doc.children()) {
        // Line breaks around the root do not end up here, because the default options drop text
        // that is only white space.
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            return std::unexpected(XmlError::at("xml", "there is text outside the root element"));
        }
        if (child.type() != pugi::node_element) continue;
        if (root)
            return std::unexpected(
                XmlError::at("xml", "a document has one root element, and this one has more"));
        root = child;
    }
    if (!root) return std::unexpected(XmlError::at("xml", "the document has no root element"));
    // Has to come before any attribute is read: a lookup by name returns the first match, so a
    // second `key` on a note would otherwise be ignored silently.
    if (auto problem = check_tree(doc)) return std::unexpected(std::move(*problem));
    if (local_name(root) != "sequence") {
        return std::unexpected(XmlError::at(
            "xml",
            fmt::format("the root element is <{}>, and an event sequence is <sequence>", local_name(root))));
    }

    TRY(ppq, attr_u32(root, "ppq", "sequence"));
    bool looping = false;
    if (auto raw = attr(root, "looping")) {
        const auto v = text::trim(*raw);
        if (v == "true" || v == "1") {
            looping = true;
        } else if (v == "false" || v == "0") {
            looping = false;
        } else {
            return std::unexpected(
                XmlError::at("sequence", fmt::format("`looping` is true or false, and `{}` is not", v)));
        }
    }

    // Looked up ahead of the main loop because it may stand anywhere among the children. The first
    // one found is used, and the loop below skips elements of that name.
    pugi::xml_node window_node;
    for (auto child : root.children()) {
        if (child.type() == pugi::node_element && local_name(child) == "window") {
            window_node = child;
            break;
        }
    }
    EventSegment window;
    window.ppq = ppq->value_or(960);
    if (window_node) {
        TRY(offset, attr_u64(window_node, "offset", "window"));
        TRY(length, attr_u64(window_node, "length", "window"));
        if (!*length) return std::unexpected(XmlError::at("window", "a window needs a `length`, in ticks"));
        window.offset = Ticks{offset->value_or(0)};
        window.length = Ticks{**length};
    } else {
        // Without a window the length reaches to the end of the last-ending note: notes at 0 for
        // 480 ticks and at 960 for 240 give 1200. This pass keeps nothing but that end, so the
        // notes are read again below.
        std::uint64_t end = 0;
        std::size_t index = 0;
        for (auto child : root.children()) {
            if (child.type() != pugi::node_element || local_name(child) != "note") continue;
            TRY(note, read_note(child, index++));
            // Saturates so that a start near the 64-bit maximum cannot wrap round to a small end.
            end = std::max(end, num::saturating_add(note->note.start.value, note->note.length.value));
        }
        // At least 1, so that a document with neither window nor notes still passes the
        // positive-length test below.
        window.length = Ticks{std::max<std::uint64_t>(1, end)};
    }
    // Covers an explicit `length` or `ppq` of 0; the defaults set above are positive.
    if (window.length.value == 0 || window.ppq == 0) {
        return std::unexpected(XmlError::at("window", "a window needs a positive `length` and `ppq`"));
    }

    std::vector<ReadNote> read;
    std::vector<ControlLane> lanes;
    std::size_t points = 0;
    for (auto child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        const auto name = local_name(child);
        if (name == "window") continue;
        if (name == "note") {
            // Tested before the next note is read, so exactly kMaxNotes are accepted and the one
            // after is refused unread.
            if (read.size() == kMaxNotes) {
                return std::unexpected(XmlError::at(
                    "sequence", fmt::format("an event sequence holds at most {} notes", kMaxNotes)));
            }
            // The number of notes read so far is this note's index, the same count as in the pass
            // above, so both name a note alike.
            TRY(note, read_note(child, read.size()));
            read.push_back(std::move(*note));
        } else if (name == "lane") {
            if (lanes.size() == kMaxLanes) {
                return std::unexpected(XmlError::at(
                    "sequence", fmt::format("an event sequence holds at most {} lanes", kMaxLanes)));
            }
            TRY(lane, read_lane(child));
            // The limit is on the total over all lanes, so it is tested after each lane has been
            // read whole.
            points += lane->points().size();
            if (points > kMaxPoints) {
                return std::unexpected(XmlError::at(
                    "sequence",
                    fmt::format("an event sequence holds at most {} control points", kMaxPoints)));
            }
            lanes.push_back(std::move(*lane));
        } else {
            return std::unexpected(
                XmlError::at("sequence", fmt::format("<{}> is not something an event sequence holds", name)));
        }
    }

    // Rules that span several notes or lanes are left to create: two notes that both state id 5
    // get this far and are refused here.
    auto sequence = EventSequence::create(window, number(std::move(read)), std::move(lanes));
    if (!sequence) {
        return std::unexpected(XmlError::at(
            "sequence", "notes need distinct ids and there may be at most one lane per target and voice"));
    }
    // Set afterwards because create takes the window, notes and lanes but no looping flag.
    sequence->set_looping(looping);
    return std::move(*sequence);
}

#undef TRY

}  // namespace velmora::event_xml
