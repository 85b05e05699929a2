/*
 * Builds flow graphs for tests in the JSON shape the client saves. node and edge return single
 * objects. graph turns arrays of them into a flows::FlowGraph through graphFromJson. flowBody
 * wraps the arrays into the body the flow save route takes. Every node gets its id as its name and
 * a fixed canvas position.
 */
#pragma once
// Small builders for flow graphs in tests: nodes and edges in the client's save format.
#include "flows/flow_model.h"

#include <boost/json.hpp>

#include <string>

namespace qvo::test {

inline boost::json::object node(const std::string& id, const std::string& type, boost::json::object config = {}) {
    return boost::json::object{{"id", id}, {"type", type}, {"name", id}, {"x", 40}, {"y", 30}, {"config", config}};
}

// The id joins source, target and label. Two edges between the same nodes stay distinct only while
// their labels differ.
inline boost::json::object edge(const std::string& source, const std::string& target, const std::string& label = "") {
    return boost::json::object{{"id", "e_" + source + "_" + target + "_" + label},
                               {"source", source},
                               {"target", target},
                               {"label", label}};
}

inline flows::FlowGraph graph(const boost::json::array& nodes, const boost::json::array& edges) {
    return flows::graphFromJson(nodes, edges);
}

inline boost::json::object flowBody(const std::string& name, const boost::json::array& nodes,
                                    const boost::json::array& edges) {
    return boost::json::object{{"name", name}, {"description", ""}, {"nodes", nodes}, {"edges", edges}};
}

} // namespace qvo::test
