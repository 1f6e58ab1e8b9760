/*
 * Both calls fail at once without opening a connection; status stays 0 and the error tells why.
 */
#include "services/update/web_transport.h"

namespace brevanta::services::update {

namespace {
const char* const kNoClient = "в этой сборке нет HTTP-клиента";
} // namespace

WebReply webGet(const WebGetRequest&) {
    WebReply reply;
    reply.error = kNoClient;
    return reply;
}

// Neither the sink nor the progress callback is called.
WebReply webDownload(const WebGetRequest&, const ChunkSink&, const TransferProgress&) {
    WebReply reply;
    reply.error = kNoClient;
    return reply;
}

} // namespace brevanta::services::update
