/*
 * Writes a drawn graph to disk in the form the path's extension asks for. write_graph picks the
 * route: DOT text is written directly, HTML wraps the same text in a viewer page that lays it out
 * in the browser, and PNG or SVG feeds it to a spawned Graphviz "dot" process. The routes share
 * one source, render_graph_dot, and report failures as error results that name the path or the
 * tool. The process route feeds input and collects error output in a single poll loop, then waits
 * for the child before judging the outcome.
 */
#include "kestrel/kestrel-node-graph/graph_drawing.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/text.hpp"

extern char** environ;

namespace kestrel {

#define KESTREL_DRAWING_FN(name) "kestrel_node_graph::graph_dot::" name

namespace {

// The viewer page; __DOT_SOURCE__ stands once, inside the script string.
constexpr std::string_view kPageTemplate = R"page(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="UTF-8">
    <title>Kestrel graph</title>
    <script src="https://cdn.jsdelivr.net/npm/d3@7.9.0/dist/d3.min.js" integrity="sha384-CjloA8y00+1SDAUkjs099PVfnY2KmDC2BZnws9kh8D/lX1s46w6EPhpXdqMfjK6i" crossorigin="anonymous"></script>
    <script src="https://cdn.jsdelivr.net/npm/@hpcc-js/wasm@2.22.4/dist/graphviz.umd.js" integrity="sha384-btXMfdcIxcFEu3DACC6F568rbJnaRBXQwW1n21OoemLmBKO6STSNcz9cW/Y2Q1VW" crossorigin="anonymous"></script>
    <style>
      body, html {
        margin: 0;
        padding: 0;
        width: 100%;
        height: 100%;
        overflow: hidden;
        font-family: sans-serif;
      }
      #controls {
        position: absolute;
        top: 10px;
        left: 10px;
        z-index: 10;
        background: rgba(255,255,255,0.9);
        padding: 10px;
        border-radius: 5px;
        box-shadow: 0 2px 5px rgba(0,0,0,0.2);
      }
      #graph-viewport {
        width: 100vw;
        height: 100vh;
        cursor: grab;
        background: #fafafa;
      }
      #graph-viewport:active {
        cursor: grabbing;
      }
      .loading {
        position: absolute;
        top: 50%;
        left: 50%;
        transform: translate(-50%, -50%);
        font-size: 1.5rem;
        color: #666;
        pointer-events: none;
      }
    </style>
  </head>
  <body>
    <div id="controls">
      <button onclick="resetZoom()">Center / Reset View</button>
      <small style="display: block; margin-top: 5px; color: #555;">Drag to pan | Scroll to zoom</small>
    </div>
    <div id="loading-msg" class="loading">Rendering graph&hellip;</div>
    <svg id="graph-viewport">
      <g id="zoom-container"></g>
    </svg>
    <script>
      const dotSource = "__DOT_SOURCE__";
      let zoom = null;
      const svg = d3.select("#graph-viewport");
      const container = d3.select("#zoom-container");

      async function initGraph() {
        try {
          const module = window["@hpcc-js/wasm/graphviz"] || window["@hpcc-js/wasm"] || window.hpccWasm;
          if (!module) {
            throw new Error("the graphviz WASM script did not load (the viewer needs network access for its two CDN scripts)");
          }
          const graphviz = await module.Graphviz.load();
          const svgText = graphviz.layout(dotSource, "svg", "dot");
          const parsed = new DOMParser().parseFromString(svgText, "image/svg+xml");
          const root = parsed.documentElement;
          const group = container.node();
          while (root.firstChild) {
            group.appendChild(root.firstChild);
          }
          d3.select("#loading-msg").style("display", "none");
          zoom = d3.zoom()
            .scaleExtent([0.05, 5])
            .on("zoom", (event) => container.attr("transform", event.transform));
          svg.call(zoom);
          resetZoom();
        } catch (error) {
          console.error("Failed to render graph:", error);
          d3.select("#loading-msg").text("Error: " + error.message);
        }
      }

      function resetZoom() {
        if (!zoom) {
          return;
        }
        const box = container.node().getBBox();
        const width = svg.node().clientWidth;
        const height = svg.node().clientHeight;
        const scale = Math.min(width / box.width, height / box.height) * 0.9;
        const transform = d3.zoomIdentity
          .translate((width - box.width * scale) / 2 - box.x * scale, (height - box.height * scale) / 2 - box.y * scale)
          .scale(scale);
        svg.transition().duration(750).call(zoom.transform, transform);
      }

      window.addEventListener("load", initGraph);
    </script>
  </body>
</html>
)page";

// Must match the marker in the template character for character; with no match the page would go
// out without its graph.
constexpr std::string_view kPlaceholder = "__DOT_SOURCE__";

std::string shown(const std::filesystem::path& path) { return velmora::text::from_utf8_lossy(path.native()); }

std::string system_text(int error) { return std::generic_category().message(error); }

KestrelError io_error(std::string message, const char* function) {
    return make_error(ErrorType::IOError, std::move(message), function);
}

// Writes the whole text in place (no temporary file); the system's error text on failure.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view text) {
    // O_TRUNC empties an existing file at once, so a later failure leaves it short. The descriptor
    // is close-on-exec, which keeps it out of a child started meanwhile by another thread.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return system_text(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // An interrupted write has stored nothing, so it is simply repeated.
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return system_text(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) return system_text(errno);
    return std::nullopt;
}

// The final extension of the file name, lowered; nothing without one (".dot" has none) or when it
// is not UTF-8.
std::optional<std::string> lowered_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.find_last_of('.');
    // Position 0 covers names such as ".dot" and "."; ".." has its last dot at position 1 and
    // needs its own test. A name ending in a dot, like "graph.", passes with an empty extension,
    // which write_graph then rejects.
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    std::string extension = name.substr(dot + 1);
    if (!velmora::text::is_valid_utf8(extension)) return std::nullopt;
    // Only ASCII letters change, independent of the locale, so "SVG" becomes "svg".
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::string exit_status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("wait status: {}", status);
}

// Owns a descriptor pair and closes what is still open when it goes out of scope, which covers the
// early returns in render_via_graphviz_cli. The value -1 marks an end as closed, and close sets it
// so that the destructor does not close the same number again.
struct Fds {
    int fd[2] = {-1, -1};
    ~Fds() {
        for (int f : fd) {
            if (f >= 0) ::close(f);
        }
    }
    void close(int k) {
        if (fd[k] >= 0) ::close(fd[k]);
        fd[k] = -1;
    }
};

}  // namespace

// Escapes for a double-quoted JavaScript string inside an HTML script element. The "<" is hidden
// because a label holding a closing script tag would otherwise end the element early. DOT's own
// backslashes are doubled, so "\l" is stored as "\\l" and the script reads "\l" back.
std::string escape_script_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '<': out += "\\x3C"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

std::string render_graph_html(const std::vector<std::shared_ptr<INode>>& nodes,
                              const GraphDotOptions& options) {
    const std::string escaped = escape_script_string(render_graph_dot(nodes, options));
    // One pass over the template: the inserted text is never searched again.
    std::string page;
    std::size_t from = 0;
    for (std::size_t at = kPageTemplate.find(kPlaceholder); at != std::string_view::npos;
         at = kPageTemplate.find(kPlaceholder, from)) {
        page.append(kPageTemplate.substr(from, at - from));
        page.append(escaped);
        from = at + kPlaceholder.size();
    }
    page.append(kPageTemplate.substr(from));
    return page;
}

KestrelResult<void> write_graph_dot(const std::filesystem::path& path,
                                    const std::vector<std::shared_ptr<INode>>& nodes,
                                    const GraphDotOptions& options) {
    // The text is complete before write_file opens, and so empties, the target.
    if (auto failed = write_file(path, render_graph_dot(nodes, options))) {
        return std::unexpected(
            io_error(fmt::format("failed to write graph dot file {}: {}", shown(path), *failed),
                     KESTREL_DRAWING_FN("write_graph_dot")));
    }
    return {};
}

KestrelResult<void> write_graph_html(const std::filesystem::path& path,
                                     const std::vector<std::shared_ptr<INode>>& nodes,
                                     const GraphDotOptions& options) {
    if (auto failed = write_file(path, render_graph_html(nodes, options))) {
        return std::unexpected(
            io_error(fmt::format("failed to write graph html file {}: {}", shown(path), *failed),
                     KESTREL_DRAWING_FN("write_graph_html")));
    }
    return {};
}

KestrelResult<void> render_via_graphviz_cli(std::string_view text, const std::filesystem::path& path,
                                            std::string_view format) {
    const char* fn = KESTREL_DRAWING_FN("render_via_graphviz_cli");
    // The input is a socket so that a write after `dot` has gone fails instead of raising SIGPIPE.
    Fds input;
    Fds errors;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input.fd) != 0 ||
        ::pipe2(errors.fd, O_CLOEXEC) != 0) {
        return std::unexpected(io_error(
            fmt::format(
                "failed to launch the graphviz `dot` CLI for {}: {} — install graphviz, or dump .dot / "
                ".html instead (no external tool needed)",
                shown(path), system_text(errno)),
            fn));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on the standard streams lose close-on-exec, while the original descriptors
    // keep it and vanish when dot starts; a stray copy would keep the streams from reaching their
    // end.
    posix_spawn_file_actions_adddup2(&actions, input.fd[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors.fd[1], STDERR_FILENO);
    // argv needs writable character pointers, so the arguments live in local strings until the
    // spawn is done. No shell is involved, so a target with spaces stays one argument; "svg" as
    // format gives "-Tsvg".
    std::string program = "dot";
    std::string type = fmt::format("-T{}", format);
    std::string output_flag = "-o";
    std::string target = path.native();
    char* argv[] = {program.data(), type.data(), output_flag.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "dot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up the child's ends: while it held the write end of errors, read would
    // never report the end, and the loop below would not finish.
    input.close(1);
    errors.close(1);
    if (spawned != 0) {
        return std::unexpected(io_error(
            fmt::format(
                "failed to launch the graphviz `dot` CLI for {}: {} — install graphviz, or dump .dot / "
                ".html instead (no external tool needed)",
                shown(path), system_text(spawned)),
            fn));
    }

    // Feed the text while draining the error output, so neither side waits on a full pipe.
    (void)::fcntl(input.fd[0], F_SETFL, ::fcntl(input.fd[0], F_GETFL) | O_NONBLOCK);
    // Kept for later instead of returned at once, because the child still has to be waited for and
    // its own message may explain more.
    std::optional<int> write_error;
    std::string error_output;
    std::size_t written = 0;
    if (text.empty()) input.close(0);
    while (input.fd[0] >= 0 || errors.fd[0] >= 0) {
        // poll ignores negative descriptors, so a side already closed stays in the array as -1
        // without waking the loop.
        pollfd fds[2] = {{input.fd[0], POLLOUT, 0}, {errors.fd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            write_error = errno;
            input.close(0);
            errors.close(0);
            break;
        }
        // Error and hang-up also lead to send, which then yields the actual error.
        if (input.fd[0] >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::send(input.fd[0], text.data() + written, text.size() - written, MSG_NOSIGNAL);
            if (n >= 0) {
                written += static_cast<std::size_t>(n);
                // Closing after the last byte is what signals the end of input; dot would
                // otherwise wait for more.
                if (written == text.size()) input.close(0);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // A lasting error stops the feeding but not the draining; a full buffer or an
                // interruption skips this branch and retries from the same offset.
                write_error = errno;
                input.close(0);
            }
        }
        if (errors.fd[0] >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(errors.fd[0], buffer, sizeof buffer);
            if (n > 0) {
                error_output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A read of 0 means that the write ends are all closed, normally because dot has
                // exited.
                errors.close(0);
            }
        }
    }

    int status = 0;
    pid_t waited = 0;
    do {
        // Reached on both ways out of the poll loop, so the child is reaped and does not remain as
        // a zombie.
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        return std::unexpected(
            io_error(fmt::format("failed to wait for the graphviz `dot` CLI: {}", system_text(errno)), fn));
    }
    // Tested before write_error: if dot rejects the text halfway and exits, the send may fail too,
    // but dot's status and error output name the cause.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string decoded = velmora::text::from_utf8_lossy(error_output);
        return std::unexpected(
            io_error(fmt::format("the graphviz `dot` CLI failed rendering {} ({}): {}", shown(path),
                                 exit_status_text(status), velmora::text::trim(decoded)),
                     fn));
    }
    // Here dot has exited with 0 although feeding or polling failed, so it may not have seen the
    // whole text and the call still reports a failure.
    if (write_error) {
        return std::unexpected(
            io_error(fmt::format("failed to feed the graph dot source to the graphviz `dot` CLI: {}",
                                 system_text(*write_error)),
                     fn));
    }
    return {};
}

KestrelResult<void> write_graph(const std::filesystem::path& path,
                                const std::vector<std::shared_ptr<INode>>& nodes,
                                const GraphDotOptions& options) {
    // A missing extension compares unequal to each string below and so ends in InvalidArgument.
    // The graph is drawn only once an extension matches, and on rejection no file is touched.
    const std::optional<std::string> extension = lowered_extension(path);
    if (extension == "dot") return write_graph_dot(path, nodes, options);
    if (extension == "png" || extension == "svg")
        return render_via_graphviz_cli(render_graph_dot(nodes, options), path, *extension);
    if (extension == "html" || extension == "htm") return write_graph_html(path, nodes, options);
    return std::unexpected(make_error(
        ErrorType::InvalidArgument,
        fmt::format("unsupported graph output extension on {}: use .dot, .png, .svg, .html, or .htm",
                    shown(path)),
        KESTREL_DRAWING_FN("write_graph")));
}

}  // namespace kestrel
