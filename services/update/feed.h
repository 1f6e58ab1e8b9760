#pragma once
// An update feed: a web base address (http:// or https://) or a folder (local,
// a network share, a removable drive) holding "manifest.json", "manifest.sig"
// and the package. Texts and paths are UTF-8; failures come back as false
// with a Russian reason.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace edo::net {
class HttpClient;
}

namespace brevanta::services::update {

// Download progress: bytes so far and the announced total (0 when a web reply
// announces none); false asks to stop the transfer.
using ProgressCallback = std::function<bool(int64_t done, int64_t total)>;

// Ends the web transfers of one job from another thread: the request in
// flight stops at once whatever the server does (its connection is shut,
// also while the server sends nothing), and every later request of the job
// is refused.
class TransferStop {
public:
    void request();
    bool requested() const { return requested_.load(); }

    // The client of the request in flight; a stop asked before it came
    // stops it at once.
    void attach(edo::net::HttpClient* client);
    void detach(edo::net::HttpClient* client);

private:
    std::mutex mutex_;
    edo::net::HttpClient* client_ = nullptr;
    std::atomic<bool> requested_{false};
};

// How long a web transfer of a feed file may take in all, answer included,
// whatever the server does: the per-read time-outs never end a server that
// trickles. The manifest and its signature are small; the package is given
// time in proportion to the size the manifest announces for it.
inline constexpr std::chrono::milliseconds kFeedFileDeadline{
    20000}; // each of "manifest.json", "manifest.sig"
inline constexpr std::chrono::milliseconds kPackageDeadlineBase{60000};
inline constexpr int64_t kPackageSlowestRate = int64_t{32} << 10; // bytes a second, a slow line

// The longest any transfer of a feed is given, whatever its size: a deadline
// is capped to it before it is added to the clock.
inline constexpr std::chrono::milliseconds kLongestFeedDeadline{std::chrono::hours(24)};

struct FeedDeadlines {
    std::chrono::milliseconds file = kFeedFileDeadline;
    std::chrono::milliseconds packageBase = kPackageDeadlineBase;
    // The package has the base and a second for every so many bytes.
    int64_t packageBytesPerSecond = kPackageSlowestRate;
};

// The deadlines in force: the values above in the program.
FeedDeadlines feedDeadlines();
// A package's deadline for its announced size (the base alone when none is
// announced).
std::chrono::milliseconds packageDeadline(int64_t announcedSize);
// A test seam: shorter deadlines, so that a test need not wait out the real
// ones.
void setFeedDeadlinesForTests(const FeedDeadlines& deadlines);

class Feed {
public:
    // Takes the text trimmed of C-locale white space at both ends.
    explicit Feed(const std::string& text);

    const std::string& text() const { return text_; }
    bool isEmpty() const { return text_.empty(); }
    // Begins with "http://" or "https://" in any case.
    bool isUrl() const;
    // scheme://host[:port] and the path that file names are appended to,
    // always ending with '/'.
    void splitUrl(std::string& hostPart, std::string& basePath) const;

    // Reads the feed's file `name` whole. A web feed's redirects are
    // followed only to the same scheme and host; any other is refused with
    // its target named. The whole transfer ends at the file deadline.
    bool fetch(const std::string& name, std::string& bytes, std::string& error,
               TransferStop* stop = nullptr) const;
    // Fetches the feed's file `name` into dest through dest + ".part"; only a
    // complete transfer takes the name dest, a failed one leaves no file.
    // With expectedSize (0 or more) a web answer announcing another length
    // is refused before its body is read, and more bytes than that end the
    // transfer ("пакет больше, чем объявлено"): the file never grows past
    // it. The whole transfer ends at packageDeadline(expectedSize).
    bool download(const std::string& name, const std::string& dest, const ProgressCallback& progress,
                  std::string& error, int64_t expectedSize = -1, TransferStop* stop = nullptr) const;

private:
    std::string text_;
};

} // namespace brevanta::services::update
