// Fuzz target for the JSON reader: any input either parses or gives an error
// whose position lies inside the text; a parsed value writes out and reads
// back to the same text in both layouts, and typed reads never misbehave.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"

namespace {

using namespace velmora::json;

struct Probe {
    std::uint8_t a = 0;
    std::optional<std::string> b;
    std::vector<double> c;
    unsigned __int128 d = 0;
    std::size_t shape = 0;
};

constexpr std::array<std::string_view, 3> kNames = {"Hold", "Linear", "Bend"};

std::expected<std::size_t, Error> read_shape(const Value& v) {
    VariantReader r(v, kNames);
    auto i = r.variant();
    if (!i) return i;
    if (*i == 2) {
        auto t = r.newtype<std::int8_t>();
        if (!t) return std::unexpected(t.error());
    } else if (auto u = r.unit(); !u) {
        return std::unexpected(u.error());
    }
    return i;
}

std::expected<Probe, Error> read_probe(const Value& v) {
    Probe p;
    StructReader r(v, "Probe");
    r.field("a", p.a);
    r.optional("b", p.b);
    r.field_or("c", p.c, std::vector<double>{});
    r.field_with_or("d", p.d, 0u, [](const Value& x) { return Codec<unsigned __int128>::read(x); });
    r.field_with_or("e", p.shape, 0u, read_shape);
    if (auto res = r.finish(); !res) return std::unexpected(res.error());
    return p;
}

void check_error(const Error& e, std::string_view text) {
    if (e.message.empty()) std::abort();
    if (!e.position) return;
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (e.position->line < 1 || e.position->line > lines) std::abort();
    if (e.position->column > text.size()) std::abort();
    (void)e.display();
}

template <class T>
void try_read(const Value& v, std::string_view text) {
    if (auto r = Codec<T>::read(v); !r) check_error(r.error(), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // Typed reads straight from the text, which see documents cut short by a
    // syntax error: errors only, each with a sane position.
    if (auto r = from_str<std::vector<std::uint64_t>>(text); !r) check_error(r.error(), text);
    if (auto r = from_str<std::map<std::string, std::optional<float>>>(text); !r)
        check_error(r.error(), text);
    if (auto r = from_str<Value>(text); !r) {
        check_error(r.error(), text);
    } else if (r->is_partial()) {
        std::abort();
    }
    {
        std::optional<Error> deferred;
        Value partial;
        velmora::json::detail::ReadFaults faults;
        bool whole = velmora::json::detail::parse_for_read(text, partial, deferred, faults);
        velmora::json::detail::SyntaxErrorScope scope(whole ? nullptr : &*deferred, &faults);
        if (auto r = read_probe(partial); !r) check_error(r.error(), text);
        for (const Value& item : partial.items()) {
            if (auto r = read_shape(item); !r) check_error(r.error(), text);
        }
    }

    auto v = parse(text);
    if (!v) {
        check_error(v.error(), text);
        if (!v.error().position) std::abort();  // syntax errors always have one
        return 0;
    }

    // Writing and reading back gives the same text, in both layouts.
    for (bool pretty : {false, true}) {
        Writer w(pretty);
        w.value(*v);
        std::string first = w.take();
        auto again = parse(first);
        if (!again) std::abort();
        Writer w2(pretty);
        w2.value(*again);
        if (w2.take() != first) std::abort();
    }

    // Typed reads of every kind: errors only, never a crash.
    if (auto r = read_probe(*v); !r) check_error(r.error(), text);
    try_read<std::vector<std::uint64_t>>(*v, text);
    try_read<std::map<std::string, std::int16_t>>(*v, text);
    try_read<std::vector<float>>(*v, text);
    try_read<std::vector<__int128>>(*v, text);
    try_read<std::vector<std::optional<std::string>>>(*v, text);
    for (const Value& item : v->items()) {
        if (auto r = read_probe(item); !r) check_error(r.error(), text);
        if (auto r = read_shape(item); !r) check_error(r.error(), text);
    }
    return 0;
}
