// Drawing files: the extension chooses the form, pictures come from the outside `dot` program (real
// when installed, scripted fakes for its failures), the viewer page keeps the DOT text inside its
// script intact, and a node graph draws from its consumer or its roots.

#include "kestrel/kestrel-node-graph/graph_drawing.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestrel/kestrel-node-graph/node_graph.hpp"
#include "kestrel/kestrel-node-graph/tests/drawing_fixtures.hpp"
#include "kestrel/kestrel-node-graph/tests/graph_nodes.hpp"

namespace kestrel::drawing_test {
namespace graph_drawing_test {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes. A missing file gives an empty string, so callers that need the file check the
// result of the write first.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks in the working directory before the source folder, so the tests can run from either place.
fs::path golden_dir() {
    if (fs::exists("golden")) return "golden";
    return fs::path(__FILE__).parent_path() / "golden";
}

// A fresh directory under the system's temporary folder, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        // The six X characters are a pattern that mkdtemp overwrites in place, so it needs a
        // writable string and not a literal. The pointer it returns is into that string, and the
        // path copies it before the string goes away.
        std::string pattern = (fs::temp_directory_path() / "kestrel-drawing-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The overload with an error code does not throw, which matters in a destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// PATH replaced for the scope of one check.
struct SearchPath {
    std::string saved;
    explicit SearchPath(const fs::path& dir) {
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid afterwards. PATH belongs to the whole process, so scopes of this type must nest
        // and not overlap between threads.
        const char* old = std::getenv("PATH");
        saved = old ? old : "";
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~SearchPath() { ::setenv("PATH", saved.c_str(), 1); }
};

// Bodies should keep to shell builtins such as read, printf and exit: while SearchPath points at
// the test's own folder, outside programs such as cat are not found.
void write_script(const fs::path& path, const std::string& body) {
    // The temporary stream is closed at the end of this statement. That has to happen before the
    // script is run, as Linux refuses to execute a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

bool dot_installed() {
    return ::access("/usr/bin/dot", X_OK) == 0 || std::system("command -v dot >/dev/null") == 0;
}

const Fixture& converters() {
    // Built once and kept until the process ends, so the returned reference and the nodes behind
    // it stay valid across tests.
    static const std::vector<Fixture> fixtures = drawing_fixtures();
    for (const Fixture& f : fixtures) {
        if (f.name == "converters") return f;
    }
    return fixtures.front();
}

TEST(GraphDrawing, TheExtensionChoosesTheForm) {
    TempDir dir;
    const Fixture& f = converters();
    // Taken once from the renderer, so that the file written for each .dot case can be compared
    // with it in full.
    const std::string dot = render_graph_dot(f.start, f.options(false));
    struct Case {
        const char* file;
        std::string error;  // empty: written; the text starts with `starts`
        std::string starts;
    };
    // Letter case in the extension does not matter. A file named just .dot has no extension by the
    // rules of std::filesystem, since its leading dot belongs to the name, and graph. has the bare
    // dot as extension; both are refused like graph.jpeg.
    for (const Case& c : std::vector<Case>{
             {"graph.DOT", "", "digraph kestrel {"},
             {"graph.dot", "", "digraph kestrel {"},
             {"page.htm", "", "<!DOCTYPE html>"},
             {"page.HTML", "", "<!DOCTYPE html>"},
             {"graph.jpeg", "unsupported graph output extension on {}: use .dot, .png, .svg, .html, or .htm",
              ""},
             {"graph", "unsupported graph output extension on {}: use .dot, .png, .svg, .html, or .htm", ""},
             {".dot", "unsupported graph output extension on {}: use .dot, .png, .svg, .html, or .htm", ""},
             {"graph.", "unsupported graph output extension on {}: use .dot, .png, .svg, .html, or .htm",
              ""}}) {
        const fs::path path = dir.path / c.file;
        auto written = write_graph(path, f.start, f.options(false));
        if (c.error.empty()) {
            ASSERT_TRUE(written) << c.file << ": " << written.error().display();
            EXPECT_TRUE(read_text(path).starts_with(c.starts)) << c.file;
            if (c.starts.starts_with("digraph")) {
                EXPECT_EQ(read_text(path), dot) << c.file;
            }
        } else {
            ASSERT_FALSE(written) << c.file;
            EXPECT_EQ(written.error().error_type(), ErrorType::InvalidArgument) << c.file;
            std::string expected = c.error;
            // Puts the full path in place of the braces, as the message names the file that was
            // refused.
            expected.replace(expected.find("{}"), 2, path.string());
            EXPECT_EQ(written.error().message(), expected) << c.file;
            EXPECT_FALSE(fs::exists(path)) << c.file << ": nothing is written";
        }
    }
    // The parent folder does not exist and is not created, so opening the file fails and the
    // system's reason ends the message.
    auto unwritable = write_graph(dir.path / "missing" / "graph.dot", f.start, f.options(false));
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().error_type(), ErrorType::IOError);
    EXPECT_EQ(unwritable.error().message(), "failed to write graph dot file " +
                                                (dir.path / "missing" / "graph.dot").string() +
                                                ": No such file or directory");
    auto unwritable_page = write_graph(dir.path / "missing" / "graph.html", f.start, f.options(false));
    ASSERT_FALSE(unwritable_page);
    EXPECT_EQ(unwritable_page.error().message(), "failed to write graph html file " +
                                                     (dir.path / "missing" / "graph.html").string() +
                                                     ": No such file or directory");
}

TEST(GraphDrawing, DotFailuresAreReportedWithTheirCause) {
    TempDir dir;
    const Fixture& f = converters();
    const fs::path picture = dir.path / "graph.png";
    const fs::path tools = dir.path / "bin";
    fs::create_directory(tools);
    {
        // The folder is still empty, so dot cannot be found even on a machine that has it. The old
        // PATH returns at the end of the block.
        SearchPath only(tools);
        auto missing = write_graph(picture, f.start, f.options(false));
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().error_type(), ErrorType::IOError);
        EXPECT_EQ(
            missing.error().message(),
            "failed to launch the graphviz `dot` CLI for " + picture.string() +
                ": No such file or directory — install graphviz, or dump .dot / .html instead (no external "
                "tool needed)");
    }
    // A dot that reads its input, records its arguments and rejects the text.
    write_script(
        tools / "dot",
        "printf '%s|' \"$@\" > \"" + (dir.path / "args").string() +
            "\"\nwhile read -r line; do :; done\nprintf '\\n  Error: <stdin>: syntax error in line 1\\n\\n' "
            ">&2\nexit 3\n");
    {
        SearchPath only(tools);
        auto rejected = write_graph(dir.path / "graph.SVG", f.start, f.options(false));
        ASSERT_FALSE(rejected);
        // The fake surrounds its message with blank lines and leading spaces; the expected text
        // has them trimmed and includes the exit status 3.
        EXPECT_EQ(rejected.error().message(),
                  "the graphviz `dot` CLI failed rendering " + (dir.path / "graph.SVG").string() +
                      " (exit status: 3): Error: <stdin>: syntax error in line 1");
        // The fake prints a bar after each argument, so the bars show where one argument ends and
        // the next begins.
        EXPECT_EQ(read_text(dir.path / "args"), "-Tsvg|-o|" + (dir.path / "graph.SVG").string() + "|")
            << "the lowered extension is the format; the path is one argument, never shell text";
    }
    // A dot that succeeds without reading: a large text cannot be fed.
    write_script(tools / "dot", "exit 0\n");
    {
        SearchPath only(tools);
        // 4 << 20 is 4,194,304 characters, far more than a pipe buffers by default, so the write
        // cannot finish once the fake has exited unread. A short text could fit in the pipe and
        // hide the failure.
        const std::string large(4 << 20, '#');
        auto unfed = render_via_graphviz_cli(large, picture, "png");
        ASSERT_FALSE(unfed);
        // Only the beginning is compared, as the rest is the cause reported for the failed write.
        EXPECT_TRUE(unfed.error().message().starts_with(
            "failed to feed the graph dot source to the graphviz `dot` CLI: "))
            << unfed.error().message();
    }
    // A path with shell characters stays one argument.
    write_script(tools / "dot", "while read -r line; do :; done\nprintf '%s' \"$3\" > \"" +
                                    (dir.path / "target").string() + "\"\n");
    {
        SearchPath only(tools);
        // Passed through a shell, the semicolon would end the command and create a file named
        // pwned, and the part in parentheses would be run. The script saves its third argument,
        // the one after the format and -o.
        const fs::path odd = dir.path / "a; touch pwned $(x).png";
        // The fake produces no picture and the call still succeeds, so success here follows from
        // the exit status.
        ASSERT_TRUE(write_graph(odd, f.start, f.options(false)));
        EXPECT_EQ(read_text(dir.path / "target"), odd.string());
        EXPECT_FALSE(fs::exists("pwned"));
    }
}

TEST(GraphDrawing, GoldenDocumentsAreAcceptedByDot) {
    // Skipped rather than failed without graphviz, since this test needs the real program.
    if (!dot_installed()) GTEST_SKIP() << "graphviz `dot` is not installed; install the graphviz package";
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(golden_dir())) {
        // The folder also holds the golden viewer page, which is not DOT text.
        if (entry.path().extension() != ".dot") continue;
        const fs::path svg = dir.path / (entry.path().stem().string() + ".svg");
        // Feeds the stored text and not a fresh rendering, so what is checked is that the golden
        // files are valid DOT.
        auto rendered = render_via_graphviz_cli(read_text(entry.path()), svg, "svg");
        ASSERT_TRUE(rendered) << entry.path() << ": " << rendered.error().display();
        EXPECT_TRUE(read_text(svg).find("<svg") != std::string::npos) << entry.path();
    }
    const Fixture& f = converters();
    for (const char* file : {"graph.png", "graph.svg"}) {
        auto written = write_graph(dir.path / file, f.start, f.options(true));
        ASSERT_TRUE(written) << file << ": " << written.error().display();
        EXPECT_GT(fs::file_size(dir.path / file), 0u) << file;
    }
    // A PNG file starts with one non-ASCII byte followed by these three letters, hence the offset
    // of 1.
    EXPECT_EQ(read_text(dir.path / "graph.png").substr(1, 3), "PNG");
}

TEST(GraphDrawing, TheViewerPageKeepsTheDotTextInsideItsScript) {
    const Fixture& f = converters();
    const std::string page = render_graph_html(f.start, f.options(true));
    const fs::path golden = golden_dir() / "converters.html";
    // As with the DOT documents, a missing page is written and the test fails, so the page gets
    // looked at before later runs compare with it.
    if (!fs::exists(golden)) {
        std::ofstream(golden, std::ios::binary) << page;
        ADD_FAILURE() << "wrote the missing golden page " << golden << "; review it";
    } else {
        EXPECT_EQ(page, read_text(golden));
    }

    struct Case {
        std::string text;
        std::string escaped;
    };
    // The less-than sign becomes \x3C, so a closing script tag in the text cannot end the script
    // while the string keeps its value in JavaScript. Line breaks, quotes and backslashes are
    // escaped too; the ampersand and the placeholder name stay as they are.
    for (const Case& c : std::vector<Case>{{"a\nb\rc", "a\\nb\\rc"},
                                           {"say \"hi\"", "say \\\"hi\\\""},
                                           {"</script>", "\\x3C/script>"},
                                           {"line\\l", "line\\\\l"},
                                           {"é & __DOT_SOURCE__", "é & __DOT_SOURCE__"}}) {
        EXPECT_EQ(escape_script_string(c.text), c.escaped) << c.text;
    }

    // A name that tries to end the script or to be substituted again.
    auto sink = DrawNode::make(NodeType::Sink, IID_IDesktopPlayer, 0, 0);
    const std::map<Uuid, std::string> names{{sink->get_node_id(), "</script><b>\"x\" __DOT_SOURCE__"}};
    const std::string hostile =
        render_graph_html({sink}, GraphDotOptions{GraphLayout::none(), &names, false});
    std::size_t closings = 0;
    // Moves on by one character after each match, so every closing tag in the page is counted.
    for (std::size_t at = hostile.find("</script>"); at != std::string::npos;
         at = hostile.find("</script>", at + 1))
        ++closings;
    EXPECT_EQ(closings, 3u) << "the two library scripts and the page's own";
    const std::string dot = render_graph_dot({sink}, GraphDotOptions{GraphLayout::none(), &names, false});
    // The text is escaped twice, first as a DOT label and then as a script string. A quote becomes
    // backslash quote in the label, then two backslashes, a backslash and the quote in the script.
    // Matching the whole assignment also shows that the placeholder inside the name was not
    // replaced by a second pass.
    EXPECT_NE(hostile.find("const dotSource = \"" + escape_script_string(dot) + "\";"), std::string::npos);
    EXPECT_NE(hostile.find("\\x3C/script>\\x3Cb>\\\\\\\"x\\\\\\\" __DOT_SOURCE__\\\\l"), std::string::npos)
        << "quotes and the label's own backslashes are doubled; the placeholder text is left alone";
}

TEST(GraphDrawing, ANodeGraphDrawsFromItsConsumerElseItsRoots) {
    using graph_test::GraphNode;
    // The converter script is state shared between tests, so it is reset to its defaults before
    // the graph is built.
    graph_test::script() = graph_test::ConverterScript{};
    auto source = GraphNode::make("S", NodeType::Source, 0, 1);
    auto filter = GraphNode::make("F", NodeType::Filter, 1, 1);
    NodeGraph graph{{{"filter", filter}}, {{"source", source}}};
    ASSERT_TRUE(graph.connect_and_negotiate(source->outputs[0], filter->inputs[0], "a"));
    ASSERT_TRUE(graph.walk_to_prepared());
    TempDir dir;
    const fs::path path = dir.path / "graph.dot";
    // Reads the file anew on each call, as the same path is written twice below. Four header lines
    // come first, so the fifth line is the first node.
    auto first_node = [&]() {
        std::istringstream in(read_text(path));
        std::string line;
        for (int k = 0; k < 5; ++k) std::getline(in, line);
        return line;
    };
    {
        // The only lasting owner of the consumer is this block; the second drawing depends on its
        // being destroyed at the closing brace.
        auto consumer = GraphNode::make("C", NodeType::Sink, 1, 0);
        // The consumer is not one of the graph's own nodes, so the test joins both sides of the
        // link by hand before it is adopted.
        ASSERT_TRUE(filter->outputs[0]->connect_to_input_pin(consumer->inputs[0]));
        ASSERT_TRUE(consumer->inputs[0]->connect_to_output_pin(filter->outputs[0]));
        ASSERT_TRUE(graph.adopt_consumer(consumer, "player"));
        ASSERT_TRUE(graph.write_graph(path, false, GraphLayout::none()));
        EXPECT_EQ(first_node(), "  n0 [label=\"player\\lIMockNode\\lSink\\l\", fillcolor=lightgreen];");
        // Numbering starts at the consumer and goes upstream: player is n0, filter n1 and source
        // n2.
        EXPECT_NE(read_text(path).find("  n2 [label=\"source\\lIMockNode\\lSource\\l\""), std::string::npos);
    }
    // Writes over the first file. With no consumer left the drawing starts from filter, whose
    // output no longer leads to a live node.
    ASSERT_TRUE(graph.write_graph(path, false, GraphLayout::none()));
    EXPECT_EQ(first_node(), "  n0 [label=\"filter\\lIMockNode\\lFilter\\l\"];") << "the consumer is gone";
    // The graph passes on the same refusal of an unknown extension that write_graph gives when
    // called directly.
    auto refused = graph.write_graph(dir.path / "graph.gif", false, GraphLayout::none());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
}

}  // namespace
}  // namespace graph_drawing_test
}  // namespace kestrel::drawing_test
