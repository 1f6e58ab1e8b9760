#pragma once
// How a web feed's files travel: one GET of a path on a host, either whole
// or streamed piece by piece. Every request of a web feed goes through these
// two calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace brevanta::services::update {

struct WebGetRequest {
    std::string hostPart; // scheme://host[:port]
    std::string path;     // absolute, as sent
    int connectTimeoutSeconds = 15;
    int readTimeoutSeconds = 60;
};

struct WebReply {
    int status = 0;        // 0 when no reply came
    bool complete = false; // the whole body arrived and every piece was taken
    std::string error;     // the HTTP library's text when not complete
    std::string body;      // of webGet, and of a webDownload reply that is no success
};

// A piece of a successful body; false ends the transfer.
using ChunkSink = std::function<bool(const char* data, size_t size)>;
// Bytes so far and the announced length (0 when none); false ends the transfer.
using TransferProgress = std::function<bool(int64_t done, int64_t total)>;

// The whole body in the reply. Redirects are followed.
WebReply webGet(const WebGetRequest& request);
// The body of a success reply goes to the sink, never into the reply.
WebReply webDownload(const WebGetRequest& request, const ChunkSink& sink, const TransferProgress& progress);

} // namespace brevanta::services::update
