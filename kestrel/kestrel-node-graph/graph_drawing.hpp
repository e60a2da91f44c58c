// Writing a graph drawing to a file whose extension chooses the form: .dot (the DOT text), .png and
// .svg (pictures made by the outside Graphviz `dot` program) or .html/.htm (a viewer page that lays
// the graph out in a browser, with pan and zoom).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-node-graph/graph_dot.hpp"

namespace kestrel {

KestrelResult<void> write_graph(const std::filesystem::path& path,
                                const std::vector<std::shared_ptr<INode>>& nodes,
                                const GraphDotOptions& options);
KestrelResult<void> write_graph_dot(const std::filesystem::path& path,
                                    const std::vector<std::shared_ptr<INode>>& nodes,
                                    const GraphDotOptions& options);
KestrelResult<void> write_graph_html(const std::filesystem::path& path,
                                     const std::vector<std::shared_ptr<INode>>& nodes,
                                     const GraphDotOptions& options);
// Runs `dot -T{format} -o {path}` (found on the search path, never through a shell) with the text on
// its standard input.
KestrelResult<void> render_via_graphviz_cli(std::string_view text, const std::filesystem::path& path,
                                            std::string_view format);
std::string render_graph_html(const std::vector<std::shared_ptr<INode>>& nodes,
                              const GraphDotOptions& options);

// The DOT text escaped for a double-quoted script string ("<" as \x3C, so it cannot end the script).
std::string escape_script_string(std::string_view text);

}  // namespace kestrel
