#pragma once
// Texts of an operator's requests: query values percent-encoded, ids put
// into path templates.
#include <string>

namespace edo {

// Every byte but ASCII letters, digits and "-", ".", "_", "~" written as "%"
// and two upper-case hexadecimal digits: a blank, "+", "/", "," and each byte
// of a multi-byte character included. The rule of path segments, used for
// query values as well.
std::string urlEncode(const std::string& value);

// The template with its first "{id}" replaced by the value as it stands (no
// encoding: callers encode ids that come from outside first); unchanged when
// it holds no "{id}".
std::string fillIdTemplate(const std::string& pathTemplate, const std::string& id);
// fillIdTemplate with `id`, then the first "{gid}" replaced by `gid` the same way.
std::string fillGidTemplate(const std::string& pathTemplate, const std::string& id, const std::string& gid);

} // namespace edo
