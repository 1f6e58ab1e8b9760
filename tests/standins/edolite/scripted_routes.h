#pragma once
// What the stateful stand-ins (Astral.EDO, Platforma) share around their
// routes: the decoded segments of a path, the pairs of a query or form, and
// scripted answers that take the place of the state's answer once each.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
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

// Finds an element of a stand-in's list by its `id` in constant time, so that
// a stand-in holding thousands of documents answers each request as fast as
// one holding ten. Tests add to, erase from and edit these lists directly:
// every hit is checked against the element it points at, and a miss walks the
// list as before and indexes it anew. Not locked of its own.
template <typename T> class IdIndex {
public:
    T* find(std::vector<T>& items, const std::string& id) {
        if (const auto hit = positions_.find(id);
            hit != positions_.end() && hit->second < items.size() && items[hit->second].id == id)
            return &items[hit->second];
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].id == id) {
                positions_.clear();
                for (size_t j = 0; j < items.size(); ++j)
                    positions_.emplace(items[j].id, j);
                return &items[i];
            }
        }
        return nullptr;
    }

private:
    std::unordered_map<std::string, size_t> positions_;
};

} // namespace edo::testing
