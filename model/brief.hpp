// A reading for agents: a name with facts in the order they were added and the
// entries below it. Every value is text; numbers are written out before they
// become facts. Here beside the ids so that any folder of the model can write one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmora::catalog {

struct Brief {
    std::string name;
    std::vector<std::pair<std::string, std::string>> facts;  // a key may occur more than once
    std::vector<Brief> contains;

    explicit Brief(std::string brief_name) : name(std::move(brief_name)) {}

    // Appends one fact and hands the brief back, so readings chain.
    Brief& fact(std::string key, std::string value) & {
        facts.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    Brief&& fact(std::string key, std::string value) && {
        return std::move(fact(std::move(key), std::move(value)));
    }

    friend bool operator==(const Brief&, const Brief&) = default;
};

}  // namespace velmora::catalog
