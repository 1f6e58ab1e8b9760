#pragma once
// What the stateful stand-ins (Astral.EDO, Platforma) share around their
// routes: the decoded segments of a path, the pairs of a query or form, and
// scripted answers that take the place of the state's answer once each.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/standins/edolite/edolite_standin.h"

namespace edo::testing {

using Query = std::multimap<std::string, std::string>;

// The percent-decoded segments of a path after its leading "/".
std::vector<std::string> pathSegments(const std::string& path);
// The decoded "key=value" pairs of a query or a form body, in order.
Query parseQuery(const std::string& text, bool plusIsBlank = false);

// Scripted answers by method ("" for any) and path prefix, used once each in
// the order given before the state answers. A reply with status 0 is a pass:
// it is used up and the state answers that request. Not locked of its own:
// the stand-in calls it under its lock.
class ScriptedReplies {
public:
    using Reply = EdoLiteStandin::Reply;

    void add(const std::string& method, const std::string& pathPrefix, std::vector<Reply> replies);
    // The scripted answer of a request, or nothing when the state answers.
    std::optional<Reply> take(const std::string& method, const std::string& path);

private:
    struct Script {
        std::string method;
        std::string prefix;
        std::deque<Reply> replies;
    };
    std::vector<Script> scripts_;
};

} // namespace edo::testing
