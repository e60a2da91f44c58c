// Small engine classes for the object-model tests.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel::testing_classes {

inline constexpr InterfaceId IID_ITestWidget{"ITestWidget",
                                             uuid_literal("3b0c7d6e-41a2-4f0e-9a55-0d1e2f3a4b5c")};
// Carries the same UUID as IID_ITestWidget under another name, so a comparison by UUID takes the
// two for one interface, while a comparison by name or by address tells them apart.
inline constexpr InterfaceId IID_ITestWidgetAlias{"ITestWidgetAlias",
                                                  uuid_literal("3b0c7d6e-41a2-4f0e-9a55-0d1e2f3a4b5c")};
// Serves as Uncastable's primary id; no interface class in this header is declared for it.
inline constexpr InterfaceId IID_ITestUncastable{"ITestUncastable",
                                                 uuid_literal("8f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0")};
inline constexpr InterfaceId IID_ITestNesting{"ITestNesting",
                                              uuid_literal("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d")};
// Neither test class lists this id in its kIds, which makes it usable for queries that should find
// nothing.
inline constexpr InterfaceId IID_INotRegistered{"INotRegistered",
                                                uuid_literal("00112233-4455-4677-8899-aabbccddeeff")};

// Virtual inheritance lets a class that combines this with other interfaces deriving virtually
// from IUnknown hold a single IUnknown base, so its conversion to IUnknown* stays unambiguous.
class ITestWidget : public virtual IUnknown {
public:
    // Ties the C++ type to its id, so generic code can get from a type T to T::IID without a
    // separate table.
    static constexpr const InterfaceId& IID = IID_ITestWidget;
    virtual int serial() const = 0;
};

// Every operation of IDesktopPlayer answering nothing: the test classes claim the interface only
// to exercise casts.
class StubDesktopPlayer : public IDesktopPlayer {
public:
    KestrelResult<void> initialize(std::uint32_t, std::uint32_t, const Timestamp&, bool, bool) override {
        return refuse();
    }
    KestrelResult<void> set_total_duration(const Timestamp&) override { return refuse(); }
    KestrelResult<void> set_video_format(std::uint32_t, std::uint32_t, PixelFormat, std::int32_t,
                                         std::uint32_t) override {
        return refuse();
    }
    KestrelResult<void> set_audio_format(std::int32_t, std::uint32_t, std::uint64_t, ChannelPositions,
                                         AudioSampleFormat) override {
        return refuse();
    }
    KestrelResult<void> set_state(NodeState) override { return refuse(); }
    // With no result to carry a refusal, the void operations drop their arguments silently.
    void set_diagnostic_node_names(std::unordered_map<Uuid, std::string, UuidHash>) override {}
    PlaybackResult play() override { return refuse(); }
    PlaybackResult play_with_output_tap(std::shared_ptr<OutputTap>) override { return refuse(); }
    PlaybackResult play_interactive(InteractiveSession) override { return refuse(); }
    void enable_request_hash_collection(const Uuid&) override {}
    std::optional<std::uint64_t> query_first_frame_latency_ms() const override { return std::nullopt; }
    std::optional<FirstRequestNodeUpdates> query_first_request_node_updates() const override {
        return std::nullopt;
    }
    std::uint64_t get_frames_repeated() const override { return 0; }
    std::shared_ptr<IInputPin> query_video_input_pin() const override { return nullptr; }
    std::shared_ptr<IInputPin> query_audio_input_pin() const override { return nullptr; }

private:
    // Returns the bare std::unexpected rather than a KestrelResult, so the same helper converts to
    // both KestrelResult<void> and PlaybackResult.
    static std::unexpected<KestrelError> refuse() {
        return std::unexpected(make_error(ErrorType::NotImplemented, "test class", "StubDesktopPlayer"));
    }
};

// Answers ITestWidget, IDesktopPlayer and IFileSystemSource; has casts to those three and to
// INodeHashInvalidation, which it does not claim.
class Widget final : public ITestWidget,
                     public StubDesktopPlayer,
                     public IFileSystemSource,
                     public INodeHashInvalidation {
public:
    // Counts constructions, not live objects: no destructor lowers it. The inline static is one
    // counter for the whole program, so tests should compare differences rather than assume it
    // starts at 0.
    static inline std::atomic<int> made{0};
    // The atomic pre-increment gives the first widget serial 1 and keeps serials distinct when
    // widgets are constructed on several threads.
    Widget() : serial_(++made) {}
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_ITestWidget; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    int serial() const override { return serial_; }
    void invalidate_node_hash() override {}
    // Succeeds for whatever path it is given and stores nothing, so query_path still answers
    // nullopt afterwards.
    KestrelResult<void> open_path(const std::string&) override { return {}; }
    std::optional<std::string> query_path() const override { return std::nullopt; }

    // Both query_interface and get_supported_interface_ids read this one list, so the claimed ids
    // and the answered ids cannot drift apart. Static storage keeps the returned span valid after
    // the widget is gone. The size is spelled out, so adding an id means raising the 3 as well.
    static constexpr std::array<const InterfaceId*, 3> kIds{&IID_ITestWidget, &IID_IDesktopPlayer,
                                                            &IID_IFileSystemSource};

private:
    int serial_;
};

// Claims IDesktopPlayer but its class registers no cast to IDesktopPlayer: a broken registration.
class Uncastable final : public StubDesktopPlayer {
public:
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_ITestUncastable; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    // IID_IDesktopPlayer is listed here on purpose: the claim passes the id check, and only the
    // cast that should follow it is absent.
    static constexpr std::array<const InterfaceId*, 2> kIds{&IID_ITestUncastable, &IID_IDesktopPlayer};
};

}  // namespace kestrel::testing_classes
