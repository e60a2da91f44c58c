/*
 * Checks the trip between a clipboard envelope and the item that goes on the clipboard: item
 * writes a summary text plus JSON metadata, and payload reads it back or gives a reason for
 * refusing. clips_metadata builds the JSON in the writer's compact form, so it serves both as
 * input and as expected output.
 */
#include "app/shell/clipboard_item.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/clipboard/payload_json.hpp"

namespace velmora::clipboard {
namespace {

// Key order and the lack of spaces matter: the round trip compares whole strings, so a reordered
// key here would fail it.
constexpr std::string_view kItem =
    R"({"lane_offset":0,"start_offset":0,"clip":{"id":0,"name":"clip 0","timeline":{"start":0,"duration":10},)"
    R"("content":{"Generated":{"domain":"Audio","kind":"Placeholder"}}},"media":null})";

// Envelope metadata holding `count` copies of one generated clip.
std::string clips_metadata(std::size_t count, int schema = 1) {
    std::string items;
    for (std::size_t i = 0; i < count; ++i) {
        // The comma goes before each item but the first, so a count of 0 gives a valid empty
        // array.
        if (i > 0) items += ',';
        items += kItem;
    }
    // Doubled braces are fmt's escape for single ones; the two lone pairs take the schema and the
    // items.
    return fmt::format(R"({{"producer":"Velmora","schema":{},"payload":{{"kind":"Clips","data":)"
                       R"({{"source_rate":48000,"items":[{}]}}}}}})",
                       schema, items);
}

gui::ClipboardItem text_with(std::optional<std::string> metadata) {
    return {"2 Velmora clips", std::move(metadata)};
}

TEST(ClipboardItem, TwoClipsTravelAsTheirSummaryWithCompactMetadata) {
    auto envelope = read_envelope(clips_metadata(2));
    ASSERT_TRUE(envelope.has_value());
    // Copied because the next line moves the envelope away, and its payload is still needed for
    // comparison.
    const ClipboardEnvelope copied = *envelope;
    const gui::ClipboardItem written = item(std::move(*envelope));
    EXPECT_EQ(written.text, copied.payload.summary());
    EXPECT_EQ(written.text, "2 Velmora clips");
    ASSERT_TRUE(written.metadata.has_value());
    EXPECT_EQ(*written.metadata, clips_metadata(2));
    EXPECT_EQ(written.metadata->find('\n'), std::string::npos);
    const auto back = payload(written);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, copied.payload);
}

TEST(ClipboardItem, ReadingBackRefusesWhatIsNotAUsablePayload) {
    const std::string whole = clips_metadata(1);
    // Padding after the envelope is white space the reader passes over.
    std::string at_limit = whole + std::string(MAX_CLIPBOARD_BYTES - whole.size(), ' ');
    // One byte past the limit and still a valid envelope, so size alone refuses it.
    std::string over_limit = at_limit + ' ';
    // Both too long and not JSON. TooLarge is expected, so the length has to be judged before the
    // parse result.
    std::string unreadable_over_limit(MAX_CLIPBOARD_BYTES + 1, '{');
    struct Case {
        std::string_view name;
        std::optional<gui::ClipboardItem> item;
        std::optional<ClipboardRefusal> refusal;  // none: read
    };
    // Empty stands for an absent clipboard and for zero items, TooLarge for too many bytes and too
    // many items. The row with the most items also needs that many copies of kItem to fit in the
    // byte limit.
    const Case cases[] = {
        {"empty clipboard", std::nullopt, ClipboardRefusal::Empty},
        {"another program's text", gui::ClipboardItem{"hello", std::nullopt}, ClipboardRefusal::Foreign},
        {"metadata at the limit", text_with(at_limit), std::nullopt},
        {"metadata over the limit", text_with(over_limit), ClipboardRefusal::TooLarge},
        {"unreadable metadata over the limit", text_with(unreadable_over_limit), ClipboardRefusal::TooLarge},
        {"unreadable metadata", text_with("{\"producer\":\"Other\"}"), ClipboardRefusal::Malformed},
        {"no items", text_with(clips_metadata(0)), ClipboardRefusal::Empty},
        {"too many items", text_with(clips_metadata(MAX_CLIPBOARD_ITEMS + 1)), ClipboardRefusal::TooLarge},
        {"the most items", text_with(clips_metadata(MAX_CLIPBOARD_ITEMS)), std::nullopt},
        {"another schema", text_with(clips_metadata(1, 2)), ClipboardRefusal::UnsupportedSchema},
    };
    for (const Case& c : cases) {
        const auto read = payload(c.item);
        if (c.refusal) {
            // Stops the test here, since error() may be read only when there is no value.
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error(), *c.refusal) << c.name;
        } else {
            EXPECT_TRUE(read.has_value()) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::clipboard
