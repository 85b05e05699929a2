#pragma once
// The open interface: one table of documented operations. The same table serves the real routes under
// /api/openapi, the documentation, the description export and the console (which may call only these).
// Production calls read the caller's tenant; sandbox calls answer the documented sample and read nothing.
#include "openapi/auth.h"

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvo {
struct Services;
}

namespace qvo::openapi {

struct Param {
    std::string name, in, type;
    bool required = false;
    std::string sample, desc;
};

struct CallInput {
    std::map<std::string, std::string> path;  // filled placeholders
    std::map<std::string, std::string> query;
    boost::json::value body;
};

struct CallResult {
    unsigned status = 200;
    boost::json::value body;
};

struct Operation {
    std::string key, group, method, path; // path from /api/openapi with {name} placeholders
    std::string desc, sandboxNote;
    std::vector<Param> params;
    boost::json::value body;     // sample request body (null when none)
    boost::json::value response; // sample response; also the sandbox answer
    std::vector<std::string> notes;
    std::function<CallResult(Services&, const Caller&, const CallInput&)> run;
};

const std::vector<Operation>& operations();

// The operation whose method and path pattern match, with the placeholders it filled.
const Operation* findOperation(std::string_view method, std::string_view path, std::map<std::string, std::string>& filled);

// Runs an operation for a caller that was admitted: the sample in the sandbox, the tenant's data otherwise.
CallResult invoke(Services& services, const Caller& caller, const Operation& op, const CallInput& input);

boost::json::object documentation();
boost::json::object description(); // OpenAPI 3 document

} // namespace qvo::openapi
