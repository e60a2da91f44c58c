// Start-up under test: a temporary home (configuration, runtime, state and cache folders
// inside it), an App on a test clock with the headless platform, and window services made of fakes
// that the rig keeps, one of each per opened window, so tests can reach every window's own.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup/window_services.hpp"
#include "base/log.hpp"
#include "base/testing/temp_folder.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "gui/core/headless_platform.hpp"
#include "gui/core/text_system.hpp"
#include "gui/core/window.hpp"
#include "mcp/wire/testing/wire_testing.hpp"
#include "model/control/testing/fake_control_surface.hpp"
#include "model/devices/scanning.hpp"
#include "model/import/media_probe.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/fake_event_input.hpp"

namespace velmora::startup_testing {

namespace fs = std::filesystem;

using mcp::wire::testing::EnvVar;

using velmora::testing::read_text;
using velmora::testing::write_text;

// A scanner whose answer the test sets; with `hold`, each scan waits until the test lets it
// finish.
class FakeScanner final : public plugins::PluginScanner {
public:
    std::expected<plugins::PluginRegistry, plugins::PluginScanError> scan() const override;
    std::vector<plugins::PluginFormat> formats() const override { return formats_; }
    std::vector<plugins::FormatCoverage> readiness() const override { return readiness_; }

    std::expected<plugins::PluginRegistry, plugins::PluginScanError> answer = plugins::PluginRegistry{};
    std::vector<plugins::PluginFormat> formats_{plugins::PluginFormat::Vst3};
    std::vector<plugins::FormatCoverage> readiness_{{plugins::PluginFormat::Vst3, std::nullopt}};
    std::shared_ptr<std::latch> hold;
};

// An audio input over a fake that counts the catalogues read.
class CountingAudioInput final : public routing::AudioInput {
public:
    gui::Receiver<routing::AudioInputEvent> subscribe() override { return fake.subscribe(); }
    std::expected<void, std::string> start(std::vector<routing::AudioCaptureRequest> r) override {
        return fake.start(std::move(r));
    }
    std::expected<void, std::string> stop() override { return fake.stop(); }
    void set_recording_directory(std::optional<std::string> folder) override {
        fake.set_recording_directory(std::move(folder));
    }
    routing::AudioInputCatalog catalog() const override {
        ++catalogs_read;
        return fake.catalog();
    }
    gui::Receiver<routing::DevicesChanged> subscribe_devices() override { return fake.subscribe_devices(); }

    routing::testing::FakeAudioInput fake;
    mutable int catalogs_read = 0;
};

class NoProbe final : public import::MediaProbe {
public:
    std::expected<import::MediaProfile, import::MediaError> probe(std::string_view) const override {
        return std::unexpected(import::MediaError{});
    }
};

// The headless platform, which can refuse to open windows.
class RigPlatform final : public gui::Platform {
public:
    std::unique_ptr<gui::PlatformWindow> open_window(const gui::WindowParams& params) override {
        return refuse_windows ? nullptr : inner.open_window(params);
    }
    void write_clipboard(gui::ClipboardItem item) override { inner.write_clipboard(std::move(item)); }
    std::optional<gui::ClipboardItem> read_clipboard() const override { return inner.read_clipboard(); }
    void prompt_for_paths(gui::PathPromptOptions o, gui::PathsAnswer a) override {
        inner.prompt_for_paths(std::move(o), std::move(a));
    }
    void prompt_for_new_path(gui::NewPathOptions o, gui::PathAnswer a) override {
        inner.prompt_for_new_path(std::move(o), std::move(a));
    }
    void ask(gui::PlatformWindow& over, gui::Question q, gui::QuestionAnswer a) override {
        inner.ask(over, std::move(q), std::move(a));
    }
    void set_menus(std::vector<gui::Menu> menus) override { inner.set_menus(std::move(menus)); }
    void activate() override { inner.activate(); }
    gui::Appearance appearance() const override { return inner.appearance(); }
    void quit() override { inner.quit(); }

    gui::HeadlessPlatform inner;
    bool refuse_windows = false;
};

// What one opened window was given.
struct WindowFakes {
    std::shared_ptr<playback::testing::FakePlaybackBackend> backend;
    std::shared_ptr<live::FakeEventInput> midi;
    std::shared_ptr<control::testing::FakeControlSurface> surface;
    std::shared_ptr<CountingAudioInput> audio;
    std::optional<fs::path> takes;
    std::vector<std::string> generic_ports;
};

class StartupRig {
public:
    StartupRig();
    ~StartupRig();

    const fs::path& home() const { return home_.path(); }
    fs::path config() const { return home() / ".config" / "velmora"; }
    // A project written through the project store under the home folder.
    fs::path write_project(const std::string& name);
    // settings.json restoring these folders.
    void restore(const std::vector<fs::path>& folders);

    // The fakes' services; scanner answers from `scanner`.
    startup::WindowServices services();
    // The start-up routine over `services()`, then the App run until idle.
    void start();
    void settle() { app.run_until_idle(); }

    // The open windows' native windows, in opening order.
    std::vector<gui::HeadlessWindow*> open_natives() const;
    std::vector<gui::WindowHandle> open_windows() const { return windows.windows(); }
    // The lines of target "velmora" (info and above) logged since the rig was made.
    std::vector<std::string> logged() const;

    std::shared_ptr<gui::TestClock> clock = std::make_shared<gui::TestClock>();
    gui::App app{clock};
    RigPlatform platform;
    gui::FixedAdvanceText text;
    gui::Windows windows{app, platform, text};
    std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>();
    // Whether the media tool answers.
    bool media_available = false;
    std::vector<WindowFakes> opened;
    std::vector<std::shared_ptr<const plugins::PluginScanner>> scanners_given;

private:
    velmora::testing::TempFolder home_{"velmora-startup"};
    EnvVar home_var_;
    EnvVar config_var_;
    EnvVar runtime_var_;
    EnvVar state_var_;
    EnvVar cache_var_;
    log::Capture capture_{"velmora=info"};
};

}  // namespace velmora::startup_testing
