#pragma once
// Texts of an operator's requests and of their outcomes: query values
// percent-encoded, ids put into path templates, the technical text of an
// HTTP result for a status detail, and the mask of secrets for logs.
#include <string>

#include "edo/net/http_client.h"

namespace edo {

// The detail of a failed request: "нет соединения" when no answer came,
// else the status in decimal and, when the body is not empty, a blank and
// its first 400 bytes (secrets masked before the cut; the cut counts bytes).
std::string httpResultText(const net::Response& result);
// The same, with the HTTP library's own name of the error when no answer
// came: "нет соединения (Could not establish connection)".
std::string httpResultTextWithError(const net::Response& result);

// The text with the values of secret members replaced by "***" before it
// goes to a log: the HTTP client's mask (tokens, passwords, logins, ...).
std::string maskSecretsForLog(const std::string& text);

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
