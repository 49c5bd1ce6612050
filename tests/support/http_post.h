// A plain HTTP client for the tests: what a browser or a mail program sends to the site's script.
#pragma once

#include <map>
#include <string>

namespace listora::test {

struct HttpResult {
    long status = 0;  // 0: no answer
    std::string body;
    std::string headers;  // the header lines as received
    // The value of a header (the empty text when it is missing).
    std::string header(const std::string& name) const;
};

// POST of form fields (application/x-www-form-urlencoded).
HttpResult PostForm(const std::string& url, const std::map<std::string, std::string>& fields);
// POST of a raw form body, as a one-click unsubscribe sends it.
HttpResult PostBody(const std::string& url, const std::string& body);
// A GET; `cookie` ("name=value"), when given, rides along as a browser's would.
HttpResult Get(const std::string& url, const std::string& cookie = {});
// Any method without a body: HEAD, PUT, DELETE, ...
HttpResult Request(const std::string& method, const std::string& url);

}  // namespace listora::test
