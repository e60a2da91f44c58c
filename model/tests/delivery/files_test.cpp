/*
 * Pins down two contracts of file delivery: which texts may become a file name, and how failed
 * writes are told to the user. FileName::create answers an empty optional for a refused name and
 * keeps an accepted one unchanged, outer spaces included. WriteError values are compared by kind
 * or by text, and from_io turns an error code from the system into one of them. Codes without a
 * kind of their own end up as plain text.
 */
#include "model/delivery/files.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "model/delivery/export_artifact.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

// Blankness is judged on trimmed text, Unicode spaces included: the three bytes are U+3000, the
// ideographic space.
TEST(FileName, RefusesBlankTextAndPaths) {
    const std::pair<const char*, bool> cases[] = {
        {"mix.wav", true}, {" mix.wav ", true},     {"...", true},  {".mix", true},  {"", false},
        {" \t", false},    {"\xE3\x80\x80", false}, {"a/b", false}, {"a\\b", false},
    };
    for (const auto& [text, ok] : cases) {
        const auto name = FileName::create(text);
        EXPECT_EQ(name.has_value(), ok) << text;
        if (name) {
            EXPECT_EQ(name->text(), text);
        }
    }
}

// "." and ".." name folders, and a NUL would cut the name short at the system call.
TEST(FileName, RefusesFolderNamesAndNul) {
    EXPECT_FALSE(FileName::create("."));
    EXPECT_FALSE(FileName::create(".."));
    // The length 8 is needed: without it the literal would end at the NUL and the test would offer
    // plain "mix".
    EXPECT_FALSE(FileName::create(std::string_view("mix\0.wav", 8)));
    EXPECT_TRUE(FileName::create(". ."));
}

TEST(WriteError, LabelsAndTheClassificationOfSystemErrors) {
    EXPECT_EQ(WriteError::of(WriteError::ReadOnly).label(), "the delivery folder is read-only");
    EXPECT_EQ(WriteError::of(WriteError::DiskFull).label(), "the disk is full");
    EXPECT_EQ(WriteError::of(WriteError::Exists).label(), "a file of that name is already there");
    EXPECT_EQ(WriteError::unsupported(Container::Flac).label(), "this build can't write flac");
    EXPECT_EQ(WriteError::unsupported(Container::Caf).label(), "this build can't write caf");
    EXPECT_EQ(WriteError::of(WriteError::NoWriter).label(), "this build can't write audio files");
    EXPECT_EQ(WriteError::other("boom").display(), "boom");

    const auto os = [](int code) { return std::error_code(code, std::system_category()); };
    EXPECT_EQ(from_io(os(EPERM)), WriteError::of(WriteError::ReadOnly));
    EXPECT_EQ(from_io(os(EACCES)), WriteError::of(WriteError::ReadOnly));
    EXPECT_EQ(from_io(os(ENOSPC)), WriteError::of(WriteError::DiskFull));
    EXPECT_EQ(from_io(os(EEXIST)), WriteError::of(WriteError::Exists));
    // EROFS has no kind, despite ReadOnly's label; its text carries the number, and 30 and 122 are
    // Linux's values.
    EXPECT_EQ(from_io(os(EROFS)), WriteError::other("Read-only file system (os error 30)"));
    EXPECT_EQ(from_io(os(EDQUOT)), WriteError::other("Disk quota exceeded (os error 122)"));
    // This code is in the generic category, not the system one, and must map alike.
    EXPECT_EQ(from_io(std::make_error_code(std::errc::permission_denied)),
              WriteError::of(WriteError::ReadOnly));
}

}  // namespace
}  // namespace velmora
