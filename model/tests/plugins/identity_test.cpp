/*
 * Table-driven checks of three text codecs: plugin ids as plain text, plugin ids as stored in
 * JSON, and Base64. A row pairs an input with the result wanted or with a refusal. Accepted values
 * are written out again and compared, so a change to a reader must keep step with its writer. The
 * plain form is strict about its scheme, while the stored form also takes a bare hex id and
 * schemes it does not know.
 */
#include "model/plugins/identity.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/json/json.hpp"
#include "model/plugins/plugins_json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::plugins {
namespace {

TEST(PluginsIdentity, ParseTable) {
    struct Case {
        const char* text;
        std::optional<std::string> printed;  // nothing: does not parse
    };
    // Hex digits of either case are read and printed in upper case. White space is trimmed around
    // the whole text and after `vst3:`, U+00A0 included, but a space after `au:` is refused. The
    // scheme is case-sensitive, and a vst3 body needs 32 digits: the row ending in 0E has 30.
    const Case cases[] = {
        {"au:61756D75:41424344:4D4E4F50", "au:61756D75:41424344:4D4E4F50"},
        {"au:61756d75:41424344:4d4e4f50", "au:61756D75:41424344:4D4E4F50"},
        {"  vst3:000102030405060708090a0b0c0d0e0f \n", "vst3:000102030405060708090A0B0C0D0E0F"},
        {"vst3:  000102030405060708090A0B0C0D0E0F", "vst3:000102030405060708090A0B0C0D0E0F"},
        {"vst3:\u00A0000102030405060708090A0B0C0D0E0F", "vst3:000102030405060708090A0B0C0D0E0F"},
        {"VST3:000102030405060708090A0B0C0D0E0F", std::nullopt},
        {"vst3:000102030405060708090A0B0C0D0E", std::nullopt},
        {"vst3:000102030405060708090A0B0C0D0E0G", std::nullopt},
        {"au:61756D75:41424344:4D4E4F50:00000000", std::nullopt},
        {"au:61756D75:41424344", std::nullopt},
        {"au:61756D7:41424344:4D4E4F50", std::nullopt},
        {"au:61756D750:41424344:4D4E4F50", std::nullopt},
        {"au: 61756D75:41424344:4D4E4F50", std::nullopt},
        {"clap:org.example", std::nullopt},
        {"000102030405060708090A0B0C0D0E0F", std::nullopt},
    };
    for (const auto& c : cases) {
        auto id = PluginId::parse(c.text);
        // ASSERT leaves the test on a mismatch, so `*c.printed` below is read only when it holds a
        // value.
        ASSERT_EQ(id.has_value(), c.printed.has_value()) << c.text;
        if (id) {
            EXPECT_EQ(id->text(), *c.printed);
            EXPECT_EQ(PluginId::parse(id->text()), id);
        }
    }
    auto au = PluginId::parse("au:61756D75:41424344:4D4E4F50");
    EXPECT_EQ(au->format(), PluginFormat::AudioUnit);
    EXPECT_EQ(au->audio_unit_component()->kind.as_ascii(), "aumu");
    EXPECT_EQ(au->body(), "61756D75:41424344:4D4E4F50");
    // The first byte is the lowest, so 61 75 6D 75 reads as 0x756D7561.
    EXPECT_EQ(au->audio_unit_component()->kind.as_u32_le(), 0x756D7561u);
}

TEST(PluginsIdentity, OsTypeAndDisplay) {
    EXPECT_EQ(OsType::from_chars("aufx").as_ascii(), "aufx");
    // One byte outside 0x20 to 0x7E makes the whole result empty. 0x1F and 0x7F lie just past the
    // two ends, and the value with 0x20 and 0x7E shows that the ends themselves are accepted.
    EXPECT_EQ((OsType{{0x61, 0x1F, 0x62, 0x63}}).as_ascii(), std::nullopt);
    EXPECT_EQ((OsType{{0x61, 0x7F, 0x62, 0x63}}).as_ascii(), std::nullopt);
    EXPECT_EQ((OsType{{0x20, 0x7E, 0x62, 0x63}}).as_ascii(), " ~bc");
    EXPECT_EQ(OsType::from_hex("0A0b0C0d")->hex(), "0A0B0C0D");
    EXPECT_FALSE(OsType::from_hex("0A0b0C0"));
    EXPECT_EQ(display(PluginFormat::Vst3), "VST3");
    EXPECT_EQ(display(PluginFormat::AudioUnit), "Audio Unit");
    EXPECT_LT(PluginFormat::Vst3, PluginFormat::AudioUnit);
}

TEST(PluginsIdentity, StoredFormTable) {
    struct Case {
        const char* json;
        std::string read_error;  // empty: reads
        std::string written;     // what the reader's value is written back as
    };
    // A bare 32-digit id is taken as vst3 and gains that prefix when written. A known scheme with
    // a bad body is an error, while the unknown scheme `clap` is kept as it came, further colons
    // included.
    const Case cases[] = {
        {R"("vst3:000102030405060708090A0B0C0D0E0F")", "", R"("vst3:000102030405060708090A0B0C0D0E0F")"},
        {R"("000102030405060708090a0b0c0d0e0f")", "", R"("vst3:000102030405060708090A0B0C0D0E0F")"},
        {R"("au:61756D75:41424344:4D4E4F50")", "", R"("au:61756D75:41424344:4D4E4F50")"},
        {R"("clap:org.example.synth")", "", R"("clap:org.example.synth")"},
        {R"("clap:a:b")", "", R"("clap:a:b")"},
        {R"(":bare")", "", R"(":bare")"},
        {R"("vst3:XYZ")", "a vst3 plugin id is malformed: vst3:XYZ", ""},
        {R"("au:1:2:3")", "a au plugin id is malformed: au:1:2:3", ""},
        {R"("synth")", "a plugin uid is 32 hex chars", ""},
        {R"(5)", "invalid type: integer `5`, expected a string", ""},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<StoredPluginId>(c.json);
        if (c.read_error.empty()) {
            ASSERT_TRUE(r) << c.json << ": " << r.error().display();
            EXPECT_EQ(json::to_string(*r), c.written);
            EXPECT_EQ(json::from_str<StoredPluginId>(json::to_string(*r)), *r) << c.json;
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error().message, c.read_error);
        }
    }
    auto foreign = StoredPluginId::from_text("clap:org.example.synth");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->foreign_id()->scheme, "clap");
    EXPECT_EQ(foreign->foreign_id()->body, "org.example.synth");
    // With an empty scheme the text is the body alone, with no leading colon.
    EXPECT_EQ(StoredPluginId::foreign("", "body").text(), "body");
}

TEST(PluginsBase64, StrictCodecTable) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Bits left over before the padding must be zero: `g` is 32 (100000), so `Zg==` is one byte,
    // but `h` is 33 (100001) and leaves a set bit. Without this rule two texts could decode to the
    // same bytes, and encoding the result would not give back the input.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg", std::nullopt},   // padding missing
        {"Zg=", std::nullopt},  // padding short
        {"Zg===", std::nullopt},
        {"Zh==", std::nullopt},   // unused bits set
        {"Zm9=", std::nullopt},   // unused bits set
        {"Zm 9v", std::nullopt},  // white space
        {"Zm9v\n", std::nullopt},
        {"Zm-v", std::nullopt},  // URL-safe alphabet
        {"Z=g=", std::nullopt},
        {"Zg==Zg==", std::nullopt},  // padding inside
        {"====", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.text);
        ASSERT_EQ(r.has_value(), c.bytes.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(std::string(r->begin(), r->end()), *c.bytes) << c.text;
            EXPECT_EQ(base64_encode(*r), c.text);
        }
    }
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and so on up to 222 run
    // through remainders 0, 1 and 2 and meet each padding form.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(base64_decode(base64_encode(part)), part);
    }
}

}  // namespace
}  // namespace velmora::plugins
