// The converters' work across threads, for ThreadSanitizer: scale passes sharing one ScalerCache
// on several threads, and the scaler's cancel racing scale tasks on the real task executor.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/domains/task_executor.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/ffmpeg_video_scaler.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/converter_rig.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace format_converter_threads_test {
namespace {

// Two tests run the scaling code from several threads at once; their assertions check results and
// settled states. The first calls scale_to_image directly from four threads that all refer to one
// cache, which is read again only after they are joined. The second puts a whole scaler node
// between a mock upstream and a test consumer, takes each frame through prepare, reserve and
// execute in that order, then cancels from the test thread.
constexpr Timebase k30fps{1, 30};

TEST(FormatConverterThreads, ScalePassesShareOneCache) {
    ScalerCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            // The parity puts both widths in use at the same time: at i = 0, threads 0 and 2 scale
            // from 640 while 1 and 3 scale from 320, and at i = 1 they swap. A failed ASSERT
            // returns from this lambda only, so the other threads carry on and are still joined.
            for (int i = 0; i < 8; ++i) {
                // Two geometries, so contexts are replaced as well as reused.
                const int width = (t + i) % 2 == 0 ? 640 : 320;
                auto image = create_ffmpeg_image(test::yuv_frame(width, 180, i), k30fps);
                ASSERT_TRUE(image);
                auto canvas = get_ffmpeg_host_domain()->allocate_frame(160, 120, NamedPixelFormat::ZRGB);
                ASSERT_TRUE(canvas && *canvas);
                (*canvas)->clear();
                // Taken while the canvas still has its frame, because release_frame below gives
                // the frame away. Both then travel together in the ScalerCanvas.
                std::shared_ptr<IUnknown> reservation = (*canvas)->reservation();
                auto scaled = scale_to_image(
                    *image, static_cast<std::uint32_t>(width), 180,
                    ScalerCanvas{AvFramePtr((*canvas)->release_frame()), std::move(reservation)},
                    ScalingMode::Fit, cache);
                ASSERT_TRUE(scaled) << scaled.error().message();
                EXPECT_EQ((*scaled)->get_width(), 160u);
            }
        });
    }
    // The threads hold a reference to the local cache, so they must end before it is read or
    // destroyed. Destroying a thread that is still joinable would also terminate the process.
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(cache.holds_context());
}

TEST(FormatConverterThreads, CancelsRaceScaleTasks) {
    auto tasks = std::make_shared<TaskExecutorDomain>(2, 8);
    auto scaler =
        make_ffmpeg_video_scaler(query_resource_domain_from_manager<IHostHeapAllocatorDomain>(), tasks);
    test::MockUpstream upstream = test::make_video_upstream(640, 360, k30fps);
    auto input = scaler->get_input_pins().front();
    ASSERT_TRUE(upstream.output->connect_to_input_pin(input));
    ASSERT_TRUE(input->connect_to_output_pin(upstream.output));
    auto base = query_interface_from_shared<IBaseOutputPin>(scaler->get_output_pins().front());
    // The map is copied out, extended and written back whole, so what the pin already holds goes
    // along with the new size.
    PropertiesMap properties = base->get_properties();
    properties.insert(Property::of<PropertyId::VideoDimensions>(Dimensions{320, 180}));
    base->set_properties(std::move(properties));
    auto made =
        testing::TestConsumer::connect(scaler, scaler->get_output_pins().front(),
                                       {Property::of<PropertyId::VideoDimensions>(Dimensions{320, 180})});
    ASSERT_TRUE(made) << made.error().message();
    auto& consumer = **made;
    for (int frame = 0; frame < 24; ++frame) {
        auto requests = consumer.add_requests({Timestamp{static_cast<double>(frame), k30fps}}, 1);
        ASSERT_TRUE(consumer.prepare(TimeRange{Timestamp{0, k30fps}, Timestamp{3600, k30fps}}));
        ASSERT_TRUE(consumer.reserve());
        ASSERT_TRUE(consumer.execute());
        const RequestId id = requests[0]->read()->request_id();
        SharedRequestList list = scaler->get_output_pins().front()->query_request_list(id);
        ASSERT_TRUE(list);
        // Cancel at once: the task may be queued, running or done; every path must settle.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The guard from write() ends with the statement, so cancel runs below without this
            // loop holding the list's lock.
            RequestList::Requests taken = list->write()->take_requests();
            for (auto& [key, local] : taken) {
                if (key.request_id == id) {
                    EXPECT_TRUE(scaler->cancel(nullptr, local));
                }
            }
            // Without this the second attempt would not find the request, and the repeated cancel
            // would go untested.
            list->write()->put_back_requests(std::move(taken));
        }
        const auto state = consumer.node_state(requests[0]);
        EXPECT_TRUE(state == RequestState::Canceled || state == RequestState::Completed)
            << static_cast<int>(*state);
        EXPECT_FALSE(scaler->has_in_flight(id));
        consumer.retire(requests);
    }
}

}  // namespace
}  // namespace format_converter_threads_test
}  // namespace kestrel
