// The conform mixer a consumer's audio is folded through: what its output states, the fold it
// carries and how its one input is seeded.
#include "kestrel/kestrel-timeline/realize_graph/conform_mixer.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::test {
namespace {

// A missing property is recorded as a non-fatal failure naming the numeric id, and a
// value-initialized T is returned, so the caller's comparison still runs and the test goes on. T
// is formed inside decltype, which evaluates nothing, so an empty result is not dereferenced
// there.
template <PropertyId Id, class Pin>
auto value_of(const Pin& pin) {
    auto value = pin->query_property_value(Id);
    EXPECT_TRUE(value) << "no " << static_cast<int>(Id);
    using T = std::remove_cvref_t<decltype(*value->template get<Id>())>;
    return value ? *value->template get<Id>() : T{};
}

TEST(ConformMixer, FoldsTheBusIntoTheDeliveryPositionsWithAPlanarOutputOfTheBusWidth) {
    // Both folds must give the same 10-channel output, because the width belongs to the bus. What
    // differs between the two runs is the delivery positions and the fold values.
    for (SoundstageDownmix downmix : {SoundstageDownmix(SoundstageDownmix::Kind::Stereo),
                                      SoundstageDownmix(SoundstageDownmix::Kind::Surround5_1)}) {
        SCOPED_TRACE(downmix.debug());
        auto built = realize_graph::build_conform_mixer(downmix, 44100, AudioSampleFormat::S16);
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(value_of<PropertyId::AudioChannels>(built->output), 10u);
        EXPECT_EQ(value_of<PropertyId::AudioChannelPositions>(built->output),
                  downmix.get_delivery_positions());
        EXPECT_EQ(value_of<PropertyId::AudioSampleRate>(built->output), 44100u);
        EXPECT_EQ(value_of<PropertyId::AudioSampleFormat>(built->output), AudioSampleFormat::S16);
        EXPECT_EQ(value_of<PropertyId::AudioChannelPacking>(built->output), AudioChannelPacking::Planar);

        auto controllable = query_interface_from_shared<IControllable>(built->node->shared_self());
        ASSERT_NE(controllable, nullptr);
        const auto fold = audio_mixer_controls::output_downmix_values(downmix.fold_matrix());
        // An empty fold would let the loop below pass without a single comparison.
        ASSERT_FALSE(fold.empty());
        // Each cell of the fold is read back from the node through its control address at time
        // zero, which shows that the matrix sits in the mixer's own controls and is not merely
        // known to the builder.
        for (const auto& [address, value] : fold)
            EXPECT_EQ(controllable->query_control_value_at(address, Timestamp{0.0, Timebase{1, 48000}}),
                      value.to_evaluated());

        // The input is seeded at the delivery's rate and format, planar, and leaves the channel
        // count to its upstream.
        ASSERT_EQ(built->node->get_input_pins().size(), 1u);
        EXPECT_EQ(value_of<PropertyId::AudioSampleRate>(built->input), 44100u);
        EXPECT_EQ(value_of<PropertyId::AudioSampleFormat>(built->input), AudioSampleFormat::S16);
        EXPECT_EQ(value_of<PropertyId::AudioChannelPacking>(built->input), AudioChannelPacking::Planar);
        EXPECT_FALSE(built->input->query_property_value(PropertyId::AudioChannels));
    }
}

}  // namespace
}  // namespace kestrel::test
