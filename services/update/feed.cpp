#include "services/update/feed.h"

#include "services/update/file_io.h"
#include "services/update/web_transport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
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
        WebGetRequest request;
        std::string basePath;
        splitUrl(request.hostPart, basePath);
        request.path = basePath + name;
        request.readTimeoutSeconds = 60;
        WebReply reply = webGet(request);
        if (reply.status == 200 && reply.complete) {
            bytes = std::move(reply.body);
            return true;
        }
        error = reply.status != 0 && reply.status != 200 ? statusText(reply.status, name)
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
        WebGetRequest request;
        std::string basePath;
        splitUrl(request.hostPart, basePath);
        request.path = basePath + name;
        request.readTimeoutSeconds = 120;
        const ChunkSink sink = [fd](const char* data, size_t size) {
            while (size > 0) {
                const ssize_t n = ::write(fd, data, size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                data += n;
                size -= static_cast<size_t>(n);
            }
            return true;
        };
        const WebReply reply = webDownload(request, sink, progress);
        const bool closed = ::close(fd) == 0;
        if (reply.status == 200 && reply.complete && closed)
            return finishDownload(temp, dest, error);
        ::unlink(temp.c_str());
        if (reply.status != 0 && reply.status != 200)
            error = statusText(reply.status, name);
        else
            error = "скачивание оборвалось: " + (closed ? reply.error : systemText(errno));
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
