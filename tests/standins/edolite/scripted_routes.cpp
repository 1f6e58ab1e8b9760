/*
 * Splits request paths and form text into decoded pieces, and hands out scripted replies from the
 * first script that matches and still has one.
 */
#include "tests/standins/edolite/scripted_routes.h"

#include "edo/net/http_client.h"

namespace edo::testing {

std::vector<std::string> pathSegments(const std::string& path) {
    std::vector<std::string> segments;
    // Starts after the leading slash: "/a/b" gives "a" and "b", "/" gives one empty segment, and
    // an empty path gives none.
    size_t i = 1;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        // Decoding comes after the split, so an encoded slash (%2F) stays inside its segment.
        segments.push_back(net::percentDecode(path.substr(i, end - i)));
        i = end + 1;
    }
    return segments;
}

Query parseQuery(const std::string& text, bool plusIsBlank) {
    Query query;
    size_t i = 0;
    while (!text.empty() && i <= text.size()) {
        size_t end = text.find('&', i);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(i, end - i);
        // Only the first "=" separates: "a=b=c" gives "a" with "b=c", and "a" alone gives an empty
        // value.
        const size_t eq = pair.find('=');
        if (!pair.empty())
            query.emplace(net::percentDecode(pair.substr(0, eq), plusIsBlank),
                          eq == std::string::npos ? ""
                                                  : net::percentDecode(pair.substr(eq + 1), plusIsBlank));
        if (end == text.size())
            break;
        i = end + 1;
    }
    return query;
}

void ScriptedReplies::add(const std::string& method, const std::string& pathPrefix,
                          std::vector<Reply> replies) {
    scripts_.push_back({method, pathPrefix, std::deque<Reply>(replies.begin(), replies.end())});
}

std::optional<ScriptedReplies::Reply> ScriptedReplies::take(const std::string& method,
                                                            const std::string& path) {
    // A used-up script is skipped, so a later one for the same prefix takes over.
    for (Script& s : scripts_) {
        if (!s.replies.empty() && (s.method.empty() || s.method == method) &&
            path.compare(0, s.prefix.size(), s.prefix) == 0) {
            Reply reply = s.replies.front();
            // Removed before the status is looked at, so a pass is used up too.
            s.replies.pop_front();
            if (reply.status != 0)
                return reply;
            return std::nullopt; // a pass: the state answers this one
        }
    }
    return std::nullopt;
}

} // namespace edo::testing
