/*
 * Turns HTTP results into short status texts and puts ids into request paths. Masking and
 * percent-encoding are handed to the net helpers, so their rules are changed there, and both
 * template functions share one replacement that touches a single placeholder.
 */
#include "edo/operators/request_text.h"

namespace edo {

namespace {

std::string replaceFirst(const std::string& text, const std::string& placeholder, const std::string& value) {
    const size_t at = text.find(placeholder);
    if (at == std::string::npos)
        return text;
    std::string out = text;
    out.replace(at, placeholder.size(), value);
    return out;
}

} // namespace

std::string httpResultText(const net::Response& result) {
    if (!result.answered())
        return "нет соединения";
    std::string text = std::to_string(result.status);
    if (!result.body.empty())
        text += " " + result.excerpt(400);
    return text;
}

std::string httpResultTextWithError(const net::Response& result) {
    if (!result.answered())
        return "нет соединения (" + result.error + ")";
    return httpResultText(result);
}

std::string maskSecretsForLog(const std::string& text) {
    return net::maskSecrets(text);
}

std::string urlEncode(const std::string& value) {
    return net::encodePathSegment(value);
}

std::string fillIdTemplate(const std::string& pathTemplate, const std::string& id) {
    return replaceFirst(pathTemplate, "{id}", id);
}

std::string fillGidTemplate(const std::string& pathTemplate, const std::string& id, const std::string& gid) {
    // The id goes in first, so the search for "{gid}" also runs over the inserted id. An id that
    // went through urlEncode holds no braces and cannot match.
    return replaceFirst(fillIdTemplate(pathTemplate, id), "{gid}", gid);
}

} // namespace edo
