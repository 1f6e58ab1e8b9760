#pragma once
// An update feed: a web base address (http:// or https://) or a folder (local,
// a network share, a removable drive) holding "manifest.json", "manifest.sig"
// and the package. Texts and paths are UTF-8; failures come back as false
// with a Russian reason.
#include <cstdint>
#include <functional>
#include <string>

namespace brevanta::services::update {

// Download progress: bytes so far and the announced total (0 when a web reply
// announces none); false asks to stop the transfer.
using ProgressCallback = std::function<bool(int64_t done, int64_t total)>;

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

    // Reads the feed's file `name` whole.
    bool fetch(const std::string& name, std::string& bytes, std::string& error) const;
    // Fetches the feed's file `name` into dest through dest + ".part"; only a
    // complete transfer takes the name dest, a failed one leaves no file.
    bool download(const std::string& name, const std::string& dest, const ProgressCallback& progress,
                  std::string& error) const;

private:
    std::string text_;
};

} // namespace brevanta::services::update
