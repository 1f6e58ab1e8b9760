#pragma once
// What the send form hands to the service for an unformalized document, and
// the content types of the files that may be sent.
#include <cstdint>
#include <string>

namespace edo {

struct UnformalizedSendRequest {
    std::string file; // full path, UTF-8
    std::string recipient;
    std::string recipientName;
    std::string operatorId;
    std::string topic;
    std::string number;
    int64_t date = 0;
    std::string label = "Неформализованный";
    bool counterSignature = true;
    bool sign = true;
};

// The content type by the lower-cased extension after the last '.' of a
// file name or path; empty when there is none or it is not in the table
// (such a file is not sent).
std::string mimeTypeForFile(const std::string& fileName);

} // namespace edo
