/*
 * Moves JSON-RPC lines between an input descriptor and one socket connection, with requests
 * handled on the calling thread and replies on a detached thread per connection. bridge_main feeds
 * lines to Bridge::carry, which relays over the current Link, attaches anew when there is none or
 * it failed, and falls back to answer_alone. Both directions write through say, whose mutex keeps
 * lines whole. Link::send and Link::read_replies share a list of pending ids; an id must be listed
 * before its line is written, so that a quick reply finds it there.
 */
#include "app/bin/bridge.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/json/protocol_value.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/text.hpp"
#include "base/thread_name.hpp"
#include "mcp/wire/lines.hpp"
#include "mcp/wire/wire.hpp"

namespace velmora::mcp {

namespace {

constexpr std::string_view kClosedMidRequest = "the Velmora session closed mid-request";
// For a request whose first write on a fresh connection failed; the constant above is for requests
// still waiting when the reader thread ends.
constexpr std::string_view kWentAway = "the session went away mid-request";
constexpr std::string_view kListChanged = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

// Leaves the object open: the caller adds "result" or "error" and closes it.
void begin_answer(json::Writer& w, const json::Value& id) {
    w.begin_object();
    w.key("jsonrpc");
    w.string("2.0");
    w.key("id");
    w.value(id);
}

// A method without a branch, such as "ping", gets the empty object {} as its result. `reason` is
// used by "tools/call" alone.
std::string result_answer(const json::Value& id, std::string_view method, const std::string& reason) {
    json::Writer w;
    begin_answer(w, id);
    w.key("result");
    w.begin_object();
    if (method == "initialize") {
        wire::write_initialize_members(w, true);
    } else if (method == "tools/list") {
        w.key("tools");
        w.begin_array();
        w.end_array();
    } else if (method == "tools/call") {
        w.key("content");
        w.begin_array();
        w.begin_object();
        w.key("type");
        w.string("text");
        w.key("text");
        w.string(reason);
        w.end_object();
        w.end_array();
        w.key("isError");
        w.boolean(true);
    }
    w.end_object();
    w.end_object();
    return w.take();
}

// Numbers of different classes are unequal even when their values agree, so 1 and 1.0 differ,
// while 1.5 and 1.50 are the same float.
bool equal_numbers(const json::Value& a, const json::Value& b) {
    if (a.number_class() != b.number_class()) return false;
    switch (a.number_class()) {
        case json::NumberClass::Unsigned: return a.as_u64() == b.as_u64();
        case json::NumberClass::Negative: return a.as_i64() == b.as_i64();
        case json::NumberClass::Float: return a.as_float() == b.as_float();
        case json::NumberClass::Big: return a.big_digits() == b.big_digits();
    }
    return false;
}

}  // namespace

bool say(Output& out, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::lock_guard lock(out.mutex);
    // A write may take only part of the line: if 4 of 10 bytes go out, the loop goes on with the
    // other 6. The lock is held throughout, so no other thread's line can land in between.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(out.fd, rest.data(), rest.size());
        if (n < 0) {
            // Interrupted before anything was written, so `rest` is still right and the same write
            // is repeated.
            if (errno == EINTR) continue;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string failed(const json::Value& id, std::string_view message) {
    json::Writer w;
    begin_answer(w, id);
    w.key("error");
    w.begin_object();
    w.key("code");
    w.i64(-32000);
    w.key("message");
    w.string(message);
    w.end_object();
    w.end_object();
    return w.take();
}

bool json_equal(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::Kind::Null: return true;
        case json::Kind::Bool: return a.as_bool() == b.as_bool();
        case json::Kind::Number: return equal_numbers(a, b);
        case json::Kind::String: return a.as_string() == b.as_string();
        case json::Kind::Array: {
            if (a.items().size() != b.items().size()) return false;
            for (std::size_t i = 0; i < a.items().size(); ++i) {
                if (!json_equal(a.items()[i], b.items()[i])) return false;
            }
            return true;
        }
        case json::Kind::Object: {
            // Both hold each key once (protocol values).
            if (a.members().size() != b.members().size()) return false;
            // With equal sizes and unique keys, finding each member of `a` in `b` is enough; `b`
            // cannot hold an extra one. Member order plays no part, unlike array order above.
            for (const json::Member& m : a.members()) {
                const json::Value* other = b.find(m.key);
                if (other == nullptr || !json_equal(m.value, *other)) return false;
            }
            return true;
        }
    }
    return false;
}

std::expected<std::unique_ptr<Link>, wire::WireError> Link::attach(const std::filesystem::path& path,
                                                                   std::shared_ptr<Output> out, uid_t user) {
    auto stream = wire::connect_socket(path, user);
    if (!stream) return std::unexpected(stream.error());
    // A second descriptor for the same socket, owned by the reader thread. It lets replies still
    // arrive after the Link and its own descriptor are gone.
    wire::Fd reading(::fcntl(stream->get(), F_DUPFD_CLOEXEC, 0));
    if (!reading) return std::unexpected(wire::os_error());
    auto shared = std::make_shared<Shared>();
    try {
        // The thread is detached and may outlive the Link, so it captures shared owners of the
        // output and the pending state and never the Link itself.
        std::thread([reading = std::move(reading), out, shared]() mutable {
            read_replies(std::move(reading), std::move(out), std::move(shared));
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread throws when no thread can be started; carry then reports this like a failed
        // connect.
        return std::unexpected(wire::os_error(e.code().value()));
    }
    return std::unique_ptr<Link>(new Link(path, std::move(*stream), std::move(shared)));
}

bool Link::send(std::string_view line, const json::Value& request) {
    const json::Value* id = request.find("id");
    if (id != nullptr) {
        std::lock_guard lock(shared_->pending_mutex);
        // Listed before the write, because the reader thread may see the reply before write_all
        // returns. A line without an id expects no reply and is not tracked.
        shared_->pending.push_back(*id);
    }
    std::string text(line);
    text.push_back('\n');
    if (wire::write_all(stream_.get(), text)) return true;
    if (id != nullptr) {
        std::lock_guard lock(shared_->pending_mutex);
        // The caller handles a failed send itself, by another attach or its own answer; an id left
        // here would be failed by the reader thread as well.
        std::erase_if(shared_->pending, [&](const json::Value& p) { return json_equal(p, *id); });
    }
    return false;
}

void Link::read_replies(wire::Fd reading, std::shared_ptr<Output> out, std::shared_ptr<Shared> shared) {
    set_current_thread_name("velmora-mcp-link");
    // Replies come from a workstation of this user and may be tens of megabytes long.
    wire::LineReader reader(reading.get(), std::nullopt);
    std::string line;
    while (reader.next(line) == wire::LineReader::Status::Line) {
        // A reply that is not valid UTF-8 ends the whole connection, and what is pending then
        // fails below.
        if (!text::is_valid_utf8(line)) break;
        if (auto reply = json::parse(line)) {
            if (const json::Value* id = reply->find("id")) {
                // carry passes ids through protocol_value too, so both sides compare in the same
                // form. One reply clears every pending entry with an equal id. The lock ends
                // before the line is written out.
                const json::Value answered = json::protocol_value(*id);
                std::lock_guard lock(shared->pending_mutex);
                std::erase_if(shared->pending, [&](const json::Value& p) { return json_equal(p, answered); });
            }
        }
        if (!say(*out, line)) break;
    }
    reading.reset();
    // Cleared before the failures are written: a client that answers one of them with a new
    // request finds carry already dropping this link.
    shared->alive.store(false, std::memory_order_release);
    std::vector<json::Value> left;
    {
        std::lock_guard lock(shared->pending_mutex);
        // Takes the list out under the lock, so that no lock on it is held while writing to the
        // output.
        left.swap(shared->pending);
    }
    for (const json::Value& id : left) say(*out, failed(id, kClosedMidRequest));
}

bool Bridge::carry(std::string_view line) {
    auto parsed = json::parse(line);
    // The parsed form serves only to find the id and method; the line itself is relayed unchanged.
    // An unreadable line becomes a null value, in which no id is found.
    const json::Value request = parsed ? json::protocol_value(*parsed) : json::Value();

    if (link_) {
        if (!link_->alive()) {
            link_.reset();
        } else if (link_->send(line, request)) {
            return true;
        } else {
            // Falls through to a new attach, so the same line gets a second try within this call.
            link_.reset();
        }
    }

    std::optional<std::filesystem::path> target;
    std::string reason;
    if (named_) {
        // A named socket is tried on each attach without looking at the live ones, so it may
        // appear later.
        target = named_;
    } else {
        const std::vector<std::filesystem::path> live = wire::live_sockets(user_);
        if (live.empty()) {
            reason = fmt::format("no Velmora is listening in {}", wire::socket_dir().string());
        } else if (live.size() == 1) {
            target = live.front();
        } else if (previous_ && std::find(live.begin(), live.end(), *previous_) != live.end()) {
            target = previous_;
        } else {
            std::string listed;
            for (const auto& path : live) {
                // The message puts a line break and two spaces before the first path, and this
                // does so before the others, giving one indented path per line.
                if (!listed.empty()) listed += "\n  ";
                listed += path.string();
            }
            reason = fmt::format("several sessions are listening; name one as an argument:\n  {}", listed);
        }
    }

    if (target) {
        auto link = Link::attach(*target, out_, user_);
        if (!link) {
            reason = fmt::format("could not attach to {}: {}", target->string(), link.error().display());
        } else {
            const bool sent = (*link)->send(line, request);
            previous_ = target;
            // Kept even when the send failed; a later call drops it once it is dead or fails to
            // send again.
            link_ = std::move(*link);
            // The client holds the empty tool list answer_alone gave it. Clearing the flag gives
            // one notice however many times it asked.
            if (listed_) {
                listed_ = false;
                say(*out_, kListChanged);
            }
            if (sent) return true;
            reason = std::string(kWentAway);
        }
    }
    // Each way here has set `reason`: no target, a failed attach or a failed send.
    return answer_alone(request, reason);
}

bool Bridge::answer_alone(const json::Value& request, const std::string& reason) {
    const json::Value* method_member = request.find("method");
    // A missing or non-string method counts as empty and shows as (``) in the error text.
    const std::string_view method = method_member != nullptr && method_member->is_string()
                                        ? method_member->as_string()
                                        : std::string_view();
    // Set before the id check, so a "tools/list" without an id counts as well.
    if (method == "tools/list") listed_ = true;
    const json::Value* id = request.find("id");
    // Without an id there is nothing to answer, and losing the line is no failure.
    if (id == nullptr) return true;
    if (method == "initialize" || method == "ping" || method == "tools/list" || method == "tools/call") {
        return say(*out_, result_answer(*id, method, reason));
    }
    return say(*out_, failed(*id, fmt::format("not attached to a session: {} (`{}`)", reason, method)));
}

int bridge_main(int argc, char** argv, int input, int output) {
    std::optional<std::filesystem::path> named;
    if (argc > 1) named = std::filesystem::path(argv[1]);
    // Shared ownership, because reader threads may still use the output after this function
    // returns.
    auto out = std::make_shared<Output>(output);
    Bridge bridge(std::move(named), out);
    wire::LineReader reader(input, wire::kMaxLineBytes);
    std::string line;
    for (;;) {
        const wire::LineReader::Status status = reader.next(line);
        if (status == wire::LineReader::Status::End) break;
        if (status == wire::LineReader::Status::TooLong) {
            if (!say(*out, wire::too_long_answer())) break;
            continue;
        }
        // Invalid UTF-8 ends the program's loop, whereas an overlong line is answered and skipped.
        if (!text::is_valid_utf8(line)) break;
        if (text::trim(line).empty()) continue;
        if (!bridge.carry(line)) break;
    }
    return 0;
}

}  // namespace velmora::mcp
