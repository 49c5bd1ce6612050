/*
 * Sends the tests' HTTP requests through libcurl's easy interface. PostForm, PostBody, Get and
 * Request all go through Perform. Perform sets up one handle and fills an HttpResult: one append
 * callback collects the headers and the body, and the status code is recorded only when the
 * transfer completes. PostForm first percent-escapes each field using a scratch handle.
 * HttpResult::header then scans the raw header text line by line.
 */
#include "http_post.h"

#include <curl/curl.h>
#include <strings.h>

namespace listora::test {

namespace {

// Serves as both the header callback and the write callback. Returning the full size*n tells
// libcurl every byte was taken; a smaller return would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

HttpResult Perform(const std::string& url, const std::string* body, const char* method = nullptr,
                   const std::string& cookie = {}) {
    HttpResult r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (!cookie.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    // "HEAD" needs CURLOPT_NOBODY so libcurl does not wait for a body that never comes. Any other
    // method only replaces the request verb.
    if (method && std::string(method) == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method) {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    }
    // An empty proxy string turns off any proxy set in the environment, so requests go straight to
    // the local server.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    // When the transfer fails, status stays 0.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
}

}  // namespace

HttpResult PostForm(const std::string& url, const std::map<std::string, std::string>& fields) {
    std::string body;
    CURL* c = curl_easy_init();
    // std::map yields keys in sorted order, so fields {"b":"1","a":"x y"} give the body
    // "a=x%20y&b=1".
    for (const auto& [k, v] : fields) {
        char* ek = curl_easy_escape(c, k.c_str(), static_cast<int>(k.size()));
        char* ev = curl_easy_escape(c, v.c_str(), static_cast<int>(v.size()));
        if (!body.empty()) body += '&';
        body += std::string(ek) + "=" + ev;
        curl_free(ek);
        curl_free(ev);
    }
    curl_easy_cleanup(c);
    return Perform(url, &body);
}

HttpResult PostBody(const std::string& url, const std::string& body) {
    return Perform(url, &body);
}
HttpResult Get(const std::string& url, const std::string& cookie) {
    return Perform(url, nullptr, nullptr, cookie);
}
HttpResult Request(const std::string& method, const std::string& url) {
    return Perform(url, nullptr, method.c_str());
}

std::string HttpResult::header(const std::string& name) const {
    std::size_t pos = 0;
    while (pos < headers.size()) {
        const std::size_t end = headers.find("\r\n", pos);
        const std::string line = headers.substr(pos, end - pos);
        // The name must be followed directly by ':' and match case-insensitively, so "Location"
        // matches "location:  /x" and yields "/x" once the spaces are skipped.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return {};
}

}  // namespace listora::test
