/*
 * Flattens a tree of menu rows into text lines by a depth-first walk, so a submenu's line comes
 * directly before those of its children. The recursion appends to one shared list, which keeps the
 * rows in menu order.
 */
#include "app/ui/testing/menu_rows.hpp"

namespace velmora::context_menu::testing {

namespace {

void describe_into(const std::vector<MenuItem>& rows, const std::string& indent,
                   std::vector<std::string>& out) {
    for (const MenuItem& row : rows) {
        switch (row.kind) {
            case MenuItem::Kind::Action: {
                // A row without an action prints "none" as its name, so a missing action shows up
                // in the comparison.
                std::string line = indent + "action · " + row.label.str() + " · " +
                                   std::string(row.action ? row.action->name() : "none");
                if (row.is_destructive) line += " · destructive";
                out.push_back(std::move(line));
                break;
            }
            case MenuItem::Kind::Note: out.push_back(indent + "note · " + row.label.str()); break;
            case MenuItem::Kind::Separator: out.push_back(indent + "separator"); break;
            case MenuItem::Kind::Submenu:
                out.push_back(indent + "submenu · " + row.label.str());
                // Two spaces are added per level, so a row inside two submenus starts with four. A
                // submenu without children leaves just its own line.
                describe_into(row.children, indent + "  ", out);
                break;
        }
    }
}

}  // namespace

std::vector<std::string> describe(const std::vector<MenuItem>& rows) {
    std::vector<std::string> out;
    describe_into(rows, "", out);
    return out;
}

}  // namespace velmora::context_menu::testing
