// A plain HTTP client for the tests: what a browser or a mail program sends to the site's script.
#pragma once

#include <map>
#include <string>

namespace listora::test {

struct HttpResult {
    long status = 0;  // 0: no answer
    std::string body;
};

// POST of form fields (application/x-www-form-urlencoded).
HttpResult PostForm(const std::string& url, const std::map<std::string, std::string>& fields);
// POST of a raw form body, as a one-click unsubscribe sends it.
HttpResult PostBody(const std::string& url, const std::string& body);
HttpResult Get(const std::string& url);

}  // namespace listora::test
