/*
 * Checks interface identifiers and the list that collects them, the choice of resource domains for
 * a pin, and a host allocation that wraps an AVFrame. The pin and frame-clearing tests run tables
 * of cases through one loop, and a case's text is printed when it fails. Clearing is observed from
 * outside: a frame is laid over a buffer of nonzero bytes, cleared through the allocation, and the
 * buffer is then scanned for zero runs. Release is observed through a reservation whose destructor
 * raises a counter owned by the test.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "kestrel/kestrel-interfaces/domains.hpp"
#include "kestrel/kestrel-interfaces/ffmpeg_host_frame.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/pin_domains.hpp"

namespace kestrel {
namespace {

TEST(InterfaceIdentifiers, DebugAndDisplayForms) {
    EXPECT_EQ(IID_IDomainManager.debug(),
              "InterfaceId { name: \"IDomainManager\", uuid: e71b608b-e5c3-4226-a865-3c561a9b082e }");
    EXPECT_EQ(IID_IDomainManager.display(), "IDomainManager");
    EXPECT_EQ(uuid_to_string(IID_IFfmpegHostDomain.uuid), "4748a224-8f7e-4af4-96f6-c721829664a4");
    EXPECT_EQ(IID_IRequestListProcessor.uuid[0], 0x6d);
    EXPECT_EQ(IID_IRequestListProcessor.uuid[15], 0x97);
}

TEST(InterfaceIdentifiers, EqualOnlyWhenNameAndUuidAreEqual) {
    constexpr InterfaceId same{"IDomainManager", uuid_literal("e71b608b-e5c3-4226-a865-3c561a9b082e")};
    constexpr InterfaceId renamed{"IOther", uuid_literal("e71b608b-e5c3-4226-a865-3c561a9b082e")};
    // Differs from the real identifier only in byte 15 (2e against 2f), so a comparison that stops
    // before the last byte would fail here.
    constexpr InterfaceId one_byte_off{"IDomainManager",
                                       uuid_literal("e71b608b-e5c3-4226-a865-3c561a9b082f")};
    EXPECT_TRUE(same == IID_IDomainManager);
    EXPECT_FALSE(renamed == IID_IDomainManager);
    EXPECT_FALSE(one_byte_off == IID_IDomainManager);
    // Equal keys must hash equally for unordered containers to find them; unequal identifiers
    // carry no such demand.
    EXPECT_EQ(InterfaceIdHash{}(same), InterfaceIdHash{}(IID_IDomainManager));
}

TEST(InterfaceIdentifiers, EveryInterfaceHasOneUniqueVersion4Identifier) {
    // The count is pinned, so adding or removing an entry in the list means changing this number
    // too.
    EXPECT_EQ(kAllInterfaceIds.size(), 61u);
    std::set<Uuid> uuids;
    std::set<std::string_view> names;
    for (const InterfaceId* id : kAllInterfaceIds) {
        uuids.insert(id->uuid);
        names.insert(id->name);
        // The high half of byte 6 holds the UUID version: in e71b608b-e5c3-4226-... that byte is
        // 0x42, and 0x42 >> 4 is 4.
        EXPECT_EQ(id->uuid[6] >> 4, 4) << id->name;
        EXPECT_EQ(id->name.substr(0, 1), "I");
    }
    // A set drops repeats, so the sizes match only if no two entries share a uuid or, below, a
    // name.
    EXPECT_EQ(uuids.size(), kAllInterfaceIds.size());
    EXPECT_EQ(names.size(), kAllInterfaceIds.size());
    // Interface classes carry their own constant.
    EXPECT_EQ(&INode::IID, &IID_INode);
    // Addresses are compared, not values: an equal copy of the constant would not pass.
    EXPECT_EQ(&IBaseOutputPin::IID, &IID_IBaseOutputPin);
    EXPECT_EQ(&IDomainManager::IID, &IID_IDomainManager);
    EXPECT_EQ(IConverter::IID.name, "IConverter");
}

constexpr MediaType kVideo = static_cast<MediaType>(0);
constexpr MediaType kAudio = static_cast<MediaType>(1);

TEST(PinDomains, ResolveTable) {
    const std::vector<InterfaceId> audio_specific{IID_IHostHeapAllocatorDomain};
    const std::vector<InterfaceId> general{IID_IResourceDomain, IID_ITaskExecutorDomain};
    const std::vector<InterfaceId> video_out{IID_IFfmpegHostDomain};
    // Position alone does not decide. The general entry stands before the video output one and
    // also matches that query, yet video output must resolve to video_out.
    const std::vector<PinDomainEntry> entries = {
        {{}, std::nullopt, PinSide::Both},  // empty: skipped although it matches
        {audio_specific, kAudio, PinSide::Input},
        {general, std::nullopt, PinSide::Both},
        {video_out, kVideo, PinSide::Output},
    };
    struct Case {
        const char* what;
        PinSide side;
        std::optional<MediaType> media;
        std::vector<InterfaceId> expected;
    };
    const std::vector<Case> cases = {
        {"audio input", PinSide::Input, kAudio, audio_specific},
        {"video input", PinSide::Input, kVideo, general},
        {"input, no media type", PinSide::Input, std::nullopt, general},
        {"audio output", PinSide::Output, kAudio, general},
        {"video output", PinSide::Output, kVideo, video_out},
        {"output, no media type: media-specific never chosen", PinSide::Output, std::nullopt, general},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_pin_domains(entries, c.side, c.media), c.expected) << c.what;
    }
    // The general entry covers only the output side, so an input query other than audio has
    // nothing to fall back on and gets an empty list.
    const std::vector<PinDomainEntry> only_specific = {{audio_specific, kAudio, PinSide::Input},
                                                       {general, std::nullopt, PinSide::Output}};
    EXPECT_TRUE(resolve_pin_domains(only_specific, PinSide::Input, std::nullopt).empty());
    EXPECT_TRUE(resolve_pin_domains(only_specific, PinSide::Input, kVideo).empty());
    EXPECT_TRUE(resolve_pin_domains({}, PinSide::Input, kAudio).empty());
    EXPECT_EQ(PinSide::Accept, PinSide::Input);
    EXPECT_EQ(PinSide::Produce, PinSide::Output);
}

// A frame over caller-owned memory: planes at fixed offsets with gaps, so a clear that strays
// outside its rows shows.
struct ManualFrame {
    // Any zero found later was written by the clear. The highest expected range ends at 324, well
    // within the buffer.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(1024, 0xFF);
    AVFrame* frame = av_frame_alloc();
};

// Returns maximal runs of zero bytes as half-open ranges: FF 00 00 FF 00 gives {1, 3} and {4, 5}.
// Planes that touched would merge into one range, hence the gaps between them.
std::vector<std::pair<std::size_t, std::size_t>> zeroed_ranges(const std::vector<std::uint8_t>& m) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < m.size();) {
        if (m[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < m.size() && m[j] == 0) ++j;
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

TEST(FfmpegHostFrame, ClearZeroesEachPlaneOverItsRows) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* what;
        int format;
        int height;
        std::array<int, 4> linesize;
        // Where row 0 of each plane starts. With line size -8 and offset 32, five rows start at
        // 32, 24, 16, 8 and 0, which covers bytes 0 to 40.
        std::array<int, 4> offset;
        Ranges expected;
    };
    // Expected ends are offset plus rows times line size. For 4:2:0 at height 5, luma ends at 5 *
    // 8 = 40, and chroma has 3 rows of 4 bytes, so 100 to 112.
    const std::vector<Case> cases = {
        {"4:2:0 odd height: chroma over half the height rounded up",
         AV_PIX_FMT_YUV420P,
         5,
         {8, 4, 4, 0},
         {0, 100, 200, 0},
         {{0, 40}, {100, 112}, {200, 212}}},
        {"4:2:2: chroma over the full height",
         AV_PIX_FMT_YUV422P,
         5,
         {8, 4, 4, 0},
         {0, 100, 200, 0},
         {{0, 40}, {100, 120}, {200, 220}}},
        {"unknown format: every plane over the full height",
         100000,
         3,
         {8, 4, 4, 0},
         {0, 100, 200, 0},
         {{0, 24}, {100, 112}, {200, 212}}},
        {"planes counted up to the first zero line size",
         AV_PIX_FMT_YUV420P,
         2,
         {8, 0, 4, 0},
         {0, 100, 200, 0},
         {{0, 16}}},
        {"fourth plane over the full height",
         AV_PIX_FMT_YUVA420P,
         3,
         {8, 4, 4, 8},
         {0, 100, 200, 300},
         {{0, 24}, {100, 108}, {200, 208}, {300, 324}}},
        {"bottom-up plane 0 (negative line size)",
         AV_PIX_FMT_GRAY8,
         5,
         {-8, 0, 0, 0},
         {32, 0, 0, 0},
         {{0, 40}}},
        {"no line size: nothing", AV_PIX_FMT_YUV420P, 5, {0, 4, 4, 0}, {0, 100, 200, 0}, {}},
    };
    for (const Case& c : cases) {
        ManualFrame m;
        m.frame->format = c.format;
        // Narrower than the 8-byte luma lines, so the expected ranges show that the padding after
        // the pixels is cleared as well.
        m.frame->width = 4;
        m.frame->height = c.height;
        for (std::size_t p = 0; p < 4; ++p) {
            m.frame->linesize[p] = c.linesize[p];
            m.frame->data[p] = c.linesize[p] != 0 ? m.memory.data() + c.offset[p] : nullptr;
        }
        // Works without a reservation. Declared after m, the allocation is destroyed first, while
        // the memory its planes point into still exists.
        FfmpegHostFrameAllocation allocation(nullptr, m.frame);
        allocation.clear();
        EXPECT_EQ(zeroed_ranges(m.memory), c.expected) << c.what;
    }
}

class CountingReservation final : public IResourceReservation {
public:
    explicit CountingReservation(int* released) : released_(released) {}
    // Counts destructions, so the counter moves only when the last shared owner lets go. The int
    // must outlive the reservation.
    ~CountingReservation() override { ++*released_; }
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_IResourceReservation; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    const InterfaceId& get_resource_domain_id() const override { return IID_IHostMemoryLedgerDomain; }
    std::uint64_t get_resource_size() const override { return 0; }
    // Static storage keeps the returned spans valid independently of any one object.
    static constexpr std::array<const InterfaceId*, 1> kIds{&IID_IResourceReservation};

private:
    int* released_;
};

TEST(FfmpegHostFrame, ReleasingFreesTheFrameAndTheReservation) {
    int released = 0;
    {
        FfmpegHostFrameAllocation a(std::make_shared<CountingReservation>(&released), av_frame_alloc());
        FfmpegHostFrameAllocation b = std::move(a);
        // The moved-from allocation must give up its frame pointer, or both destructors would hold
        // the same frame.
        EXPECT_EQ(a.frame(), nullptr);
        EXPECT_NE(b.frame(), nullptr);
        EXPECT_EQ(released, 0);
    }
    // Both allocations are gone here; exactly 1 means the move handed the reservation over.
    EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace kestrel
