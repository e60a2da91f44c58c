/*
 * Checks that apply_audio_defaults fills in the environment variables that are absent and leaves
 * those already set alone. Each case forks, prepares the environment in the child, applies the
 * presets and compares the result, and the parent judges the exit code.
 */
#include "engine/audio_defaults.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::engine {
namespace {

// Each case runs in a child process so the test's own environment stays as it
// was; the child reports through its exit code.
struct DefaultsCase {
    const char* name;
    std::map<std::string, std::string> before;  // set before the presets apply
    std::map<std::string, std::string> after;   // expected afterwards
};

int run_case(const DefaultsCase& c) {
    // Clears every preset first, so a value from the environment the tests were started in cannot
    // pass for one set here.
    for (const AudioDefault& preset : audio_defaults()) ::unsetenv(std::string(preset.name).c_str());
    for (const auto& [name, value] : c.before) ::setenv(name.c_str(), value.c_str(), 1);
    apply_audio_defaults();
    for (const auto& [name, value] : c.after) {
        const char* got = std::getenv(name.c_str());
        // An absent variable is told apart from an empty one, which getenv returns as an empty
        // string.
        if (got == nullptr || value != got) return 1;
    }
    // A child started now sees the presets from its start.
    const int status = std::system("test \"$KE_HOST_CACHE_MB\" = \"$EXPECT_HOST_CACHE\"");
    // The shell compares the two variables it inherited, so 2 means that the preset did not reach
    // a new process.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

TEST(AudioDefaultsTest, PresetsOnlyWhatIsAbsent) {
    const std::map<std::string, std::string> all = {
        {"KE_MAX_CONSUMER_BUFFER_MS", "40"}, {"KE_AUDIO_PREBUFFER_SAMPLES", "960"},
        {"KE_AUDIO_CALLBACK_FRAMES", "128"}, {"KE_RING_BUFFER_FRAMES", "384"},
        {"KE_AUDIO_CHUNK_MS", "5"},          {"KE_HOST_CACHE_MB", "-1"},
    };
    // Gives the full set of presets with one value replaced, as expected when that variable was
    // set beforehand.
    auto with = [&](const char* name, const char* value) {
        auto copy = all;
        copy[name] = value;
        return copy;
    };
    const DefaultsCase cases[] = {
        {"none set", {}, all},
        {"a chunk length of 50 is kept", {{"KE_AUDIO_CHUNK_MS", "50"}}, with("KE_AUDIO_CHUNK_MS", "50")},
        {"an empty value is kept", {{"KE_AUDIO_CHUNK_MS", ""}}, with("KE_AUDIO_CHUNK_MS", "")},
        {"an unparsable value is kept",
         {{"KE_RING_BUFFER_FRAMES", "lots"}},
         with("KE_RING_BUFFER_FRAMES", "lots")},
        {"a host cache set outside is kept", {{"KE_HOST_CACHE_MB", "64"}}, with("KE_HOST_CACHE_MB", "64")},
    };
    for (const DefaultsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it does not return into gtest and run the remaining
        // tests again.
        if (child == 0) {
            ::setenv("EXPECT_HOST_CACHE", c.after.at("KE_HOST_CACHE_MB").c_str(), 1);
            std::fflush(nullptr);
            ::_exit(run_case(c));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this comes before the code is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a value differs, 2: the child saw another host cache";
    }
}

}  // namespace
}  // namespace velmora::engine
