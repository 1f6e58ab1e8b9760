#include "services/update/feed.h"

#include "edo/net/http_client.h"
#include "services/update/file_io.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::services::update {

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string statusText(int status, const std::string& name) {
    return "сервер обновлений ответил " + std::to_string(status) + " на " + name;
}

// A client for the feed's host. HTTPS is always verified; plain http is
// allowed for feeds, as the manifest is signed and the package proven by
// its digest. Redirects are followed.
std::optional<edo::net::HttpClient> webClient(const Feed& feed, int readTimeoutSeconds, std::string& path,
                                              const std::string& name) {
    std::string hostPart;
    std::string basePath;
    feed.splitUrl(hostPart, basePath);
    edo::net::Endpoint where;
    std::string ignored;
    if (!edo::net::parseUrl(hostPart, where, ignored))
        return std::nullopt;
    edo::net::ClientOptions options;
    options.timeouts.connect = std::chrono::seconds(15);
    options.timeouts.read = std::chrono::seconds(readTimeoutSeconds);
    options.allowPlainHttp = true;
    options.followRedirects = true;
    path = basePath + name;
    return std::optional<edo::net::HttpClient>(std::in_place, where, options);
}

std::string folderFile(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

// Puts the finished temporary file in place of dest.
bool finishDownload(const std::string& temp, const std::string& dest, std::string& error) {
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        error = "пакет не сохранён: " + systemText(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

Feed::Feed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isCSpace(text[begin]))
        ++begin;
    while (end > begin && isCSpace(text[end - 1]))
        --end;
    text_ = text.substr(begin, end - begin);
}

bool Feed::isUrl() const {
    return startsWithNoCase(text_, "http://") || startsWithNoCase(text_, "https://");
}

void Feed::splitUrl(std::string& hostPart, std::string& basePath) const {
    size_t hostStart = 0;
    const size_t scheme = text_.find("://");
    if (text_.size() >= 3 && scheme != std::string::npos)
        hostStart = scheme + 3;
    const size_t slash = text_.find('/', hostStart);
    if (slash == std::string::npos) {
        hostPart = text_;
        basePath = "/";
        return;
    }
    hostPart = text_.substr(0, slash);
    basePath = text_.substr(slash);
    if (basePath.back() != '/')
        basePath += '/';
}

bool Feed::fetch(const std::string& name, std::string& bytes, std::string& error) const {
    if (isEmpty()) {
        error = "источник обновлений не задан";
        return false;
    }
    if (isUrl()) {
        std::string path;
        auto client = webClient(*this, 60, path, name);
        if (!client) {
            error = "нет связи с сервером обновлений: адрес не разобран";
            return false;
        }
        edo::net::Response reply = client->get(path);
        if (reply.status == 200) {
            bytes = std::move(reply.body);
            return true;
        }
        error = reply.answered() ? statusText(reply.status, name)
                                 : "нет связи с сервером обновлений: " + reply.error;
        return false;
    }
    if (!readWholeFile(folderFile(text_, name), bytes)) {
        error = "в папке обновлений нет файла " + name;
        return false;
    }
    return true;
}

bool Feed::download(const std::string& name, const std::string& dest, const ProgressCallback& progress,
                    std::string& error) const {
    if (isEmpty()) {
        error = "источник обновлений не задан";
        return false;
    }
    const std::string temp = dest + ".part";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dest).parent_path(), ec);
    ::unlink(temp.c_str());

    if (isUrl()) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            error = "не удалось создать файл пакета";
            return false;
        }
        ::close(fd);
        std::string path;
        auto client = webClient(*this, 120, path, name);
        const edo::net::Progress report = [&progress](uint64_t done, uint64_t total) {
            return !progress || progress(static_cast<int64_t>(done), static_cast<int64_t>(total));
        };
        edo::net::Response reply;
        if (client)
            reply = client->downloadToFile(path, {}, temp, report);
        else
            reply.error = "адрес не разобран";
        if (reply.status == 200 && !reply.aborted)
            return finishDownload(temp, dest, error);
        ::unlink(temp.c_str());
        error = reply.answered() && reply.status != 200 ? statusText(reply.status, name)
                                                        : "скачивание оборвалось: " + reply.error;
        return false;
    }

    const std::string source = folderFile(text_, name);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        error = "в папке обновлений нет пакета " + name;
        return false;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    if (progress && !progress(0, size)) {
        error = "скачивание прервано";
        return false;
    }
    std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        ::unlink(temp.c_str());
        error = "пакет не скопирован: " + ec.message();
        return false;
    }
    if (progress)
        progress(size, size);
    return finishDownload(temp, dest, error);
}

} // namespace brevanta::services::update
