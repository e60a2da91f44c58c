/*
 * Finds VST3 bundles in folders, has a separate program describe one bundle at a time, and keeps
 * the outcomes in a JSON file. A caller takes a path from find_bundles, its stamp from identity
 * and its outcome from scan_one, joins them in a ScanRecord, puts that into a ScanCache and saves
 * it. check_loadable works from the saved file and not from a cache in memory, so a record counts
 * there only after save. Failures of the file system or the scan program come back as values or
 * empty results.
 */
#include "kestrel/kestrel-vst3/scan.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/atomic_file.hpp"
#include "base/child_process.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/user_folders.hpp"
#include "kestrel/kestrel-vst3/class_info_json.hpp"

namespace kestrel::vst3::scan {

namespace fs = std::filesystem;
namespace json = velmora::json;

namespace {

// Indexed by the value of ScanOutcome::Kind and matched by position in read_outcome, so the order
// must follow the enum: 0 Classes, 1 Failed, 2 TimedOut, 3 Crashed. The names are also the tags in
// the cache file.
constexpr std::array<std::string_view, 4> kOutcomeNames = {"Classes", "Failed", "TimedOut", "Crashed"};

std::string path_text(const fs::path& path) { return velmora::text::from_utf8_lossy(path.native()); }

// Text read from a helper's stream: empty when it is not valid UTF-8.
std::string utf8_or_empty(std::string text) {
    return velmora::text::is_valid_utf8(text) ? std::move(text) : std::string();
}

// Must stay the mirror of read_outcome. TimedOut carries no data and is a bare string; the others
// are an object with one key, such as {"Failed": "scan exited with ..."}.
void write_outcome(json::Writer& w, const ScanOutcome& outcome) {
    switch (outcome.kind) {
        case ScanOutcome::Kind::Classes:
            w.begin_object();
            w.field("Classes", outcome.classes);
            w.end_object();
            return;
        case ScanOutcome::Kind::TimedOut: w.string("TimedOut"); return;
        case ScanOutcome::Kind::Failed:
        case ScanOutcome::Kind::Crashed:
            w.begin_object();
            w.field(kOutcomeNames[static_cast<std::size_t>(outcome.kind)], outcome.text);
            w.end_object();
            return;
    }
}

std::expected<ScanOutcome, json::Error> read_outcome(const json::Value& v) {
    json::VariantReader r(v, kOutcomeNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    switch (*index) {
        case 0: {
            auto classes = r.newtype<std::vector<ClassInfo>>();
            if (!classes) return std::unexpected(std::move(classes.error()));
            return ScanOutcome::of_classes(std::move(*classes));
        }
        case 2: {
            if (auto unit = r.unit(); !unit) return std::unexpected(std::move(unit.error()));
            return ScanOutcome::timed_out();
        }
        // Covers indexes 1 and 3, Failed and Crashed, which both carry one text.
        default: {
            auto text = r.newtype<std::string>();
            if (!text) return std::unexpected(std::move(text.error()));
            return *index == 1 ? ScanOutcome::failed(std::move(*text))
                               : ScanOutcome::crashed(std::move(*text));
        }
    }
}

std::expected<ScanRecord, json::Error> read_record(const json::Value& v) {
    ScanRecord record;
    json::StructReader r(v, "ScanRecord");
    r.field("path", record.path);
    r.field("mtime_secs", record.mtime_secs);
    r.field("file_size", record.file_size);
    r.field_with("outcome", record.outcome, read_outcome);
    return r.finish(std::move(record));
}

std::expected<ScanCache, json::Error> read_cache(const json::Value& v) {
    ScanCache cache;
    json::StructReader r(v, "ScanCache");
    // This callback only checks that the value is an object. The records themselves are read in
    // the loop below.
    r.field_with("records", cache.records,
                 [](const json::Value& records) -> std::expected<void, json::Error> {
                     if (!records.is_object())
                         return std::unexpected(json::Error::invalid_type(records, "a map"));
                     return {};
                 });
    auto read = r.finish(std::move(cache));
    if (!read) return read;
    const json::Value* records = v.is_object() ? v.find("records") : nullptr;
    if (records == nullptr) return read;
    for (const json::Member& member : records->members()) {
        auto record = read_record(member.value);
        // One unreadable record rejects the whole cache, which ScanCache::load turns into an empty
        // one.
        if (!record) return std::unexpected(std::move(record.error()));
        // If a key occurs twice, the later member wins.
        read->records.insert_or_assign(member.key, std::move(*record));
    }
    return read;
}

// Both sides resolved through links, as far as they exist.
fs::path resolved(const fs::path& path) {
    // When the file system cannot resolve the path, the result is a purely textual clean-up:
    // "/a/b/../c" becomes "/a/c" and links are not followed.
    std::error_code ignored;
    fs::path out = fs::weakly_canonical(path, ignored);
    return ignored ? path.lexically_normal() : out;
}

}  // namespace

ScanOutcome ScanOutcome::of_classes(std::vector<ClassInfo> classes) {
    return ScanOutcome{Kind::Classes, std::move(classes), {}};
}
ScanOutcome ScanOutcome::failed(std::string text) { return ScanOutcome{Kind::Failed, {}, std::move(text)}; }
ScanOutcome ScanOutcome::timed_out() { return ScanOutcome{Kind::TimedOut, {}, {}}; }
ScanOutcome ScanOutcome::crashed(std::string text) { return ScanOutcome{Kind::Crashed, {}, std::move(text)}; }

// An outcome of Classes falls through to its text, which of_classes leaves empty; check_loadable
// asks only about the other kinds.
std::string blocked_reason(const ScanOutcome& outcome) {
    switch (outcome.kind) {
        case ScanOutcome::Kind::TimedOut: return "hung during scan";
        case ScanOutcome::Kind::Crashed: return fmt::format("crashed during scan ({})", outcome.text);
        case ScanOutcome::Kind::Classes:
        case ScanOutcome::Kind::Failed: break;
    }
    return outcome.text;
}

std::vector<fs::path> default_search_paths() {
    std::vector<fs::path> candidates;
    if (auto user = velmora::user_folders::vst3_user_dir()) candidates.push_back(*user);
    candidates.emplace_back("/usr/local/lib/vst3");
    candidates.emplace_back("/usr/lib/vst3");
    std::vector<fs::path> found;
    for (fs::path& folder : candidates) {
        std::error_code ignored;
        // The error-code overload returns false instead of throwing, so a missing or unreadable
        // folder is simply left out.
        if (fs::is_directory(folder, ignored)) found.push_back(std::move(folder));
    }
    return found;
}

std::vector<fs::path> find_bundles(std::span<const fs::path> folders) {
    std::vector<fs::path> found;
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;
        // An error while stepping ends this folder but keeps the entries found so far, and the
        // next folder is still read.
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            // A name that is only ".vst3" does not match, because extension() is empty for a name
            // whose sole dot comes first.
            if (it->path().extension() == ".vst3") found.push_back(it->path());
        }
    }
    // Directories are listed in no defined order, so sorting makes the result repeatable. It also
    // means the order of the given folders does not show in the result.
    std::stable_sort(found.begin(), found.end());
    return found;
}

std::optional<Identity> identity(const fs::path& bundle) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(bundle / "Contents" / "x86_64-linux", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    // Sorting by file name makes the same entry stand for the bundle on each run. With "b.so" and
    // "a.txt" present, "a.txt" is the one measured.
    std::ranges::sort(entries, [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    // An empty or unreadable folder leads to the bundle path itself, which also serves a bundle
    // that is a plain file.
    const fs::path& file = entries.empty() ? bundle : entries.front();
    struct stat status {};
    // Times before the epoch are refused because the unsigned cast would turn -1 into
    // 18446744073709551615.
    if (::stat(file.c_str(), &status) != 0 || status.st_mtim.tv_sec < 0) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(status.st_mtim.tv_sec),
                    static_cast<std::uint64_t>(status.st_size)};
}

ScanOutcome scan_one(const fs::path& program, const fs::path& bundle, std::chrono::milliseconds time_limit) {
    const std::array<std::string, 2> argv{program.native(), bundle.native()};
    auto ran = velmora::child_process::run(argv, {.time_limit = time_limit});
    if (!ran)
        return ScanOutcome::failed(
            fmt::format("scanner did not start: {}", velmora::os_error_text(ran.error())));
    // Tested before the signal status: a child killed at the time limit can also have ended by a
    // signal and would otherwise be reported as a crash.
    if (ran->timed_out) return ScanOutcome::timed_out();
    const velmora::child_process::ExitStatus& status = ran->status;
    if (status.signaled()) return ScanOutcome::crashed(status.text());
    if (status.success()) {
        // A report that is not valid UTF-8 becomes empty text, which is no JSON document, so it
        // ends as an unreadable report.
        auto classes = json::from_str<std::vector<ClassInfo>>(utf8_or_empty(std::move(ran->out)));
        if (!classes)
            return ScanOutcome::failed(fmt::format("unreadable scan report: {}", classes.error().display()));
        return ScanOutcome::of_classes(std::move(*classes));
    }
    const std::string err = utf8_or_empty(std::move(ran->err));
    // `reason` is a view into `err`, so `err` must stay alive until the text is copied into the
    // outcome. Blank or invalid error output falls through to the exit status.
    const std::string_view reason = velmora::text::trim(err);
    if (!reason.empty()) return ScanOutcome::failed(std::string(reason));
    return ScanOutcome::failed(fmt::format("scan exited with {}", status.text()));
}

// A missing, unreadable or malformed file gives an empty cache, and the caller cannot tell these
// cases apart.
ScanCache ScanCache::load(const fs::path& cache_path) {
    std::ifstream in(cache_path, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    auto parsed = json::parse(text);
    if (!parsed) return {};
    auto cache = read_cache(*parsed);
    return cache ? std::move(*cache) : ScanCache{};
}

// Builds the whole document in memory before the file is touched. The layout must match what
// read_cache and read_record expect.
std::expected<void, std::error_code> ScanCache::save(const fs::path& cache_path) const {
    json::Writer w(true);
    w.begin_object();
    w.key("records");
    w.begin_object();
    for (const auto& [path, record] : records) {
        w.key(path);
        w.begin_object();
        w.field("path", record.path);
        w.field("mtime_secs", record.mtime_secs);
        w.field("file_size", record.file_size);
        w.key("outcome");
        write_outcome(w, record.outcome);
        w.end_object();
    }
    w.end_object();
    w.end_object();

    return velmora::write_atomically(cache_path, w.str());
}

std::vector<ScanRecord> ScanCache::blocked() const {
    std::vector<ScanRecord> found;
    for (const auto& [path, record] : records)
        if (record.outcome.kind != ScanOutcome::Kind::Classes) found.push_back(record);
    return found;
}

// A bundle with two classes yields two pairs with the same path; one scanned without finding a
// class yields none.
std::vector<std::pair<std::string, ClassInfo>> ScanCache::available() const {
    std::vector<std::pair<std::string, ClassInfo>> found;
    for (const auto& [path, record] : records) {
        if (record.outcome.kind != ScanOutcome::Kind::Classes) continue;
        for (const ClassInfo& info : record.outcome.classes) found.emplace_back(path, info);
    }
    return found;
}

void ScanCache::put(ScanRecord record) {
    // Cleaning comes before the key is copied, so the map key and the path inside the record are
    // the same text.
    record.path = velmora::text::from_utf8_lossy(record.path);
    std::string key = record.path;
    records.insert_or_assign(std::move(key), std::move(record));
}

fs::path default_cache_path() { return velmora::user_folders::cache_dir(".") / "vst3-scan.json"; }

// Tests for installation first, then for a block, and loads the cache file anew on each call, so a
// scan saved in the meantime takes effect.
std::expected<void, Vst3Error> check_loadable(const fs::path& bundle, const fs::path& cache_path) {
    const fs::path wanted = resolved(bundle);
    const std::vector<fs::path> installed = find_bundles(default_search_paths());
    // Both sides are resolved, so a path given through a link or with ".." still matches the
    // installed entry.
    const bool listed =
        std::ranges::any_of(installed, [&](const fs::path& p) { return resolved(p) == wanted; });
    if (!listed) {
        return std::unexpected(Vst3Error{fmt::format(
            "{} is not an installed VST3 bundle — only bundles in the VST3 plug-in folders are loaded",
            path_text(bundle))});
    }
    const ScanCache cache = ScanCache::load(cache_path);
    for (const auto& [path, record] : cache.records) {
        // The kind is tested first, which saves resolving the paths of records that cannot block.
        if (record.outcome.kind == ScanOutcome::Kind::Classes || resolved(path) != wanted) continue;
        const std::optional<Identity> now = identity(bundle);
        // The block holds only for the state that was scanned. A record of 1000 seconds and 4096
        // bytes does not stop a bundle now at 1060 seconds and 4096 bytes, so an updated plug-in
        // gets another chance.
        if (now && *now == Identity{record.mtime_secs, record.file_size}) {
            return std::unexpected(Vst3Error{fmt::format("{} is blocked by its last scan: {}",
                                                         path_text(bundle), blocked_reason(record.outcome))});
        }
    }
    // An installed bundle without a record also ends here: not having been scanned is no block.
    return {};
}

}  // namespace kestrel::vst3::scan
